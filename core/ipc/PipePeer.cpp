/*
 * Builds pipe paths and answers two questions about the process at the other end: which executable
 * it runs, and whether a matching signer vouches for it. peerImagePath goes from pipe handle to
 * process id, process handle and image path, giving up at the first step that fails; peerIsTrusted
 * passes such a path and a signer pattern to VerifyProcessSignature. No state is kept between
 * calls.
 */
#include "core/ipc/PipePeer.h"

#include "core/common/Logging.h"
#include "core/ipc/VerifyProcessSignature.h"

namespace brackenfold {
namespace pipepeer {
namespace {
const char* const kTag = "BFREMOTE";
// The buffer K32GetModuleFileNameExW is given, in wide characters.
const DWORD kPathBuffer = 260;
}  // namespace

std::string pipePath(const std::string& name) { return "\\\\.\\pipe\\LOCAL\\" + name; }

std::wstring peerImagePath(const char* function, HANDLE pipe, bool peerIsClient)
{
    ULONG pid = 0;
    BOOL ok = peerIsClient ? GetNamedPipeClientProcessId(pipe, &pid) : GetNamedPipeServerProcessId(pipe, &pid);
    if (!ok) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to get client process id. Error: %d", function,
                         static_cast<int>(GetLastError()));
        return {};
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to get client process handle. Error: %d", function,
                         static_cast<int>(GetLastError()));
        return {};
    }
    wchar_t buffer[kPathBuffer] = {};
    DWORD length = K32GetModuleFileNameExW(process, nullptr, buffer, kPathBuffer);
    // Saved before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (length == 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unable to get client process path. Error: %d", function,
                         static_cast<int>(error));
        return {};
    }
    if (length >= kPathBuffer - 1) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() client process path too long: %u characters or more.", function,
                         static_cast<unsigned>(length));
        return {};
    }
    return std::wstring(buffer, length);
}

bool peerIsTrusted(const std::wstring& imagePath, const std::string& signerPattern)
{
    std::wstring pattern;
    pattern.reserve(signerPattern.size());
    // The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (char c : signerPattern) pattern += static_cast<wchar_t>(static_cast<unsigned char>(c));
    VerifyProcessSignature verifier;
    // The empty delimiter keeps the pattern whole, so separators inside it reach the regex
    // unchanged. An empty pattern gives false.
    return verifier.verify(imagePath, pattern, L"");
}

}  // namespace pipepeer
}  // namespace brackenfold
