/*
 * Carries out scanning, discoverability, pairing and unpairing through the Win32 Bluetooth API on
 * two loops with a thread each. Scans, answers to pairing requests, unpairing, the prompt timer
 * and the completions run on the io loop; the blocking pairing call has a loop of its own and
 * posts its result back to the io loop. Incoming requests arrive on a Windows thread, which stores
 * the latest one under recordLock and raises onAuthRequest; authRemote or refuseRemote later
 * answers that stored request. start() must come before the asynchronous calls, and stop() ends
 * the callbacks first, then the pairing thread, then the io thread.
 */
#include "core/bluetooth/BluetoothWindows.h"

#include <cstring>
#include <string>
#include <system_error>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "core/bluetooth/BluetoothWindowsHIDDevice.h"
#include "core/bluetooth/HidDriverVersionCheck.h"
#include "core/bluetooth/StateMachine.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/errors/ApiCategory.h"

namespace brackenfold {
namespace {

const char* const kTag = "BFREMOTE";

const char* const kStart = "brackenfold::BluetoothWindows::start";
const char* const kStop = "brackenfold::BluetoothWindows::stop";
const char* const kRegisterIncoming = "brackenfold::BluetoothWindows::registerIncoming";
const char* const kGetLocalRadioInfo = "brackenfold::BluetoothWindows::getLocalRadioInfo";
const char* const kWindowsFindPeers = "brackenfold::BluetoothWindows::windowsFindPeers";
const char* const kEnableDiscoverable = "brackenfold::BluetoothWindows::enableDiscoverable";
const char* const kDisableDiscoverable = "brackenfold::BluetoothWindows::disableDiscoverable";
const char* const kVerifyHidDriverVersion = "brackenfold::BluetoothWindows::verifyHidDriverVersion";
const char* const kPair = "brackenfold::BluetoothWindows::pair";
const char* const kAuthRemote = "brackenfold::BluetoothWindows::authRemote";
const char* const kRefuseRemote = "brackenfold::BluetoothWindows::refuseRemote";
const char* const kUnpair = "brackenfold::BluetoothWindows::unpair";
const char* const kShowPairingUi = "brackenfold::BluetoothWindows::showPairingUi";
const char* const kOnBluetoothAuth = "brackenfold::BluetoothWindows::onBluetoothAuth";

const char* const kIoThreadName = "BluetoothWindowsIoThread";
const char* const kPairingThreadName = "BluetoothWindowsPairingThread";

const wchar_t* const kTrayWindowClass = L"BluetoothNotificationAreaIconWindowClass";
constexpr WPARAM kTrayPairingCommand = 2142;  // the tray's "a device wants to pair" prompt

// A Windows failure as it leaves this class: the Windows value, tagged with the call.
boost::system::error_code windowsError(DWORD value, const char* call)
{
    // Two codes compare equal only when both the value and the category match. Callers that test
    // for a missing radio build the expected code here, so they must pass the same call name as
    // getLocalRadioInfo does.
    return boost::system::error_code(static_cast<int>(value),
                                     ApiCategory<Win32Api>::getCategory(std::string("BluetoothWindows:") + call));
}

// The error of a call that reports failure only through the thread's last
// error. A last error of 0 would read as success, so it counts as a general failure.
DWORD lastErrorOfFailure()
{
    // Call this straight after the failing call, before logging or cleanup, since another API call
    // may overwrite the thread's last error.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

// A name field read up to its terminator or its end, whichever comes first.
std::wstring nameOf(const WCHAR (&field)[BLUETOOTH_MAX_NAME_SIZE])
{
    // The bound matters when a name fills the whole field and leaves no room for a terminator; an
    // empty field gives an empty string.
    size_t length = 0;
    while (length < BLUETOOTH_MAX_NAME_SIZE && field[length] != L'\0') ++length;
    return std::wstring(field, length);
}

// sendResponse asks this before accepting. A method not listed here, such as numeric comparison,
// can be accepted by sending back the number that came with the request.
bool needsSecret(BLUETOOTH_AUTHENTICATION_METHOD method)
{
    return method == BLUETOOTH_AUTHENTICATION_METHOD_LEGACY || method == BLUETOOTH_AUTHENTICATION_METHOD_OOB ||
           method == BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY;
}

}  // namespace

BluetoothWindows::BluetoothWindows()
{
    // Zeroed records give defined results early: the local name is empty until a radio has been
    // read, and an answer sent before a request has arrived fails the address check in
    // sendResponse.
    std::memset(&radioInfo, 0, sizeof radioInfo);
    std::memset(&lastAuthRequest, 0, sizeof lastAuthRequest);
}

// A second stop() after an explicit one is harmless: it finds no registration and no joinable
// thread.
BluetoothWindows::~BluetoothWindows() { stop(); }

// Needs both threads to be idle, because assigning to a std::thread that is still joinable ends
// the process. A second start() therefore needs a stop() in between. A failed registration is
// returned as an error, while a failure to create a thread is thrown.
boost::system::error_code BluetoothWindows::start(bool registerIncomingRequests)
{
    ScopeTrace trace(kStart);
    // Set before registering, because the callback reads it to decide whether to start the
    // prompt's wait and may run before registerIncoming() returns.
    incomingRegistered = registerIncomingRequests;
    // The prompt's expiry is fixed here: a request in the first 500 ms shows it
    // at the 500 ms mark, a later one at once.
    pairingUiTimer = boost::make_shared<SteadyTimer>(ioContext);
    pairingUiTimer->expires_at(statemachine_detail::saturatingExpiry(
        SteadyClock::now(), std::chrono::duration_cast<std::chrono::milliseconds>(kPairingUiDelay).count(),
        1000000));
    try {
        // The work guard keeps the loop running while its queue is empty. It has to exist before
        // the thread starts, or the loop could return at once and later tasks would never run.
        ioWork.emplace(ioContext.get_executor());
        ioThread = std::thread([this] {
            setThreadName(kIoThreadName);
            safeIoServiceRunWithPtr(ioContext);
        });
        pairingWork.emplace(pairingContext.get_executor());
        pairingThread = std::thread([this] {
            setThreadName(kPairingThreadName);
            safeIoServiceRunWithPtr(pairingContext);
        });
    } catch (...) {
        // If the second thread can't be created, the first is already running and must be joined
        // before the exception leaves; stopThreads() checks each thread separately for this.
        stopThreads();
        throw;
    }
    // Registered last: a request may arrive at once, and its prompt needs the
    // io thread and the timer.
    if (registerIncomingRequests) {
        const boost::system::error_code registered = registerIncoming();
        if (registered) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to register for incoming auth notifications. Error: %d",
                             kStart, registered.value());
            // Neither thread outlives a failed start, so the caller has nothing to stop after
            // getting this error.
            stopThreads();
            incomingRegistered = false;
            return registered;
        }
    }
    return boost::system::error_code();
}

void BluetoothWindows::stop()
{
    ScopeTrace trace(kStop);
    // Unregistering first waits for a request callback under way, so no
    // callback posts to the loop or emits after this.
    HBLUETOOTH_AUTHENTICATION_REGISTRATION registration = nullptr;
    {
        // The handle is taken out under the lock but unregistered outside it. The callback takes
        // recordLock too, so holding it while Windows waits for that callback would deadlock.
        // Clearing the field also keeps a later stop() from unregistering twice.
        std::lock_guard<std::mutex> guard(recordLock);
        registration = authRegistration;
        authRegistration = nullptr;
    }
    if (registration && !BluetoothUnregisterAuthentication(registration))
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothUnregisterAuthentication error. Error: %d", kStop,
                         static_cast<int>(GetLastError()));
    // Listeners are dropped for good: they have to connect again before a later start() if they
    // want to hear of requests.
    onAuthRequest.disconnect_all_slots();
    stopThreads();
}

// Must not run on either worker thread, since a thread can't join itself. It blocks until the
// pairing in progress and the scans already queued on the io loop have finished.
void BluetoothWindows::stopThreads()
{
    // A pairing under way ends first (Windows gives no way to cut it short); its
    // completion is then queued on the io loop ahead of the stop below.
    if (pairingThread.joinable()) {
        pairingWork.reset();
        // stop() lets the current task end but starts no further one, so pairings still waiting in
        // this queue don't get their completion called during the shutdown.
        pairingContext.stop();
        pairingThread.join();
        // A stopped context returns from run() immediately until it is restarted, so without this
        // the next start() would get a pairing thread that ends at once.
        pairingContext.restart();
    }
    if (ioThread.joinable()) {
        // The prompt's wait is cancelled on the io thread, and the loop stops
        // only after the cancelled wait's task has logged.
        const uint64_t generation = stopGeneration.load();
        // The task holds its own reference, so the timer stays valid even if the task runs after
        // pairingUiTimer has been reset.
        boost::shared_ptr<SteadyTimer> timer = pairingUiTimer;
        // Two posts are needed: cancel() only queues the aborted waits' handlers, and the inner
        // post lands behind them. A single task that cancelled and stopped would leave those
        // handlers unrun.
        boost::asio::post(ioContext, [this, timer, generation] {
            if (timer) timer->cancel();
            boost::asio::post(ioContext, [this, generation] {
                // Left over from a loop that had already ended: not this loop's stop.
                if (stopGeneration.load() == generation) ioContext.stop();
            });
        });
        ioThread.join();
        // Marks stop tasks from this round as old. If the loop had ended early, a task that
        // captured 0 stays queued, finds 1 when the next loop runs it, and leaves that loop alone.
        ++stopGeneration;
        // The loop is ended by the explicit stop, not by running out of work, so the guard can be
        // released after the join.
        ioWork.reset();
        ioContext.restart();
    }
    // Reset only after the join, because startPairingUiWait reads this pointer on the io thread.
    // Each start() makes a new timer with a new expiry.
    pairingUiTimer.reset();
}

std::wstring BluetoothWindows::getLocalName()
{
    // Scans replace radioInfo on the io thread, so readers copy out under the lock. The name is
    // the one from the last successful radio read; a failed read leaves the older record in place.
    std::lock_guard<std::mutex> guard(recordLock);
    return nameOf(radioInfo.szName);
}

CMacAddress BluetoothWindows::getLocalAddress()
{
    std::lock_guard<std::mutex> guard(recordLock);
    return CMacAddress(static_cast<uint64_t>(radioInfo.address.ullLong));
}

boost::system::error_code BluetoothWindows::verifyHidDriverVersion()
{
    return checkHidDriverVersion<BluetoothWindowsHIDDevice>(kVerifyHidDriverVersion);
}

boost::system::error_code BluetoothWindows::enableDiscoverable()
{
    // The null handle addresses all local radios. The Windows error isn't passed on: the caller
    // gets operation_not_permitted whatever the cause.
    if (!BluetoothEnableDiscovery(nullptr, TRUE)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothEnableDiscovery error", kEnableDiscoverable);
        return boost::system::errc::make_error_code(boost::system::errc::operation_not_permitted);
    }
    return boost::system::error_code();
}

boost::system::error_code BluetoothWindows::disableDiscoverable()
{
    if (!BluetoothEnableDiscovery(nullptr, FALSE)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothEnableDiscovery error", kDisableDiscoverable);
        return boost::system::errc::make_error_code(boost::system::errc::operation_not_permitted);
    }
    return boost::system::error_code();
}

bool BluetoothWindows::isDiscoverable() { return BluetoothIsDiscoverable(nullptr) != FALSE; }

bool BluetoothWindows::isBluetoothOn()
{
    // Only the absence of a radio counts as off. A radio that is found but whose details can't be
    // read still reports on. The check also refreshes the stored radio record when it succeeds.
    return getLocalRadioInfo() != windowsError(ERROR_NO_MORE_ITEMS, "BluetoothFindFirstRadio");
}

boost::system::error_code BluetoothWindows::getLocalRadioInfo()
{
    BLUETOOTH_FIND_RADIO_PARAMS params;
    params.dwSize = sizeof params;
    HANDLE radio = nullptr;
    HBLUETOOTH_RADIO_FIND find = BluetoothFindFirstRadio(&params, &radio);
    if (!find) {
        // Saved before the log call, which could change the thread's last error.
        const DWORD error = lastErrorOfFailure();
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() BluetoothFindFirstRadio failed. Error: %d", kGetLocalRadioInfo,
                         static_cast<int>(error));
        return windowsError(error, "BluetoothFindFirstRadio");
    }
    // Read into a record of its own: the shared one changes only whole, under the lock.
    BLUETOOTH_RADIO_INFO info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    const DWORD result = BluetoothGetRadioInfo(radio, &info);
    // The search handle and the radio handle are separate and both need closing. Doing it before
    // the result is tested covers the failure path as well.
    BluetoothFindRadioClose(find);
    CloseHandle(radio);
    if (result != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to get Bluetooth radio info. Error: %d",
                         kGetLocalRadioInfo, static_cast<int>(result));
        return windowsError(result, "BluetoothGetRadioInfo");
    }
    std::lock_guard<std::mutex> guard(recordLock);
    radioInfo = info;
    return boost::system::error_code();
}

// Reports devices through onPeerFound on the calling thread while the search runs; the return
// value only tells how the search ended. Peers reported before an error stay reported, so a failed
// search may still have delivered part of the list.
boost::system::error_code BluetoothWindows::windowsFindPeers(bool paired, uint16_t timeoutMultiplier)
{
    ScopeTrace trace(kWindowsFindPeers);
    const boost::system::error_code radio = getLocalRadioInfo();
    // A missing radio is an expected condition, so it is logged as information and mapped to the
    // portable network_down; other radio errors pass through unchanged.
    if (radio == windowsError(ERROR_NO_MORE_ITEMS, "BluetoothFindFirstRadio")) {
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Bluetooth is not available", kWindowsFindPeers);
        return boost::system::errc::make_error_code(boost::system::errc::network_down);
    }
    if (radio) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to get local radio info. Error: %d", kWindowsFindPeers,
                         radio.value());
        return radio;
    }

    BLUETOOTH_DEVICE_SEARCH_PARAMS search;
    std::memset(&search, 0, sizeof search);
    search.dwSize = sizeof search;
    // The two modes exclude each other: paired lists devices Windows already knows without using
    // the radio, and unpaired sends an inquiry and returns only unknown devices.
    search.fReturnAuthenticated = paired ? TRUE : FALSE;
    search.fReturnRemembered = paired ? TRUE : FALSE;
    search.fReturnUnknown = paired ? FALSE : TRUE;
    search.fReturnConnected = FALSE;
    search.fIssueInquiry = paired ? FALSE : TRUE;
    // The field is one byte wide, so only the low eight bits get through. Windows counts in units
    // of 1.28 seconds: 8 asks for about 10 seconds, while 260 would arrive as 4.
    search.cTimeoutMultiplier = static_cast<UCHAR>(timeoutMultiplier & 0xFF);
    search.hRadio = nullptr;

    BLUETOOTH_DEVICE_INFO device;
    std::memset(&device, 0, sizeof device);
    device.dwSize = sizeof device;
    HBLUETOOTH_DEVICE_FIND find = BluetoothFindFirstDevice(&search, &device);
    if (!find) {
        // Finding no device is a success with no onPeerFound call, not an error.
        if (GetLastError() == ERROR_NO_MORE_ITEMS) return boost::system::error_code();
        const DWORD error = lastErrorOfFailure();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothFindFirstDevice error. Error: %d", kWindowsFindPeers,
                         static_cast<int>(error));
        return windowsError(error, "BluetoothFindFirstDevice");
    }
    boost::system::error_code result;
    for (;;) {
        // The paired flag comes from the device itself, not from the search mode: a paired search
        // also returns remembered devices, and one that is no longer authenticated is reported as
        // unpaired.
        onPeerFound(CMacAddress(static_cast<uint64_t>(device.Address.ullLong)), nameOf(device.szName),
                    device.ulClassofDevice, device.fAuthenticated != FALSE);
        // Windows needs the size set again for the next record, and clearing the rest keeps the
        // previous device's data from showing through.
        std::memset(&device, 0, sizeof device);
        device.dwSize = sizeof device;
        if (!BluetoothFindNextDevice(find, &device)) {
            // The end of the list is success; any other reason ends the search with its error.
            if (GetLastError() != ERROR_NO_MORE_ITEMS) {
                const DWORD error = lastErrorOfFailure();
                bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothFindNextDevice error. Error: %d",
                                 kWindowsFindPeers, static_cast<int>(error));
                result = windowsError(error, "BluetoothFindNextDevice");
            }
            break;
        }
    }
    BluetoothFindDeviceClose(find);
    return result;
}

void BluetoothWindows::rescanPeers(Completion completion)
{
    // Always queued, so the caller doesn't wait for the scan even on the io thread. The multiplier
    // is 0 because this mode makes no inquiry. The peers are reported before the completion runs,
    // on the same thread.
    boost::asio::post(ioContext, [this, completion] { completion(windowsFindPeers(true, 0)); });
}

void BluetoothWindows::discoverOnce(Completion completion, uint16_t timeoutMultiplier)
{
    // The inquiry holds the io thread for its whole length, so answers, unpairing and prompts
    // queued meanwhile wait until it ends.
    boost::asio::post(ioContext,
                      [this, completion, timeoutMultiplier] { completion(windowsFindPeers(false, timeoutMultiplier)); });
}

void BluetoothWindows::pair(const CMacAddress& address, Completion completion)
{
    boost::asio::dispatch(ioContext, [this, address, completion] {
        // The Windows call blocks until pairing ends, and a request raised meanwhile is answered
        // on the io loop. Running it there would hold up the very answer it may be waiting for.
        boost::asio::post(pairingContext, [this, address, completion] {
            BLUETOOTH_DEVICE_INFO device;
            std::memset(&device, 0, sizeof device);
            device.dwSize = sizeof device;
            device.Address.ullLong = address.getUllAddress();
            // The result, not the thread's last error: the call returns its error.
            const DWORD result =
                BluetoothAuthenticateDeviceEx(nullptr, nullptr, &device, nullptr, MITMProtectionRequiredBonding);
            boost::system::error_code error;
            if (result != ERROR_SUCCESS) {
                bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothAuthenticateDeviceEx error. Error: %d", kPair,
                                 static_cast<int>(result));
                error = windowsError(result, "BluetoothAuthenticateDeviceEx");
            }
            // Goes back to the io loop so that this completion runs on the same thread as the
            // others and not on the pairing thread.
            boost::asio::post(ioContext, [completion, error] { completion(error); });
        });
    });
}

void BluetoothWindows::authRemote(const CMacAddress& address, Completion completion)
{
    // dispatch runs the task at once when the caller is already on the io thread, so the
    // completion may be called before authRemote returns.
    boost::asio::dispatch(ioContext,
                          [this, address, completion] { completion(sendResponse(kAuthRemote, address, true)); });
}

void BluetoothWindows::refuseRemote(const CMacAddress& address, Completion completion)
{
    boost::asio::dispatch(ioContext,
                          [this, address, completion] { completion(sendResponse(kRefuseRemote, address, false)); });
}

boost::system::error_code BluetoothWindows::sendResponse(const char* where, const CMacAddress& address, bool accept)
{
    BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS request;
    {
        // Works on a copy, so a request arriving halfway can't mix into this answer and the lock
        // isn't held during the Windows call.
        std::lock_guard<std::mutex> guard(recordLock);
        request = lastAuthRequest;
    }
    // Only the latest request can be answered. If device A asks and then device B, B's request
    // replaces A's, and an answer for A ends here with bad_address.
    if (address != CMacAddress(static_cast<uint64_t>(request.deviceInfo.Address.ullLong))) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() MAC address mismatch", where);
        return boost::system::errc::make_error_code(boost::system::errc::bad_address);
    }
    BLUETOOTH_AUTHENTICATE_RESPONSE response;
    // Clearing the record leaves negativeResponse at 0, which is what makes the accepting branch
    // below an acceptance.
    std::memset(&response, 0, sizeof response);
    response.bthAddressRemote = request.deviceInfo.Address;
    response.authMethod = request.authenticationMethod;
    // Accepting a PIN, out-of-band or passkey-entry request would need its secret;
    // zeros in its place would be a wrong answer, so such a request is refused.
    const bool refuseForSecret = accept && needsSecret(request.authenticationMethod);
    if (refuseForSecret)
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() authentication method %d needs a secret: refusing", where,
                         static_cast<int>(request.authenticationMethod));
    if (accept && !refuseForSecret)
        response.numericCompInfo.NumericValue = request.Numeric_Value;
    else
        response.negativeResponse = 1;
    const DWORD result = BluetoothSendAuthenticationResponseEx(nullptr, &response);
    if (result != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothSendAuthenticationResponseEx error. Error: %d", where,
                         static_cast<int>(result));
        return windowsError(result, "BluetoothSendAuthenticationResponseEx");
    }
    // The refusal went out, but the caller asked to accept, so it must not see success. A failure
    // to send has already returned its own Windows error above.
    if (refuseForSecret) return boost::system::errc::make_error_code(boost::system::errc::operation_not_supported);
    return boost::system::error_code();
}

void BluetoothWindows::unpair(const CMacAddress& address, Completion completion)
{
    // Like the answers, this runs at once when called on the io thread, so the completion may come
    // before unpair() returns. The early return in the error branch keeps the completion to a
    // single call.
    boost::asio::dispatch(ioContext, [address, completion] {
        BLUETOOTH_ADDRESS remote;
        remote.ullLong = address.getUllAddress();
        const DWORD result = BluetoothRemoveDevice(&remote);
        if (result != ERROR_SUCCESS) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothRemoveDevice error. Error: %d", kUnpair,
                             static_cast<int>(result));
            completion(windowsError(result, "BluetoothRemoveDevice"));
            return;
        }
        completion(boost::system::error_code());
    });
}

boost::system::error_code BluetoothWindows::registerIncoming()
{
    BLUETOOTH_DEVICE_INFO everyDevice;
    std::memset(&everyDevice, 0, sizeof everyDevice);
    everyDevice.dwSize = sizeof everyDevice;
    HBLUETOOTH_AUTHENTICATION_REGISTRATION registration = nullptr;
    // Windows keeps the raw this pointer as the callback's context, so the registration must be
    // removed before the object goes away; the destructor does that through stop().
    const DWORD result =
        BluetoothRegisterForAuthenticationEx(&everyDevice, &registration, &BluetoothWindows::onBluetoothAuth, this);
    if (result != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() BluetoothRegisterForAuthenticationEx error. Error: %d",
                         kRegisterIncoming, static_cast<int>(result));
        return windowsError(result, "BluetoothRegisterForAuthenticationEx");
    }
    std::lock_guard<std::mutex> guard(recordLock);
    authRegistration = registration;
    return boost::system::error_code();
}

// Runs on a Windows thread and only records and announces the request; the answer goes out later
// through sendResponse. The request is stored before the signal is raised, so a listener that
// answers at once finds the matching address.
BOOL CALLBACK BluetoothWindows::onBluetoothAuth(LPVOID context, PBLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS request)
{
    if (!context || !request) return FALSE;
    auto* self = static_cast<BluetoothWindows*>(context);
    {
        // The lock covers only the copy. It is released before onAuthRequest is raised, because a
        // listener that asks for the local name or address takes the same lock.
        std::lock_guard<std::mutex> guard(self->recordLock);
        std::memset(&self->lastAuthRequest, 0, sizeof self->lastAuthRequest);
        std::memcpy(&self->lastAuthRequest, request, sizeof self->lastAuthRequest);
    }
    // The timer lives on the io thread: only its wait is handed over from here.
    if (self->incomingRegistered.load()) boost::asio::post(self->ioContext, [self] { self->startPairingUiWait(); });
    // Reads the callback's own record and not lastAuthRequest, which a newer request could already
    // have replaced.
    self->onAuthRequest(CMacAddress(static_cast<uint64_t>(request->deviceInfo.Address.ullLong)),
                        nameOf(request->deviceInfo.szName), request->deviceInfo.ulClassofDevice);
    return FALSE;
}

void BluetoothWindows::startPairingUiWait()
{
    // The copy is captured by the handler below and keeps the timer alive until the wait ends. A
    // null timer means there is nothing to wait on, and the request goes without a prompt.
    boost::shared_ptr<SteadyTimer> timer = pairingUiTimer;
    if (!timer) return;
    // Waiting doesn't move the expiry, and each request adds its own wait: two requests within the
    // first 500 ms lead to two prompts when the timer expires.
    timer->async_wait([this, timer](const boost::system::error_code& error) {
        // stopThreads() cancels pending waits, which arrive here as an error, so shutting down
        // logs a line and shows no prompt.
        if (error) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() error = %s", kOnBluetoothAuth, error.message().c_str());
            return;
        }
        showPairingUi();
    });
}

void BluetoothWindows::showPairingUi()
{
    // Looked up afresh for each prompt, so no stale window handle is kept. Without the window only
    // the prompt is lost; the request itself is still announced through onAuthRequest.
    HWND tray = FindWindowW(kTrayWindowClass, nullptr);
    if (!tray) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to find BT tray window", kShowPairingUi);
        return;
    }
    // Posted and not sent, so a tray that is slow to respond can't block the io loop.
    PostMessageW(tray, WM_COMMAND, kTrayPairingCommand, 0);
}

}  // namespace brackenfold
