/*
 * Applies streaming-friendly WLAN settings from a single worker thread that runs m_io. startTask
 * opens the WLAN client, registers for notifications and runs the first query; each later
 * notification posts another queryWlanStatus, which compares interface states and sets the options
 * again on a change. stopTask drops m_wlanClient, whose deleter undoes what startTask acquired.
 * The fields need no lock because the tasks run one after another on the worker, and the
 * destructor touches them only after joining it.
 */
#include "core/ipc/NetworkOptimizer.h"

#include <future>
#include <map>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"

namespace brackenfold {
namespace {

const char* const kTag = "BFREMOTE";

// Indexed by the notification code, which counts up from wlan_notification_acm_start at 0, so the
// order must match the Windows enumeration: code 10 gives connection_complete. A name inserted in
// the middle would mislabel all the codes after it.
const char* const kAcmCodeNames[] = {
    "wlan_notification_acm_start",
    "wlan_notification_acm_autoconf_enabled",
    "wlan_notification_acm_autoconf_disabled",
    "wlan_notification_acm_background_scan_enabled",
    "wlan_notification_acm_background_scan_disabled",
    "wlan_notification_acm_bss_type_change",
    "wlan_notification_acm_power_setting_change",
    "wlan_notification_acm_scan_complete",
    "wlan_notification_acm_scan_fail",
    "wlan_notification_acm_connection_start",
    "wlan_notification_acm_connection_complete",
    "wlan_notification_acm_connection_attempt_fail",
    "wlan_notification_acm_filter_list_change",
    "wlan_notification_acm_interface_arrival",
    "wlan_notification_acm_interface_removal",
    "wlan_notification_acm_profile_change",
    "wlan_notification_acm_profile_name_change",
    "wlan_notification_acm_profiles_exhausted",
    "wlan_notification_acm_network_not_available",
    "wlan_notification_acm_network_available",
    "wlan_notification_acm_disconnecting",
    "wlan_notification_acm_disconnected",
    "wlan_notification_acm_adhoc_network_state_change",
    "wlan_notification_acm_profile_unblocked",
    "wlan_notification_acm_screen_power_change",
    "wlan_notification_acm_profile_blocked",
    "wlan_notification_acm_scan_list_refresh",
    "wlan_notification_acm_operational_state_change",
};

const char* acmCodeName(DWORD code)
{
    const DWORD count = sizeof kAcmCodeNames / sizeof kAcmCodeNames[0];
    // With 28 names, code 27 is the last one looked up and 28 gives the fallback text; code is
    // unsigned, so no negative index can arise.
    return code < count ? kAcmCodeNames[code] : "unknown wlan_notification_acm_*";
}

// Null for a state outside the table.
const char* interfaceStateName(int state)
{
    static const std::map<int, const char*> names = {
        {wlan_interface_state_not_ready, "Not ready"},
        {wlan_interface_state_connected, "Connected"},
        {wlan_interface_state_ad_hoc_network_formed, "First node in a ad hoc network"},
        {wlan_interface_state_disconnecting, "Disconnecting"},
        {wlan_interface_state_disconnected, "Not connected"},
        {wlan_interface_state_associating, "Attempting to associate with a network"},
        {wlan_interface_state_discovering, "Auto configuration is discovering settings for the network"},
        {wlan_interface_state_authenticating, "In process of authenticating"},
    };
    const auto found = names.find(state);
    return found == names.end() ? nullptr : found->second;
}

// Wide texts go into log lines as UTF-8: %ls drops the whole line for a
// character the C locale cannot encode.
std::string utf8(const wchar_t* text) { return bfp::wideToUtf8(text); }

// Starts with a backslash because GetSystemDirectoryW returns the folder without a trailing one.
const wchar_t kNetworkingLibrary[] = L"\\Windows.Networking.dll";

}  // namespace

NetworkOptimizer::NetworkOptimizer(const KVStore&)
{
    ScopeTrace trace("brackenfold::NetworkOptimizer::NetworkOptimizer");
    m_worker = std::thread([this] {
        setThreadName("NetworkOptimizer");
        // Keeps run() waiting while the queue is empty. Without the guard it would return at once
        // and mark m_io stopped, ending the loop before the first start().
        auto work = boost::asio::make_work_guard(m_io);
        // A task that throws is logged and ends one run; the loop goes on until
        // the destructor stops it, so its barrier is always reached.
        while (!m_io.stopped()) safeIoServiceRunWithPtr(m_io);
    });
}

NetworkOptimizer::~NetworkOptimizer()
{
    ScopeTrace trace("brackenfold::NetworkOptimizer::~NetworkOptimizer");
    boost::asio::post(m_io, [this] { stopTask(); });
    std::promise<void> drained;
    // With one worker, tasks run in the order posted, so this one runs after stopTask and
    // everything queued earlier. Stopping m_io without this wait could discard the cleanup. The
    // promise may live on the stack because the destructor waits for it.
    boost::asio::post(m_io, [&drained] { drained.set_value(); });
    drained.get_future().wait();
    m_io.stop();
    m_worker.join();
    // Releases a client still held if startTask threw before setting m_started, since stopTask
    // then returns early. It must happen here: the deleter uses other members, and m_wlanClient,
    // declared first, would be destroyed after them.
    m_wlanClient.reset();
}

void NetworkOptimizer::start()
{
    ScopeTrace trace("brackenfold::NetworkOptimizer::start");
    // Returns before the work is done, so a failure to start reaches the log and not the caller.
    boost::asio::post(m_io, [this] { startTask(); });
}

void NetworkOptimizer::stop()
{
    ScopeTrace trace("brackenfold::NetworkOptimizer::stop");
    boost::asio::post(m_io, [this] { stopTask(); });
}

HMODULE NetworkOptimizer::loadNetworkingLibrary()
{
    // By its full path in the system folder: a bare name is searched for in the
    // application's folder first.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // 0 means failure, and a result of MAX_PATH or more means the buffer was too small and holds
    // no usable path. On success the length excludes the terminator, as the string constructor
    // below expects.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + kNetworkingLibrary;
    return LoadLibraryW(path.c_str());
}

void NetworkOptimizer::startTask()
{
    static const char* const kName = "brackenfold::NetworkOptimizer::start";
    // A repeated start keeps the existing client; opening another would register a second time.
    if (m_started) return;
    // No interface state is -1, so the first interface of the first query counts as changed.
    // Without this reset, a restart could skip an interface still in the state seen before the
    // stop.
    m_lastInterfaceState = -1;

    DWORD negotiated = 0;
    HANDLE handle = nullptr;
    // m_started stays false on this path, so a later start() tries again.
    if (WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle) != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed to open Wlan handle", kName);
        return;
    }

    // Optional: without the library or its function the WLAN settings still apply.
    const HMODULE library = loadNetworkingLibrary();
    if (library) {
        m_mediaStreamingSwitch = reinterpret_cast<MediaStreamingSwitch>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "SetSocketMediaStreamingMode")));
    }
    // From here the handle and the library have one owner, and resetting m_wlanClient releases
    // both. The library may be null, which the deleter checks.
    m_wlanClient = std::shared_ptr<void>(handle, ClientDeleter{this, library});

    // Registered before the first query, so a change during that query still posts another one.
    // The TRUE asks Windows to leave out duplicate notifications.
    WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_ALL, TRUE, &NetworkOptimizer::callback, this, nullptr,
                             nullptr);
    // Started before the first query, so that the query applies the settings.
    m_started = true;
    queryWlanStatus();
}

void NetworkOptimizer::stopTask()
{
    if (!m_started) return;
    m_wlanClient.reset();
    m_started = false;
}

void NetworkOptimizer::ClientDeleter::operator()(HANDLE handle) const
{
    // Must precede FreeLibrary, because the pointer leads into that library.
    if (optimizer->m_mediaStreamingSwitch) optimizer->m_mediaStreamingSwitch(FALSE);
    if (library) FreeLibrary(library);
    WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, optimizer, nullptr, nullptr);
    WlanCloseHandle(handle, nullptr);
    // Cleared so that a later start that cannot load the library does not call into the unloaded
    // one.
    optimizer->m_mediaStreamingSwitch = nullptr;
}

VOID WINAPI NetworkOptimizer::callback(PWLAN_NOTIFICATION_DATA data, PVOID context)
{
    static const char* const kName = "brackenfold::NetworkOptimizer::callback";
    auto* optimizer = static_cast<NetworkOptimizer*>(context);
    // Registration covers all sources, but the name table fits ACM codes alone; the same number
    // from another source means something else.
    if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_ACM) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() %#x: %s (%#x)\n", kName,
                         static_cast<unsigned>(data->NotificationSource), acmCodeName(data->NotificationCode),
                         static_cast<unsigned>(data->NotificationCode));
    } else {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() %#x: 'Unknown' (%#x)\n", kName,
                         static_cast<unsigned>(data->NotificationSource),
                         static_cast<unsigned>(data->NotificationCode));
    }
    // Posted rather than called, to keep the fields on the worker. The notification data is not
    // captured, since the query reads the current states afresh.
    boost::asio::post(optimizer->m_io, [optimizer] { optimizer->queryWlanStatus(); });
}

void NetworkOptimizer::queryWlanStatus()
{
    static const char* const kName = "brackenfold::NetworkOptimizer::queryWlanStatus";
    ScopeTrace trace(kName);
    // A query posted before a stop can run after it, when m_wlanClient is empty.
    if (!m_started) return;

    HANDLE handle = m_wlanClient.get();
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    // On success the list belongs to this method until WlanFreeMemory, so the loop skips an
    // interface with continue and never returns.
    const DWORD enumerated = WlanEnumInterfaces(handle, nullptr, &list);
    if (enumerated != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() WlanEnumInterfaces failed with error: %u", kName,
                         static_cast<unsigned>(enumerated));
        return;
    }
    bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Num Entries: %lu", kName,
                     static_cast<unsigned long>(list->dwNumberOfItems));
    bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Current Index: %lu", kName, static_cast<unsigned long>(list->dwIndex));

    for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
        const WLAN_INTERFACE_INFO& info = list->InterfaceInfo[i];
        const int index = static_cast<int>(i);
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Interface Index[%d]:\t %lu", kName, index,
                         static_cast<unsigned long>(i));
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminator.
        wchar_t guid[39];
        if (StringFromGUID2(info.InterfaceGuid, guid, 39) == 0) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() StringFromGUID2 failed", kName);
        } else {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() InterfaceGUID[%d]: %s", kName, index, utf8(guid).c_str());
        }
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Interface Description[%d]: %s", kName, index,
                         utf8(info.strInterfaceDescription).c_str());

        const int state = static_cast<int>(info.isState);
        if (const char* name = interfaceStateName(state)) {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Interface State[%d]:\t %s", kName, index, name);
        } else {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Interface State[%d]:\t Unknown state: %ld", kName, index,
                             static_cast<long>(state));
        }

        if (state == m_lastInterfaceState) continue;
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Interface state has changed, resetting wlan configuration",
                         kName);
        m_lastInterfaceState = state;
        if (m_mediaStreamingSwitch) m_mediaStreamingSwitch(TRUE);
        // Each setting is tried on its own: a refusal stops neither the other
        // setting nor the other interfaces.
        BOOL backgroundScans = FALSE;
        // The value is passed by address and size, so the variable has to be a 4-byte BOOL; a C++
        // bool would give the wrong size.
        const DWORD scans = WlanSetInterface(handle, &info.InterfaceGuid, wlan_intf_opcode_background_scan_enabled,
                                             sizeof backgroundScans, &backgroundScans, nullptr);
        if (scans != ERROR_SUCCESS)
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed to disable background scans %d", kName,
                             static_cast<int>(scans));
        BOOL mediaStreaming = TRUE;
        const DWORD streaming = WlanSetInterface(handle, &info.InterfaceGuid, wlan_intf_opcode_media_streaming_mode,
                                                 sizeof mediaStreaming, &mediaStreaming, nullptr);
        if (streaming != ERROR_SUCCESS)
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed to enable media streaming mode %d", kName,
                             static_cast<int>(streaming));
    }
    WlanFreeMemory(list);
}

}  // namespace brackenfold
