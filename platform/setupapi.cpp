/*
 * Answers the SetupDi* and CM_* calls from one in-memory device tree, which the bfsim_setupapi_*
 * functions fill, change and reset. SetupDiGetClassDevsW copies the matching devices or interfaces
 * into an InfoSet and returns its number as the handle; the enumeration and detail calls read that
 * copy, whereas CM_Get_Device_IDW reads the live tree. Registrations live in the same Tree, and
 * deliverHandleNotification runs their callbacks on a separate thread with Tree::lock released.
 * The lock guards devices, interfaces, sets and registrations. Handles are counters looked up in
 * maps, so an unknown one is not found rather than dereferenced.
 */
#include "platform/setupapi.h"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/callfailures.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/setupapi_control.h"
#include "platform/text.h"

namespace {

// Used both in the live tree and, as a copy, in an InfoSet; the copy keeps the class and presence
// the device had when the set was made.
struct Device {
    DEVINST instance = 0;
    GUID setupClass{};
    std::wstring instanceId;
    bool present = false;
};

struct Interface {
    GUID interfaceClass{};
    std::wstring path;
    // The owner's number; a pointer would not survive the device vectors growing or erasing.
    DEVINST device = 0;
};

// A snapshot taken by SetupDiGetClassDevsW.
struct InfoSet {
    // In a set of interfaces these are the owners of the listed interfaces, each once even when it
    // owns several.
    std::vector<Device> devices;
    std::vector<Interface> interfaces;  // empty for a set of devices
    // Runs parallel to interfaces: entry k tells whether the owner of interfaces[k] was present at
    // the snapshot, so the two must grow together.
    std::vector<bool> interfacePresent;
};

// Held by shared_ptr because a delivery may still use it after it has left the map. The fields
// removed, inFlight and deliveringThread change under Tree::lock; the others are set before the
// registration enters the map.
struct Registration {
    PCM_NOTIFY_CALLBACK callback = nullptr;
    PVOID context = nullptr;
    CM_NOTIFY_FILTER_TYPE type = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    // Weak, so a registration does not keep the object alive; once the object is gone it matches
    // no delivery.
    std::weak_ptr<bfp::KernelObject> target;  // for a handle filter
    bool removed = false;
    int inFlight = 0;                          // callbacks running now
    std::thread::id deliveringThread;          // the thread running them
};

struct Tree {
    std::mutex lock;
    std::condition_variable callbackReturned;
    std::vector<Device> devices;
    std::vector<Interface> interfaces;
    DEVINST nextInstance = 1;
    std::map<uintptr_t, InfoSet> sets;
    // Goes up by 8 per set and is not rewound by clear(), so a handle from before a reset does not
    // name a newer set.
    uintptr_t nextSet = 0x5e70000;
    std::map<uintptr_t, std::shared_ptr<Registration>> registrations;
    uintptr_t nextRegistration = 0xc3a0000;
    bfp::CallFailures failures;

    // Takes no lock itself: the caller must hold it. Registrations are marked removed before the
    // map is emptied, because a delivery under way has its own references and would otherwise go
    // on to call them. A callback already running is not waited for.
    void clear()
    {
        devices.clear();
        interfaces.clear();
        // Device numbers keep counting: a number from before the reset names nothing.
        sets.clear();
        for (auto& entry : registrations) entry.second->removed = true;
        registrations.clear();
        failures.clear();
    }
};

Tree& tree()
{
    static Tree* t = new Tree;  // used by device objects until the process ends
    return *t;
}

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The result points into the vector passed in and is valid only until that vector changes, so
// callers keep Tree::lock while they use it.
const Device* findDevice(const std::vector<Device>& devices, DEVINST instance)
{
    for (const auto& d : devices)
        if (d.instance == instance) return &d;
    return nullptr;
}

// With enumerator "USB", the id "USB\OTHER\1" matches because index 3 holds a backslash;
// "USBSTOR\X" has an 'S' there and does not. The length test comes first to keep that index in
// range.
bool beginsWithComponent(const std::wstring& id, const std::wstring& enumerator)
{
    return id.size() > enumerator.size() && id[enumerator.size()] == L'\\' &&
           bfp::equalsIgnoreCase(id.substr(0, enumerator.size()), enumerator);
}

// The -1 must be caught before values are combined: parseGuid checks each digit first, since -1
// cast to uint64_t would set every bit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A function that asks injected() must be listed here with the same spelling, or
// bfsim_setupapi_fail refuses its name.
const std::vector<std::string> kFailureNames = {"SetupDiGetClassDevsW",       "SetupDiEnumDeviceInterfaces",
                                                "SetupDiGetDeviceInterfaceDetailW", "SetupDiEnumDeviceInfo",
                                                "CM_Get_Device_IDW",          "CM_Register_Notification"};

// Callers ask this first, before checking arguments or taking Tree::lock, so a chosen failure wins
// over an argument error.
bool injected(const char* call, DWORD* error) { return tree().failures.take(call, error); }

// The comma expression makes the call during static initialisation and yields the bool that the
// variable needs.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_setupapi_reset), true);

}  // namespace

namespace bfp {

// Works on a local GUID and copies it out last, so *guid is untouched when the text is refused.
bool parseGuid(const char* text, GUID* guid)
{
    if (!text || !guid) return false;
    std::string s(text);
    // The braced form has 38 characters and loses its first and last. A text with one brace has 37
    // and fails the next test, which checks the length before it indexes the dashes.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string hex;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        if (hexValue(s[i]) < 0) return false;
        hex.push_back(s[i]);
    }
    // Reads from the 32 digits left once the dashes are gone, shifting in four bits per digit:
    // "1234" goes 0x1, 0x12, 0x123, 0x1234. Data1 takes digits 0-7, Data2 8-11, Data3 12-15 and
    // Data4 the last sixteen in pairs.
    auto field = [&hex](size_t from, size_t digits) {
        uint64_t v = 0;
        for (size_t i = from; i < from + digits; ++i) v = (v << 4) | static_cast<uint64_t>(hexValue(hex[i]));
        return v;
    };
    GUID g{};
    g.Data1 = static_cast<uint32_t>(field(0, 8));
    g.Data2 = static_cast<uint16_t>(field(8, 4));
    g.Data3 = static_cast<uint16_t>(field(12, 4));
    for (size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
    *guid = g;
    return true;
}

// Picks the matching registrations under the lock, then calls them without it, so a callback may
// itself use the functions here that take the lock. The caller is blocked until the last callback
// returns and must not hold anything a callback waits for.
DWORD deliverHandleNotification(const KernelObject* target, CM_NOTIFY_ACTION action)
{
    Tree& t = tree();
    std::vector<std::pair<HCMNOTIFICATION, std::shared_ptr<Registration>>> chosen;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        // The map is ordered by id and ids count up, so callbacks run in the order of
        // registration.
        for (auto& entry : t.registrations) {
            if (entry.second->type != CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE) continue;
            auto object = entry.second->target.lock();
            if (object && object.get() == target)
                chosen.emplace_back(reinterpret_cast<HCMNOTIFICATION>(entry.first), entry.second);
        }
    }
    if (chosen.empty()) return ERROR_SUCCESS;
    DWORD answer = ERROR_SUCCESS;
    // Windows calls back on a thread of its own; so does the simulation.
    std::thread delivery([&] {
        for (auto& entry : chosen) {
            Registration& r = *entry.second;
            {
                std::lock_guard<std::mutex> guard(t.lock);
                // Checked again because the registration may have been removed since it was
                // chosen, even by an earlier callback. Doing this and raising inFlight under one
                // lock leaves two outcomes: CM_Unregister_Notification sees the callback and
                // waits, or it came first and the callback is skipped.
                if (r.removed) continue;
                ++r.inFlight;
                r.deliveringThread = std::this_thread::get_id();
            }
            CM_NOTIFY_EVENT_DATA data;
            std::memset(&data, 0, sizeof data);
            data.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
            data.u.DeviceHandle.NameOffset = -1;
            DWORD result = r.callback(entry.first, r.context, action, &data, sizeof data);
            // Keeps the first refusal but goes on calling the rest: answers ERROR_SUCCESS,
            // ERROR_CANCELLED, ERROR_ACCESS_DENIED give ERROR_CANCELLED.
            if (result != ERROR_SUCCESS && answer == ERROR_SUCCESS) answer = result;
            {
                std::lock_guard<std::mutex> guard(t.lock);
                --r.inFlight;
                r.deliveringThread = std::thread::id();
            }
            // All waiters are woken because they share this condition variable while each waits
            // for its own registration.
            t.callbackReturned.notify_all();
        }
    });
    // The thread uses this function's locals by reference, so it must end before they do; the join
    // also makes its write to answer visible here.
    delivery.join();
    return answer;
}

}  // namespace bfp

extern "C" {

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    DWORD error = 0;
    if (injected("SetupDiGetClassDevsW", &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    // Past this test ClassGuid is non-null whenever allClasses is false, which the dereferences
    // below rely on.
    if (!ClassGuid && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool presentOnly = (Flags & DIGCF_PRESENT) != 0;
    // A null and an empty enumerator both mean no filter.
    const std::wstring enumerator = Enumerator ? Enumerator : L"";
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    InfoSet set;
    auto keepDevice = [&](const Device& d) {
        if (presentOnly && !d.present) return false;
        return enumerator.empty() || beginsWithComponent(d.instanceId, enumerator);
    };
    // With this flag ClassGuid is compared with interface classes, without it with the devices'
    // setup classes. Presence and enumerator are judged on the device in both cases. A set that
    // ends up empty is still a success.
    if (Flags & DIGCF_DEVICEINTERFACE) {
        for (const auto& i : t.interfaces) {
            if (!allClasses && i.interfaceClass != *ClassGuid) continue;
            const Device* d = findDevice(t.devices, i.device);
            if (!d || !keepDevice(*d)) continue;
            set.interfaces.push_back(i);
            set.interfacePresent.push_back(d->present);
            if (!findDevice(set.devices, d->instance)) set.devices.push_back(*d);
        }
    } else {
        for (const auto& d : t.devices)
            if ((allClasses || d.setupClass == *ClassGuid) && keepDevice(d)) set.devices.push_back(d);
    }
    uintptr_t id = t.nextSet;
    t.nextSet += 8;
    t.sets.emplace(id, std::move(set));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(id);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    DWORD error = 0;
    if (injected("SetupDiEnumDeviceInterfaces", &error)) return fail(error);
    if (!InterfaceClassGuid || !DeviceInterfaceData) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sets.find(reinterpret_cast<uintptr_t>(DeviceInfoSet));
    if (it == t.sets.end()) return fail(ERROR_INVALID_HANDLE);
    const InfoSet& set = it->second;
    DWORD seen = 0;
    for (size_t k = 0; k < set.interfaces.size(); ++k) {
        const Interface& i = set.interfaces[k];
        if (i.interfaceClass != *InterfaceClassGuid) continue;
        if (DeviceInfoData && DeviceInfoData->DevInst != i.device) continue;
        // MemberIndex counts matches, not positions. With matches at positions 0, 2 and 3 and
        // MemberIndex 1, position 0 compares 0 and is passed over, position 2 compares 1 and is
        // returned with Reserved 3.
        if (seen++ != MemberIndex) continue;
        DeviceInterfaceData->InterfaceClassGuid = i.interfaceClass;
        DeviceInterfaceData->Flags = set.interfacePresent[k] ? SPINT_ACTIVE : 0;
        // One-based, so a record that was only zeroed is refused by
        // SetupDiGetDeviceInterfaceDetailW. It is a position, meaningful only with the set it came
        // from.
        DeviceInterfaceData->Reserved = k + 1;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return fail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData)
{
    DWORD error = 0;
    if (injected("SetupDiGetDeviceInterfaceDetailW", &error)) return fail(error);
    if (!DeviceInterfaceData) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (!DeviceInterfaceDetailData && DeviceInterfaceDetailDataSize != 0) return fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInterfaceDetailData && DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return fail(ERROR_INVALID_USER_BUFFER);
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sets.find(reinterpret_cast<uintptr_t>(DeviceInfoSet));
    if (it == t.sets.end()) return fail(ERROR_INVALID_HANDLE);
    const InfoSet& set = it->second;
    const ULONG_PTR k = DeviceInterfaceData->Reserved;
    if (k == 0 || k > set.interfaces.size()) return fail(ERROR_INVALID_PARAMETER);
    const Interface& i = set.interfaces[k - 1];
    // Counts from the path's offset, because sizeof the record already includes one character.
    // With 4-byte WCHAR an 8-character path needs 4 + 9 * 4 = 40 bytes, NUL included.
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (i.path.size() + 1) * sizeof(WCHAR));
    // Written before the size test, so the caller learns the size on the failing call too.
    if (RequiredSize) *RequiredSize = needed;
    if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(DeviceInterfaceDetailData->DevicePath, i.path.c_str(), (i.path.size() + 1) * sizeof(WCHAR));
    if (DeviceInfoData) {
        // Looked up in the set, not the tree, so the owner is still found after it has been
        // removed from the tree.
        const Device* d = findDevice(set.devices, i.device);
        DeviceInfoData->ClassGuid = d ? d->setupClass : GUID{};
        DeviceInfoData->DevInst = i.device;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Here the index is the position in the set's device list. On a set of interfaces it walks their
// owners.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    DWORD error = 0;
    if (injected("SetupDiEnumDeviceInfo", &error)) return fail(error);
    if (!DeviceInfoData) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sets.find(reinterpret_cast<uintptr_t>(DeviceInfoSet));
    if (it == t.sets.end()) return fail(ERROR_INVALID_HANDLE);
    if (MemberIndex >= it->second.devices.size()) return fail(ERROR_NO_MORE_ITEMS);
    const Device& d = it->second.devices[MemberIndex];
    DeviceInfoData->ClassGuid = d.setupClass;
    DeviceInfoData->DevInst = d.instance;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.sets.erase(reinterpret_cast<uintptr_t>(DeviceInfoSet)) == 0) return fail(ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags)
{
    DWORD error = 0;
    if (injected("CM_Get_Device_IDW", &error)) return error;
    if (!Buffer) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    const Device* d = findDevice(t.devices, dnDevInst);
    if (!d) return CR_NO_SUCH_DEVNODE;
    // Equality is refused too, as the NUL needs a place: a 36-character id takes a BufferLen of at
    // least 37.
    if (d->instanceId.size() >= BufferLen) return CR_BUFFER_SMALL;
    std::memcpy(Buffer, d->instanceId.c_str(), (d->instanceId.size() + 1) * sizeof(WCHAR));
    return CR_SUCCESS;
}

CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                   PHCMNOTIFICATION pNotifyContext)
{
    DWORD error = 0;
    if (injected("CM_Register_Notification", &error)) return error;
    if (!pFilter || !pCallback || !pNotifyContext) return CR_INVALID_POINTER;
    if (pFilter->cbSize != sizeof(CM_NOTIFY_FILTER) || pFilter->FilterType < 0 ||
        pFilter->FilterType >= CM_NOTIFY_FILTER_TYPE_MAX)
        return CR_INVALID_DATA;
    // Filled completely before it enters the map, so a refused call leaves neither a registration
    // nor a changed *pNotifyContext.
    auto r = std::make_shared<Registration>();
    r->callback = pCallback;
    r->context = pContext;
    r->type = pFilter->FilterType;
    if (r->type == CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE) {
        if (pFilter->Flags != 0) return CR_INVALID_FLAG;
        // Resolved once, here: delivery compares objects, not handle values.
        auto object = bfp::lookupHandle(pFilter->u.DeviceHandle.hTarget);
        if (!object) return CR_INVALID_DATA;
        r->target = object;
    }
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t id = t.nextRegistration;
    t.nextRegistration += 8;
    t.registrations.emplace(id, std::move(r));
    *pNotifyContext = reinterpret_cast<HCMNOTIFICATION>(id);
    return CR_SUCCESS;
}

CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION NotifyContext)
{
    Tree& t = tree();
    std::unique_lock<std::mutex> lock(t.lock);
    auto it = t.registrations.find(reinterpret_cast<uintptr_t>(NotifyContext));
    if (it == t.registrations.end()) return CR_INVALID_DATA;
    // This reference keeps the registration alive through the wait, after the map has dropped its
    // own.
    std::shared_ptr<Registration> r = it->second;
    t.registrations.erase(it);
    r->removed = true;
    // Waiting here would never end, since the callback cannot return before this call does. The
    // registration is already out of the map by now.
    if (r->inFlight > 0 && r->deliveringThread == std::this_thread::get_id()) return CR_FAILURE;
    // The wait gives up the lock, which the delivery thread needs to lower inFlight. With removed
    // set and nothing running, the callback is not entered again, so the caller may then release
    // its context.
    t.callbackReturned.wait(lock, [&r] { return r->inFlight == 0; });
    return CR_SUCCESS;
}

// --- Control API ------------------------------------------------------------------

void bfsim_setupapi_reset(void)
{
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    t.clear();
}

// Instance ids are not compared with those already there: adding one twice makes two devices with
// different numbers.
uint32_t bfsim_setupapi_add_device(const char* setup_class, const char* instance_id, int present)
{
    GUID g;
    if (!bfp::parseGuid(setup_class, &g) || !instance_id || !*instance_id) return 0;
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    Device d;
    d.instance = t.nextInstance++;
    d.setupClass = g;
    d.instanceId = bfp::utf8ToWide(instance_id);
    d.present = present != 0;
    t.devices.push_back(d);
    return d.instance;
}

int bfsim_setupapi_set_device_present(uint32_t device, int present)
{
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& d : t.devices) {
        if (d.instance == device) {
            d.present = present != 0;
            return 1;
        }
    }
    return 0;
}

int bfsim_setupapi_remove_device(uint32_t device)
{
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    size_t before = t.devices.size();
    // erase returns the element after the removed one, so the loop advances only when it keeps an
    // element.
    for (auto it = t.devices.begin(); it != t.devices.end();)
        it = it->instance == device ? t.devices.erase(it) : it + 1;
    for (auto it = t.interfaces.begin(); it != t.interfaces.end();)
        it = it->device == device ? t.interfaces.erase(it) : it + 1;
    return t.devices.size() != before ? 1 : 0;
}

int bfsim_setupapi_add_interface(const char* interface_class, const char* path, uint32_t device)
{
    GUID g;
    if (!bfp::parseGuid(interface_class, &g) || !path || !*path) return 0;
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    // Together with the removal of a device's interfaces, this keeps an owner in the tree for each
    // interface.
    if (!findDevice(t.devices, device)) return 0;
    t.interfaces.push_back(Interface{g, bfp::utf8ToWide(path), device});
    return 1;
}

int bfsim_setupapi_open_set_count(void)
{
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int>(t.sets.size());
}

// A registration leaves this count as soon as it is unregistered, even while its last callback is
// still running.
int bfsim_setupapi_registration_count(void)
{
    Tree& t = tree();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int>(t.registrations.size());
}

int bfsim_setupapi_fail(const char* function, uint32_t error, int skip)
{
    if (!function) return 0;
    for (const auto& name : kFailureNames) {
        if (name == function) {
            tree().failures.set(name, error, skip);
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
