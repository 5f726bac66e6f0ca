/*
 * Opens the client end of a named pipe, optionally checks the program at the other end, and passes
 * reads and writes to a PipeDuplexHandler. The handle lives in the atomic m_pipe, which the
 * handler reaches through a pointer. connect stores the handle once it is open, and whoever
 * exchanges it for INVALID_HANDLE_VALUE must close it, so close may run on another thread. When
 * checking is on, callers must wait for connect to succeed before they read or write, because the
 * handle is stored before the server is verified.
 */
#include "core/ipc/WindowsPipeIPCEndpoint.h"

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

}  // namespace

// m_handler keeps the address of m_pipe, so m_pipe has to stay declared before it: it is then
// built first and destroyed last. Without the two parameters the pattern is empty and the server
// is not checked.
WindowsPipeIPCEndpoint::WindowsPipeIPCEndpoint(KVStore& parameters)
    : m_handler("client_endpoint", &m_pipe),
      m_signerPattern(parameters.getStringAt("signer_name", "")),
      m_verify(parameters.getBoolAt("verify_trusted_signature", false))
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCEndpoint::WindowsPipeIPCEndpoint");
}

WindowsPipeIPCEndpoint::~WindowsPipeIPCEndpoint()
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCEndpoint::~WindowsPipeIPCEndpoint");
    boost::system::error_code ignored;
    close(ignored);
}

void WindowsPipeIPCEndpoint::connect(const std::string& name, boost::system::error_code& error)
{
    static const char* const kName = "brackenfold::WindowsPipeIPCEndpoint::connect";
    ScopeTrace trace(kName);
    // One connection at a time: opening another pipe here would overwrite a handle that is still
    // in use.
    if (m_pipe.load() != INVALID_HANDLE_VALUE) {
        error = systemError(WSAEISCONN);
        return;
    }
    const std::string path = pipepeer::pipePath(name);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() waiting for pipe : %s..", kName, path.c_str());
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // Waits at most 200 ms for a free instance, so the loop gets to look at m_interrupted.
        // Only a failed wait is retried; an open that fails ends connect with its error.
        if (WaitNamedPipeA(path.c_str(), 200)) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() opening pipe: %s.", kName, path.c_str());
            // Identification only: a server that is not ours cannot act as this user.
            pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) {
                const DWORD last = GetLastError();
                bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() CreateFile failed, error:%d.", kName,
                                 static_cast<int>(last));
                error = systemError(last);
                return;
            }
            break;
        }
        // Taken before logging, which might change the thread's last error.
        const DWORD last = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() waiting for a pipe to be available: %s..", kName, path.c_str());
        if (m_interrupted) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() interrupted connection..", kName);
            error = systemError(ERROR_OPERATION_ABORTED);
            return;
        }
        if (last == ERROR_FILE_NOT_FOUND) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() no pipe seems to be created, waiting..", kName);
            // With no pipe of that name the wait returns at once instead of using its 200 ms, so
            // without this pause the loop would spin.
            Sleep(1000);
        }
    }
    // Published once open; whoever takes it back out (a failed check here, or
    // close) is the one that closes it.
    m_pipe.store(pipe);

    if (!m_verify) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() pipe opened.", kName);
        error = systemError(0);
        return;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() pipe opened - validating server signature..", kName);
    // An empty path means that the server could not be identified, which counts as a refusal just
    // like a failed signature check.
    const std::wstring server = pipepeer::peerImagePath(kName, pipe, false);
    bool trusted = false;
    if (server.empty()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Failed getting server path, rejecting server connection.", kName);
    } else {
        trusted = pipepeer::peerIsTrusted(server, m_signerPattern);
        if (!trusted) bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() server signature verification failed.", kName);
    }
    if (!trusted) {
        HANDLE taken = m_pipe.exchange(INVALID_HANDLE_VALUE);
        if (taken != INVALID_HANDLE_VALUE) CloseHandle(taken);
        error = IpcErrors::SecurityValidationFailure;
        return;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Server signature verified!", kName);
    error = systemError(0);
}

void WindowsPipeIPCEndpoint::close(boost::system::error_code& error)
{
    static const char* const kName = "brackenfold::WindowsPipeIPCEndpoint::close";
    ScopeTrace trace(kName);
    // Set before anything else so that a connect still waiting for a server gives up after its
    // next failed wait. The flag is not cleared again.
    m_interrupted = true;
    // Comes before the handle is taken out, because the handler works through m_pipe.
    m_handler.teardown();
    // The exchange lets exactly one caller get the handle, so a second close, or one that races
    // with a failed check in connect, finds none and reports ERROR_OPERATION_ABORTED.
    HANDLE pipe = m_pipe.exchange(INVALID_HANDLE_VALUE);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = systemError(ERROR_OPERATION_ABORTED);
        return;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() before closing pipe.", kName);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() server disconnected", kName);
    CloseHandle(pipe);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() after closing pipe.", kName);
}

void WindowsPipeIPCEndpoint::write(const uint8_t* data, int32_t count, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCEndpoint::write");
    m_handler.write(data, count, error);
}

int32_t WindowsPipeIPCEndpoint::read(uint8_t* buffer, uint32_t size, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::WindowsPipeIPCEndpoint::read");
    return m_handler.readSome(buffer, size, error);
}

}  // namespace brackenfold
