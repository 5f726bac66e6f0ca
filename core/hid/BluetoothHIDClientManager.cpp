/*
 * Serialises the life of one link on a single worker thread. Public calls post tasks to it, so the
 * chain, the timer and state (0 stopped, 1 started) need no lock while it runs. A frame travels
 * from the input source through the proxy and the Gate to handleInputProxy, which queues frameTask
 * and blocks its thread until the task is done or producers are released. frameTask reconnects if
 * needed, restarts the idle timer and writes. A stop or a lost link ends in cleanup, after which a
 * new start builds another chain.
 */
#include "core/hid/BluetoothHIDClientManager.h"

#include <future>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "core/common/Exception.h"
#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/common/ThreadUtils.h"
#include "core/errors/ErrorAreas.h"
#include "core/hid/LogTag.h"
#include "core/input/InputFormat.h"
#include "core/input/TemplateProxySimplified.h"
#include "platform/clock.h"

namespace brackenfold {
namespace {

// Adjacent literals join at compile time, so each name is one constant such as
// "brackenfold::BluetoothHIDClientManager::start".
#define BF_MANAGER "brackenfold::BluetoothHIDClientManager::"
const char* const kStart = BF_MANAGER "start";
const char* const kStop = BF_MANAGER "stop";
const char* const kResume = BF_MANAGER "resumeConnection";
const char* const kPause = BF_MANAGER "pauseConnection";
const char* const kSetIdle = BF_MANAGER "setIdleTimeout";
const char* const kCleanup = BF_MANAGER "cleanup";
const char* const kReconnect = BF_MANAGER "reconnect";
const char* const kSuspend = BF_MANAGER "suspend";
const char* const kFrame = BF_MANAGER "handleInputProxy";
const char* const kLinkDown = BF_MANAGER "onClientDisconnected";
#undef BF_MANAGER

boost::system::error_code success() { return boost::system::error_code(0, boost::system::system_category()); }

// The format the input source is made for: HID mouse and keyboard, primary pointer.
InputFormat hidInputFormat() { return InputFormat(3, 2, 1, 2); }

}  // namespace

// Lets frames' threads into the manager while it lives; closing it waits for
// those inside to leave. Shared with the proxy, which may outlive the manager.
class BluetoothHIDClientManager::Gate {
public:
    explicit Gate(BluetoothHIDClientManager* manager) : m_manager(manager) {}

    void deliver(const boost::shared_ptr<IMediaBuffer>& frame)
    {
        BluetoothHIDClientManager* manager = nullptr;
        {
            // The pointer is read and the entry counted under one lock, so close either turns this
            // thread away or waits for it. The call itself is made unlocked, because it may block
            // for seconds and close needs the lock.
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_manager) return;
            manager = m_manager;
            ++m_inside;
        }
        manager->handleInputProxy(frame);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            --m_inside;
        }
        m_left.notify_all();
    }

    void close()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Cleared before the wait, so nobody new enters while the count falls to zero.
        m_manager = nullptr;
        m_left.wait(guard, [this] { return m_inside == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_left;
    BluetoothHIDClientManager* m_manager;
    int m_inside = 0;
};

BluetoothHIDClientManager::BluetoothHIDClientManager(const KVStore& config)
    : configuration(boost::make_shared<KVStore>(config)),
      gate(std::make_shared<Gate>(this)),
      ioContext(std::make_shared<boost::asio::io_context>()),
      work(boost::asio::make_work_guard(*ioContext)),
      idleTimer(*ioContext)
{
    ScopeTrace trace("brackenfold::BluetoothHIDClientManager::BluetoothHIDClientManager");
    // The thread owns a share of the context, which keeps it valid for a detached worker after the
    // manager is gone.
    std::shared_ptr<boost::asio::io_context> io = ioContext;
    worker = std::thread([io] {
        setThreadName("BluetoothHIDClientManagerIoThread");
        // A task's escaped exception is logged and the loop runs on.
        while (!io->stopped()) safeIoServiceRunWithPtr(*io);
    });
}

BluetoothHIDClientManager::~BluetoothHIDClientManager()
{
    ScopeTrace trace("brackenfold::BluetoothHIDClientManager::~BluetoothHIDClientManager");
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kStop);
    stopping = true;
    // Comes before the gate closes: close waits for the threads inside, and one still waiting for
    // its frame would hold it up.
    releaseProducers();
    gate->close();
    // On the worker a posted stop could not run while this waits for it, and a thread cannot join
    // itself.
    if (onWorker()) {
        // Released by a task of its own: stop here and let the thread end by itself.
        stopTask([](boost::system::error_code) {});
        work.reset();
        ioContext->stop();
        worker.detach();
    } else {
        std::promise<void> stopped;
        // Going through the queue lets tasks posted earlier finish first. The reference to the
        // local promise holds because the next line blocks until it is set.
        post([this, &stopped] { stopTask([&stopped](boost::system::error_code) { stopped.set_value(); }); });
        stopped.get_future().wait();
        // Without the guard and with the context stopped, run returns and the worker's loop ends.
        // The join then leaves the members below to this thread alone.
        work.reset();
        ioContext->stop();
        worker.join();
    }
    clientDown.disconnect();
    cancelIdleTimer();
    client.reset();
    inputSource.reset();
}

// One thread runs the context, so tasks run one at a time in the order they were posted.
template <class Task>
void BluetoothHIDClientManager::post(Task&& task)
{
    boost::asio::post(*ioContext, std::forward<Task>(task));
}

bool BluetoothHIDClientManager::onWorker() const { return std::this_thread::get_id() == worker.get_id(); }

void BluetoothHIDClientManager::start(const std::string& address, Callback callback)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kStart);
    post([this, address, callback] { startTask(address, callback); });
}

void BluetoothHIDClientManager::stop(Callback callback)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kStop);
    // Set on the caller's thread, ahead of the queue, so frames already waiting there are
    // discarded as well. stopTask clears it.
    stopping = true;
    releaseProducers();
    post([this, callback] { stopTask(callback); });
}

void BluetoothHIDClientManager::resumeConnection(Callback callback)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kResume);
    post([this, callback] {
        // A stop is on its way, so connecting now would be undone at once; the caller is answered
        // with success.
        if (stopping) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() stopping", kResume);
            callback(success());
            return;
        }
        callback(reconnect());
    });
}

void BluetoothHIDClientManager::pauseConnection()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kPause);
    // state stays 1, so the next frame or a resume connects again.
    post([this] {
        suspend();
        cancelIdleTimer();
    });
}

void BluetoothHIDClientManager::setIdleTimeout(uint64_t milliseconds)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kSetIdle);
    post([this, milliseconds] {
        if (milliseconds != 0) {
            idleTimingOn = true;
            idleTimeout = milliseconds;
            // Applies the new time at once. When not started, the value is just kept, and the
            // first connect arms the timer.
            if (state == 1) rearmIdleTimer();
        } else {
            idleTimingOn = false;
            cancelIdleTimer();
        }
    });
}

void BluetoothHIDClientManager::setInputContext(const boost::shared_ptr<IInputContext>& context)
{
    std::lock_guard<std::mutex> guard(contextLock);
    inputContext = context;
}

void BluetoothHIDClientManager::startTask(const std::string& address, const Callback& callback)
{
    if (state != 0) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Already started", kStart);
        callback(HidErrors::AlreadyStarted);
        return;
    }
    OSALFactory& registry = OSALFactory::instance();
    try {
        client = registry.create<IBluetoothHIDClient>(KVStore(*configuration), "");
        // Serves as an identity to compare, not to dereference. A shared pointer in the slot would
        // make the client keep itself alive.
        const IBluetoothHIDClient* emitter = client.get();
        clientDown = client->onDisconnected.connect([this, emitter](boost::system::error_code ec) {
            // On the worker the loss is handled inside the call that caused it, for instance a
            // connect or a write. From another thread it has to queue, as linkDown changes worker
            // state.
            if (onWorker())
                linkDown(emitter, ec);
            else
                post([this, emitter, ec] { linkDown(emitter, ec); });
        });
        peerAddress = address;
        KVStore sourceConfig(*configuration);
        {
            std::lock_guard<std::mutex> guard(contextLock);
            sourceConfig.setContextAt("input", inputContext);
        }
        inputSource = registry.create<IInputSource>(sourceConfig, hidInputFormat(), "");
        // The proxy captures the gate, not this, so a frame that arrives after the manager's end
        // finds the gate closed.
        const std::shared_ptr<Gate> entry = gate;
        auto proxy = boost::make_shared<IMediaElement::TemplateProxySimplified<IMediaElement>>(
            [entry](const boost::shared_ptr<IMediaBuffer>& frame) { entry->deliver(frame); }, "");
        inputSource->registerTarget(proxy);
        proxy->registerTarget(client);
    } catch (const Exception& e) {
        // state is still 0 here, so a later start is accepted and builds the chain anew.
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() exception while starting: %s", kStart, e.what());
        callback(e.code());
        return;
    } catch (const std::exception& e) {
        // Answered like the program's own exceptions, so that the caller is not left waiting.
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() exception while starting: %s", kStart, e.what());
        callback(boost::system::errc::make_error_code(boost::system::errc::io_error));
        return;
    }
    boost::system::error_code result;
    try {
        inputSource->start();
        // Must come before reconnect, which returns success without connecting unless state is 1.
        // Frames the source has already delivered wait in the queue behind this task.
        state = 1;
        // A failed connect comes back as a code, not as an exception; by itself it leaves state at
        // 1, so a later frame tries again.
        result = reconnect();
    } catch (const Exception& e) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() exception while starting input provider: %s", kStart,
                         e.what());
        // Nothing runs any more: stopped, so that the next start can work.
        cleanup();
        state = 0;
        callback(e.code());
        return;
    }
    callback(result);
}

void BluetoothHIDClientManager::stopTask(const Callback& callback)
{
    if (state != 0) {
        cleanup();
        state = 0;
    } else {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() already stopped", kStop);
    }
    // Cleared after the cleanup; frames queued behind this task are then turned away by state 0
    // instead.
    stopping = false;
    callback(success());
}

void BluetoothHIDClientManager::cleanup()
{
    ScopeTrace trace(kCleanup);
    cancelIdleTimer();
    if (inputSource) {
        // Moved out first, so the member is already empty while stop runs and a nested cleanup
        // would skip it. The source stops before the client so that input ends before its
        // destination does.
        const boost::shared_ptr<IInputSource> source = std::move(inputSource);
        source->stop();
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() after stopping input provider", kCleanup);
    if (client) {
        // Cut before the disconnect, so that taking the link down on purpose is not handled as a
        // lost link.
        clientDown.disconnect();
        const boost::shared_ptr<IBluetoothHIDClient> released = std::move(client);
        released->disconnect();
    }
}

boost::system::error_code BluetoothHIDClientManager::reconnect()
{
    ScopeTrace trace(kReconnect);
    // Success here means nothing had to be done: no signal is emitted and the timer is left alone.
    if (state != 1 || !client || client->isConnected()) return success();
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() need to reconnect to hid", kReconnect);
    // A link loss during connect can empty the member through linkDown; this reference keeps the
    // object alive until the call returns.
    const boost::shared_ptr<IBluetoothHIDClient> current = client;
    const boost::system::error_code ec = current->connect(peerAddress);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() hid connect ec=%s", kReconnect, ec.message().c_str());
    if (ec)
        onDisconnected(ec);
    else
        onConnected();
    // Armed after a failure too; if the time runs out with the link still down, suspend returns at
    // its first check.
    rearmIdleTimer();
    return ec;
}

void BluetoothHIDClientManager::suspend()
{
    if (state != 1 || !client || !client->isConnected()) return;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() idle timer ran out", kSuspend);
    const boost::shared_ptr<IBluetoothHIDClient> current = client;
    current->disconnect();
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() disconnected", kSuspend);
    if (inputSource) inputSource->refresh();
}

void BluetoothHIDClientManager::rearmIdleTimer()
{
    if (!idleTimingOn) return;
    cancelIdleTimer();
    // Read after the cancel has raised it. If it was 4, the cancel makes it 5 and the new wait
    // carries 5, while an older wait with 4 that is already queued to run does nothing.
    const uint64_t generation = timerGeneration;
    const SteadyClock::time_point now = SteadyClock::now();
    // Keeps the deadline from overflowing, with the clock's count taken as nanoseconds. At a count
    // of 3600000000000 (one hour), the limit is 9223368436854 ms; a timeout of that or more
    // becomes the latest time point instead of a sum past the 64-bit range.
    const int64_t left = std::numeric_limits<int64_t>::max() - now.time_since_epoch().count();
    const uint64_t limitMillis = left > 0 ? static_cast<uint64_t>(left) / 1000000u : 0;
    if (idleTimeout >= limitMillis)
        idleTimer.expires_at(SteadyClock::time_point::max());
    else
        idleTimer.expires_at(now + std::chrono::milliseconds(static_cast<int64_t>(idleTimeout)));
    idleTimer.async_wait([this, generation](const boost::system::error_code& ec) {
        // A wait cancelled, or one replaced after it had already run out, does nothing.
        if (ec || generation != timerGeneration) return;
        suspend();
    });
}

void BluetoothHIDClientManager::cancelIdleTimer()
{
    ++timerGeneration;
    idleTimer.cancel();
}

// Must not be called on the worker, since it blocks until a task of that same thread has run.
void BluetoothHIDClientManager::handleInputProxy(const boost::shared_ptr<IMediaBuffer>& frame)
{
    struct Handoff {
        bool done = false;
    };
    // Shared with the task, because this thread may time out or be released before the task sets
    // the flag.
    auto handoff = std::make_shared<Handoff>();
    uint64_t released = 0;
    {
        std::lock_guard<std::mutex> guard(frameLock);
        // Taken before the post, so a release that happens before the wait begins still counts:
        // with 7 noted and 8 found, the wait ends at once.
        released = releaseCount;
    }
    post([this, handoff, frame] {
        frameTask(frame);
        {
            // Set under the lock, so the change cannot fall between the waiter's check and its
            // sleep and be missed.
            std::lock_guard<std::mutex> guard(frameLock);
            handoff->done = true;
        }
        frameDone.notify_all();
    });
    std::unique_lock<std::mutex> guard(frameLock);
    // Giving up does not withdraw the frame: its task stays queued and runs later.
    const bool handled = bfp::waitUntil(frameDone, guard, bfp::deadlineAfterMillis(kFrameWaitMillis),
                                        [&] { return handoff->done || releaseCount != released; });
    if (!handled) bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() waited too much, returning", kFrame);
}

void BluetoothHIDClientManager::frameTask(const boost::shared_ptr<IMediaBuffer>& frame)
{
    if (stopping) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag, "%s() Got an input event while stopping, discarding this event",
                         kFrame);
        return;
    }
    // An error code converts to true on failure, so a frame that finds no link and cannot get one
    // is dropped.
    if (state != 1 || reconnect()) return;
    rearmIdleTimer();
    // Through a reference of its own: a link loss under the write releases the manager's.
    const boost::shared_ptr<IBluetoothHIDClient> current = client;
    if (current) current->onFrame(frame);
}

void BluetoothHIDClientManager::linkDown(const IBluetoothHIDClient* emitter, const boost::system::error_code& ec)
{
    // A posted report may arrive after its client was replaced or the manager stopped; acting on
    // it would tear down the wrong chain.
    if (state == 0 || client.get() != emitter) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() from a client no longer in use, ignored", kLinkDown);
        return;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() link down: %s", kLinkDown, ec.message().c_str());
    // state falls first, so calls made back into the manager during the cleanup find it stopped.
    // The signal comes last, when the chain is already gone.
    state = 0;
    releaseProducers();
    cleanup();
    onDisconnected(ec);
}

void BluetoothHIDClientManager::releaseProducers()
{
    {
        std::lock_guard<std::mutex> guard(frameLock);
        // A count needs no reset, unlike a flag: threads waiting now see it differ from their
        // snapshot, while a later frame notes the new value and waits as usual.
        ++releaseCount;
    }
    frameDone.notify_all();
}

}  // namespace brackenfold
