/*
 * Creates a named pipe that only the current user may open, waits for one client, optionally
 * checks that client's signature, and hands the connection out as a ServerEndpoint. create only
 * records the path and opens the server; the pipe itself is made anew in each accept. The flag
 * m_open links the threads: close clears it, and a waiting accept notices within about 100 ms.
 * Inside accept the pipe handle has no guard, so each early exit closes it by hand until the
 * endpoint takes it over.
 */
#include "core/ipc/WindowsPipeIPCServer.h"

#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/errors/ErrorAreas.h"
#include "core/ipc/PipePeer.h"

namespace brackenfold {
namespace {

const char* const kTag = "BFREMOTE";

boost::system::error_code systemError(DWORD value)
{
    return boost::system::error_code(static_cast<int>(value), boost::system::system_category());
}

// Frees a LocalAlloc block when the scope ends.
struct LocalBlock {
    explicit LocalBlock(void* block) : block(block) {}
    ~LocalBlock()
    {
        if (block) LocalFree(block);
    }
    LocalBlock(const LocalBlock&) = delete;
    LocalBlock& operator=(const LocalBlock&) = delete;
    void* block;
};

// Closes a handle when the scope ends. It accepts both null and INVALID_HANDLE_VALUE as "no
// handle", since Windows calls differ in which one they return on failure.
struct ScopedHandle {
    explicit ScopedHandle(HANDLE h) : h(h) {}
    ~ScopedHandle()
    {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE h;
};

}  // namespace

// Without the two parameters the pattern is empty and clients are not checked.
WindowsPipeIPCServer::WindowsPipeIPCServer(KVStore& parameters)
    : m_signerPattern(parameters.getStringAt("signer_name", "")),
      m_verify(parameters.getBoolAt("verify_trusted_signature", false))
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::WindowsPipeIPCServer");
}

WindowsPipeIPCServer::~WindowsPipeIPCServer()
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::~WindowsPipeIPCServer");
    m_open = false;
}

void WindowsPipeIPCServer::create(const std::string& name, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::create");
    // A server can be created only once: close leaves m_pipePath set, so a create after it is
    // refused as well.
    if (m_open || !m_pipePath.empty()) {
        error = systemError(1);
        return;
    }
    m_pipePath = pipepeer::pipePath(name);
    m_open = true;
}

void WindowsPipeIPCServer::close()
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::close");
    m_open = false;
}

// Blocks until a client connects, a step fails or close is called. Failures are reported through
// error with an empty pointer, except that a missing event or a failure to build the endpoint is
// thrown. The pipe allows a single instance, so a further accept fails while an earlier endpoint
// still holds its pipe.
boost::shared_ptr<IIPCEndpoint> WindowsPipeIPCServer::accept(boost::system::error_code& error)
{
    static const char* const kName = "brackenfold::WindowsPipeIPCServer::accept";
    ScopeTrace trace(kName);
    const std::string path = m_pipePath;
    if (!m_open) {
        error = systemError(ERROR_BAD_UNIT);
        return {};
    }
    const std::wstring sid = getCurrentUserSid();
    // An empty string is how getCurrentUserSid reports failure; the cause travels in the thread's
    // last error, so it is read before anything is logged.
    if (sid.empty()) {
        const DWORD last = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed getting current user sid", kName);
        error = systemError(last);
        return {};
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A protected access list, which takes no inherited entries, with one entry that gives full
    // access to the current user's SID. No other account is listed, so none is granted access by
    // it.
    const std::wstring sddl = L"D:PAI(A;; FA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        const DWORD last = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to set ACL information. Error: %d", kName,
                         static_cast<int>(last));
        error = systemError(last);
        return {};
    }
    // The descriptor was allocated by the conversion call and must be given back with LocalFree;
    // the guard does so on each way out from here on.
    LocalBlock descriptorBlock(descriptor);

    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() opening pipe : %s.", kName, path.c_str());
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    // First instance only: never join an instance of this name that another
    // process made.
    HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS | PIPE_WAIT, 1,
                                   1024, 1024, 200, &attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD last = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() failed creating named pipe.", kName);
        error = systemError(last);
        return {};
    }
    // Resets itself after a successful wait and starts unsignalled, so the wait below can end only
    // through the connect call.
    HANDLE connectEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!connectEvent) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() failed creating accept event.", kName);
        CloseHandle(pipe);
        throw std::runtime_error("failed creating event.");
    }
    ScopedHandle eventGuard(connectEvent);

    // The system writes to this structure while the connect is pending, so accept must not return
    // before that call has finished.
    OVERLAPPED overlapped{};
    overlapped.hEvent = connectEvent;
    bool pending = false;
    // The Windows error of the step that failed, taken where it failed.
    DWORD failure = 0;
    bool failed = false;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() about to connect to named pipe", kName);
    BOOL connected = ConnectNamedPipe(pipe, &overlapped);
    // Captured at once, as the log call that follows might change it.
    const DWORD connectError = connected ? 0 : GetLastError();
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() back from connect named pipe.", kName);
    if (!connected) {
        // The client arrived between the creation of the pipe and this call. Windows reports that
        // as an error, but the connection is good and there is nothing to wait for.
        if (connectError == ERROR_PIPE_CONNECTED) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() pipe was connected immediately.", kName);
        } else if (connectError == ERROR_IO_PENDING) {
            pending = true;
            DWORD waited;
            // Waits in slices of 100 ms because close only clears m_open and does not signal the
            // event. If close comes 30 ms into a slice, the loop ends about 70 ms later.
            do {
                waited = WaitForSingleObject(connectEvent, 100);
            } while (waited == WAIT_TIMEOUT && m_open);
            // Either close was called or the wait itself failed. In both cases pending stays true,
            // so the cleanup below cancels the connect before leaving.
            if (waited != WAIT_OBJECT_0) {
                failure = GetLastError();
                failed = true;
            } else {
                pending = false;
                DWORD ignored = 0;
                // The event only says that the call has ended; this tells whether it succeeded. It
                // must not wait, since the successful wait has already reset the event.
                if (!GetOverlappedResult(pipe, &overlapped, &ignored, FALSE)) {
                    failure = GetLastError();
                    failed = true;
                }
            }
        } else {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() unknown ConnectNamedPipe error.", kName);
            failure = connectError;
            failed = true;
        }
    }
    // A client may connect in the very moment close is called. The server counts as closed then,
    // and the new connection is dropped.
    if (!failed && !m_open) {
        failure = GetLastError();
        failed = true;
    }
    if (failed) {
        // When the server was closed, the caller gets ERROR_OPERATION_ABORTED whatever the failing
        // step reported, so that a requested stop can be told from a real error.
        const bool stillOpen = m_open;
        if (pending) {
            // The OVERLAPPED and its event live until the cancelled call has finished.
            CancelIo(pipe);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        }
        CloseHandle(pipe);
        error = systemError(stillOpen ? failure : ERROR_OPERATION_ABORTED);
        return {};
    }

    if (!m_verify) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Accepted connection.", kName);
    } else {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Accepted connection - validating signature..", kName);
        // The client is checked before an endpoint exists, so nothing is read from or written to a
        // client that is refused.
        const std::wstring client = pipepeer::peerImagePath(kName, pipe, true);
        if (client.empty()) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed getting client path, rejecting client.", kName);
            CloseHandle(pipe);
            error = IpcErrors::SecurityValidationFailure;
            return {};
        }
        if (!pipepeer::peerIsTrusted(client, m_signerPattern)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Client signature verification failed.", kName);
            CloseHandle(pipe);
            error = IpcErrors::SecurityValidationFailure;
            return {};
        }
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Client signature verified!", kName);
    }
    try {
        // From here on the endpoint owns the pipe. If building it throws, no destructor will close
        // the handle, so the handler below does.
        return boost::make_shared<ServerEndpoint>(pipe);
    } catch (...) {
        CloseHandle(pipe);
        throw;
    }
}

// Returns the SID of the user this process runs as, in text form such as S-1-5-18, or an empty
// string with the thread's last error set. The token is closed on each path.
std::wstring WindowsPipeIPCServer::getCurrentUserSid()
{
    static const char* const kName = "brackenfold::WindowsPipeIPCServer::getCurrentUserSid";
    ScopeTrace trace(kName);
    HANDLE token = nullptr;
    // The error of the failing call, given back to the caller after the token is closed.
    auto failed = [&](DWORD error) {
        if (token) CloseHandle(token);
        SetLastError(error);
        return std::wstring();
    };
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        const DWORD error = GetLastError();
        token = nullptr;
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() OpenProcessToken failed. GetLastError returned: %d", kName,
                         static_cast<int>(error));
        return failed(error);
    }
    DWORD size = 0;
    // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
    // storing the needed size; any other error is a real one.
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() GetTokenInformation failed. GetLastError returned: %d",
                             kName, static_cast<int>(error));
            return failed(error);
        }
    }
    // A TOKEN_USER holds a pointer: the buffer is aligned for one.
    std::vector<uintptr_t> buffer((size + sizeof(uintptr_t) - 1) / sizeof(uintptr_t) + 1, 0);
    // The buffer was rounded up to whole pointers plus one spare: a size of 44 with 8-byte
    // pointers gives (44 + 7) / 8 + 1 = 7 elements, or 56 bytes.
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() 2 GetTokenInformation failed. GetLastError returned: %d.", kName,
                         static_cast<int>(error));
        return failed(error);
    }
    // The SID pointer inside leads into the same buffer, so the buffer has to outlive each use of
    // user.
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    if (!IsValidSid(user->User.Sid)) {
        // IsValidSid sets no error of its own.
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() The owner SID is invalid.", kName);
        return failed(ERROR_INVALID_SID);
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed converting sid to string.", kName);
        return failed(error);
    }
    std::wstring sid(text);
    // The text was allocated by the conversion call and is no longer needed once sid holds a copy.
    LocalFree(text);
    CloseHandle(token);
    return sid;
}

// Takes over the pipe. The handler gets the address of m_pipe and not the handle, so it sees when
// close takes the handle away.
WindowsPipeIPCServer::ServerEndpoint::ServerEndpoint(HANDLE pipe) : m_pipe(pipe), m_handler("server_endoint", &m_pipe)
{
}

// Does what close does, for an endpoint dropped without it. After a close the exchange yields
// INVALID_HANDLE_VALUE and nothing is closed twice.
WindowsPipeIPCServer::ServerEndpoint::~ServerEndpoint()
{
    m_handler.teardown();
    HANDLE pipe = m_pipe.exchange(INVALID_HANDLE_VALUE);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

// This end is already connected when accept returns it, so a connect is refused.
void WindowsPipeIPCServer::ServerEndpoint::connect(const std::string&, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::ServerEndpoint::connect");
    error = systemError(WSAEOPNOTSUPP);
}

void WindowsPipeIPCServer::ServerEndpoint::close(boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::ServerEndpoint::close");
    // The handler is torn down while m_pipe still holds the handle it works through; only then is
    // the handle taken out and closed.
    m_handler.teardown();
    HANDLE pipe = m_pipe.exchange(INVALID_HANDLE_VALUE);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = systemError(ERROR_OPERATION_ABORTED);
        return;
    }
    CloseHandle(pipe);
    error = systemError(0);
}

void WindowsPipeIPCServer::ServerEndpoint::write(const uint8_t* data, int32_t count, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::ServerEndpoint::write");
    m_handler.write(data, count, error);
}

int32_t WindowsPipeIPCServer::ServerEndpoint::read(uint8_t* buffer, uint32_t size, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCServer::ServerEndpoint::read");
    return m_handler.readSome(buffer, size, error);
}

void initOsalPipe()
{
    ScopeTrace trace("brackenfold::initOsalPipe");
}

}  // namespace brackenfold
