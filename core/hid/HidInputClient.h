// Makes the PC a Bluetooth keyboard and mouse for one paired phone: the host's
// service object. Connect, disconnect, pause, resume and the idle time-out are
// queued onto the client's own thread, "HidInputClientIoThread", where the
// host's callbacks run and the link's notices (onConnected, onDisconnected) are
// emitted; the work itself is the manager's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/bluetooth/IBluetoothService.h"
#include "core/common/KVStore.h"
#include "core/hid/BluetoothHIDClientManager.h"
#include "core/input/IInputContext.h"

namespace brackenfold {

class HidInputClient : public IBluetoothService {
public:
    explicit HidInputClient(const KVStore& config);
    // As teardown; when the last reference goes on the client's own thread, that
    // thread is let go to end by itself instead of being joined.
    ~HidInputClient() override;

    // The callback gets success or HidErrors AlreadyStarted, or the start's error.
    void connect(const BluetoothPeer& peer, Callback callback) override;
    void disconnect(Callback callback) override;
    // Returns at once; the callback runs on the manager's thread once it has stopped.
    void forceDisconnect(Callback callback) override;

    void pauseConnection();
    void resumeConnection();
    // Zero switches the idle suspension off.
    void setIdleTimeout(uint64_t milliseconds);
    // Used by the next connect.
    void setInputContext(const boost::shared_ptr<IInputContext>& context);
    // Ends the client's thread and releases the manager (which stops it). Not
    // from the client's own thread.
    void teardown();

    // Emitted on the client's thread when the link came up.
    boost::signals2::signal<void()> onConnected;

private:
    boost::system::error_code startHID(std::string address);
    boost::system::error_code stopHID();
    boost::shared_ptr<BluetoothHIDClientManager> currentManager();
    void end(bool fromOwnThread);

    const std::shared_ptr<boost::asio::io_context> ioContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread ioThread;
    std::mutex managerLock;
    boost::shared_ptr<BluetoothHIDClientManager> manager;
    const boost::shared_ptr<KVStore> config;
    boost::signals2::scoped_connection managerConnected;
    boost::signals2::scoped_connection managerDisconnected;
};

}  // namespace brackenfold
