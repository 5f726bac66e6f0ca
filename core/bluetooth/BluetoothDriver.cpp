/*
 * Finds the device interface of a locally registered Bluetooth service, opens it and watches it
 * for removal requests. open searches with the setup API, stores the path, creates the handle and
 * then registers a notification on that handle; close takes the notification back first and closes
 * the handle last, once the calls using it have ended. A removal request goes from a thread of
 * Windows through the event loop to the monitoring thread, which runs a copy of the owner's
 * callback. operationLock serialises open and close, stateLock guards the path and the callback,
 * and the handle is atomic so that a call can read it without either lock.
 */
#include "core/bluetooth/BluetoothDriver.h"

#include <cstring>
#include <cwchar>
#include <exception>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "core/bluetooth/LogTag.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/errors/ApiCategory.h"
#include "core/errors/ErrorAreas.h"

namespace brackenfold {
namespace {

// Log lines take wide text as UTF-8: %ls drops the whole line for a character
// the C locale cannot encode.
std::string utf8(const std::wstring& text) { return bfp::wideToUtf8(text); }

// The code keeps a pointer to the category, not a copy, so the category must outlive the code.
boost::system::error_code win32Error(DWORD value, const ApiCategory<Win32Api>& category)
{
    return boost::system::error_code(static_cast<int>(value), category);
}

// Shared by the search, which reports under this category, and isNoMoreInterfaces, which compares
// its address.
const ApiCategory<Win32Api>& enumCategory()
{
    static const ApiCategory<Win32Api>& category =
        ApiCategory<Win32Api>::getCategory("Driver:SetupDiEnumDeviceInterfaces");
    return category;
}

// Value and category must both match, since another call could fail with the same number. The
// search returns this code when the enumeration ends at index 0, so it means that there was no
// interface at all, not that none was suitable.
bool isNoMoreInterfaces(const boost::system::error_code& code)
{
    return code.value() == ERROR_NO_MORE_ITEMS && &code.category() == &enumCategory();
}

// Takes the shared pointer by value, so the event loop stays alive on this thread even after the
// driver object is gone.
void monitoringThreadBody(std::shared_ptr<boost::asio::io_context> io)
{
    setThreadName("BluetoothDriverMonitoringThread");
    // Without this guard the context would count as stopped as soon as it ran out of tasks, and
    // the thread would end before the first removal request.
    auto work = boost::asio::make_work_guard(*io);
    // A task that throws is logged and ends one run; the loop goes on until the
    // owner stops it, so later removal requests still reach it.
    while (!io->stopped()) {
        safeIoServiceRunWithPtr(*io);
    }
}

// Frees what the setup API and LocalAlloc handed out, on every way out.
struct InfoSetGuard {
    HDEVINFO set;
    ~InfoSetGuard() { SetupDiDestroyDeviceInfoList(set); }
};
struct LocalGuard {
    HLOCAL memory;
    ~LocalGuard() { LocalFree(memory); }
};

}  // namespace

BluetoothDriver::HandleUse::HandleUse(BluetoothDriver& driver) : m_driver(driver)
{
    // Counted before the handle is read: close exchanges the handle first and
    // then waits for the count, so it never closes a handle read here.
    m_driver.handleUsers.fetch_add(1);
    // This may be INVALID_HANDLE_VALUE. The use is counted all the same and the destructor gives
    // it back, so callers test valid() before they use the handle.
    m_handle = m_driver.handle.load();
}

BluetoothDriver::HandleUse::~HandleUse() { m_driver.releaseUse(); }

// fetch_sub returns the count before the subtraction, so 1 marks the last use: with two calls
// running, the step from 2 to 1 wakes nobody and the step from 1 to 0 does. The mutex is taken
// only when a close is waiting.
void BluetoothDriver::releaseUse()
{
    if (handleUsers.fetch_sub(1) == 1 && closeWaiters.load() > 0) {
        // Taking the lock keeps the wake-up from falling between a waiter's test of the count and
        // its going to sleep, where it would be lost.
        std::lock_guard<std::mutex> guard(usersLock);
        usersDone.notify_all();
    }
}

BluetoothDriver::BluetoothDriver()
    : handle(INVALID_HANDLE_VALUE),
      removalNotification(nullptr),
      handleUsers(0),
      closeWaiters(0),
      ioContext(std::make_shared<boost::asio::io_context>())
{
    // Started in the body, when the members are ready. The thread gets the context and not the
    // object, which it may outlive.
    monitoringThread = std::thread(&monitoringThreadBody, ioContext);
}

BluetoothDriver::~BluetoothDriver()
{
    // The order matters. close takes the notification back, so no new task with this object's
    // pointer is posted; stop then ends the loop, and the join below waits for a task that is
    // still running.
    close();
    ioContext->stop();
    if (monitoringThread.get_id() == std::this_thread::get_id()) {
        // Destroyed by the removal callback's last reference: the loop ends when
        // this task returns, and the thread keeps the loop alive until then.
        monitoringThread.detach();
    } else if (monitoringThread.joinable()) {
        monitoringThread.join();
    }
}

std::wstring BluetoothDriver::currentPath() const
{
    // Returns a copy, because open or close on another thread may change the string once the lock
    // is released.
    std::lock_guard<std::mutex> guard(stateLock);
    return devicePath;
}

boost::system::error_code BluetoothDriver::open(const GUID& interfaceClass, DWORD flagsAndAttributes,
                                                RemovalCallback callback)
{
    static const char* const kName = "brackenfold::BluetoothDriver::open";
    std::lock_guard<std::mutex> operation(operationLock);
    // Tested before anything is changed, so a refused open leaves the path, the handle and the
    // stored callback as they were.
    if (handle.load() != INVALID_HANDLE_VALUE) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kBluetoothTag, "%s() Already open", kName);
        return DriverErrors::AlreadyOpen;
    }

    std::wstring path;
    const boost::system::error_code found = getUnboundDevicePath(interfaceClass, path, true);
    {
        // Stored before openLocked, which reads it back through currentPath. The guard has to end
        // first, as currentPath takes the same lock and a std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard<std::mutex> guard(stateLock);
        devicePath = path;
    }
    if (found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() getUnboundDevicePath error %d", kName, found.value());
        // Other failures go back unchanged, among them no_such_device, which means that interfaces
        // were present but none had the marker.
        if (!isNoMoreInterfaces(found)) return found;
        // No present interface: tell a driver that is not installed from one
        // whose device did not start.
        std::wstring registered;
        // Searches again with interfaces of absent devices included. A service that is registered
        // but not present gives ERROR_NO_MORE_ITEMS in the first search and a path here, which
        // makes DriverFailedToLoad; ERROR_NO_MORE_ITEMS in both makes DriverNotInstalled.
        const boost::system::error_code any = getUnboundDevicePath(interfaceClass, registered, false);
        if (isNoMoreInterfaces(any)) return DriverErrors::DriverNotInstalled;
        if (!any) return DriverErrors::DriverFailedToLoad;
        // The second search ended in some other way, for instance with registered interfaces that
        // all lack the marker; the caller gets the first search's code.
        return found;
    }
    if (path.empty()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() device path is empty", kName);
        return DriverErrors::EmptyPath;
    }
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s() Opening %s", kName, utf8(path).c_str());

    const boost::system::error_code opened = openLocked(flagsAndAttributes);
    if (opened) return opened;
    {
        // `callback` takes the replaced one, released on return outside the lock.
        std::lock_guard<std::mutex> guard(stateLock);
        // Stored after openLocked, so a failed open leaves the old callback in place, and before
        // the notification is registered, so the first removal request finds the new one.
        removalCallback.swap(callback);
    }
    // The device is usable without the notification, so open still succeeds; the callback is then
    // not called for a removal.
    if (!startDeviceRemovalMonitoring())
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                         "%s() unable to start device removal monitoring, non-fatal error", kName);
    return boost::system::error_code();
}

// Walks the interfaces of the class until a path holds the marker. An enumeration that ends at
// index 0 returns ERROR_NO_MORE_ITEMS, one that ends later returns no_such_device: with a single
// unsuitable interface, index 0 is passed over and index 1 ends the search. Each interface
// examined overwrites `path`, so its content counts only on success.
boost::system::error_code BluetoothDriver::getUnboundDevicePath(const GUID& interfaceClass, std::wstring& path,
                                                                bool presentOnly)
{
    static const char* const kName = "brackenfold::BluetoothDriver::getUnboundDevicePath";
    static const ApiCategory<Win32Api>& classDevs = ApiCategory<Win32Api>::getCategory("Driver:SetupDiGetClassDevs");
    static const ApiCategory<Win32Api>& detailCall =
        ApiCategory<Win32Api>::getCategory("Driver:SetupDiGetDeviceInterfaceDetail");
    static const ApiCategory<Win32Api>& localAlloc = ApiCategory<Win32Api>::getCategory("Driver:LocalAlloc");

    HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | (presentOnly ? DIGCF_PRESENT : 0));
    if (set == INVALID_HANDLE_VALUE) {
        // Read at once, here and after the other failed calls, because logging may call Windows
        // and change the last error.
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() SetupDiGetClassDevs() failed, error %d", kName,
                         static_cast<int>(error));
        return win32Error(error, classDevs);
    }
    // Created after the check, so the guard holds a real set and frees it on each return from the
    // loop.
    InfoSetGuard setGuard{set};

    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData;
        std::memset(&interfaceData, 0, sizeof interfaceData);
        // The setup API checks this size and refuses a record where it is not set.
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &interfaceData)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS && index > 0) {
                bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() unable to find suitable device", kName);
                return boost::system::error_code(boost::system::errc::no_such_device,
                                                 boost::system::generic_category());
            }
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() SetupDiEnumDeviceInterfaces() failed, error %d",
                             kName, static_cast<int>(error));
            return win32Error(error, enumCategory());
        }

        // The size first: this call fails by design with ERROR_INSUFFICIENT_BUFFER.
        DWORD required = 0;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_INSUFFICIENT_BUFFER) {
                bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                                 "%s() SetupDiGetDeviceInterfaceDetail() failed, error %d", kName,
                                 static_cast<int>(error));
                return win32Error(error, detailCall);
            }
        }
        // Never smaller than the record's header, which is written below.
        const DWORD size = required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
                               ? static_cast<DWORD>(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
                               : required;
        // LMEM_FIXED memory is returned as a plain pointer, so it needs no LocalLock.
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(LocalAlloc(LMEM_FIXED, size));
        if (!detail) {
            const DWORD error = GetLastError();
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() device interface data allocation error %d", kName,
                             static_cast<int>(error));
            return win32Error(error, localAlloc);
        }
        LocalGuard detailGuard{detail};
        // This is the size of the fixed structure, not of the buffer allocated for it; the call
        // fails with any other value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr, nullptr)) {
            const DWORD error = GetLastError();
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() SetupDiGetDeviceInterfaceDetail() failed, error %d",
                             kName, static_cast<int>(error));
            return win32Error(error, detailCall);
        }
        // The path ends at its NUL or at the end of the buffer, whichever comes first.
        const size_t capacity = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
        path.assign(detail->DevicePath, wcsnlen(detail->DevicePath, capacity));

        // Interfaces of locally registered Bluetooth services; the marker is all
        // upper or all lower case.
        if ((path.size() >= 10 && path.find(L"}_LOCALMFG") != std::wstring::npos) ||
            path.find(L"}_localmfg") != std::wstring::npos)
            return boost::system::error_code();
    }
}

// Needs operationLock held by the caller and the path already stored. The lock keeps another open
// or close from changing the handle between open's test and the store here.
boost::system::error_code BluetoothDriver::openLocked(DWORD flagsAndAttributes)
{
    static const char* const kName = "brackenfold::BluetoothDriver::openLocked";
    static const ApiCategory<Win32Api>& createFile = ApiCategory<Win32Api>::getCategory("Driver:CreateFile");
    const std::wstring path = currentPath();
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, flagsAndAttributes, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                         "%s() unable to open I/O device handle, device path: %s, error %d", kName, utf8(path).c_str(),
                         static_cast<int>(error));
        // The interface was listed but nothing stands behind its path, which is reported as a
        // missing driver rather than as a Windows error.
        if (error == ERROR_FILE_NOT_FOUND) return DriverErrors::DriverNotInstalled;
        return win32Error(error, createFile);
    }
    // From here on a HandleUse on another thread gets the handle, even before open has returned.
    handle.exchange(opened);
    return boost::system::error_code();
}

// Runs under open's operationLock. A false result leaves the handle open and removalNotification
// as it was.
bool BluetoothDriver::startDeviceRemovalMonitoring()
{
    static const char* const kName = "brackenfold::BluetoothDriver::startDeviceRemovalMonitoring";
    if (removalNotification.load() != nullptr) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Already monitoring device handle, device path: %s",
                         kName, utf8(currentPath()).c_str());
        return false;
    }
    CM_NOTIFY_FILTER filter;
    std::memset(&filter, 0, sizeof filter);
    filter.cbSize = sizeof filter;
    filter.Flags = 0;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    // The notification is tied to this handle, so it is registered after the handle is opened and
    // taken back before it is closed.
    filter.u.DeviceHandle.hTarget = handle.load();
    HCMNOTIFICATION registered = nullptr;
    // Windows gets a plain pointer to this object, so the registration has to end before the
    // object does.
    const CONFIGRET result = CM_Register_Notification(&filter, this, &deviceMonitorCallback, &registered);
    if (result != CR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                         "%s() Unable to register device notification for device path %s. Error 0x%x", kName,
                         utf8(currentPath()).c_str(), static_cast<unsigned>(result));
        return false;
    }
    // A notification may arrive before this store. That does no harm, because
    // deviceMonitorCallback does not read the field, and close is held off by operationLock.
    removalNotification.store(registered);
    return true;
}

void BluetoothDriver::stopDeviceRemovalMonitoring()
{
    // Waits for a configuration-manager callback in flight, which only posts.
    HCMNOTIFICATION registered = removalNotification.exchange(nullptr);
    // The exchange hands the registration to one caller; a repeated close gets null here and has
    // nothing to take back.
    if (registered) CM_Unregister_Notification(registered);
}

// Posts instead of calling the owner directly, so that the owner's callback may call close. close
// waits for this function to return, and called from inside it would wait for itself.
DWORD CALLBACK BluetoothDriver::deviceMonitorCallback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                                      PCM_NOTIFY_EVENT_DATA, DWORD)
{
    // Runs on a thread of Windows: hand the request to the monitoring thread and
    // never veto the query.
    if (context && action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE) {
        auto* self = static_cast<BluetoothDriver*>(context);
        // Posting may allocate and throw, and an exception must not travel into the Windows code
        // that called this function.
        try {
            boost::asio::post(*self->ioContext, [self] { self->onRemovalRequested(); });
        } catch (...) {
            logEscapedException("brackenfold::BluetoothDriver::deviceMonitorCallback");
        }
    }
    return ERROR_SUCCESS;
}

void BluetoothDriver::onRemovalRequested()
{
    static const char* const kName = "brackenfold::BluetoothDriver::deviceMonitorCallback";
    RemovalCallback callback;
    std::wstring path;
    {
        // Both are copied under the lock and used after it is released, since the callback may
        // call close, which takes stateLock itself.
        std::lock_guard<std::mutex> guard(stateLock);
        callback = removalCallback;
        path = devicePath;
    }
    bfremote_log_fmt(LOG_LEVEL_WARNING, kBluetoothTag, "%s() Driver removal notification for device path %s", kName,
                     utf8(path).c_str());
    // A copy runs: close (from the callback or elsewhere) may empty the stored
    // one meanwhile, and the copy may hold the last reference to this object,
    // so nothing below touches a member.
    if (callback) callback();
}

void BluetoothDriver::close()
{
    static const char* const kName = "brackenfold::BluetoothDriver::close";
    std::lock_guard<std::mutex> operation(operationLock);
    // Comes first, while the handle it is tied to is still open. After it no further removal
    // request is posted.
    stopDeviceRemovalMonitoring();
    // Later uses get INVALID_HANDLE_VALUE, so the wait below is for calls that hold the old
    // handle. A second close gets that value too and skips the whole block.
    HANDLE closing = handle.exchange(INVALID_HANDLE_VALUE);
    if (closing != INVALID_HANDLE_VALUE) {
        // Copied now because devicePath may not serve both log lines: it is cleared at the end of
        // this block.
        const std::string path = utf8(currentPath());
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s() Closing %s device", kName, path.c_str());
        // Writes and control calls that read the handle before the exchange end first.
        closeWaiters.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(usersLock);
            // closeWaiters was raised before this first test of the count. The last release
            // therefore either sees the waiter and notifies, or has already brought the count to
            // 0.
            usersDone.wait(lock, [this] { return handleUsers.load() == 0; });
        }
        closeWaiters.fetch_sub(1);
        // Closed after the wait, because Windows may give the same handle value to another object,
        // which a call still running would then reach.
        CloseHandle(closing);
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s() Closed %s device", kName, path.c_str());
        std::lock_guard<std::mutex> guard(stateLock);
        devicePath.clear();
    }
    // Done even when no handle was open. The swap lets the callback's captured objects be
    // destroyed after stateLock is released.
    RemovalCallback released;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        released.swap(removalCallback);
    }
}

boost::system::error_code BluetoothDriver::getVersion(DWORD controlCode, uint16_t& version)
{
    static const char* const kName = "brackenfold::BluetoothDriver::getVersion";
    static const ApiCategory<Win32Api>& notOpen = ApiCategory<Win32Api>::getCategory("Driver:NotOpen");
    static const ApiCategory<Win32Api>& ioControl = ApiCategory<Win32Api>::getCategory("Driver:DeviceIoControl");
    // Lives to the end of the function, so a close on another thread waits until DeviceIoControl
    // has returned.
    HandleUse use(*this);
    // The separate category tells a device that is not open from a 6 that DeviceIoControl itself
    // reports.
    if (!use.valid()) return win32Error(ERROR_INVALID_HANDLE, notOpen);
    DWORD returned = 0;
    // DeviceIoControl needs the address of `returned` because no OVERLAPPED is passed.
    if (!DeviceIoControl(use.get(), controlCode, nullptr, 0, &version, sizeof version, &returned, nullptr)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() DeviceIoControl failed with error %d, device path: %s",
                         kName, static_cast<int>(error), utf8(currentPath()).c_str());
        // Adds a log line only; the caller gets the same Windows error under
        // "Driver:DeviceIoControl" as for other failures.
        if (error == ERROR_INVALID_FUNCTION)
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Old driver. Version not supported", kName);
        return win32Error(error, ioControl);
    }
    return boost::system::error_code();
}

}  // namespace brackenfold
