/*
 * Runs a phone's HID link on behalf of a host, with one private thread that works through an
 * io_context. Most public calls post a task there; the task fetches the manager and calls it, and
 * connect and disconnect block in their task until the manager answers, so later tasks wait their
 * turn. Link notices come back from the manager's signals and are passed on from the same thread.
 * forceDisconnect and setInputContext skip the queue and call the manager on the caller's thread,
 * which is why the manager pointer is read under managerLock.
 */
#include "core/hid/HidInputClient.h"

#include <future>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/errors/ErrorAreas.h"
#include "core/hid/LogTag.h"

namespace brackenfold {
namespace {

// Adjacent literals are joined, so kConnect reads "brackenfold::HidInputClient::connect". Inside a
// lambda __func__ would only give "operator()".
#define BF_CLIENT "brackenfold::HidInputClient::"
const char* const kOnConnected = BF_CLIENT "onConnected";
const char* const kOnDisconnected = BF_CLIENT "onDisconnected";
const char* const kConnect = BF_CLIENT "connect";
const char* const kDisconnect = BF_CLIENT "disconnect";
const char* const kForceDisconnect = BF_CLIENT "forceDisconnect";
const char* const kPause = BF_CLIENT "pauseConnection";
const char* const kResume = BF_CLIENT "resumeConnection";
const char* const kSetIdle = BF_CLIENT "setIdleTimeout";
const char* const kSetContext = BF_CLIENT "setInputContext";
const char* const kStartHID = BF_CLIENT "startHID";
const char* const kStopHID = BF_CLIENT "stopHID";
#undef BF_CLIENT

}  // namespace

// The work guard keeps the loop from running out while no task is queued. The manager is made in
// the body because it reads config, which is declared after it and so initialised later.
HidInputClient::HidInputClient(const KVStore& record)
    : ioContext(std::make_shared<boost::asio::io_context>()),
      work(boost::asio::make_work_guard(*ioContext)),
      config(boost::make_shared<KVStore>(record))
{
    ScopeTrace trace("brackenfold::HidInputClient::HidInputClient");
    manager = boost::make_shared<BluetoothHIDClientManager>(*config);
    std::shared_ptr<boost::asio::io_context> io = ioContext;
    // The thread shares ownership of the loop, so the loop outlives the client when end detaches
    // the thread. A run that returns before the loop is stopped is started again.
    ioThread = std::thread([io] {
        setThreadName("HidInputClientIoThread");
        while (!io->stopped()) safeIoServiceRunWithPtr(*io);
    });
    // The slots hold the loop, not this client: one that runs while the client
    // goes only queues a task that is never run.
    managerConnected = manager->onConnected.connect([this, io] {
        // dispatch runs the task at once if the signal is raised on the client's thread, and
        // queues it otherwise.
        boost::asio::dispatch(*io, [this] {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() onConnected", kOnConnected);
            onConnected();
        });
    });
    managerDisconnected = manager->onDisconnected.connect([this, io](boost::system::error_code ec) {
        boost::asio::dispatch(*io, [this, ec] {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() onDisconnected - %s", kOnDisconnected,
                             ec.message().c_str());
            dispatchOnDisconnected(ec);
        });
    });
}

HidInputClient::~HidInputClient()
{
    ScopeTrace trace("brackenfold::HidInputClient::~HidInputClient");
    end(std::this_thread::get_id() == ioThread.get_id());
}

void HidInputClient::teardown()
{
    end(false);
}

// The order matters. The signals are cut first so that no new notices are queued, then the loop is
// stopped, which abandons waiting tasks without calling their callbacks. The join waits for a task
// already running, which may be blocked on the manager's answer, so the manager is released only
// afterwards. A second call, such as the destructor's after teardown, finds no joinable thread and
// no manager and does nothing more.
void HidInputClient::end(bool fromOwnThread)
{
    ScopeTrace trace("brackenfold::HidInputClient::teardown");
    managerConnected.disconnect();
    managerDisconnected.disconnect();
    if (ioThread.joinable()) {
        work.reset();
        ioContext->stop();
        // A thread that joined itself would never finish.
        if (fromOwnThread)
            ioThread.detach();
        else
            ioThread.join();
    }
    boost::shared_ptr<BluetoothHIDClientManager> released;
    {
        // Only the swap is done under the lock; the wait for the manager's end comes after it, so
        // currentManager is not held up.
        std::lock_guard<std::mutex> guard(managerLock);
        released.swap(manager);
    }
    released.reset();  // stops the manager and waits for it
}

// Hands out a shared reference, so the manager stays alive for the caller even if end swaps it out
// meanwhile. Empty after teardown.
boost::shared_ptr<BluetoothHIDClientManager> HidInputClient::currentManager()
{
    std::lock_guard<std::mutex> guard(managerLock);
    return manager;
}

void HidInputClient::connect(const BluetoothPeer& peer, Callback callback)
{
    // Copied here, since the caller's peer may be gone by the time the task runs.
    const CMacAddress address = peer.address();
    boost::asio::post(*ioContext, [this, address, callback] {
        ScopeTrace trace(kConnect);
        const std::wstring wide = address.getStdStringAddress();
        std::string narrow;
        narrow.reserve(wide.size());
        // Keeps the low byte of each character, which loses nothing for ASCII text.
        for (wchar_t c : wide) narrow.push_back(static_cast<char>(c & 0xFF));
        const boost::system::error_code ec = startHID(narrow);
        // The callback may drop the last reference and destroy the client, so no member may be
        // used after it. The same holds in disconnect.
        callback(ec);
    });
}

void HidInputClient::disconnect(Callback callback)
{
    boost::asio::post(*ioContext, [this, callback] {
        ScopeTrace trace(kDisconnect);
        const boost::system::error_code ec = stopHID();
        callback(ec);
    });
}

// Not queued, so it can reach the manager while a connect still blocks the client's thread. With
// no manager left, the callback gets success on the caller's thread before this returns.
void HidInputClient::forceDisconnect(Callback callback)
{
    ScopeTrace trace(kForceDisconnect);
    const auto current = currentManager();
    if (current)
        current->stop(callback);
    else
        callback(boost::system::error_code(0, boost::system::system_category()));
}

void HidInputClient::pauseConnection()
{
    boost::asio::post(*ioContext, [this] {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kPause);
        if (const auto current = currentManager()) current->pauseConnection();
    });
}

void HidInputClient::resumeConnection()
{
    boost::asio::post(*ioContext, [this] {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kResume);
        if (const auto current = currentManager()) current->resumeConnection([](boost::system::error_code) {});
    });
}

void HidInputClient::setIdleTimeout(uint64_t milliseconds)
{
    boost::asio::post(*ioContext, [this, milliseconds] {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ms=%llu", kSetIdle,
                         static_cast<unsigned long long>(milliseconds));
        if (const auto current = currentManager()) current->setIdleTimeout(milliseconds);
    });
}

void HidInputClient::setInputContext(const boost::shared_ptr<IInputContext>& context)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() context=%p", kSetContext, static_cast<void*>(context.get()));
    // Called directly, so the context is handed over before a connect posted afterwards can run.
    if (const auto current = currentManager()) current->setInputContext(context);
}

boost::system::error_code HidInputClient::startHID(std::string address)
{
    ScopeTrace trace(kStartHID);
    const auto current = currentManager();
    if (!current) return HidErrors::InvalidState;
    // Shared with the completion, so the promise still exists while set_value finishes on another
    // thread, even if the wait below has already ended.
    auto result = std::make_shared<std::promise<boost::system::error_code>>();
    current->start(address, [result](boost::system::error_code ec) { result->set_value(ec); });
    // Blocks the client's thread: a notice raised on another thread meanwhile is handled only
    // after this task and its callback.
    const boost::system::error_code ec = result->get_future().get();
    // AlreadyStarted means the link is there: it is logged as started but still returned, so the
    // host can tell the two apart.
    if (ec && ec != HidErrors::AlreadyStarted) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() failed to init HID, ec=%s", kStartHID, ec.message().c_str());
        return ec;
    }
    bfremote_log_fmt(LOG_LEVEL_INFO, kHidTag, "%s() HID started", kStartHID);
    return ec;
}

boost::system::error_code HidInputClient::stopHID()
{
    ScopeTrace trace(kStopHID);
    const auto current = currentManager();
    // With no manager there is nothing to stop, so this is success, whereas startHID returns
    // InvalidState.
    if (!current) return boost::system::error_code(0, boost::system::system_category());
    auto result = std::make_shared<std::promise<boost::system::error_code>>();
    current->stop([result](boost::system::error_code ec) { result->set_value(ec); });
    const boost::system::error_code ec = result->get_future().get();
    bfremote_log_fmt(LOG_LEVEL_INFO, kHidTag, "%s() HID disconnected", kStopHID);
    return ec;
}

}  // namespace brackenfold
