/*
 * Simulates Bluetooth radios, device searches and pairing over one in-memory State, which the
 * bfsim_bt control calls fill, script and inspect. API calls consult a table of injected failures
 * and work on the state under its lock. When a registration covers the phone, a pairing queues a
 * Delivery for a single callback thread and blocks on State::changed until a response, a
 * withdrawal, a reset or the deadline settles its Request. A generation number, raised by each
 * reset, tells blocked calls and queued deliveries that their world is gone.
 */
#include "platform/bluetooth.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bluetooth_control.h"
#include "platform/clock.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/text.h"

namespace {

// At the largest multiplier, 48, an inquiry lasts 48 * 1280 = 61440 ms.
constexpr uint32_t kInquiryUnitMillis = 1280;    // one unit of cTimeoutMultiplier
constexpr UCHAR kMaxTimeoutMultiplier = 48;      // Windows' limit
constexpr uint32_t kPairingTimeoutMillis = 30000;  // how long a pairing waits for its answer
// An address is 48 bits in a 64-bit field. Incoming values are masked so that stray upper bits do
// not make equal addresses differ.
constexpr uint64_t kAddressMask = 0xFFFFFFFFFFFFull;
constexpr int kDefaultMethod = BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON;
constexpr uint32_t kDefaultValue = 123456;

// Shared between the state and the open handles, so a handle outlives the radio's removal and can
// still find out that it is gone.
struct Radio {
    uint64_t address = 0;
    std::wstring name;
    uint32_t classOfDevice = 0;
    bool discoverable = false;
    bool present = true;  // cleared when removed: handles of it then fail
};

// Held by value in State::phones: a pointer to one is good only while the lock is held and no
// phone is added or removed.
struct Phone {
    uint64_t address = 0;
    std::wstring name;
    uint32_t classOfDevice = 0;
    int flags = 0;
    int behaviour = BFSIM_BT_PAIRING_COMPLETE;
    // Used when the behaviour is BFSIM_BT_PAIRING_FAIL; 0 then stands for ERROR_CANCELLED.
    DWORD error = 0;
    int method = kDefaultMethod;
    uint32_t value = kDefaultValue;
};

// Shared by the state, its handle, the pending requests and the queued deliveries, so it stays
// alive while a callback runs even after it was unregistered.
struct Registration {
    uint64_t address = 0;  // 0: every device
    PFN_AUTHENTICATION_CALLBACK_EX callback = nullptr;
    PVOID param = nullptr;
    bool open = true;
    int running = 0;  // callbacks of it under way
};

// Withdrawn means that no answer can come any more: a newer request replaced this one, its
// registration closed, or the state was reset. A blocked pairing reports it as ERROR_CANCELLED,
// just like Refused.
enum class Answer { Waiting, Accepted, Refused, Withdrawn };

// An authentication request waiting for the PC's answer.
struct Request {
    uint64_t address = 0;
    int method = 0;
    uint32_t value = 0;
    std::shared_ptr<Registration> registration;
    Answer answer = Answer::Waiting;
};

// The parameters are a snapshot taken when the request was raised; later changes to the phone do
// not reach the callback.
struct Delivery {
    std::shared_ptr<Registration> registration;
    BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS params;
    uint64_t generation = 0;
};

// The failure persists once it starts. With after = 2, two calls work, and the third and later
// ones fail until the entry is cleared.
struct Failure {
    DWORD error = 0;
    int after = 0;  // calls that still work before it fails
    bool lastErrorZero = false;
};

// Written once a callback has returned, not when the request is raised.
struct RequestRecord {
    uint64_t address;
    int method;
    uint32_t value;
};

// Failed responses are recorded too, with their error as the result, once the response pointer and
// the radio handle have been accepted.
struct ResponseRecord {
    uint64_t address;
    int method;
    uint32_t value;
    int negative;
    uint32_t result;
};

// These must match the names passed to failing() exactly, since bfsim_bt_fail_call refuses a name
// not listed here.
const char* const kCalls[] = {
    "BluetoothFindFirstRadio",  "BluetoothFindRadioClose",
    "BluetoothGetRadioInfo",    "BluetoothIsDiscoverable",
    "BluetoothEnableDiscovery", "BluetoothFindFirstDevice",
    "BluetoothFindNextDevice",  "BluetoothFindDeviceClose",
    "BluetoothAuthenticateDeviceEx", "BluetoothRegisterForAuthenticationEx",
    "BluetoothSendAuthenticationResponseEx", "BluetoothUnregisterAuthentication",
    "BluetoothRemoveDevice",
};

// The lock guards the members and also the changing fields of the shared Radio, Registration and
// Request objects. Whoever changes something a waiter may test must notify changed.
struct State {
    std::mutex lock;
    std::condition_variable changed;  // any change: answers, deliveries, resets
    std::vector<std::shared_ptr<Radio>> radios;
    std::vector<Phone> phones;  // in the order added
    std::vector<std::shared_ptr<Registration>> registrations;
    std::vector<std::shared_ptr<Request>> requests;
    std::map<std::string, Failure> failures;
    bool refuseDiscoverability = false;
    std::vector<RequestRecord> handled;
    std::vector<ResponseRecord> responses;
    // Authentication calls under way now, not a running total.
    int pairings = 0;
    int callbacksRunning = 0;
    // Bumped by each reset: blocked calls and queued deliveries of before it end.
    uint64_t generation = 0;
    // The callback thread, started with the first request.
    std::deque<Delivery> deliveries;
    // Stays true across resets, as the one callback thread lives on and serves later generations.
    bool workerStarted = false;
    // Lets a reset or an unregistration made from inside a callback see that waiting for callbacks
    // would mean waiting for itself.
    std::thread::id workerId;
};

State& state()
{
    // Never deleted: the callback thread is detached and may still be waiting on this state while
    // the process exits.
    static State* s = new State;
    return *s;
}

struct RadioHandle : bfp::KernelObject {
    std::shared_ptr<Radio> radio;
};
// Carries no data; the distinct type lets BluetoothFindRadioClose reject handles of other kinds.
struct RadioFind : bfp::KernelObject {};
// A search result frozen when the search ended. It has its own lock because stepping through it
// does not need the shared state.
struct DeviceFind : bfp::KernelObject {
    std::mutex lock;
    std::vector<Phone> found;
    size_t next = 0;
};
struct RegistrationHandle : bfp::KernelObject {
    std::shared_ptr<Registration> registration;
};

std::wstring nameFromUtf8(const char* utf8)
{
    std::wstring name = utf8 ? bfp::utf8ToWide(utf8) : std::wstring();
    if (name.size() > BLUETOOTH_MAX_NAME_SIZE) name.resize(BLUETOOTH_MAX_NAME_SIZE);
    return name;
}

// Copies the name; the terminator only when there is room for it, as Windows does.
void copyName(WCHAR (&field)[BLUETOOTH_MAX_NAME_SIZE], const std::wstring& name)
{
    const size_t n = std::min<size_t>(name.size(), BLUETOOTH_MAX_NAME_SIZE);
    std::fill(std::begin(field), std::end(field), L'\0');
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), field);
}

// Rewrites the whole structure but keeps the caller's dwSize, which must therefore be set before
// the call.
void fillDevice(BLUETOOTH_DEVICE_INFO& info, const Phone& phone)
{
    const DWORD size = info.dwSize;
    std::memset(&info, 0, sizeof info);
    info.dwSize = size;
    info.Address.ullLong = phone.address;
    info.ulClassofDevice = phone.classOfDevice;
    info.fConnected = (phone.flags & BFSIM_BT_CONNECTED) ? TRUE : FALSE;
    info.fRemembered = (phone.flags & BFSIM_BT_REMEMBERED) ? TRUE : FALSE;
    info.fAuthenticated = (phone.flags & BFSIM_BT_AUTHENTICATED) ? TRUE : FALSE;
    copyName(info.szName, phone.name);
}

// Needs the lock held. It masks the address itself, so callers may pass a raw value.
Phone* findPhone(State& s, uint64_t address)
{
    address &= kAddressMask;
    for (auto& p : s.phones)
        if (p.address == address) return &p;
    return nullptr;
}

// Unlike findPhone it compares the address as given, so callers mask it first.
std::shared_ptr<Radio> findRadio(State& s, uint64_t address)
{
    for (auto& r : s.radios)
        if (r->address == address) return r;
    return nullptr;
}

bool anyRadio(State& s) { return !s.radios.empty(); }

// True when the call is set to fail now; then the error and last-error choice.
bool failing(State& s, const char* call, DWORD& error, bool& lastErrorZero)
{
    // The lock must be held, because a call that still works uses up one count. With after = 1 the
    // first call lowers it to 0 and succeeds; the second returns the error.
    auto it = s.failures.find(call);
    if (it == s.failures.end() || it->second.error == 0) return false;
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    error = it->second.error;
    lastErrorZero = it->second.lastErrorZero;
    return true;
}

// Sets the last error and returns the code, which stays the real error even when the last error is
// forced to 0. Callers returning a handle or BOOL use the comma form: fail runs first, then the
// value after the comma is returned.
DWORD fail(DWORD error, bool lastErrorZero = false)
{
    SetLastError(lastErrorZero ? 0 : error);
    return error;
}

// The registration that takes a device's requests: its own, else the oldest for every device.
std::shared_ptr<Registration> coveringRegistration(State& s, uint64_t address)
{
    // A registration for the device itself wins over a general one, even if the general one is
    // older.
    for (auto& r : s.registrations)
        if (r->open && r->address == address) return r;
    for (auto& r : s.registrations)
        if (r->open && r->address == 0) return r;
    return nullptr;
}

// Body of the callback thread. It delivers one request at a time in queue order and holds the lock
// except while a callback runs.
void workerBody()
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        s.changed.wait(lock, [&] { return !s.deliveries.empty(); });
        // Copied out of the queue because a reset may clear it while the callback runs; the copy
        // also keeps the registration alive.
        Delivery d = s.deliveries.front();
        s.deliveries.pop_front();
        // Drops requests queued before a reset or for a registration closed since.
        if (d.generation != s.generation || !d.registration->open) continue;
        // Both counters go up before the lock is released, so an unregistration or a reset that
        // gets the lock next knows there is a callback to wait for.
        ++d.registration->running;
        ++s.callbacksRunning;
        // The callback is expected to call back into this API, for instance to send its response,
        // and those calls take the same lock.
        lock.unlock();
        d.registration->callback(d.registration->param, &d.params);
        lock.lock();
        --d.registration->running;
        --s.callbacksRunning;
        // A callback that began before a reset must not leave a record in the new state.
        if (d.generation == s.generation)
            s.handled.push_back({d.params.deviceInfo.Address.ullLong, static_cast<int>(d.params.authenticationMethod),
                                 d.params.Numeric_Value});
        s.changed.notify_all();
    }
}

// Queues the phone's request for the registration's callback and records it as pending.
std::shared_ptr<Request> raiseRequest(State& s, const Phone& phone, const std::shared_ptr<Registration>& registration,
                                      int method, uint32_t value)
{
    // A new request of the phone replaces its pending one; a pairing that waited for that one is refused.
    for (auto& r : s.requests)
        if (r->address == phone.address) r->answer = Answer::Withdrawn;
    // At most one request per phone stays pending, so a response can be matched by address alone.
    s.requests.erase(std::remove_if(s.requests.begin(), s.requests.end(),
                                    [&](const std::shared_ptr<Request>& r) { return r->address == phone.address; }),
                     s.requests.end());
    auto request = std::make_shared<Request>();
    request->address = phone.address;
    request->method = method;
    request->value = value;
    request->registration = registration;
    // The request is pending before the worker can take the delivery, so a response sent from
    // within the callback finds it.
    s.requests.push_back(request);

    Delivery d;
    d.registration = registration;
    std::memset(&d.params, 0, sizeof d.params);
    // Set first because fillDevice preserves this field.
    d.params.deviceInfo.dwSize = sizeof(BLUETOOTH_DEVICE_INFO);
    fillDevice(d.params.deviceInfo, phone);
    d.params.authenticationMethod = static_cast<BLUETOOTH_AUTHENTICATION_METHOD>(method);
    d.params.ioCapability = BLUETOOTH_IO_CAPABILITY_DISPLAYYESNO;
    d.params.authenticationRequirements = MITMProtectionRequiredBonding;
    d.params.Numeric_Value = value;
    d.generation = s.generation;
    s.deliveries.push_back(d);
    // The thread starts under the lock and its body needs that lock first, so workerId is stored
    // before a callback can run.
    if (!s.workerStarted) {
        s.workerStarted = true;
        std::thread worker(workerBody);
        s.workerId = worker.get_id();
        worker.detach();
    }
    s.changed.notify_all();
    return request;
}

// Does nothing if the phone was removed while its pairing was waiting.
void pairPhone(State& s, uint64_t address)
{
    if (Phone* p = findPhone(s, address)) p->flags |= BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED;
}

// The radio a non-null handle names; false (last error set) when it names none.
bool radioOf(HANDLE handle, std::shared_ptr<Radio>& radio)
{
    // A null handle succeeds with radio left empty, which callers take as no particular radio.
    if (!handle) return true;
    auto object = bfp::lookupHandleAs<RadioHandle>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    radio = object->radio;
    return true;
}

// Returns to the empty state. Objects that handles or blocked calls still share are marked
// (absent, closed, withdrawn) before they are dropped from the lists, so their holders notice the
// end.
void resetBluetooth()
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    ++s.generation;
    for (auto& r : s.radios) r->present = false;
    s.radios.clear();
    s.phones.clear();
    for (auto& r : s.registrations) r->open = false;
    s.registrations.clear();
    for (auto& r : s.requests) r->answer = Answer::Withdrawn;
    s.requests.clear();
    s.failures.clear();
    s.refuseDiscoverability = false;
    s.handled.clear();
    s.responses.clear();
    s.deliveries.clear();
    s.pairings = 0;  // calls still blocked see the reset and leave without counting
    s.changed.notify_all();
    // A callback of before the reset finishes first, unless the reset comes from it.
    if (std::this_thread::get_id() != s.workerId) s.changed.wait(lock, [&] { return s.callbacksRunning == 0; });
}

[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&resetBluetooth), true);

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns 1 once the count is reached and 0 at the timeout; a count already met returns without
// waiting. current runs with the lock held and must not take it.
template <class Wait>
int waitForCount(int count, int timeoutMillis, Wait current)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMillis),
                              [&] { return current(s) >= count; })
               ? 1
               : 0;
}

}  // namespace

extern "C" {

// Gives out the first radio only; the search handle remembers no position.
HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS* pbtfrp, HANDLE* phRadio)
{
    State& s = state();
    std::shared_ptr<Radio> first;
    {
        // An injected failure is tested before the arguments, so it applies even to a call that is
        // wrong in itself.
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothFindFirstRadio", error, zero)) return fail(error, zero), nullptr;
        if (!pbtfrp || !phRadio) return fail(ERROR_INVALID_PARAMETER), nullptr;
        if (pbtfrp->dwSize != sizeof(BLUETOOTH_FIND_RADIO_PARAMS)) return fail(ERROR_REVISION_MISMATCH), nullptr;
        if (s.radios.empty()) return fail(ERROR_NO_MORE_ITEMS), nullptr;
        first = s.radios.front();
    }
    // The caller receives two independent handles, one for the radio and one for the search, and
    // closing the search leaves the radio's open.
    auto radio = std::make_shared<RadioHandle>();
    radio->radio = first;
    HANDLE radioHandle = bfp::insertHandle(radio);
    HANDLE find = bfp::insertHandle(std::make_shared<RadioFind>());
    *phRadio = radioHandle;
    return find;
}

BOOL BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND hFind)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothFindRadioClose", error, zero)) return fail(error, zero), FALSE;
    }
    // The type check keeps this call from closing a handle of another kind, such as the radio's
    // own.
    if (!bfp::lookupHandleAs<RadioFind>(hFind)) return fail(ERROR_INVALID_HANDLE), FALSE;
    return CloseHandle(hFind);
}

DWORD BluetoothGetRadioInfo(HANDLE hRadio, PBLUETOOTH_RADIO_INFO pRadioInfo)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothGetRadioInfo", error, zero)) return fail(error, zero);
    }
    if (!pRadioInfo) return fail(ERROR_INVALID_PARAMETER);
    if (pRadioInfo->dwSize != sizeof(BLUETOOTH_RADIO_INFO)) return fail(ERROR_REVISION_MISMATCH);
    auto object = bfp::lookupHandleAs<RadioHandle>(hRadio);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    // The lock was released after the failure test, so present is examined under a new one; the
    // radio may have been removed in between.
    std::lock_guard<std::mutex> guard(s.lock);
    const Radio& radio = *object->radio;
    if (!radio.present) return fail(ERROR_DEVICE_NOT_CONNECTED);
    // Clears everything behind dwSize, which is the first field and keeps the caller's value.
    std::memset(reinterpret_cast<BYTE*>(pRadioInfo) + sizeof(DWORD), 0, sizeof *pRadioInfo - sizeof(DWORD));
    pRadioInfo->address.ullLong = radio.address;
    copyName(pRadioInfo->szName, radio.name);
    pRadioInfo->ulClassofDevice = radio.classOfDevice;
    SetLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

BOOL BluetoothIsDiscoverable(HANDLE hRadio)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothIsDiscoverable", error, zero)) return fail(error, zero), FALSE;
    }
    std::shared_ptr<Radio> radio;
    if (!radioOf(hRadio, radio)) return FALSE;
    std::lock_guard<std::mutex> guard(s.lock);
    // A removed radio counts as not discoverable, whatever was set on it before.
    if (radio) return radio->present && radio->discoverable ? TRUE : FALSE;
    // Without a handle, one discoverable radio is enough.
    for (auto& r : s.radios)
        if (r->discoverable) return TRUE;
    return FALSE;
}

BOOL BluetoothEnableDiscovery(HANDLE hRadio, BOOL fEnabled)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothEnableDiscovery", error, zero)) return fail(error, zero), FALSE;
    }
    std::shared_ptr<Radio> radio;
    if (!radioOf(hRadio, radio)) return FALSE;
    std::lock_guard<std::mutex> guard(s.lock);
    // A simulated refusal leaves the radios as they were.
    if (s.refuseDiscoverability) return FALSE;
    if (radio) {
        if (!radio->present) return FALSE;
        radio->discoverable = fEnabled != FALSE;
        return TRUE;
    }
    if (!anyRadio(s)) return FALSE;
    // Without a handle the setting goes to every radio present.
    for (auto& r : s.radios) r->discoverable = fEnabled != FALSE;
    return TRUE;
}

HBLUETOOTH_DEVICE_FIND BluetoothFindFirstDevice(const BLUETOOTH_DEVICE_SEARCH_PARAMS* pbtsp,
                                                BLUETOOTH_DEVICE_INFO* pbtdi)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothFindFirstDevice", error, zero)) return fail(error, zero), nullptr;
    }
    if (!pbtsp || !pbtdi) return fail(ERROR_INVALID_PARAMETER), nullptr;
    if (pbtsp->dwSize != sizeof(BLUETOOTH_DEVICE_SEARCH_PARAMS) || pbtdi->dwSize != sizeof(BLUETOOTH_DEVICE_INFO))
        return fail(ERROR_REVISION_MISMATCH), nullptr;
    // Checked before the multiplication below, which also keeps the waiting time within 32 bits.
    if (pbtsp->cTimeoutMultiplier > kMaxTimeoutMultiplier) return fail(ERROR_INVALID_PARAMETER), nullptr;
    std::shared_ptr<Radio> radio;
    if (!radioOf(pbtsp->hRadio, radio)) return nullptr;

    std::unique_lock<std::mutex> lock(s.lock);
    // A named radio must still be present; without one, some radio must exist.
    if (radio ? !radio->present : !anyRadio(s)) return fail(ERROR_DEVICE_NOT_CONNECTED), nullptr;
    const bool inquiry = pbtsp->fIssueInquiry != FALSE;
    if (inquiry) {
        const uint64_t generation = s.generation;
        // An inquiry takes its full time, for example 4 * 1280 = 5120 ms for a multiplier of 4,
        // unless a reset ends it. Other changes wake it but do not satisfy the condition.
        bfp::waitUntil(s.changed, lock, bfp::deadlineAfterMillis(pbtsp->cTimeoutMultiplier * kInquiryUnitMillis),
                       [&] { return s.generation != generation; });
        if (s.generation != generation) return fail(ERROR_OPERATION_ABORTED), nullptr;
    }
    auto find = std::make_shared<DeviceFind>();
    // The phones are read after the wait, so one added during the inquiry can be found and one
    // removed is not.
    for (const Phone& p : s.phones) {
        const bool authenticated = p.flags & BFSIM_BT_AUTHENTICATED;
        const bool remembered = p.flags & BFSIM_BT_REMEMBERED;
        const bool unknown = !authenticated && !remembered;
        // One matching category is enough. Unknown phones, neither remembered nor authenticated,
        // come up only through an inquiry and only in range; the other categories need neither.
        if ((pbtsp->fReturnAuthenticated && authenticated) || (pbtsp->fReturnRemembered && remembered) ||
            (pbtsp->fReturnConnected && (p.flags & BFSIM_BT_CONNECTED)) ||
            (pbtsp->fReturnUnknown && unknown && inquiry && (p.flags & BFSIM_BT_IN_RANGE)))
            find->found.push_back(p);
    }
    lock.unlock();
    // An empty result creates no handle, so there is nothing to close.
    if (find->found.empty()) return fail(ERROR_NO_MORE_ITEMS), nullptr;
    fillDevice(*pbtdi, find->found[0]);
    // The first phone has already been handed out here.
    find->next = 1;
    return bfp::insertHandle(find);
}

BOOL BluetoothFindNextDevice(HBLUETOOTH_DEVICE_FIND hFind, BLUETOOTH_DEVICE_INFO* pbtdi)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothFindNextDevice", error, zero)) return fail(error, zero), FALSE;
    }
    auto find = bfp::lookupHandleAs<DeviceFind>(hFind);
    if (!find) return fail(ERROR_INVALID_HANDLE), FALSE;
    if (!pbtdi) return fail(ERROR_INVALID_PARAMETER), FALSE;
    if (pbtdi->dwSize != sizeof(BLUETOOTH_DEVICE_INFO)) return fail(ERROR_REVISION_MISMATCH), FALSE;
    // Makes reading and advancing the position one step, so two threads sharing a search do not
    // receive the same entry.
    std::lock_guard<std::mutex> guard(find->lock);
    if (find->next >= find->found.size()) return fail(ERROR_NO_MORE_ITEMS), FALSE;
    fillDevice(*pbtdi, find->found[find->next++]);
    return TRUE;
}

BOOL BluetoothFindDeviceClose(HBLUETOOTH_DEVICE_FIND hFind)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothFindDeviceClose", error, zero)) return fail(error, zero), FALSE;
    }
    if (!bfp::lookupHandleAs<DeviceFind>(hFind)) return fail(ERROR_INVALID_HANDLE), FALSE;
    return CloseHandle(hFind);
}

// Blocks until the pairing is settled. The outcome goes through fail() at the end, so the last
// error matches the return value on success as well.
DWORD BluetoothAuthenticateDeviceEx(HWND hwndParentIn, HANDLE hRadioIn, BLUETOOTH_DEVICE_INFO* pbtdiInout,
                                    PBLUETOOTH_OOB_DATA_INFO pbtOobData,
                                    AUTHENTICATION_REQUIREMENTS authenticationRequirement)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothAuthenticateDeviceEx", error, zero)) return fail(error, zero);
    }
    if (!pbtdiInout) return fail(ERROR_INVALID_PARAMETER);
    if (pbtdiInout->dwSize != sizeof(BLUETOOTH_DEVICE_INFO)) return fail(ERROR_REVISION_MISMATCH);
    std::shared_ptr<Radio> radio;
    if (!radioOf(hRadioIn, radio)) return ERROR_INVALID_HANDLE;

    std::unique_lock<std::mutex> lock(s.lock);
    const uint64_t address = pbtdiInout->Address.ullLong & kAddressMask;
    if (radio ? !radio->present : !anyRadio(s)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    const Phone* phone = findPhone(s, address);
    // A known phone out of range is reported just like a missing one.
    if (!phone || !(phone->flags & BFSIM_BT_IN_RANGE)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    if (phone->flags & BFSIM_BT_AUTHENTICATED) return fail(ERROR_NO_MORE_ITEMS);

    // Taken before the first wait, so a later difference means a reset happened during this call.
    const uint64_t generation = s.generation;
    const int64_t deadline = bfp::deadlineAfterMillis(kPairingTimeoutMillis);
    const auto resetSince = [&] { return s.generation != generation; };
    // Counted and announced before blocking, so that bfsim_bt_wait_for_pairings can tell when the
    // call has begun.
    ++s.pairings;
    s.changed.notify_all();
    // Stays a success when the phone completes pairing and no registration covers it: nobody is
    // asked.
    DWORD result = ERROR_SUCCESS;
    if (phone->behaviour == BFSIM_BT_PAIRING_FAIL) {
        result = phone->error ? phone->error : static_cast<DWORD>(ERROR_CANCELLED);
    } else if (phone->behaviour == BFSIM_BT_PAIRING_IGNORE) {
        // The phone does not answer, so only a reset can end this wait before the 30 seconds are
        // over.
        bfp::waitUntil(s.changed, lock, deadline, resetSince);
        result = resetSince() ? ERROR_CANCELLED : ERROR_TIMEOUT;
    } else if (auto registration = coveringRegistration(s, address)) {
        auto request = raiseRequest(s, *phone, registration, phone->method, phone->value);
        // The phone pointer must not be used after this wait, because phones may have been added
        // or removed meanwhile; the code below looks the phone up again by address.
        bfp::waitUntil(s.changed, lock, deadline,
                       [&] { return resetSince() || request->answer != Answer::Waiting; });
        if (request->answer == Answer::Accepted) {
            result = ERROR_SUCCESS;
        } else if (request->answer == Answer::Waiting && !resetSince()) {
            // Once timed out, the request is no longer pending, so a late response gets
            // ERROR_NOT_FOUND.
            s.requests.erase(std::remove(s.requests.begin(), s.requests.end(), request), s.requests.end());
            result = ERROR_TIMEOUT;
        } else {
            // Reached for a refusal, a withdrawal or a reset.
            result = ERROR_CANCELLED;
        }
    }
    // After a reset the counter already starts again from 0; lowering it here would make it -1,
    // and the old result must not pair a phone of the new state.
    if (!resetSince()) {
        --s.pairings;
        if (result == ERROR_SUCCESS) {
            // An accepted request was already paired by the response, and repeating it changes
            // nothing; a pairing without a registration is paired only here.
            pairPhone(s, address);
            if (const Phone* paired = findPhone(s, address))
                fillDevice(*pbtdiInout, *paired);
            else
                result = ERROR_DEVICE_NOT_CONNECTED;
        }
    }
    s.changed.notify_all();
    return fail(result);
}

DWORD BluetoothRegisterForAuthenticationEx(const BLUETOOTH_DEVICE_INFO* pbtdiIn,
                                           HBLUETOOTH_AUTHENTICATION_REGISTRATION* phRegHandleOut,
                                           PFN_AUTHENTICATION_CALLBACK_EX pfnCallbackIn, PVOID pvParam)
{
    State& s = state();
    auto registration = std::make_shared<Registration>();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothRegisterForAuthenticationEx", error, zero)) return fail(error, zero);
        if (!pbtdiIn || !phRegHandleOut || !pfnCallbackIn) return fail(ERROR_INVALID_PARAMETER);
        if (pbtdiIn->dwSize != sizeof(BLUETOOTH_DEVICE_INFO)) return fail(ERROR_REVISION_MISMATCH);
        // Address 0 registers for every device.
        registration->address = pbtdiIn->Address.ullLong & kAddressMask;
        registration->callback = pfnCallbackIn;
        registration->param = pvParam;
        s.registrations.push_back(registration);
    }
    auto object = std::make_shared<RegistrationHandle>();
    object->registration = registration;
    *phRegHandleOut = bfp::insertHandle(object);
    SetLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

// Answers the pending request of a device, whether it came from a blocked authentication call or
// from the phone itself.
DWORD BluetoothSendAuthenticationResponseEx(HANDLE hRadioIn, PBLUETOOTH_AUTHENTICATE_RESPONSE pauthResponse)
{
    if (!pauthResponse) return fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Radio> radio;
    if (!radioOf(hRadioIn, radio)) return ERROR_INVALID_HANDLE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const uint64_t address = pauthResponse->bthAddressRemote.ullLong & kAddressMask;
    ResponseRecord record{address, static_cast<int>(pauthResponse->authMethod),
                          pauthResponse->numericCompInfo.NumericValue, pauthResponse->negativeResponse ? 1 : 0, 0};
    // Shared exit once the radio handle is accepted: it records the response with its result,
    // wakes the waiters and sets the last error.
    const auto finish = [&](DWORD result, bool zero = false) {
        record.result = result;
        s.responses.push_back(record);
        s.changed.notify_all();
        return fail(result, zero);
    };
    DWORD error = 0;
    bool zero = false;
    if (failing(s, "BluetoothSendAuthenticationResponseEx", error, zero)) return finish(error, zero);
    auto it = std::find_if(s.requests.begin(), s.requests.end(),
                           [&](const std::shared_ptr<Request>& r) { return r->address == address; });
    if (it == s.requests.end()) return finish(ERROR_NOT_FOUND);
    // A response with the wrong method leaves the request pending, so a correct one can still
    // follow.
    if ((*it)->method != record.method) return finish(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Request> request = *it;
    // A request takes one answer; a second response finds nothing and gets ERROR_NOT_FOUND.
    s.requests.erase(it);
    if (record.negative) {
        request->answer = Answer::Refused;
    } else {
        // The phone is paired here and not by the blocked call, because a request raised by the
        // phone has no such call behind it.
        request->answer = Answer::Accepted;
        pairPhone(s, address);
    }
    // A refusal that was delivered is a success for the sender; only the pairing itself fails.
    return finish(ERROR_SUCCESS);
}

BOOL BluetoothUnregisterAuthentication(HBLUETOOTH_AUTHENTICATION_REGISTRATION hRegHandle)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DWORD error = 0;
        bool zero = false;
        if (failing(s, "BluetoothUnregisterAuthentication", error, zero)) return fail(error, zero), FALSE;
    }
    auto object = bfp::lookupHandleAs<RegistrationHandle>(hRegHandle);
    if (!object) return fail(ERROR_INVALID_HANDLE), FALSE;
    {
        std::unique_lock<std::mutex> lock(s.lock);
        const std::shared_ptr<Registration>& registration = object->registration;
        // Makes the worker skip deliveries of this registration that are still queued.
        registration->open = false;
        s.registrations.erase(std::remove(s.registrations.begin(), s.registrations.end(), registration),
                              s.registrations.end());
        // Nobody is left to answer the requests raised through it.
        for (auto& r : s.requests)
            if (r->registration == registration) r->answer = Answer::Withdrawn;
        s.requests.erase(std::remove_if(s.requests.begin(), s.requests.end(),
                                        [&](const std::shared_ptr<Request>& r) {
                                            return r->registration == registration;
                                        }),
                         s.requests.end());
        s.changed.notify_all();
        // Waits for a callback under way, so the caller may free the callback's parameter
        // afterwards. Within a callback this wait is skipped, since it could not end.
        if (std::this_thread::get_id() != s.workerId)
            s.changed.wait(lock, [&] { return registration->running == 0; });
    }
    CloseHandle(hRegHandle);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD BluetoothRemoveDevice(const BLUETOOTH_ADDRESS* pAddress)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    DWORD error = 0;
    bool zero = false;
    if (failing(s, "BluetoothRemoveDevice", error, zero)) return fail(error, zero);
    if (!pAddress) return fail(ERROR_INVALID_PARAMETER);
    Phone* phone = findPhone(s, pAddress->ullLong);
    // A phone that is merely connected or in range has no pairing to remove.
    if (!phone || !(phone->flags & (BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED))) return fail(ERROR_NOT_FOUND);
    // The in-range flag stays, so an inquiry can find the phone again as unknown.
    phone->flags &= ~(BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED | BFSIM_BT_CONNECTED);
    SetLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

// --- Control ------------------------------------------------------------------

void bfsim_bt_reset(void) { resetBluetooth(); }

// Accepts six pairs of hexadecimal digits separated by ':' or '-', mixed or not. That is 6 * 2 + 5
// = 17 characters; the output is written only on success.
int bfsim_bt_parse_address(const char* text, uint64_t* address)
{
    if (!text || std::strlen(text) != 17) return 0;
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        const int hi = hexDigit(text[3 * i]);
        const int lo = hexDigit(text[3 * i + 1]);
        if (hi < 0 || lo < 0) return 0;
        if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-') return 0;
        // Shifts earlier pairs up, so the first pair ends as the highest byte: 00:00:00:00:A1:B2
        // gives 0xA1B2.
        value = (value << 8) | static_cast<uint64_t>(hi << 4 | lo);
    }
    if (address) *address = value;
    return 1;
}

// Writes as much as fits, always terminated, and returns the full length 17 so that a caller can
// detect truncation. Bits above the 48th are ignored.
size_t bfsim_bt_format_address(uint64_t address, char* buffer, size_t size)
{
    static const char kHex[] = "0123456789ABCDEF";
    char text[18];
    for (int i = 0; i < 6; ++i) {
        const unsigned byte = static_cast<unsigned>((address >> (8 * (5 - i))) & 0xFF);
        text[3 * i] = kHex[byte >> 4];
        text[3 * i + 1] = kHex[byte & 0xF];
        text[3 * i + 2] = i < 5 ? ':' : '\0';
    }
    if (buffer && size > 0) {
        // Leaves room for the terminator: a size of 6 takes 5 characters, such as "00:00".
        const size_t n = std::min<size_t>(17, size - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return 17;
}

// Returns 0 for an address already in use. A new radio starts out not discoverable.
int bfsim_bt_radio_add(uint64_t address, const char* name, uint32_t classOfDevice)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    address &= kAddressMask;
    if (findRadio(s, address)) return 0;
    auto radio = std::make_shared<Radio>();
    radio->address = address;
    radio->name = nameFromUtf8(name);
    radio->classOfDevice = classOfDevice;
    s.radios.push_back(radio);
    return 1;
}

int bfsim_bt_radio_remove(uint64_t address)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto radio = findRadio(s, address & kAddressMask);
    if (!radio) return 0;
    // Open handles share this object and learn of the removal from the flag; erasing it from the
    // list alone would not tell them.
    radio->present = false;
    s.radios.erase(std::remove(s.radios.begin(), s.radios.end(), radio), s.radios.end());
    return 1;
}

int bfsim_bt_radio_discoverable(uint64_t address)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto radio = findRadio(s, address & kAddressMask);
    // -1 sets an unknown radio apart from one that is not discoverable.
    return radio ? (radio->discoverable ? 1 : 0) : -1;
}

void bfsim_bt_radio_refuse_discoverability(int refused)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.refuseDiscoverability = refused != 0;
}

// Returns 0 if the address is taken. Until bfsim_bt_phone_set_pairing changes it, the phone
// completes pairings by numeric comparison.
int bfsim_bt_phone_add(uint64_t address, const char* name, uint32_t classOfDevice, int flags)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    address &= kAddressMask;
    if (findPhone(s, address)) return 0;
    Phone phone;
    phone.address = address;
    phone.name = nameFromUtf8(name);
    phone.classOfDevice = classOfDevice;
    phone.flags = flags;
    s.phones.push_back(phone);
    return 1;
}

// A pairing blocked on this phone is not woken; if it is accepted later, it ends with
// ERROR_DEVICE_NOT_CONNECTED.
int bfsim_bt_phone_remove(uint64_t address)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    address &= kAddressMask;
    auto it = std::find_if(s.phones.begin(), s.phones.end(), [&](const Phone& p) { return p.address == address; });
    if (it == s.phones.end()) return 0;
    s.phones.erase(it);
    return 1;
}

// Replaces the whole set, so a flag left out is cleared.
int bfsim_bt_phone_set_flags(uint64_t address, int flags)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Phone* phone = findPhone(s, address);
    if (!phone) return 0;
    phone->flags = flags;
    return 1;
}

int bfsim_bt_phone_flags(uint64_t address)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const Phone* phone = findPhone(s, address);
    return phone ? phone->flags : -1;
}

// Searches already finished and deliveries already queued keep the old name.
int bfsim_bt_phone_set_name(uint64_t address, const char* name)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Phone* phone = findPhone(s, address);
    if (!phone) return 0;
    phone->name = nameFromUtf8(name);
    return 1;
}

// Takes effect for pairings begun afterwards; one already waiting keeps the behaviour and value it
// started with.
int bfsim_bt_phone_set_pairing(uint64_t address, int behaviour, uint32_t error, int method, uint32_t value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Phone* phone = findPhone(s, address);
    if (!phone) return 0;
    phone->behaviour = behaviour;
    phone->error = error;
    phone->method = method;
    phone->value = value;
    return 1;
}

// Lets the phone start the pairing, without blocking: -1 for an unknown phone, 0 when no
// registration covers it, 1 once the request is queued. The method and value come from the
// arguments, not from the phone's own settings.
int bfsim_bt_phone_request_pairing(uint64_t address, int method, uint32_t value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const Phone* phone = findPhone(s, address);
    if (!phone) return -1;
    auto registration = coveringRegistration(s, phone->address);
    if (!registration) return 0;
    raiseRequest(s, *phone, registration, method, value);
    return 1;
}

int bfsim_bt_registration_count(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.registrations.size());
}

int bfsim_bt_pairings_in_progress(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.pairings;
}

// Counts callbacks that have returned since the last reset; requests still queued or running are
// not included.
int bfsim_bt_request_count(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.handled.size());
}

// The index follows the order in which callbacks finished. Null output pointers are skipped, and
// an index out of range returns 0 and writes nothing.
int bfsim_bt_request(int index, uint64_t* address, int* method, uint32_t* value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (index < 0 || static_cast<size_t>(index) >= s.handled.size()) return 0;
    const RequestRecord& r = s.handled[static_cast<size_t>(index)];
    if (address) *address = r.address;
    if (method) *method = r.method;
    if (value) *value = r.value;
    return 1;
}

int bfsim_bt_response_count(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.responses.size());
}

// Lists responses in the order they were recorded, failed ones included; negative is 0 or 1, and
// result is the code the sender got.
int bfsim_bt_response(int index, uint64_t* address, int* method, uint32_t* value, int* negative, uint32_t* result)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (index < 0 || static_cast<size_t>(index) >= s.responses.size()) return 0;
    const ResponseRecord& r = s.responses[static_cast<size_t>(index)];
    if (address) *address = r.address;
    if (method) *method = r.method;
    if (value) *value = r.value;
    if (negative) *negative = r.negative;
    if (result) *result = r.result;
    return 1;
}

int bfsim_bt_wait_for_requests(int count, int timeout_millis)
{
    return waitForCount(count, timeout_millis, [](State& s) { return static_cast<int>(s.handled.size()); });
}

int bfsim_bt_wait_for_responses(int count, int timeout_millis)
{
    return waitForCount(count, timeout_millis, [](State& s) { return static_cast<int>(s.responses.size()); });
}

// The number can fall again as calls finish, so this waits for that many calls blocked at the same
// time.
int bfsim_bt_wait_for_pairings(int count, int timeout_millis)
{
    return waitForCount(count, timeout_millis, [](State& s) { return s.pairings; });
}

int bfsim_bt_fail_call(const char* name, uint32_t error, int after, int last_error_zero)
{
    if (!name) return 0;
    const bool known = std::any_of(std::begin(kCalls), std::end(kCalls),
                                   [&](const char* call) { return std::strcmp(call, name) == 0; });
    if (!known) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Error 0 removes the entry, so the call works normally again.
    if (error == 0) {
        s.failures.erase(name);
    } else {
        // Replaces an earlier entry together with what was left of its countdown; a negative after
        // counts as 0, so the very next call fails.
        s.failures[name] = Failure{error, after > 0 ? after : 0, last_error_zero != 0};
    }
    return 1;
}

}  // extern "C"
