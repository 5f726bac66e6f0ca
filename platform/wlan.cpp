/*
 * Simulates the Windows WLAN client API on one in-memory service, with bfsim_ functions that set
 * up adapters, force errors, send notifications and read back what was called. One mutex guards
 * the whole service state, and the API calls log themselves before they check anything, so failed
 * calls show up too. A notification goes from bfsim_wlan_notify to a snapshot of matching
 * registrations, then to a separate thread that runs the callbacks with the mutex released.
 * Closing a handle or registering again first waits for a running callback to return. A condition
 * variable signals both new log entries and returned callbacks, so each waiter tests its own
 * condition again on waking.
 */
#include "platform/wlan.h"

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/exceptions_control.h"
#include "platform/module.h"
#include "platform/setupapi.h"
#include "platform/text.h"
#include "platform/wlan_control.h"

namespace {

const wchar_t kNetworkingLibrary[] = L"Windows.Networking.dll";

struct Adapter {
    GUID guid{};
    std::wstring description;
    int state = 0;
    bool backgroundScanEnabled = true;
    bool mediaStreamingMode = false;
};

struct Notification {
    DWORD source = 0;
    DWORD code = 0;
    GUID guid{};
    bool operator==(const Notification& o) const { return source == o.source && code == o.code && guid == o.guid; }
};

struct Registration {
    DWORD sources = 0;
    bool ignoreDuplicate = false;
    WLAN_NOTIFICATION_CALLBACK callback = nullptr;
    PVOID context = nullptr;
    // Goes from false to true once and never back. A delivery that already picked this
    // registration tests it under the lock just before the callback.
    bool removed = false;
    int inFlight = 0;  // callbacks running now
    // Keeps the untouched default in `last` from being taken for a real earlier notification.
    bool delivered = false;
    Notification last;  // the last one delivered, for bIgnoreDuplicate
};

struct Client {
    // Shared because a delivery in progress keeps its own reference after the client drops or
    // replaces this one.
    std::shared_ptr<Registration> registration;  // null: no notifications
};

struct Call {
    std::string text;
    std::string thread;
};

struct Service {
    std::mutex lock;
    std::condition_variable changed;  // a call recorded, a callback returned
    std::vector<Adapter> adapters;
    std::map<uintptr_t, Client> clients;
    // Reset leaves this counter alone, so a handle from before a reset does not match a client
    // opened after it.
    uintptr_t nextClient = 0x3a10000;
    std::set<void*> lists;                          // handed out by WlanEnumInterfaces
    std::multiset<std::thread::id> delivering;      // threads running callbacks now
    // Entries stay until cleared; a lookup does not use them up.
    std::map<std::string, DWORD> failures;          // "WlanSetInterface:2" for a setting
    std::vector<Call> calls;
};

Service& service()
{
    static Service* s = new Service;  // used by callbacks until the process ends
    return *s;
}

std::string guidText(const GUID& g)
{
    // The text is 38 characters plus the terminator, so 40 bytes hold it.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string currentThreadName()
{
    char name[64];
    bfsim_thread_name(0, name, sizeof name);
    return name;
}

// Called with the lock held.
void record(Service& s, std::string text)
{
    s.calls.push_back(Call{std::move(text), currentThreadName()});
    s.changed.notify_all();
}

// Takes the lock itself, so a caller that already holds it must use record() instead; the mutex is
// not recursive.
void recordCall(std::string text)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    record(s, std::move(text));
}

// Writes *error only when a failure is set for this call name.
bool injected(Service& s, const std::string& call, DWORD* error)
{
    auto it = s.failures.find(call);
    if (it == s.failures.end()) return false;
    *error = it->second;
    return true;
}

// The pointer stays good while the entry exists, but another thread may erase it whenever the lock
// is released, so look it up again after a wait.
Client* findClient(Service& s, HANDLE handle)
{
    auto it = s.clients.find(reinterpret_cast<uintptr_t>(handle));
    return it == s.clients.end() ? nullptr : &it->second;
}

// Points into the vector, so adding an adapter can invalidate it. Use it only under the same hold
// of the lock.
Adapter* findAdapter(Service& s, const GUID& guid)
{
    for (auto& a : s.adapters)
        if (a.guid == guid) return &a;
    return nullptr;
}

// Ends a registration: none of its callbacks starts afterwards, and this
// returns once the one running (if any) has returned. Called with the lock held.
DWORD endRegistration(Service& s, std::unique_lock<std::mutex>& lock, Client& client)
{
    // This copy keeps the registration alive through the wait, when the client itself may be
    // erased.
    std::shared_ptr<Registration> r = client.registration;
    if (!r) return ERROR_SUCCESS;
    // A callback that waited for itself would never return, so a thread running any callback is
    // refused while this registration is busy. Nothing has changed at this point, and the
    // registration stays active. If it is idle, even a callback may end it.
    if (r->inFlight > 0 && s.delivering.count(std::this_thread::get_id()) > 0) return ERROR_INVALID_STATE;
    client.registration.reset();
    // Must be set before the wait, which releases the lock: from here on inFlight can only fall.
    r->removed = true;
    // `client` may be dangling once this returns, so only `r` is used here.
    s.changed.wait(lock, [&r] { return r->inFlight == 0; });
    return ERROR_SUCCESS;
}

HRESULT WINAPI setSocketMediaStreamingMode(BOOL value)
{
    recordCall("SetSocketMediaStreamingMode " + std::to_string(value));
    return S_OK;
}

void networkingLibraryFreed() { recordCall("FreeLibrary Windows.Networking.dll"); }

// Presence has three levels: 0 or less removes the module, 1 registers it with a null entry for
// the function, and 2 or more gives the working entry.
void registerNetworkingLibrary(int presence)
{
    if (presence <= 0) {
        bfp::unregisterSimulatedModule(kNetworkingLibrary);
        return;
    }
    // FARPROC does not carry the real signature, so a caller has to cast back to it before
    // calling.
    FARPROC entry = presence >= 2 ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&setSocketMediaStreamingMode)) : nullptr;
    bfp::registerSimulatedModule(kNetworkingLibrary, {{"SetSocketMediaStreamingMode", entry}}, &networkingLibraryFreed);
}

// Returns the full length even when the copy is cut, so a caller can detect truncation.
// "WlanOpenHandle 2" with size 8 stores "WlanOpe" and a terminator, and returns 16.
size_t copyText(const std::string& text, char* buffer, size_t size)
{
    // Size 0 has to be excluded here, since size - 1 would wrap around.
    if (buffer && size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

// These two constants exist for their initialisers, which run during static initialisation; the
// comma operator supplies the value.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_wlan_reset), true);
[[maybe_unused]] const bool g_libraryRegistered = (registerNetworkingLibrary(2), true);

}  // namespace

extern "C" {

DWORD WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion, PHANDLE phClientHandle)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    record(s, "WlanOpenHandle " + std::to_string(dwClientVersion));
    DWORD error = 0;
    // A forced error comes before argument checks and leaves both outputs untouched.
    if (injected(s, "WlanOpenHandle", &error)) return error;
    if (pReserved || !pdwNegotiatedVersion || !phClientHandle) return ERROR_INVALID_PARAMETER;
    if (dwClientVersion != WLAN_API_VERSION_1_0 && dwClientVersion != WLAN_API_VERSION_2_0) return ERROR_NOT_SUPPORTED;
    const uintptr_t id = s.nextClient;
    s.nextClient += 8;
    s.clients.emplace(id, Client());
    *pdwNegotiatedVersion = dwClientVersion;
    *phClientHandle = reinterpret_cast<HANDLE>(id);
    return ERROR_SUCCESS;
}

DWORD WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved)
{
    Service& s = service();
    std::unique_lock<std::mutex> lock(s.lock);
    record(s, "WlanCloseHandle");
    if (pReserved) return ERROR_INVALID_PARAMETER;
    Client* client = findClient(s, hClientHandle);
    if (!client) return ERROR_INVALID_HANDLE;
    // From within this client's own callback this yields ERROR_INVALID_STATE, and the handle stays
    // open.
    const DWORD ended = endRegistration(s, lock, *client);
    if (ended != ERROR_SUCCESS) return ended;
    // Erases by key, not through `client`: another close may have removed the entry during the
    // wait, and then this does nothing.
    s.clients.erase(reinterpret_cast<uintptr_t>(hClientHandle));
    return ERROR_SUCCESS;
}

DWORD WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved, PWLAN_INTERFACE_INFO_LIST* ppInterfaceList)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    record(s, "WlanEnumInterfaces");
    DWORD error = 0;
    if (injected(s, "WlanEnumInterfaces", &error)) return error;
    if (pReserved || !ppInterfaceList) return ERROR_INVALID_PARAMETER;
    if (!findClient(s, hClientHandle)) return ERROR_INVALID_HANDLE;
    const size_t count = s.adapters.size();
    // The struct ends in an array that is extended by over-allocating. Three adapters take the
    // header plus three elements; none still takes one element, so the block is never smaller than
    // the declared struct.
    const size_t bytes = offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) +
                         (count > 0 ? count : 1) * sizeof(WLAN_INTERFACE_INFO);
    // Comes from calloc because WlanFreeMemory and reset release it with free.
    auto* list = static_cast<PWLAN_INTERFACE_INFO_LIST>(std::calloc(1, bytes));
    if (!list) return ERROR_NOT_ENOUGH_MEMORY;
    list->dwNumberOfItems = static_cast<DWORD>(count);
    list->dwIndex = 0;
    for (size_t i = 0; i < count; ++i) {
        const Adapter& a = s.adapters[i];
        WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
        info.InterfaceGuid = a.guid;
        // Longer descriptions are cut to leave room for the terminator.
        const size_t n = a.description.size() < WLAN_MAX_NAME_LENGTH - 1 ? a.description.size() : WLAN_MAX_NAME_LENGTH - 1;
        std::wmemcpy(info.strInterfaceDescription, a.description.data(), n);
        info.strInterfaceDescription[n] = L'\0';
        info.isState = static_cast<WLAN_INTERFACE_STATE>(a.state);
    }
    // The list belongs to the service, not the handle, so it outlives WlanCloseHandle and stays
    // valid until freed or reset.
    s.lists.insert(list);
    *ppInterfaceList = list;
    return ERROR_SUCCESS;
}

// Erasing from the set first means a second free of the same pointer, or a null one, is only
// logged.
VOID WlanFreeMemory(PVOID pMemory)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    record(s, "WlanFreeMemory");
    // Memory this service did not hand out is left alone.
    if (s.lists.erase(pMemory) > 0) std::free(pMemory);
}

DWORD WlanSetInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode, DWORD dwDataSize,
                       const PVOID pData, PVOID pReserved)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    // The size must match exactly. Other data is logged as "-" and rejected further down, after
    // the handle and opcode checks.
    const bool boolData = pData && dwDataSize == sizeof(BOOL);
    BOOL value = 0;
    if (boolData) std::memcpy(&value, pData, sizeof value);
    record(s, "WlanSetInterface " + (pInterfaceGuid ? guidText(*pInterfaceGuid) : std::string("(null)")) + " " +
                  std::to_string(static_cast<int>(OpCode)) + " " + (boolData ? std::to_string(value) : std::string("-")));
    DWORD error = 0;
    // The key includes the opcode in decimal, so one setting can fail while the other works.
    if (injected(s, "WlanSetInterface:" + std::to_string(static_cast<int>(OpCode)), &error)) return error;
    if (pReserved || !pInterfaceGuid) return ERROR_INVALID_PARAMETER;
    if (!findClient(s, hClientHandle)) return ERROR_INVALID_HANDLE;
    if (OpCode != wlan_intf_opcode_background_scan_enabled && OpCode != wlan_intf_opcode_media_streaming_mode)
        return ERROR_NOT_SUPPORTED;
    if (!boolData) return ERROR_INVALID_PARAMETER;
    Adapter* adapter = findAdapter(s, *pInterfaceGuid);
    if (!adapter) return ERROR_NOT_FOUND;
    if (OpCode == wlan_intf_opcode_background_scan_enabled) {
        // The log keeps the raw number while the adapter keeps a truth value: a BOOL of 5 is
        // logged as 5 and read back as 1.
        adapter->backgroundScanEnabled = value != 0;
    } else {
        adapter->mediaStreamingMode = value != 0;
    }
    return ERROR_SUCCESS;
}

DWORD WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource, BOOL bIgnoreDuplicate,
                               WLAN_NOTIFICATION_CALLBACK funcCallback, PVOID pCallbackContext, PVOID pReserved,
                               PDWORD pdwPrevNotifSource)
{
    Service& s = service();
    std::unique_lock<std::mutex> lock(s.lock);
    char sources[16];
    std::snprintf(sources, sizeof sources, "%#x", static_cast<unsigned>(dwNotifSource));
    record(s, std::string("WlanRegisterNotification ") + sources + " " + std::to_string(bIgnoreDuplicate));
    if (pReserved) return ERROR_INVALID_PARAMETER;
    Client* client = findClient(s, hClientHandle);
    if (!client) return ERROR_INVALID_HANDLE;
    // A null callback is allowed with source NONE, which only ends the current registration.
    if (dwNotifSource != WLAN_NOTIFICATION_SOURCE_NONE && !funcCallback) return ERROR_INVALID_PARAMETER;
    // Read before endRegistration, which drops the registration that holds it.
    const DWORD previous = client->registration ? client->registration->sources : WLAN_NOTIFICATION_SOURCE_NONE;
    const DWORD ended = endRegistration(s, lock, *client);
    if (ended != ERROR_SUCCESS) return ended;
    // The wait may have let a close of this handle in.
    client = findClient(s, hClientHandle);
    if (!client) return ERROR_INVALID_HANDLE;
    if (dwNotifSource != WLAN_NOTIFICATION_SOURCE_NONE) {
        // A new object, not the old one updated: the old one must stay marked removed for
        // deliveries that still hold it, and duplicate tracking starts afresh.
        auto r = std::make_shared<Registration>();
        r->sources = dwNotifSource;
        r->ignoreDuplicate = bIgnoreDuplicate != 0;
        r->callback = funcCallback;
        r->context = pCallbackContext;
        client->registration = std::move(r);
    }
    if (pdwPrevNotifSource) *pdwPrevNotifSource = previous;
    return ERROR_SUCCESS;
}

// --- Control API ------------------------------------------------------------------

void bfsim_wlan_reset(void)
{
    {
        Service& s = service();
        std::unique_lock<std::mutex> lock(s.lock);
        // All registrations are marked before the wait, so no further callback starts while the
        // lock is released. Call reset from outside callbacks, since it waits for each running one
        // to return.
        for (auto& entry : s.clients) {
            if (entry.second.registration) entry.second.registration->removed = true;
        }
        s.changed.wait(lock, [&s] {
            for (auto& entry : s.clients)
                if (entry.second.registration && entry.second.registration->inFlight > 0) return false;
            return true;
        });
        s.clients.clear();
        s.adapters.clear();
        // Lists that callers still hold become invalid here.
        for (void* list : s.lists) std::free(list);
        s.lists.clear();
        s.failures.clear();
        s.calls.clear();
    }
    // Runs after the lock is released, because networkingLibraryFreed takes the same lock. It
    // restores the working entry whatever presence was set before.
    registerNetworkingLibrary(2);
}

int bfsim_wlan_add_interface(const char* guid, const char* description, int state)
{
    GUID g;
    if (!bfp::parseGuid(guid, &g) || !description) return 0;
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    // GUIDs are unique among adapters; a duplicate is refused and the first one stays as it was.
    if (findAdapter(s, g)) return 0;
    Adapter a;
    a.guid = g;
    a.description = bfp::utf8ToWide(description);
    a.state = state;
    s.adapters.push_back(std::move(a));
    return 1;
}

int bfsim_wlan_set_interface_state(const char* guid, int state)
{
    GUID g;
    if (!bfp::parseGuid(guid, &g)) return 0;
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    Adapter* a = findAdapter(s, g);
    if (!a) return 0;
    // Sends no notification; that takes a separate bfsim_wlan_notify call.
    a->state = state;
    return 1;
}

int bfsim_wlan_interface_settings(const char* guid, int* background_scan_enabled, int* media_streaming_mode)
{
    GUID g;
    if (!bfp::parseGuid(guid, &g)) return 0;
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    const Adapter* a = findAdapter(s, g);
    if (!a) return 0;
    if (background_scan_enabled) *background_scan_enabled = a->backgroundScanEnabled ? 1 : 0;
    if (media_streaming_mode) *media_streaming_mode = a->mediaStreamingMode ? 1 : 0;
    return 1;
}

// Returns how many callbacks ran, after all have returned. A malformed GUID gives 0, while a null
// one sends an all-zero GUID.
int bfsim_wlan_notify(uint32_t source, uint32_t code, const char* guid)
{
    Notification n;
    n.source = source;
    n.code = code;
    if (guid && !bfp::parseGuid(guid, &n.guid)) return 0;
    Service& s = service();
    // Callbacks may call back into this API, so they must run without the lock. The snapshot makes
    // that possible, and its shared pointers keep each registration alive if its client closes
    // meanwhile.
    std::vector<std::shared_ptr<Registration>> chosen;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto& entry : s.clients) {
            const auto& r = entry.second.registration;
            // Sources are bit masks: a registration for 0x18 receives source 0x8 but not 0x4.
            if (r && (r->sources & source) != 0) chosen.push_back(r);
        }
    }
    int delivered = 0;
    // The service calls back on a thread of its own; so does the simulation.
    std::thread delivery([&] {
        for (auto& r : chosen) {
            {
                std::lock_guard<std::mutex> guard(s.lock);
                // Tested again here because an earlier callback in this loop, or another thread,
                // may have ended the registration since the snapshot.
                if (r->removed) continue;
                // Only the last delivered notification counts as a duplicate, so A, A, B, A
                // arrives as A, B, A.
                if (r->ignoreDuplicate && r->delivered && r->last == n) continue;
                r->delivered = true;
                r->last = n;
                // Both marks are set under the same lock as the removed test, so endRegistration
                // either prevents this callback or sees it running.
                ++r->inFlight;
                s.delivering.insert(std::this_thread::get_id());
            }
            WLAN_NOTIFICATION_DATA data;
            std::memset(&data, 0, sizeof data);
            data.NotificationSource = n.source;
            data.NotificationCode = n.code;
            data.InterfaceGuid = n.guid;
            // `data` lives on this thread's stack, so the callback must copy whatever it wants to
            // keep.
            r->callback(&data, r->context);
            ++delivered;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                --r->inFlight;
                // Erasing by iterator removes one entry; erasing by value would remove all equal
                // ones.
                s.delivering.erase(s.delivering.find(std::this_thread::get_id()));
            }
            s.changed.notify_all();
        }
    });
    // The join makes the captured references and the plain counter sound. A caller must not hold a
    // lock that a callback needs.
    delivery.join();
    return delivered;
}

// The opcode matters only for WlanSetInterface. The error repeats on each matching call until it
// is set to 0 or the service is reset.
int bfsim_wlan_fail(const char* function, int opcode, uint32_t error)
{
    if (!function) return 0;
    std::string name(function);
    if (name == "WlanSetInterface") {
        name += ":" + std::to_string(opcode);
    } else if (name != "WlanOpenHandle" && name != "WlanEnumInterfaces") {
        return 0;
    }
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    if (error == 0) {
        s.failures.erase(name);
    } else {
        s.failures[name] = error;
    }
    return 1;
}

void bfsim_wlan_set_networking_library(int presence) { registerNetworkingLibrary(presence); }

int bfsim_wlan_call_count(void)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.calls.size());
}

// An index out of range gives an empty string and returns 0, the same as empty text would.
size_t bfsim_wlan_call(int index, char* buffer, size_t size)
{
    std::string text;
    {
        Service& s = service();
        std::lock_guard<std::mutex> guard(s.lock);
        if (index >= 0 && static_cast<size_t>(index) < s.calls.size()) text = s.calls[static_cast<size_t>(index)].text;
    }
    return copyText(text, buffer, size);
}

size_t bfsim_wlan_call_thread(int index, char* buffer, size_t size)
{
    std::string text;
    {
        Service& s = service();
        std::lock_guard<std::mutex> guard(s.lock);
        if (index >= 0 && static_cast<size_t>(index) < s.calls.size()) text = s.calls[static_cast<size_t>(index)].thread;
    }
    return copyText(text, buffer, size);
}

// Counts every call since the log was last cleared, not just new ones: with 3 already logged, a
// count of 3 returns at once and the next call needs 4. Returns 0 on timeout.
int bfsim_wlan_wait_for_calls(int count, uint32_t timeout_ms)
{
    Service& s = service();
    std::unique_lock<std::mutex> lock(s.lock);
    return bfp::waitUntil(s.changed, lock, bfp::deadlineAfterMillis(timeout_ms),
                          [&s, count] { return s.calls.size() >= static_cast<size_t>(count < 0 ? 0 : count); })
               ? 1
               : 0;
}

// Empties only the log; clients, adapters, forced errors and lists stay.
void bfsim_wlan_clear_calls(void)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
}

// A handle whose close was refused still counts.
int bfsim_wlan_open_handle_count(void)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.clients.size());
}

// Counts lists from all clients, including those whose handle is already closed.
int bfsim_wlan_unfreed_list_count(void)
{
    Service& s = service();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.lists.size());
}

}  // extern "C"
