// Keeps the Bluetooth HID link to one phone up only while it is needed. A start
// builds the chain input source -> proxy -> Bluetooth HID client for the input
// context last set, and connects; after the idle time without input the link is
// suspended, and the next frame connects it again before it is sent.
//
// Every task runs on the worker "BluetoothHIDClientManagerIoThread"; the
// signals are emitted there. A frame's thread waits up to 5 s for its frame to
// be handled, and is let go at once when the manager stops or the link drops.
// Nothing the manager hands out (the client's slot, the proxy's frame function,
// the queued tasks) keeps it alive: its owner releases it, never its worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <condition_variable>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/Clock.h"
#include "core/common/KVStore.h"
#include "core/hid/IBluetoothHIDClient.h"
#include "core/input/IInputContext.h"
#include "core/input/IInputSource.h"

namespace brackenfold {

class BluetoothHIDClientManager {
public:
    typedef boost::function<void(boost::system::error_code)> Callback;

    // How long a frame's thread waits for its frame to be handled.
    static constexpr uint32_t kFrameWaitMillis = 5000;

    explicit BluetoothHIDClientManager(const KVStore& config);
    // Stops (as stop does) and waits for it, then ends the worker.
    ~BluetoothHIDClientManager();
    BluetoothHIDClientManager(const BluetoothHIDClientManager&) = delete;
    BluetoothHIDClientManager& operator=(const BluetoothHIDClientManager&) = delete;

    // Builds the chain and connects; the callback gets the connect's result, or
    // HidErrors AlreadyStarted while started.
    virtual void start(const std::string& address, Callback callback);
    // Frames queued from now on are discarded; the callback gets success.
    virtual void stop(Callback callback);
    // Connects when started and suspended.
    void resumeConnection(Callback callback);
    // Suspends the link and stops the idle timer.
    void pauseConnection();
    // Zero switches the idle suspension off.
    void setIdleTimeout(uint64_t milliseconds);
    // Used by the next start.
    void setInputContext(const boost::shared_ptr<IInputContext>& context);
    // Hands a frame to the worker and waits for it to be handled (see above).
    void handleInputProxy(const boost::shared_ptr<IMediaBuffer>& frame);

    // Emitted on the worker when a (re)connection succeeded.
    boost::signals2::signal<void()> onConnected;
    // Emitted on the worker when a (re)connection failed, or when the client
    // reported the link down (then the manager has stopped).
    boost::signals2::signal<void(boost::system::error_code)> onDisconnected;

private:
    class Gate;

    void startTask(const std::string& address, const Callback& callback);
    void stopTask(const Callback& callback);
    void cleanup();
    boost::system::error_code reconnect();
    void suspend();
    void rearmIdleTimer();
    void cancelIdleTimer();
    void frameTask(const boost::shared_ptr<IMediaBuffer>& frame);
    void linkDown(const IBluetoothHIDClient* emitter, const boost::system::error_code& ec);
    // Lets every waiting frame's thread go.
    void releaseProducers();
    bool onWorker() const;
    template <class Task>
    void post(Task&& task);

    // Worker-only state.
    boost::shared_ptr<IBluetoothHIDClient> client;
    boost::shared_ptr<IInputSource> inputSource;
    boost::signals2::scoped_connection clientDown;
    int32_t state = 0;
    std::string peerAddress;
    uint64_t idleTimeout = 0;
    bool idleTimingOn = false;
    uint64_t timerGeneration = 0;

    const boost::shared_ptr<KVStore> configuration;
    std::mutex contextLock;
    boost::shared_ptr<IInputContext> inputContext;
    std::atomic<bool> stopping{false};

    // Frames' threads wait here for their frame, or for the release count to move.
    std::mutex frameLock;
    std::condition_variable frameDone;
    uint64_t releaseCount = 0;

    const std::shared_ptr<Gate> gate;
    const std::shared_ptr<boost::asio::io_context> ioContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    SteadyTimer idleTimer;
    std::thread worker;
};

}  // namespace brackenfold
