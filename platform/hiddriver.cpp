// The virtual HID driver and the radio's USB device, reached through CreateFileW
// (an opener per device path), WriteFile and DeviceIoControl.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/callfailures.h"
#include "platform/clock.h"
#include "platform/clock_control.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hiddriver_control.h"
#include "platform/process.h"
#include "platform/registry_control.h"
#include "platform/setupapi.h"
#include "platform/setupapi_control.h"
#include "platform/text.h"

namespace {

const char* const kDriverInterfaceClass = "{4DF52311-7AA8-4D3C-B58B-3749826E10A6}";
const char* const kHidSetupClass = "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}";
const char* const kBluetoothSetupClass = "{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}";
const char* const kUsbInterfaceSuffix = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const kDefaultPath =
    "\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#7&2c1a5b3e&0&000000000000_00000000"
    "#{4df52311-7aa8-4d3c-b58b-3749826e10a6}";

constexpr DWORD kConnect = 0x220000;
constexpr DWORD kDeviceType = 0x220004;
constexpr DWORD kVersion = 0x220008;
constexpr DWORD kConnectionState = 0x22000C;
constexpr DWORD kReloadLocalName = 0x411008;

typedef std::vector<BYTE> Bytes;

// Holds a copy of the input bytes, because the caller's buffer need not outlive the request;
// readRecord serves them later by index.
struct Call {
    DWORD code;
    Bytes input;
};

constexpr uint16_t kControlPsm = 0x11;
constexpr BYTE kVirtualCableUnplug = 0x15;

class DriverHandle;
class RadioHandle;
struct State;
// The phone drops every channel; with the state's lock held.
void dropAllLocked(State& s);

// An entry that is not present keeps its path: installing the same path again is refused, and
// opening it gives ERROR_FILE_NOT_FOUND until it is made present.
struct InstalledInterface {
    std::wstring path;
    DEVINST device;
    bool present;
};

struct Radio {
    std::wstring usbPath;  // empty when not on USB
    DEVINST device;
};

// Everything the driver and the radios know; replaced by the reset, so that
// handles left from before it talk to a state nobody reads.
struct State {
    std::mutex lock;
    std::vector<InstalledInterface> interfaces;
    std::vector<Radio> radios;
    uint16_t version = 4;
    uint32_t deviceType = 2;
    // While set, kConnectionState answers fixedState whatever the handle's own channel does.
    bool stateFixed = false;
    uint32_t fixedState = 0;
    // Query codes that succeed with zero bytes returned and the output buffer untouched. A code
    // that is also in failingCodes fails first.
    std::set<DWORD> unwritten;
    // Consulted by driver and radio handles alike, after the request has been recorded.
    std::map<DWORD, DWORD> failingCodes;
    // Keyed by channel. A missing entry or a zero lets the connect succeed; another value becomes
    // its last error.
    std::map<uint16_t, DWORD> connectResults;
    uint32_t writeMillis = 0;
    int dropAfterUnplug = -1;  // the phone's answer to the unplug byte; negative: it keeps the link
    int unplugCountdown = -1;  // queries left until the drop; negative: none pending
    std::vector<Call> calls;
    std::vector<Call> radioCalls;
    std::map<uint16_t, std::vector<Bytes>> reports;
    // Weak, because each handle owns a share of the State and strong pointers would form a cycle
    // that is never freed. Expired entries stay until the next successful open clears them out.
    std::vector<std::weak_ptr<DriverHandle>> handles;  // open ones
    int radioHandles = 0;
    bfp::CallFailures failures;
};

// This lock guards which State is current, while the State's own lock guards its contents. Both
// state() and the reset let go of this one before the other is taken, so the two are not held
// together.
struct Current {
    std::mutex lock;
    std::shared_ptr<State> state = std::make_shared<State>();
};

Current& current()
{
    static Current* c = new Current;  // device objects may outlive every test
    return *c;
}

// The caller gets a share of its own, so it can finish its work on that State even if a reset
// replaces it meanwhile.
std::shared_ptr<State> state()
{
    Current& c = current();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.state;
}

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Answers a query with a value of fixed size. The size check comes first, so a short buffer fails
// even when the answer is to be left unwritten. For the two-byte version, a one-byte buffer gives
// ERROR_INSUFFICIENT_BUFFER and a larger one receives two bytes with returned set to 2.
BOOL putOutput(LPVOID output, DWORD outputSize, LPDWORD returned, const void* value, DWORD size, bool unwritten)
{
    if (outputSize < size) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (unwritten) {
        if (returned) *returned = 0;
    } else {
        std::memcpy(output, value, size);
        if (returned) *returned = size;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

class DriverHandle : public bfp::IoObject {
public:
    explicit DriverHandle(std::shared_ptr<State> s) : m_state(std::move(s)) {}

    BOOL write(LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) override
    {
        if (written) *written = 0;
        uint32_t millis = 0;
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            DWORD error = 0;
            // The order decides which error wins: removal, then a failure set by the test, then a
            // missing connection. A write refused by any of them records no report.
            if (m_removed) return fail(ERROR_DEVICE_REMOVED);
            if (m_state->failures.take("Driver:WriteFile", &error)) return fail(error);
            if (!m_connected) return fail(ERROR_DEVICE_NOT_CONNECTED);
            const auto* bytes = static_cast<const BYTE*>(buffer);
            m_state->reports[m_psm].emplace_back(bytes, bytes + toWrite);
            millis = m_state->writeMillis;
            // A one-byte unplug report on the control channel starts the phone's answer. With
            // dropAfterUnplug at 0 the link goes at once, though this write still succeeds; a
            // positive number is counted down by later kConnectionState queries.
            if (m_psm == kControlPsm && toWrite == 1 && bytes[0] == kVirtualCableUnplug &&
                m_state->dropAfterUnplug >= 0) {
                m_state->unplugCountdown = m_state->dropAfterUnplug;
                if (m_state->unplugCountdown == 0) dropAllLocked(*m_state);
            }
        }
        // The delay comes after the lock is released, so other threads can use the state
        // meanwhile; the report is already recorded by then. A manual clock is moved forward by
        // the same amount instead of waiting.
        if (millis > 0) {
            if (bfsim_clock_is_manual())
                bfsim_clock_advance_millis(millis);
            else
                Sleep(millis);
        }
        if (written) *written = toWrite;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    BOOL control(DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize, LPDWORD returned,
                 LPOVERLAPPED) override
    {
        if (returned) *returned = 0;
        State& s = *m_state;
        std::lock_guard<std::mutex> guard(s.lock);
        const auto* in = static_cast<const BYTE*>(input);
        // Recorded before any check, so requests that fail appear in the list as well.
        s.calls.push_back(Call{code, Bytes(in, in + inputSize)});
        if (m_removed) return fail(ERROR_DEVICE_REMOVED);
        auto failing = s.failingCodes.find(code);
        if (failing != s.failingCodes.end()) return fail(failing->second);
        const bool unwritten = s.unwritten.count(code) != 0;
        switch (code) {
        case kConnect: {
            if (inputSize != 10) return fail(ERROR_INVALID_PARAMETER);
            // The channel is stored low byte first at offsets 6 and 7: bytes 0x11 0x00 give
            // 0x0011, the control channel.
            const uint16_t psm = static_cast<uint16_t>(in[6] | (in[7] << 8));
            auto answer = s.connectResults.find(psm);
            if (answer != s.connectResults.end() && answer->second != 0) return fail(answer->second);
            m_connected = true;
            m_psm = psm;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case kDeviceType: return putOutput(output, outputSize, returned, &s.deviceType, 4, unwritten);
        case kVersion: return putOutput(output, outputSize, returned, &s.version, 2, unwritten);
        case kConnectionState: {
            // With a countdown of 2, the first query lowers it to 1 and still sees the link; the
            // second reaches 0, drops every channel and already answers 0. This has to run before
            // the value is computed. A query that fails through failingCodes returns earlier and
            // does not count.
            if (s.unplugCountdown > 0 && --s.unplugCountdown == 0) dropAllLocked(s);
            const uint32_t value = s.stateFixed ? s.fixedState : (m_connected ? 1u : 0u);
            return putOutput(output, outputSize, returned, &value, 4, unwritten);
        }
        default: return fail(ERROR_INVALID_FUNCTION);
        }
    }

    void onLastHandleClosed() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // A flag is needed because the object can outlive its last handle while someone, such as a
        // caller of openHandles, still holds a share.
        m_closed = true;
    }

    // With the state's lock held.
    bool openLocked() const { return !m_closed; }
    bool carriesLocked(uint16_t psm) const { return !m_closed && m_connected && m_psm == psm; }
    void dropLocked(uint16_t psm)
    {
        // Channel 0 stands for whichever channel the handle carries.
        if (psm == 0 || m_psm == psm) m_connected = false;
    }
    void removeLocked() { m_removed = true; }

private:
    const std::shared_ptr<State> m_state;
    bool m_connected = false;
    uint16_t m_psm = 0;
    bool m_removed = false;
    bool m_closed = false;
};

// Also cancels a pending countdown, so a later connection is not cut by an earlier unplug. It does
// not take the lock itself, since both callers already hold it and std::mutex cannot be locked
// twice by one thread.
void dropAllLocked(State& s)
{
    s.unplugCountdown = -1;
    for (auto& weak : s.handles)
        if (auto h = weak.lock()) h->dropLocked(0);
}

class RadioHandle : public bfp::IoObject {
public:
    explicit RadioHandle(std::shared_ptr<State> s) : m_state(std::move(s)) {}

    BOOL control(DWORD code, LPVOID input, DWORD inputSize, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) override
    {
        if (returned) *returned = 0;
        State& s = *m_state;
        std::lock_guard<std::mutex> guard(s.lock);
        const auto* in = static_cast<const BYTE*>(input);
        s.radioCalls.push_back(Call{code, Bytes(in, in + inputSize)});
        auto failing = s.failingCodes.find(code);
        if (failing != s.failingCodes.end()) return fail(failing->second);
        if (code != kReloadLocalName) return fail(ERROR_INVALID_FUNCTION);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    void onLastHandleClosed() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // Balances the increment in openRadio; a duplicated handle still counts as one.
        --m_state->radioHandles;
    }

private:
    const std::shared_ptr<State> m_state;
};

std::shared_ptr<bfp::IoObject> openInterface(const std::wstring& path, DWORD* error)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (const auto& i : s->interfaces) {
        if (!bfp::equalsIgnoreCase(i.path, path)) continue;
        // Tested after the path has matched, so opening an unknown path does not use up a failure
        // set for this call.
        if (s->failures.take("Driver:CreateFileW", error)) return nullptr;
        if (!i.present) break;
        auto handle = std::make_shared<DriverHandle>(s);
        // Drops entries whose objects are gone, so the list does not grow with each open and
        // close.
        for (auto it = s->handles.begin(); it != s->handles.end();)
            it = it->expired() ? s->handles.erase(it) : it + 1;
        s->handles.push_back(handle);
        return handle;
    }
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

std::shared_ptr<bfp::IoObject> openRadio(const std::wstring& path, DWORD* error)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (const auto& r : s->radios) {
        // Radios that are not on USB have an empty path and cannot be opened, so they are passed
        // over.
        if (r.usbPath.empty() || !bfp::equalsIgnoreCase(r.usbPath, path)) continue;
        if (s->failures.take("Radio:CreateFileW", error)) return nullptr;
        ++s->radioHandles;
        return std::make_shared<RadioHandle>(s);
    }
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

// The opener remembers just the kind of device and looks up the current State when a file is
// opened, so it does not keep an old State alive.
void registerPath(const std::wstring& path, bool radio)
{
    bfp::registerFileOpener(path, [radio](const std::wstring& opened, DWORD, DWORD, DWORD, DWORD, DWORD* error) {
        return radio ? openRadio(opened, error) : openInterface(opened, error);
    });
}

// The handles open now, taken out of the state for a delivery without its lock.
std::vector<std::shared_ptr<DriverHandle>> openHandles(State& s)
{
    // The strong pointers keep the objects alive while the caller works without the lock. Closed
    // objects that still exist are left out.
    std::vector<std::shared_ptr<DriverHandle>> out;
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& weak : s.handles)
        if (auto h = weak.lock())
            if (h->openLocked()) out.push_back(h);
    return out;
}

// The device instance id that Windows would give the interface's device: the
// path without its "\\?\" prefix and interface class, '#' made '\'.
std::string instanceIdOf(const std::string& path)
{
    std::string id = path;
    if (id.rfind("\\\\?\\", 0) == 0 || id.rfind("\\\\.\\", 0) == 0) id = id.substr(4);
    // Searches from the end, because the hardware part may hold "#{" as well. The default path has
    // it right after BTHENUM, and cutting there would lose most of the id; cutting at the last one
    // leaves BTHENUM\{00001124-...}_LOCALMFG&0002\7&2c1a5b3e&0&000000000000_00000000.
    const size_t brace = id.rfind("#{");
    if (brace != std::string::npos && brace > 0) id = id.substr(0, brace);
    for (auto& c : id)
        if (c == '#') c = '\\';
    // A path made of the prefix alone would leave nothing, so the whole path serves as the id.
    return id.empty() ? path : id;
}

// Copies at most size bytes but reports the full length, so a caller can see that its buffer was
// too small or ask for the length alone with a null input. Each output pointer may be null; an
// index past the end returns false and writes nothing.
bool readRecord(const std::vector<Call>& calls, size_t index, uint32_t* code, void* input, size_t size,
                size_t* length)
{
    if (index >= calls.size()) return false;
    const Call& c = calls[index];
    if (code) *code = c.code;
    if (length) *length = c.input.size();
    if (input && size && !c.input.empty()) std::memcpy(input, c.input.data(), c.input.size() < size ? c.input.size() : size);
    return true;
}

// The variable exists for its initialiser, which registers the reset during static initialisation;
// the comma expression supplies the value true.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_hiddriver_reset), true);

}  // namespace

extern "C" {

void bfsim_hiddriver_reset(void)
{
    std::shared_ptr<State> old;
    {
        Current& c = current();
        std::lock_guard<std::mutex> guard(c.lock);
        old = c.state;
        // The fresh State goes in before the old one is taken apart, so calls made during the
        // cleanup already work on the new one.
        c.state = std::make_shared<State>();
    }
    std::lock_guard<std::mutex> guard(old->lock);
    // Openers and devices are registered outside the State, so replacing it does not remove them;
    // each has to be withdrawn by path or device.
    for (const auto& i : old->interfaces) {
        bfp::unregisterFileOpener(i.path);
        bfsim_setupapi_remove_device(i.device);
    }
    for (const auto& r : old->radios) {
        if (!r.usbPath.empty()) bfp::unregisterFileOpener(r.usbPath);
        bfsim_setupapi_remove_device(r.device);
    }
}

// A null path means the default one. Returns 0 for an empty path, for one already installed in any
// letter case, or when the device or its interface cannot be added.
int bfsim_hiddriver_install_interface(const char* path, int present)
{
    const std::string text = path ? path : kDefaultPath;
    if (text.empty()) return 0;
    const std::wstring wide = bfp::utf8ToWide(text);
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (const auto& i : s->interfaces)
        if (bfp::equalsIgnoreCase(i.path, wide)) return 0;
    const DEVINST device = bfsim_setupapi_add_device(kHidSetupClass, instanceIdOf(text).c_str(), present);
    if (device == 0 || !bfsim_setupapi_add_interface(kDriverInterfaceClass, text.c_str(), device)) return 0;
    s->interfaces.push_back(InstalledInterface{wide, device, present != 0});
    // Registered even when the interface is not present; openInterface checks the flag at each
    // open, so presence can change later without registering again.
    registerPath(wide, false);
    return 1;
}

// Takes away the device, the opener and the entry. Handles already open are not marked as removed
// and keep working; bfsim_hiddriver_request_removal is the call that cuts them off.
int bfsim_hiddriver_remove_interface(const char* path)
{
    if (!path) return 0;
    const std::wstring wide = bfp::utf8ToWide(path);
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (auto it = s->interfaces.begin(); it != s->interfaces.end(); ++it) {
        if (!bfp::equalsIgnoreCase(it->path, wide)) continue;
        bfsim_setupapi_remove_device(it->device);
        bfp::unregisterFileOpener(it->path);
        s->interfaces.erase(it);
        return 1;
    }
    return 0;
}

int bfsim_hiddriver_set_interface_present(const char* path, int present)
{
    if (!path) return 0;
    const std::wstring wide = bfp::utf8ToWide(path);
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (auto& i : s->interfaces) {
        if (!bfp::equalsIgnoreCase(i.path, wide)) continue;
        // Presence is kept in two places, here for CreateFileW and in the device list below, and
        // both must change together.
        i.present = present != 0;
        bfsim_setupapi_set_device_present(i.device, present);
        return 1;
    }
    return 0;
}

// Runs the body with the current State locked and named s. The body is one macro argument:
// semicolons are fine, but a comma outside parentheses would split it and not compile.
#define BF_WITH_STATE(body)                            \
    do {                                               \
        auto s = state();                              \
        std::lock_guard<std::mutex> guard(s->lock);    \
        body;                                          \
    } while (0)

void bfsim_hiddriver_set_version(uint16_t version) { BF_WITH_STATE(s->version = version); }
void bfsim_hiddriver_set_device_type(uint32_t type) { BF_WITH_STATE(s->deviceType = type); }
// The fixed value holds for every handle until bfsim_hiddriver_follow_channel_state. A countdown
// started by an unplug still runs underneath it and still drops the channels.
void bfsim_hiddriver_set_connection_state(uint32_t value)
{
    BF_WITH_STATE(s->stateFixed = true; s->fixedState = value);
}
void bfsim_hiddriver_follow_channel_state(void) { BF_WITH_STATE(s->stateFixed = false); }
void bfsim_hiddriver_set_answer_unwritten(uint32_t code, int unwritten)
{
    BF_WITH_STATE(if (unwritten) s->unwritten.insert(code); else s->unwritten.erase(code));
}
void bfsim_hiddriver_set_connect_result(uint16_t psm, uint32_t error) { BF_WITH_STATE(s->connectResults[psm] = error); }
void bfsim_hiddriver_set_write_millis(uint32_t millis) { BF_WITH_STATE(s->writeMillis = millis); }
// Applies to driver and radio handles, since both look in the same map. An error of 0 removes the
// entry and restores the normal answer.
void bfsim_hiddriver_fail_code(uint32_t code, uint32_t error)
{
    BF_WITH_STATE(if (error) s->failingCodes[code] = error; else s->failingCodes.erase(code));
}

int bfsim_hiddriver_fail(const char* call, uint32_t error, int skip)
{
    if (!call) return 0;
    const std::string name = call;
    // These are the names that the open and write paths ask for. Another name would not match any
    // of them, so it is refused with 0 instead of being stored without effect.
    if (name != "Driver:CreateFileW" && name != "Driver:WriteFile" && name != "Radio:CreateFileW") return 0;
    state()->failures.set(name, error, skip);
    return 1;
}

// Zero drops the link within the unplug write, a positive n at the n-th state query after it, and
// a negative number keeps it. Setting it also cancels a countdown already under way.
void bfsim_hiddriver_drop_after_unplug(int probes) { BF_WITH_STATE(s->dropAfterUnplug = probes; s->unplugCountdown = -1); }

// Channel 0 drops every connected handle. The handles stay open: their writes then fail with
// ERROR_DEVICE_NOT_CONNECTED until they connect again.
void bfsim_hiddriver_drop_link(uint16_t psm)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (auto& weak : s->handles)
        if (auto h = weak.lock()) h->dropLocked(psm);
}

// Plays an orderly removal in two phases. Every open handle is asked first, and a single refusal
// stops it: all of them, including those not yet asked, are told that the query failed, nothing
// changes and 0 is returned. With no handle open the removal goes through.
int bfsim_hiddriver_request_removal(void)
{
    auto s = state();
    // Notifications are delivered without the lock, because a listener may write to or close its
    // handle in response, and those calls take the same lock.
    const auto handles = openHandles(*s);
    for (const auto& h : handles) {
        if (bfp::deliverHandleNotification(h.get(), CM_NOTIFY_ACTION_DEVICEQUERYREMOVE) != ERROR_SUCCESS) {
            for (const auto& other : handles)
                bfp::deliverHandleNotification(other.get(), CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED);
            return 0;
        }
    }
    {
        // Goes through the State's own list and not the earlier copy, so handles opened while the
        // query was running are marked too. From here on their writes and control requests fail
        // with ERROR_DEVICE_REMOVED.
        std::lock_guard<std::mutex> guard(s->lock);
        for (auto& weak : s->handles)
            if (auto h = weak.lock()) h->removeLocked();
        for (auto& i : s->interfaces) {
            i.present = false;
            bfsim_setupapi_set_device_present(i.device, 0);
        }
    }
    // Sent last, so a listener that tries its handle again already finds the device gone.
    for (const auto& h : handles) bfp::deliverHandleNotification(h.get(), CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE);
    return 1;
}

uint32_t bfsim_hiddriver_notify(int action)
{
    DWORD answer = ERROR_SUCCESS;
    for (const auto& h : openHandles(*state())) {
        DWORD result = bfp::deliverHandleNotification(h.get(), static_cast<CM_NOTIFY_ACTION>(action));
        // Keeps the first answer that is not success, but goes on delivering to the remaining
        // handles.
        if (answer == ERROR_SUCCESS) answer = result;
    }
    return answer;
}

// Counts device objects, so a handle and its duplicate make one.
int bfsim_hiddriver_open_handle_count(void) { return static_cast<int>(openHandles(*state()).size()); }

int bfsim_hiddriver_channel_connected(uint16_t psm)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    for (auto& weak : s->handles)
        if (auto h = weak.lock())
            if (h->carriesLocked(psm)) return 1;
    return 0;
}

size_t bfsim_hiddriver_call_count(void)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    return s->calls.size();
}

int bfsim_hiddriver_read_call(size_t index, uint32_t* code, void* input, size_t size, size_t* length)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    return readRecord(s->calls, index, code, input, size, length) ? 1 : 0;
}

void bfsim_hiddriver_clear_calls(void) { BF_WITH_STATE(s->calls.clear()); }

// Counts the writes accepted on a channel; one that never had a write gives 0 and gets no entry in
// the map, because find is used and not the index operator.
size_t bfsim_hiddriver_report_count(uint16_t psm)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    auto it = s->reports.find(psm);
    return it == s->reports.end() ? 0 : it->second.size();
}

int bfsim_hiddriver_read_report(uint16_t psm, size_t index, void* buffer, size_t size, size_t* length)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    auto it = s->reports.find(psm);
    if (it == s->reports.end() || index >= it->second.size()) return 0;
    const Bytes& r = it->second[index];
    // The full length is reported even when the copy below is cut to the buffer's size.
    if (length) *length = r.size();
    if (buffer && size && !r.empty()) std::memcpy(buffer, r.data(), r.size() < size ? r.size() : size);
    return 1;
}

void bfsim_hiddriver_clear_reports(void) { BF_WITH_STATE(s->reports.clear()); }

// Returns the new device's number, or 0 for a null or empty id or when the device cannot be added.
// A radio on another bus is listed as a device but gets no path to open.
uint32_t bfsim_hiddriver_add_radio(const char* instance_id)
{
    if (!instance_id || !*instance_id) return 0;
    const std::string id = instance_id;
    const DEVINST device = bfsim_setupapi_add_device(kBluetoothSetupClass, instance_id, 1);
    if (device == 0) return 0;
    Radio radio{L"", device};
    // Accepts the prefix in any letter case, and asks for more than four characters so that
    // something follows it.
    if (id.size() > 4 && bfp::equalsIgnoreCase(bfp::utf8ToWide(id.substr(0, 4)), L"USB\\")) {
        // The loop starts at 4 to leave the leading "\\.\" alone: id USB\A\1 becomes \\.\USB#A#1
        // followed by the interface suffix.
        std::string path = "\\\\.\\" + id + kUsbInterfaceSuffix;
        for (size_t k = 4; k < path.size(); ++k)
            if (path[k] == '\\') path[k] = '#';
        radio.usbPath = bfp::utf8ToWide(path);
        bfsim_registry_create_key("HKEY_LOCAL_MACHINE",
                                  ("SYSTEM\\CurrentControlSet\\Enum\\" + id + "\\Device Parameters").c_str());
        registerPath(radio.usbPath, true);
    }
    BF_WITH_STATE(s->radios.push_back(radio));
    return device;
}

size_t bfsim_hiddriver_radio_call_count(void)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    return s->radioCalls.size();
}

int bfsim_hiddriver_read_radio_call(size_t index, uint32_t* code, void* input, size_t size, size_t* length)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    return readRecord(s->radioCalls, index, code, input, size, length) ? 1 : 0;
}

int bfsim_hiddriver_radio_handle_count(void)
{
    auto s = state();
    std::lock_guard<std::mutex> guard(s->lock);
    return s->radioHandles;
}

}  // extern "C"
