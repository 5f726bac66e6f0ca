// Access to the virtual HID driver's device: finds its device interface with the
// setup API, opens and closes the handle, reads the driver's interface version
// and tells the owner when Windows wants to remove the device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include "platform/windows.h"

namespace brackenfold {

class BluetoothDriver {
public:
    typedef boost::function<void()> RemovalCallback;

    // Starts the monitoring thread ("BluetoothDriverMonitoringThread"), which runs
    // an event loop until destruction. Throws std::system_error when the thread
    // cannot be started.
    BluetoothDriver();
    // Closes, stops the loop and joins the thread; run on the monitoring thread
    // itself (a removal callback held the last reference) it lets the thread end
    // on its own instead.
    virtual ~BluetoothDriver();
    BluetoothDriver(const BluetoothDriver&) = delete;
    BluetoothDriver& operator=(const BluetoothDriver&) = delete;

    // Opens the first interface of the class whose path belongs to a locally
    // registered Bluetooth service ("}_LOCALMFG" or "}_localmfg"). Errors:
    // DriverErrors AlreadyOpen (the open handle and callback stay), EmptyPath,
    // DriverNotInstalled (no interface, or CreateFileW found no file),
    // DriverFailedToLoad (registered but not present), the generic
    // no_such_device (no suitable path), or a Windows error under "Driver:<call>".
    // The callback runs on the monitoring thread, once per query-remove request
    // of Windows; it may call close.
    boost::system::error_code open(const GUID& interfaceClass, DWORD flagsAndAttributes,
                                   RemovalCallback removalCallback);
    // Releases the notification and the handle and empties the callback; safe
    // when nothing is open, from any thread and from the removal callback. The
    // handle is closed once, after any write or control call already using it
    // has returned.
    void close();
    // Sends a control code with a 2-byte output that receives the version.
    // Not open: 6 under "Driver:NotOpen", nothing sent.
    boost::system::error_code getVersion(DWORD controlCode, uint16_t& version);

protected:
    // Holds the handle for one write or control call: close waits for it to be
    // released before it closes the handle. get() is INVALID_HANDLE_VALUE when
    // the device is not open. Allocates nothing.
    class HandleUse {
    public:
        explicit HandleUse(BluetoothDriver& driver);
        ~HandleUse();
        HandleUse(const HandleUse&) = delete;
        HandleUse& operator=(const HandleUse&) = delete;
        HANDLE get() const { return m_handle; }
        bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

    private:
        BluetoothDriver& m_driver;
        HANDLE m_handle;
    };

    // The path of the open device (empty when closed), for log lines.
    std::wstring currentPath() const;

private:
    boost::system::error_code getUnboundDevicePath(const GUID& interfaceClass, std::wstring& path, bool presentOnly);
    boost::system::error_code openLocked(DWORD flagsAndAttributes);
    bool startDeviceRemovalMonitoring();
    void stopDeviceRemovalMonitoring();
    static DWORD CALLBACK deviceMonitorCallback(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                                                PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize);
    void onRemovalRequested();
    void releaseUse();

    // Serialises open and close: the owner's close and one from the removal
    // callback may meet.
    std::mutex operationLock;
    // Guards devicePath and removalCallback, which the monitoring thread reads.
    mutable std::mutex stateLock;
    std::wstring devicePath;
    std::atomic<HANDLE> handle;
    std::atomic<HCMNOTIFICATION> removalNotification;
    RemovalCallback removalCallback;
    // Calls using the handle now, and close's wait for them to end.
    std::atomic<int> handleUsers;
    std::atomic<int> closeWaiters;
    std::mutex usersLock;
    std::condition_variable usersDone;
    // Shared with the monitoring thread, which may outlive the object when the
    // object is destroyed on it.
    std::shared_ptr<boost::asio::io_context> ioContext;
    std::thread monitoringThread;
};

}  // namespace brackenfold
