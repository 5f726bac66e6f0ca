// IBluetoothImpl over the Windows Bluetooth API. Searches, unpairing and
// answers run one at a time on "BluetoothWindowsIoThread" and report there.
// Pairing blocks in Windows until the pairing ends, so it runs on a thread of
// its own ("BluetoothWindowsPairingThread"), one pairing after another; its
// completion is still called on the io thread, and the io thread stays free to
// send the answer to the request that the pairing raised.
//
// Windows failures are error codes in ApiCategory<Win32Api> with the Windows
// value and a tag naming the caller and the call
// ("BluetoothWindows:BluetoothAuthenticateDeviceEx"); the module's own failures
// are boost::system::errc codes: operation_not_permitted (discoverability
// refused), bad_address (no pending request of that device), network_down (no
// radio), operation_not_supported (a request whose method needs a secret the
// module does not have: it is refused).
//
// start, stop and the destructor are called on the owner's thread, never on
// the io or pairing thread nor from a slot of this object's signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "core/bluetooth/IBluetoothImpl.h"
#include "core/common/Clock.h"
#include "platform/windows.h"

namespace brackenfold {

class BluetoothWindows : public IBluetoothImpl {
public:
    // How long after start a pairing request first shows the tray's pairing prompt.
    static constexpr std::chrono::milliseconds kPairingUiDelay{500};

    BluetoothWindows();
    ~BluetoothWindows() override;
    BluetoothWindows(const BluetoothWindows&) = delete;
    BluetoothWindows& operator=(const BluetoothWindows&) = delete;

    // Called only when not started (fresh, or after stop). Starts the threads,
    // arms the pairing-prompt timer, then registers when asked; a failed
    // registration stops the threads again and returns the error.
    boost::system::error_code start(bool registerIncoming) override;
    // Unregisters (waiting for a request callback under way), drops the slots
    // of onAuthRequest, waits for a pairing under way, cancels the prompt's
    // wait on the io thread and stops and joins the threads. Tasks still queued
    // stay queued for the next start.
    void stop() override;

    // The radio as read last (by isBluetoothOn or a search): empty, address 0 before.
    std::wstring getLocalName() override;
    CMacAddress getLocalAddress() override;
    boost::system::error_code verifyHidDriverVersion() override;
    boost::system::error_code enableDiscoverable() override;
    boost::system::error_code disableDiscoverable() override;
    bool isDiscoverable() override;
    // False only when Windows finds no radio.
    bool isBluetoothOn() override;

    void rescanPeers(Completion completion) override;
    void discoverOnce(Completion completion, uint16_t timeoutMultiplier) override;
    // A second pair while one is under way waits for it, then runs.
    void pair(const CMacAddress& address, Completion completion) override;
    // Accepts the latest request when it is the device's: numeric comparison and
    // passkey notification are confirmed with Windows' value; the methods that
    // need a secret (legacy PIN, out-of-band data, passkey entry) are refused
    // and complete with operation_not_supported.
    void authRemote(const CMacAddress& address, Completion completion) override;
    void unpair(const CMacAddress& address, Completion completion) override;
    void refuseRemote(const CMacAddress& address, Completion completion) override;

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::system::error_code getLocalRadioInfo();
    boost::system::error_code windowsFindPeers(bool paired, uint16_t timeoutMultiplier);
    boost::system::error_code registerIncoming();
    void showPairingUi();
    void startPairingUiWait();
    boost::system::error_code sendResponse(const char* where, const CMacAddress& address, bool accept);
    void stopThreads();
    static BOOL CALLBACK onBluetoothAuth(LPVOID context, PBLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS request);

    std::thread ioThread;
    boost::asio::io_context ioContext;
    std::atomic<bool> incomingRegistered{false};
    boost::shared_ptr<SteadyTimer> pairingUiTimer;
    std::optional<WorkGuard> ioWork;
    std::atomic<uint64_t> stopGeneration{0};

    // Pairing runs here so that the io thread can answer while Windows blocks.
    std::thread pairingThread;
    boost::asio::io_context pairingContext;
    std::optional<WorkGuard> pairingWork;

    // The records shared between the caller's, the io and Windows' threads.
    mutable std::mutex recordLock;
    BLUETOOTH_RADIO_INFO radioInfo;
    HBLUETOOTH_AUTHENTICATION_REGISTRATION authRegistration = nullptr;
    BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS lastAuthRequest;
};

}  // namespace brackenfold
