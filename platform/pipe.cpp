/*
 * Provides named pipes on Unix sequenced-packet sockets, which keep message borders. Each pipe end
 * has an I/O thread that polls its sockets, admits a client, queues what arrives and finishes
 * pending calls. A call first tries to finish at once, else it is stored as an Op and completes
 * later through its OVERLAPPED and event. Client and server open with a small exchange: one
 * request byte, then two DWORDs back. An end's state is guarded by its m_lock, which is released
 * before events are set, and the process-wide test settings have their own lock.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/callfailures.h"
#include "platform/clock.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/pipe_control.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

const char* const kDefaultFolder = "/tmp/bfsim-pipes";
const wchar_t* const kPrefix = L"\\\\.\\pipe\\";

// What a client says first, and the server's answers.
const char kOpenRequest = 'O';
const char kWaitQuery = 'W';
// Tested before each receive, not after, so one large message can carry the queue past it.
const size_t kInboxLimit = 64 * 1024;

// The lock covers the plain fields. `failures` is used without it. `folderInUse` keeps alive the
// text that bfsim_pipe_folder hands out.
struct Settings {
    std::mutex lock;
    std::string folder;  // empty: the variable or the default
    std::string folderInUse;
    DWORD lastOpenFlags = 0xFFFFFFFFu;
    // Makes ConnectNamedPipe wait for a client first, so that a test can reach the
    // ERROR_PIPE_CONNECTED answer without a race.
    bool connectAfterClient = false;
    uint32_t cancelDelayMillis = 0;
    bfp::CallFailures failures;
};

Settings& settings()
{
    // Never destroyed, so pipe calls made during process exit still find it.
    static Settings* s = new Settings;
    return *s;
}

void resetSettings()
{
    Settings& s = settings();
    s.failures.clear();
    std::lock_guard<std::mutex> guard(s.lock);
    s.folder.clear();
    s.lastOpenFlags = 0xFFFFFFFFu;
    s.connectAfterClient = false;
    s.cancelDelayMillis = 0;
}

// True when a failure was chosen for this call. It is used up by asking and the last error is
// already set, so the caller must return its failure value directly.
bool failing(const char* call)
{
    DWORD error = 0;
    if (!settings().failures.take(call, &error)) return false;
    SetLastError(error);
    return true;
}

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

std::string folderNow()
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // The folder set by the control API comes first, then the environment variable, then the
    // default. An empty variable counts as unset.
    std::string folder = s.folder;
    if (folder.empty()) {
        const char* v = std::getenv("BFSIM_PIPE_FOLDER");
        folder = v && *v ? v : kDefaultFolder;
    }
    // Tried on each call; an existing folder just makes mkdir fail. The default folder gets its
    // mode by chmod as well, because the umask trims what mkdir is given. The sticky bit keeps
    // users from removing each other's sockets.
    if (::mkdir(folder.c_str(), 0777) == 0 && folder == kDefaultFolder) ::chmod(folder.c_str(), 01777);
    return folder;
}

// Real time rather than the clock seam, because it is turned into poll timeouts, which run in real
// time.
int64_t realNowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The socket path of a pipe name (the part after "\\.\pipe\", compared ignoring
// ASCII case); empty for a name outside the namespace.
std::string socketPath(const std::wstring& windowsName)
{
    // The bare prefix with no name after it is refused too, hence <= and not <.
    if (windowsName.size() <= wcslen(kPrefix) || !bfp::equalsIgnoreCase(windowsName.substr(0, wcslen(kPrefix)), kPrefix))
        return {};
    std::string name = bfp::wideToUtf8(windowsName.substr(wcslen(kPrefix)));
    std::string encoded;
    // Letters are lowered because pipe names ignore case, and other bytes are written as %XX, so
    // "My/Pipe" becomes "my%2Fpipe". With the slash encoded, a name cannot point into another
    // folder.
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    std::string folder = folderNow();
    std::string path = folder + "/" + encoded;
    // Client and server both come through here, so they reach the same digest. It starts with '#',
    // which the encoding above turns into %23, so it cannot meet the file of an ordinary name.
    if (path.size() >= sizeof(sockaddr_un::sun_path) - 1) {
        // Too long for a socket address: a digest of the name stands for it.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : encoded) h = (h ^ c) * 1099511628211ull;
        char digest[24];
        std::snprintf(digest, sizeof digest, "#%016llx", static_cast<unsigned long long>(h));
        path = folder + "/" + digest;
    }
    return path;
}

bool fillAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A path that would fill the whole array is refused, so the zeroed rest always ends it with a
    // NUL.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

// A connected socket to the pipe's server, or -1 with *error a Windows error.
int connectTo(const std::string& path, DWORD* error)
{
    sockaddr_un address;
    if (!fillAddress(path, &address)) {
        *error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    // Sequenced packets give a connection that still delivers each send as one unit, which message
    // read mode relies on.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ERROR_NO_SYSTEM_RESOURCES;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved before close, which may change errno. Refused access is kept apart from a missing
        // pipe, because it proves that the name exists.
        int e = errno;
        ::close(fd);
        *error = e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return -1;
    }
    return fd;
}

// Sends a request and reads the server's answer (DWORDs); false when the server
// went away meanwhile.
bool ask(int fd, char request, DWORD* answer, size_t count)
{
    if (::send(fd, &request, 1, MSG_NOSIGNAL) != 1) return false;
    pollfd p{fd, POLLIN, 0};
    // Waits at most 5 seconds, so a server that accepts but stays silent cannot hang the caller. A
    // short answer counts as none.
    if (::poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = ::recv(fd, answer, count * sizeof(DWORD), 0);
    return n == static_cast<ssize_t>(count * sizeof(DWORD));
}

// Goes up when a call is stored as an Op and down in finishLocked, so each stored Op must end
// there or the count drifts.
std::atomic<int> g_pending{0};

// A call waiting to finish. The OVERLAPPED and the buffer belong to the caller and must stay valid
// until then, as the I/O thread writes through them.
struct Op {
    bool active = false;
    LPOVERLAPPED overlapped = nullptr;
    // Held as a shared pointer, so the event can still be set if its handle is closed meanwhile.
    std::shared_ptr<bfp::Event> event;
    BYTE* buffer = nullptr;
    DWORD size = 0;
    DWORD thread = 0;
    // A delayed cancel leaves the Op active but marks it, so that no data completes it before
    // `cancelAt`.
    bool cancelled = false;
    int64_t cancelAt = 0;  // real steady time at which a cancel completes
};

}  // namespace

namespace bfp {

// One end of a pipe: a server instance or a client end.
class PipeEnd : public IoObject {
public:
    // A server instance listening on `listenFd`, bound at `path`.
    PipeEnd(int listenFd, std::string path, bool messageRead, DWORD defaultTimeout, std::vector<BYTE> descriptor)
        : m_server(true), m_messageRead(messageRead), m_listenFd(listenFd), m_path(std::move(path)),
          m_defaultTimeout(defaultTimeout), m_descriptor(std::move(descriptor))
    {
        // Started from the constructor's body, when every member the thread reads has its value.
        start();
    }
    // A client end connected on `fd` to the server process `serverPid`.
    PipeEnd(int fd, DWORD serverPid) : m_server(false), m_messageRead(false), m_connFd(fd), m_peerPid(serverPid)
    {
        // Must come before start(), since the new thread looks at the state on its first round.
        m_state = State::Connected;
        start();
    }
    // The last handle closing has usually shut the end down already; the second call then finds it
    // closed and joined and returns.
    ~PipeEnd() override { shutdown(); }

    void onLastHandleClosed() override { shutdown(); }

    bool isServer() const { return m_server; }

    BOOL read(LPVOID buffer, DWORD toRead, LPDWORD done, LPOVERLAPPED overlapped) override
    {
        // Without an OVERLAPPED the same method runs again with a local one.
        if (!overlapped) return synchronous(&PipeEnd::read, buffer, toRead, done);
        std::vector<std::shared_ptr<Event>> toSet;
        BOOL result;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (done) *done = 0;
            if (m_state == State::Listening) return fail(ERROR_PIPE_LISTENING);
            if (m_state == State::Closed) return fail(ERROR_INVALID_HANDLE);
            // One read may be pending at a time; a second would have no Op to live in.
            if (m_read.active) return fail(ERROR_INVALID_PARAMETER);
            auto event = eventOf(overlapped);
            // eventOf gives null both for no event and for a bad handle, so the handle itself is
            // looked at to tell them apart.
            if (overlapped->hEvent && !event) return fail(ERROR_INVALID_HANDLE);
            // What has reached the socket by now is there to be read.
            drainLocked(toSet);
            if (!m_inbox.empty()) {
                DWORD error = 0;
                DWORD n = takeLocked(static_cast<BYTE*>(buffer), toRead, &error);
                // The error may be ERROR_MORE_DATA: the call then returns FALSE although `n` bytes
                // were delivered, and the OVERLAPPED says the same.
                overlapped->Internal = error;
                overlapped->InternalHigh = n;
                if (done) *done = n;
                if (event) toSet.push_back(event);
                wake();  // room again for what the peer sends
                result = error == 0 ? TRUE : fail(error);
            } else if (m_state == State::PeerClosed) {
                overlapped->Internal = ERROR_BROKEN_PIPE;
                overlapped->InternalHigh = 0;
                return fail(ERROR_BROKEN_PIPE);
            } else {
                // Reset before the call goes pending, or a wait on an event still set from earlier
                // use would return at once.
                if (event) event->reset();
                overlapped->Internal = STATUS_PENDING;
                overlapped->InternalHigh = 0;
                m_read = Op{true, overlapped, event, static_cast<BYTE*>(buffer), toRead, GetCurrentThreadId()};
                ++g_pending;
                result = fail(ERROR_IO_PENDING);
            }
        }
        // Set after the lock is released, so a thread woken by the event does not run straight
        // into m_lock.
        for (auto& e : toSet) e->set();
        return result;
    }

    BOOL write(LPCVOID buffer, DWORD toWrite, LPDWORD done, LPOVERLAPPED overlapped) override
    {
        // The thunk gives write the same signature as read, so that synchronous can take either.
        if (!overlapped) return synchronous(&PipeEnd::writeThunk, const_cast<LPVOID>(buffer), toWrite, done);
        std::shared_ptr<Event> event;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (done) *done = 0;
            if (m_state == State::Listening) return fail(ERROR_PIPE_LISTENING);
            if (m_state == State::Closed) return fail(ERROR_INVALID_HANDLE);
            if (m_state == State::PeerClosed) return fail(ERROR_NO_DATA);
            if (m_write.active) return fail(ERROR_INVALID_PARAMETER);
            event = eventOf(overlapped);
            if (overlapped->hEvent && !event) return fail(ERROR_INVALID_HANDLE);
            // Does not block, because m_lock is held. A packet goes out whole or not at all, so
            // there is no partial write to follow up.
            ssize_t n = toWrite == 0 ? 0 : ::send(m_connFd, buffer, toWrite, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (event) event->reset();
                overlapped->Internal = STATUS_PENDING;
                overlapped->InternalHigh = 0;
                m_write = Op{true, overlapped, event, static_cast<BYTE*>(const_cast<LPVOID>(buffer)), toWrite,
                             GetCurrentThreadId()};
                ++g_pending;
                // The I/O thread may be in a poll that does not ask for room to send; waking it
                // makes it build its list again with POLLOUT.
                wake();
                return fail(ERROR_IO_PENDING);
            }
            if (n < 0) {
                // A message too big for the socket is the caller's error and leaves the pipe
                // usable. Other errors mean that the peer is gone, and later writes fail without
                // trying.
                DWORD error = errno == EMSGSIZE ? ERROR_INVALID_PARAMETER : ERROR_NO_DATA;
                if (error == ERROR_NO_DATA) m_state = State::PeerClosed;
                return fail(error);
            }
            overlapped->Internal = 0;
            overlapped->InternalHigh = toWrite;
            if (done) *done = toWrite;
        }
        if (event) event->set();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    BOOL connect(LPOVERLAPPED overlapped)
    {
        if (!m_server) return fail(ERROR_INVALID_FUNCTION);
        bool waitForClient;
        {
            std::lock_guard<std::mutex> guard(settings().lock);
            waitForClient = settings().connectAfterClient;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        // Gives a client up to 5 seconds to arrive. With none, the call goes on as it would
        // without the setting.
        if (waitForClient)
            m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_state != State::Listening; });
        // A client that came before the call is reported as a failure with ERROR_PIPE_CONNECTED,
        // which callers must treat as connected. Nothing goes pending and the event is not set.
        if (m_state == State::Connected) return fail(ERROR_PIPE_CONNECTED);
        if (m_state == State::PeerClosed) return fail(ERROR_NO_DATA);
        if (m_state == State::Closed) return fail(ERROR_INVALID_HANDLE);
        if (!overlapped) {
            m_changed.wait(lock, [&] { return m_state != State::Listening; });
            return m_state == State::Closed ? fail(ERROR_INVALID_HANDLE) : TRUE;
        }
        if (m_connect.active) return fail(ERROR_INVALID_PARAMETER);
        auto event = eventOf(overlapped);
        if (overlapped->hEvent && !event) return fail(ERROR_INVALID_HANDLE);
        if (event) event->reset();
        overlapped->Internal = STATUS_PENDING;
        overlapped->InternalHigh = 0;
        m_connect = Op{true, overlapped, event, nullptr, 0, GetCurrentThreadId()};
        ++g_pending;
        return fail(ERROR_IO_PENDING);
    }

    BOOL result(LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
    {
        for (;;) {
            HANDLE event;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Once the Op is gone, the OVERLAPPED holds the outcome: the error in Internal and
                // the bytes in InternalHigh. Only its address is compared.
                if (!isActiveLocked(overlapped)) {
                    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
                    DWORD error = static_cast<DWORD>(overlapped->Internal);
                    if (error != 0) return fail(error);
                    SetLastError(ERROR_SUCCESS);
                    return TRUE;
                }
                if (transferred) *transferred = 0;
                if (!wait) return fail(ERROR_IO_INCOMPLETE);
                event = overlapped->hEvent;
            }
            // Either wait leads back to the top of the loop, so a wake-up or an event set by
            // someone else does not pass for completion. Without an event, m_changed is what
            // finishLocked signals.
            if (!event) {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [&] { return !isActiveLocked(overlapped); });
            } else if (WaitForSingleObject(event, INFINITE) == WAIT_FAILED) {
                return FALSE;
            }
        }
    }

    // Cancels the calls started by `thread` (0: any), or the one of `overlapped`.
    BOOL cancel(DWORD thread, LPOVERLAPPED overlapped)
    {
        uint32_t delay;
        {
            std::lock_guard<std::mutex> guard(settings().lock);
            delay = settings().cancelDelayMillis;
        }
        std::vector<std::shared_ptr<Event>> toSet;
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (Op* op : {&m_read, &m_write, &m_connect}) {
                if (!op->active || op->cancelled) continue;
                // A given OVERLAPPED picks exactly one call whatever thread started it; otherwise
                // the thread decides, and 0 matches all.
                if (overlapped ? op->overlapped != overlapped : (thread != 0 && op->thread != thread)) continue;
                found = true;
                // Without a delay the call ends here with ERROR_OPERATION_ABORTED. With one it is
                // stamped, and the I/O thread ends it when the time comes, so the caller can see a
                // cancel that is still under way.
                if (delay == 0) {
                    finishLocked(*op, ERROR_OPERATION_ABORTED, 0, toSet);
                } else {
                    op->cancelled = true;
                    op->cancelAt = realNowNanos() + static_cast<int64_t>(delay) * 1000000;
                }
            }
            // The poll may be sleeping without a limit; waking it lets the new deadline shorten
            // its timeout.
            if (found && delay) wake();
            if (found) m_changed.notify_all();
        }
        for (auto& e : toSet) e->set();
        // CancelIo passes its thread id and succeeds even with nothing to cancel. CancelIoEx
        // passes 0 and gets ERROR_NOT_FOUND.
        if (!found && (overlapped || thread == 0)) return fail(ERROR_NOT_FOUND);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    BOOL peerPid(PULONG pid)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state == State::Listening) return fail(ERROR_PIPE_NOT_CONNECTED);
        *pid = m_peerPid;
        return TRUE;
    }

private:
    // Moves one way, from Listening to Connected to PeerClosed, and from any of them to Closed.
    // Nothing leads back to Listening, so a server instance serves one client in its life.
    enum class State { Listening, Connected, PeerClosed, Closed };

    typedef BOOL (PipeEnd::*Call)(LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

    BOOL writeThunk(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
    {
        return write(buffer, size, done, overlapped);
    }

    // A call without an OVERLAPPED waits for its own completion.
    BOOL synchronous(Call call, LPVOID buffer, DWORD size, LPDWORD done)
    {
        if (!done) return fail(ERROR_INVALID_PARAMETER);
        // May live on the stack because the wait in result does not return while the I/O thread
        // still holds its address. It has no event, so that wait uses m_changed.
        OVERLAPPED own{};
        BOOL ok = (this->*call)(buffer, size, done, &own);
        if (ok || GetLastError() != ERROR_IO_PENDING) return ok;
        return result(&own, done, TRUE);
    }

    static std::shared_ptr<Event> eventOf(LPOVERLAPPED overlapped)
    {
        return overlapped->hEvent ? lookupHandleAs<Event>(overlapped->hEvent) : nullptr;
    }

    bool isActiveLocked(LPOVERLAPPED overlapped) const
    {
        return (m_read.active && m_read.overlapped == overlapped) || (m_write.active && m_write.overlapped == overlapped) ||
               (m_connect.active && m_connect.overlapped == overlapped);
    }

    // The one place where a stored call ends. The outcome is written before the Op is cleared, as
    // a cleared Op tells result that the OVERLAPPED can be read. Events are only collected; the
    // caller sets them after unlocking.
    void finishLocked(Op& op, DWORD error, DWORD bytes, std::vector<std::shared_ptr<Event>>& toSet)
    {
        --g_pending;
        op.overlapped->Internal = error;
        op.overlapped->InternalHigh = bytes;
        if (op.event) toSet.push_back(op.event);
        op = Op{};
        m_changed.notify_all();
    }

    // Moves inbox bytes into a read buffer: one message (or its next piece) in
    // message read mode, as many bytes as there are in byte read mode.
    DWORD takeLocked(BYTE* buffer, DWORD size, DWORD* error)
    {
        DWORD copied = 0;
        *error = 0;
        // In message mode a message of 10 read with room for 4 gives 4 and ERROR_MORE_DATA, then 4
        // more the same way, then 2 with no error. In byte mode messages of 3 and 5 read with room
        // for 6 give all 3 and the first 3 of the second, and m_frontOffset stays at 3.
        while (!m_inbox.empty() && copied < size) {
            auto& front = m_inbox.front();
            size_t left = front.size() - m_frontOffset;
            size_t n = left < size - copied ? left : size - copied;
            std::memcpy(buffer + copied, front.data() + m_frontOffset, n);
            copied += static_cast<DWORD>(n);
            m_frontOffset += n;
            if (m_frontOffset == front.size()) {
                m_inbox.pop_front();
                m_frontOffset = 0;
                if (m_messageRead) break;
            } else if (m_messageRead) {
                *error = ERROR_MORE_DATA;
                break;
            }
        }
        return copied;
    }

    void start()
    {
        // Made before the thread that polls it. It does not block, so the loop in run that empties
        // it can end.
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }

    void wake()
    {
        uint64_t one = 1;
        ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
        (void)ignored;
    }

    void shutdown()
    {
        std::vector<std::shared_ptr<Event>> toSet;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Lets a second call pass when everything has been closed already.
            if (m_state == State::Closed && !m_thread.joinable()) return;
            m_state = State::Closed;
            m_stopping = true;
            // Pending calls are ended here, so no Op outlives the end with a pointer into a
            // caller's memory.
            for (Op* op : {&m_read, &m_write, &m_connect})
                if (op->active) finishLocked(*op, ERROR_OPERATION_ABORTED, 0, toSet);
            wake();
        }
        for (auto& e : toSet) e->set();
        // Joined without m_lock, because the thread needs that lock to see m_stopping. The sockets
        // are closed after the join, when the thread can no longer be polling them.
        if (m_thread.joinable()) m_thread.join();
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
            m_listenFd = -1;
            ::unlink(m_path.c_str());
        }
        if (m_connFd >= 0) ::close(m_connFd);
        m_connFd = -1;
        if (m_wakeFd >= 0) ::close(m_wakeFd);
        m_wakeFd = -1;
    }

    // The I/O thread: takes clients, receives messages, finishes pending calls.
    void run()
    {
        // Each round decides under the lock what to watch, polls without it so that calls can go
        // on, then takes it again to act on the result.
        for (;;) {
            pollfd fds[3];
            int count = 0;
            int timeout = -1;
            int listenAt = -1, connAt = -1;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stopping) return;
                fds[count++] = pollfd{m_wakeFd, POLLIN, 0};
                if (m_listenFd >= 0) {
                    // The positions stay -1 for sockets not in the list, so a stale slot is not
                    // read later. The listening socket is watched even with a client connected, so
                    // that further clients hear that the pipe is busy.
                    listenAt = count;
                    fds[count++] = pollfd{m_listenFd, POLLIN, 0};
                }
                // Received bytes wait here up to a limit; past it the sender's
                // socket fills and its writes pend, as a full pipe's do.
                const bool receiving = inboxBytesLocked() < kInboxLimit;
                const bool sending = m_write.active && !m_write.cancelled;
                // Left out when neither direction is wanted, because poll reports a hang-up even
                // unasked and the loop would spin on it.
                if (m_connFd >= 0 && m_state == State::Connected && (receiving || sending)) {
                    connAt = count;
                    fds[count++] = pollfd{m_connFd, static_cast<short>((receiving ? POLLIN : 0) | (sending ? POLLOUT : 0)), 0};
                    m_receiving = receiving;
                }
                const int64_t now = realNowNanos();
                for (const Op* op : {&m_read, &m_write, &m_connect}) {
                    if (!op->active || !op->cancelled) continue;
                    // Rounded up to whole milliseconds: 1.2 ms becomes 2. Rounded down, the poll
                    // would end early and go round again with a timeout of 0 until the time is
                    // reached.
                    int64_t ms = (op->cancelAt - now + 999999) / 1000000;
                    int t = ms < 0 ? 0 : static_cast<int>(ms);
                    if (timeout < 0 || t < timeout) timeout = t;
                }
            }
            int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
            if (ready < 0 && errno != EINTR) return;
            uint64_t drained;
            // Empties the wake counter, or the next poll would return at once.
            while (::read(m_wakeFd, &drained, sizeof drained) > 0) {
            }
            // Called without the lock, since it can wait for the client's first byte and takes the
            // lock itself.
            if (listenAt >= 0 && (fds[listenAt].revents & POLLIN)) takeClient();
            std::vector<std::shared_ptr<Event>> toSet;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (connAt >= 0 && fds[connAt].revents) receiveLocked(fds[connAt].revents, toSet);
                const int64_t now = realNowNanos();
                // Ends the cancelled calls whose delay has passed, whatever woke the poll.
                for (Op* op : {&m_read, &m_write, &m_connect})
                    if (op->active && op->cancelled && op->cancelAt <= now)
                        finishLocked(*op, ERROR_OPERATION_ABORTED, 0, toSet);
            }
            for (auto& e : toSet) e->set();
        }
    }

    // Moves the messages waiting in the socket into the inbox, up to its limit.
    void drainLocked(std::vector<std::shared_ptr<Event>>& toSet)
    {
        while (m_state == State::Connected && inboxBytesLocked() < kInboxLimit) {
            ssize_t n = ::recv(m_connFd, m_scratch.data(), m_scratch.size(), MSG_DONTWAIT);
            if (n > 0) {
                m_inbox.emplace_back(m_scratch.begin(), m_scratch.begin() + n);
                continue;
            }
            // Zero-length writes are not sent, so 0 from recv can be read as the end of the
            // connection. "Nothing there yet" and an interrupt just end this round.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) peerClosedLocked(toSet);
            return;
        }
    }

    size_t inboxBytesLocked() const
    {
        size_t total = 0;
        for (const auto& m : m_inbox) total += m.size();
        // The front message counts only for what is still unread of it.
        return total - m_frontOffset;
    }

    void receiveLocked(short revents, std::vector<std::shared_ptr<Event>>& toSet)
    {
        // Input is handled before a hang-up, so the last messages of a peer that has gone are
        // still queued.
        if (revents & POLLIN) {
            drainLocked(toSet);
        } else if (revents & (POLLHUP | POLLERR)) {
            // When input was not asked for, the queue was full and the socket may hold more
            // messages, so the end is not marked closed yet. A later drain finds the real end.
            if (m_receiving) {
                peerClosedLocked(toSet);
            } else if (m_write.active && !m_write.cancelled) {
                // Bytes still wait to be read: only the write learns of it now.
                finishLocked(m_write, ERROR_NO_DATA, 0, toSet);
            }
        }
        // A read that was waiting takes what has just arrived, even if the same drain found the
        // peer gone.
        if (m_read.active && !m_read.cancelled && !m_inbox.empty()) {
            DWORD error = 0;
            DWORD n = takeLocked(m_read.buffer, m_read.size, &error);
            finishLocked(m_read, error, n, toSet);
        }
        // The state is checked again because the drain above may have closed the connection.
        if (m_write.active && !m_write.cancelled && (revents & POLLOUT) && m_state == State::Connected) {
            ssize_t n = ::send(m_connFd, m_write.buffer, m_write.size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) finishLocked(m_write, 0, m_write.size, toSet);
            else if (errno != EAGAIN && errno != EWOULDBLOCK) peerClosedLocked(toSet);
        }
    }

    void peerClosedLocked(std::vector<std::shared_ptr<Event>>& toSet)
    {
        // Reached from several places; the check lets the change happen once.
        if (m_state != State::Connected) return;
        m_state = State::PeerClosed;
        // With messages still queued the read is left alone, as receiveLocked serves it next. A
        // writer has nothing to hope for and fails at once.
        if (m_read.active && !m_read.cancelled && m_inbox.empty()) finishLocked(m_read, ERROR_BROKEN_PIPE, 0, toSet);
        if (m_write.active && !m_write.cancelled) finishLocked(m_write, ERROR_NO_DATA, 0, toSet);
        m_changed.notify_all();
    }

    // A client knocks: answer a wait query, refuse, or make it this instance's client.
    void takeClient()
    {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        char request = 0;
        // Runs on the I/O thread, so a client that connects and says nothing is dropped after 2
        // seconds.
        if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, &request, 1, 0) != 1) {
            ::close(fd);
            return;
        }
        // The kernel supplies the peer's user and process ids, so the client cannot choose what it
        // is judged by.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            ::close(fd);
            return;
        }
        std::vector<std::shared_ptr<Event>> toSet;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const bool free = m_state == State::Listening;
            // A wait query leaves the instance as it is: the answer is 0 or ERROR_PIPE_BUSY, with
            // the default timeout for callers that asked for it.
            if (request == kWaitQuery) {
                DWORD answer[2] = {free ? 0u : static_cast<DWORD>(ERROR_PIPE_BUSY), m_defaultTimeout};
                ::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
                ::close(fd);
                return;
            }
            bool valid = false;
            // Without a descriptor, only the user running this process gets in. With one, its list
            // must grant both reading and writing.
            bool admitted = m_descriptor.empty() ? peer.uid == ::getuid()
                                                 : descriptorAdmits(m_descriptor.data(), peer.uid,
                                                                    GENERIC_READ | GENERIC_WRITE, &valid);
            DWORD answer[2] = {0, static_cast<DWORD>(::getpid())};
            // Access is judged before availability, so a client without rights is told so even
            // when the pipe is busy.
            if (request != kOpenRequest || !admitted) answer[0] = ERROR_ACCESS_DENIED;
            else if (!free) answer[0] = ERROR_PIPE_BUSY;
            if (answer[0] != 0) {
                ::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
                ::close(fd);
                return;
            }
            // Answered before the state changes: if the client has gone already, the instance
            // stays Listening for the next one.
            if (::send(fd, answer, sizeof answer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer)) {
                ::close(fd);
                return;
            }
            m_connFd = fd;
            m_peerPid = static_cast<DWORD>(peer.pid);
            m_state = State::Connected;
            // Finishes a ConnectNamedPipe that was waiting, unless a delayed cancel already has
            // hold of it.
            if (m_connect.active && !m_connect.cancelled) finishLocked(m_connect, 0, 0, toSet);
            m_changed.notify_all();
        }
        for (auto& e : toSet) e->set();
    }

    const bool m_server;
    const bool m_messageRead;
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Listening;
    bool m_stopping = false;
    int m_listenFd = -1;
    int m_connFd = -1;
    int m_wakeFd = -1;
    std::string m_path;
    DWORD m_defaultTimeout = 50;
    std::vector<BYTE> m_descriptor;
    DWORD m_peerPid = 0;
    // Messages received and not yet read, oldest first, and none of them empty. m_frontOffset
    // counts the bytes already taken from the first.
    std::deque<std::vector<BYTE>> m_inbox;
    size_t m_frontOffset = 0;
    Op m_read, m_write, m_connect;
    // Shared by reading callers and the I/O thread, so it is used under m_lock.
    std::vector<BYTE> m_scratch = std::vector<BYTE>(256 * 1024);  // one received message at a time
    bool m_receiving = true;  // whether the I/O thread's last poll asked for input
    std::thread m_thread;
};

}  // namespace bfp

namespace {

// Opens the client end when a path with the pipe prefix is opened. Any error is handed back
// through `error`, and the socket is closed on each path that fails after connecting.
std::shared_ptr<bfp::IoObject> openClient(const std::wstring& path, DWORD, DWORD, DWORD disposition, DWORD flags,
                                          DWORD* error)
{
    {
        Settings& s = settings();
        std::lock_guard<std::mutex> guard(s.lock);
        // Noted before anything can fail, so a refused open shows its flags as well.
        s.lastOpenFlags = flags;
    }
    DWORD failure = 0;
    if (settings().failures.take("CreateFileA", &failure)) {
        *error = failure;
        return nullptr;
    }
    if (disposition != OPEN_EXISTING) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    std::string socket = socketPath(path);
    if (socket.empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    int fd = connectTo(socket, error);
    if (fd < 0) return nullptr;
    DWORD answer[2] = {0, 0};
    if (!ask(fd, kOpenRequest, answer, 2)) {
        ::close(fd);
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The server's refusal is already a Windows error, busy or access denied, and goes to the
    // caller unchanged.
    if (answer[0] != 0) {
        ::close(fd);
        *error = answer[0];
        return nullptr;
    }
    // Asks for a larger send buffer, so that bigger messages fit in one packet. The kernel may
    // grant less, and the result is not checked.
    int big = 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    // The second DWORD of the answer is the server's process id, kept for
    // GetNamedPipeServerProcessId.
    return std::make_shared<bfp::PipeEnd>(fd, answer[1]);
}

// Runs during static initialisation and ties this code to the common reset and to the opening of
// paths with the pipe prefix.
const bool g_registered = (bfsim::registerReset(resetSettings), bfp::registerFileOpener(kPrefix, openClient), true);

std::shared_ptr<bfp::PipeEnd> pipeOf(HANDLE h)
{
    auto pipe = bfp::lookupHandleAs<bfp::PipeEnd>(h);
    if (!pipe) SetLastError(ERROR_INVALID_HANDLE);
    return pipe;
}

}  // namespace

extern "C" void bfsim_pipe_set_folder(const char* folder)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // Null or empty goes back to the environment variable or the default. Sockets bound earlier
    // stay where they are.
    s.folder = folder ? folder : "";
}

extern "C" const char* bfsim_pipe_folder(void)
{
    // Called before the lock is taken, because folderNow takes the same lock and it is not
    // recursive.
    std::string now = folderNow();
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.folderInUse = now;
    // The pointer stays good until the next call replaces the text.
    return s.folderInUse.c_str();
}

extern "C" uint32_t bfsim_pipe_last_open_flags(void)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lastOpenFlags;
}

extern "C" void bfsim_pipe_fail(const char* call, uint32_t error, int skip)
{
    settings().failures.set(call ? call : "", error, skip);
}

extern "C" void bfsim_pipe_connect_after_client(int on)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.connectAfterClient = on != 0;
}

extern "C" int bfsim_pipe_pending_calls(void) { return g_pending.load(); }

extern "C" void bfsim_pipe_set_cancel_delay(uint32_t millis)
{
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cancelDelayMillis = millis;
}

HANDLE CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD, DWORD,
                        DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    if (failing("CreateNamedPipeA")) return INVALID_HANDLE_VALUE;
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD access = dwOpenMode & PIPE_ACCESS_DUPLEX;
    if (access == 0 || nMaxInstances == 0 || nMaxInstances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = socketPath(bfp::utf8ToWide(lpName));
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<BYTE> descriptor;
    if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
        bool valid = false;
        // Asked with no user and no access just to learn whether the descriptor is well formed;
        // the verdict itself is not used.
        bfp::descriptorAdmits(lpSecurityAttributes->lpSecurityDescriptor, 0, 0, &valid);
        if (!valid) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        // The descriptor is the caller's: keep a copy of its bytes.
        const BYTE* base = static_cast<const BYTE*>(lpSecurityAttributes->lpSecurityDescriptor);
        // In a self-relative descriptor the offset of the DACL is at byte 16 and the header is 20
        // bytes long; an ACL has its size at byte 2. A DACL at 20 with size 28 makes 48 bytes to
        // copy. Without one the header is enough.
        DWORD dacl;
        std::memcpy(&dacl, base + 16, 4);
        size_t size = 20;
        if (dacl) {
            WORD aclSize;
            std::memcpy(&aclSize, base + dacl + 2, 2);
            size = dacl + aclSize;
        }
        descriptor.assign(base, base + size);
    }

    // Bound under a private name first, made the owner's alone, then linked
    // under the pipe's name, so that no one ever finds it open to others.
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep concurrent creators apart. It sits in the same folder because a
    // hard link cannot cross file systems.
    std::string temporary = path.substr(0, path.rfind('/') + 1) + ".bind." + std::to_string(::getpid()) + "." +
                            std::to_string(counter++);
    sockaddr_un address;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || !fillAddress(temporary, &address)) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return INVALID_HANDLE_VALUE;
    }
    ::unlink(temporary.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(temporary.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        // Taken before close and unlink can change errno.
        DWORD error = bfp::win32ErrorFromErrno(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    // link fails when the name exists instead of replacing it, so two creators cannot both win.
    // The second attempt is for the case where the first met a dead socket and removed it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(temporary.c_str(), path.c_str()) == 0) {
            error = 0;
            break;
        }
        if (errno != EEXIST) {
            error = bfp::win32ErrorFromErrno(errno);
            break;
        }
        // Someone's socket has the name: a live instance, or one left by a process that ended.
        DWORD ignored = 0;
        int probe = connectTo(path, &ignored);
        // An accepted connection, or one refused for lack of rights, means the name is in use. The
        // probe is closed without a request, and the server's takeClient drops it.
        if (probe >= 0 || ignored == ERROR_ACCESS_DENIED) {
            if (probe >= 0) ::close(probe);
            error = (dwOpenMode & FILE_FLAG_FIRST_PIPE_INSTANCE) ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY;
            break;
        }
        ::unlink(path.c_str());
        // Stands if the second attempt fails as well, when another creator took the name in
        // between.
        error = ERROR_PIPE_BUSY;
    }
    ::unlink(temporary.c_str());
    if (error != 0) {
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    (void)dwPipeMode;
    auto pipe = std::make_shared<bfp::PipeEnd>(fd, path, (dwPipeMode & PIPE_READMODE_MESSAGE) != 0,
                                               nDefaultTimeOut ? nDefaultTimeOut : 50, std::move(descriptor));
    HANDLE h = bfp::insertHandle(pipe);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped)
{
    auto pipe = pipeOf(hNamedPipe);
    if (!pipe) return FALSE;
    // The handle is checked first, so a bad one does not use up a chosen failure.
    if (failing("ConnectNamedPipe")) return FALSE;
    return pipe->connect(lpOverlapped);
}

BOOL WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut)
{
    if (!lpNamedPipeName) return fail(ERROR_INVALID_PARAMETER);
    std::string path = socketPath(bfp::utf8ToWide(lpNamedPipeName));
    if (path.empty()) return fail(ERROR_BAD_PATHNAME);
    // Set at the first busy answer, because the default timeout is known only from that answer.
    int64_t deadline = -1;
    for (;;) {
        DWORD error = 0;
        int fd = connectTo(path, &error);
        if (fd < 0 && error == ERROR_ACCESS_DENIED) {
            // The pipe exists but is not this user's to open: the wait does
            // not judge that; CreateFileA refuses it at once.
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        // A missing pipe fails at once; the timeout is for a pipe that exists and is busy.
        if (fd < 0) return fail(error);
        DWORD answer[2] = {0, 0};
        bool answered = ask(fd, kWaitQuery, answer, 2);
        ::close(fd);
        if (!answered) return fail(ERROR_FILE_NOT_FOUND);
        if (answer[0] == 0) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (deadline < 0) {
            DWORD timeout = nTimeOut == NMPWAIT_USE_DEFAULT_WAIT ? answer[1] : nTimeOut;
            deadline = bfp::deadlineAfterMillis(timeout);
        }
        // Looks again every 10 ms (on the clock seam) until the deadline.
        std::mutex m;
        // Nobody signals it; it serves to sleep on the clock seam.
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(m);
        int64_t next = bfp::deadlineAfterMillis(10);
        // With a timeout of 25 ms it looks at about 0, 10 and 20, then sleeps to 25 and gives up
        // without another look.
        bool last = next >= deadline;
        bfp::waitUntil(never, lock, last ? deadline : next, [] { return false; });
        if (last) return fail(ERROR_SEM_TIMEOUT);
    }
}

BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId)
{
    auto pipe = pipeOf(Pipe);
    if (!pipe) return FALSE;
    if (failing("GetNamedPipeClientProcessId")) return FALSE;
    if (!ClientProcessId) return fail(ERROR_INVALID_PARAMETER);
    // The peer of a client end is the server, so the question makes sense on a server end alone.
    if (!pipe->isServer()) return fail(ERROR_INVALID_FUNCTION);
    return pipe->peerPid(ClientProcessId);
}

BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId)
{
    auto pipe = pipeOf(Pipe);
    if (!pipe) return FALSE;
    if (failing("GetNamedPipeServerProcessId")) return FALSE;
    if (!ServerProcessId) return fail(ERROR_INVALID_PARAMETER);
    // A server end belongs to this process and needs no connection to answer. A client end uses
    // the id received when it opened.
    if (pipe->isServer()) {
        *ServerProcessId = GetCurrentProcessId();
        return TRUE;
    }
    return pipe->peerPid(ServerProcessId);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    auto object = bfp::lookupHandleAs<bfp::IoObject>(hFile);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    if (!lpOverlapped) return fail(ERROR_INVALID_PARAMETER);
    auto pipe = std::dynamic_pointer_cast<bfp::PipeEnd>(object);
    if (!pipe) {
        // Other objects finish their calls at once.
        if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
        DWORD error = static_cast<DWORD>(lpOverlapped->Internal);
        return error == 0 ? TRUE : fail(error);
    }
    // Chosen failures apply to pipes alone, since other objects have returned by now.
    if (failing("GetOverlappedResult")) return FALSE;
    return pipe->result(lpOverlapped, lpNumberOfBytesTransferred, bWait);
}

BOOL CancelIo(HANDLE hFile)
{
    auto object = bfp::lookupHandleAs<bfp::IoObject>(hFile);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    auto pipe = std::dynamic_pointer_cast<bfp::PipeEnd>(object);
    // An object that finishes its calls at once has nothing pending, so this succeeds, while
    // CancelIoEx reports ERROR_NOT_FOUND for it.
    if (!pipe) return TRUE;
    return pipe->cancel(GetCurrentThreadId(), nullptr);
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped)
{
    auto object = bfp::lookupHandleAs<bfp::IoObject>(hFile);
    if (!object) return fail(ERROR_INVALID_HANDLE);
    auto pipe = std::dynamic_pointer_cast<bfp::PipeEnd>(object);
    if (!pipe) return fail(ERROR_NOT_FOUND);
    // Thread 0 lets it reach calls started by other threads; a null OVERLAPPED then cancels all
    // that are pending.
    return pipe->cancel(0, lpOverlapped);
}
