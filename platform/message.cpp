/*
 * Looks up the fixed English text of a system or socket error value and hands it out as a
 * NUL-terminated string. FormatMessageA checks the flags and pointers first, then asks
 * findSystemText for the text, languageAvailable about the language and hasInserts about
 * placeholders; the first check that fails decides the error, which fail stores as the last error.
 * Only after these checks does it copy the text, either into a block it allocates or into the
 * caller's buffer. The table is constant, so calls share no state here that changes.
 */
#include "platform/message.h"

#include <cstring>

#include "platform/errors.h"
#include "platform/process.h"

namespace {

// One row of the table: an error value and its text. The text is a string literal, so a pointer to
// it stays valid for the whole run and can be handed around without copying.
struct SystemText {
    DWORD id;
    // Ends in CR LF, which counts towards the length FormatMessageA returns.
    const char* text;
};

// English (United States) texts, as the system words them.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format.\r\n"},
    {ERROR_INVALID_ACCESS, "The access code is invalid.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_BAD_COMMAND, "The device does not recognize the command.\r\n"},
    {ERROR_CRC, "Data error (cyclic redundancy check).\r\n"},
    {ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long.\r\n"},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_BAD_PIPE, "The pipe state is invalid.\r\n"},
    {ERROR_PIPE_BUSY, "All pipe instances are busy.\r\n"},
    {ERROR_NO_DATA, "The pipe is being closed.\r\n"},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_PIPE_CONNECTED, "There is a process on other end of the pipe.\r\n"},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state.\r\n"},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress.\r\n"},
    {ERROR_NOACCESS, "Invalid access to memory location.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service.\r\n"},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
    {ERROR_NOT_FOUND, "Element not found.\r\n"},
    {ERROR_CANCELLED, "The operation was canceled by the user.\r\n"},
    {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection.\r\n"},
    {ERROR_REQUEST_ABORTED, "The request was aborted.\r\n"},
    {ERROR_CONNECTION_ABORTED, "The network connection was aborted by the local system.\r\n"},
    {ERROR_NOT_AUTHENTICATED,
     "The operation being requested was not performed because the user has not been authenticated.\r\n"},
    {ERROR_REVISION_MISMATCH, "Indicates two revision levels are incompatible.\r\n"},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client.\r\n"},
    {ERROR_INVALID_SID, "The security ID structure is invalid.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {ERROR_INVALID_USER_BUFFER, "The supplied user buffer is not valid for the requested operation.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found in the image file.\r\n"},
    {ERROR_DEVICE_NOT_AVAILABLE, "The device is not ready for use.\r\n"},
    {ERROR_INVALID_STATE, "The group or resource is not in the correct state to perform the requested operation.\r\n"},
    {APPMODEL_ERROR_NO_PACKAGE, "The process has no package identity.\r\n"},
    {WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {WSAEBADF, "The file handle supplied is not valid.\r\n"},
    {WSAEACCES, "An attempt was made to access a socket in a way forbidden by its access permissions.\r\n"},
    {WSAEFAULT,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a call.\r\n"},
    {WSAEINVAL, "An invalid argument was supplied.\r\n"},
    {WSAEMFILE, "Too many open sockets.\r\n"},
    {WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately.\r\n"},
    {WSAEINPROGRESS, "A blocking operation is currently executing.\r\n"},
    {WSAENOTSOCK, "An operation was attempted on something that is not a socket.\r\n"},
    {WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used.\r\n"},
    {WSAEADDRINUSE,
     "Only one usage of each socket address (protocol/network address/port) is normally permitted.\r\n"},
    {WSAENETDOWN, "A socket operation encountered a dead network.\r\n"},
    {WSAECONNABORTED, "An established connection was aborted by the software in your host machine.\r\n"},
    {WSAECONNRESET, "An existing connection was forcibly closed by the remote host.\r\n"},
    {WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full.\r\n"},
    {WSAENOTCONN,
     "A request to send or receive data was disallowed because the socket is not connected and (when sending "
     "on a datagram socket using a sendto call) no address was supplied.\r\n"},
    {WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a period of "
     "time, or established connection failed because connected host has failed to respond.\r\n"},
    {WSAECONNREFUSED, "No connection could be made because the target machine actively refused it.\r\n"},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host.\r\n"},
    {WSASYSNOTREADY,
     "WSAStartup cannot function at this time because the underlying system it uses to provide network "
     "services is currently unavailable.\r\n"},
    {WSANOTINITIALISED, "Either the application has not called WSAStartup, or WSAStartup failed.\r\n"},
    {WSAENOMORE, "No more results can be returned by the WSALookupServiceNext call.\r\n"},
    {WSAECANCELLED,
     "A call to WSALookupServiceEnd was made while this call was still processing. The call has been "
     "canceled.\r\n"},
    {WSASERVICE_NOT_FOUND, "No such service is known. The service cannot be found in the specified name space.\r\n"},
    {WSA_E_NO_MORE, "No more results can be returned by the WSALookupServiceNext call.\r\n"},
    {WSA_E_CANCELLED,
     "A call to WSALookupServiceEnd was made while this call was still processing. The call has been "
     "canceled.\r\n"},
    {WSAHOST_NOT_FOUND, "No such host is known.\r\n"},
    {WSANO_DATA, "The requested name is valid, but no data of the requested type was found.\r\n"},
};

// Scans the table from the start and returns the first row whose id matches. Value 0 has a row of
// its own, so it yields the success text and is not treated as missing.
const char* findSystemText(DWORD id)
{
    for (const SystemText& entry : kSystemTexts)
        if (entry.id == id) return entry.text;
    // Null is the only sign of an unknown value; FormatMessageA turns it into
    // ERROR_MR_MID_NOT_FOUND before it touches the text.
    return nullptr;
}

// The table is English (United States); neutral and default languages resolve to it.
bool languageAvailable(DWORD languageId)
{
    // The macros below cast to WORD and would drop the upper half. Without this check 0x10409
    // would be taken for 0x0409 and accepted.
    if (languageId > 0xFFFF) return false;
    // The low 10 bits are the primary language and the 6 bits above them the sublanguage: 0x0409
    // splits into primary 0x09 and sub 0x01, 0x0800 into primary 0x00 and sub 0x02.
    WORD primary = PRIMARYLANGID(languageId);
    WORD sub = SUBLANGID(languageId);
    // Accepts 0x0000, 0x0400 and 0x0800. Any other sublanguage of the neutral language is refused,
    // for example 0x0C00 with sub 3.
    if (primary == LANG_NEUTRAL) return sub == SUBLANG_NEUTRAL || sub == SUBLANG_DEFAULT || sub == SUBLANG_SYS_DEFAULT;
    // Both parts must match: 0x0409 passes, while 0x0809 has the right primary language but sub 2
    // and is refused.
    return primary == LANG_ENGLISH && sub == SUBLANG_ENGLISH_US;
}

// An insert sequence ("%1" to "%99") needs arguments.
bool hasInserts(const char* text)
{
    // Visits each percent sign in turn. Reading p[1] stays inside the string because p points at a
    // '%', so the next character is at worst the terminator, which fails the digit test. The
    // search resumes at p + 1 for the same reason.
    for (const char* p = std::strchr(text, '%'); p; p = std::strchr(p + 1, '%'))
        if (p[1] >= '1' && p[1] <= '9') return true;
    // A '%' that no digit from 1 to 9 follows does not count, so "50% done" or "%0" would need no
    // arguments.
    return false;
}

// Stores the error and returns 0, so that a failing check in FormatMessageA is a single return
// statement. Zero is free to mean failure because no text in the table is empty.
DWORD fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

}  // namespace

// Returns the number of characters written without the terminator, or 0 with the last error set.
// The last error is not reset on success, so it tells a caller something only after a return of 0.
// In allocate mode the caller owns the returned block and releases it with LocalFree.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments)
{
    // Only these flags are accepted. FORMAT_MESSAGE_FROM_STRING is left out, and so are the low
    // eight bits of the line width, so a call that uses either fails instead of having it ignored.
    constexpr DWORD kSupported = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY;
    if ((dwFlags & ~kSupported) != 0) return fail(ERROR_INVALID_PARAMETER);
    // The system table is the only source of texts, so its flag is required even when
    // FORMAT_MESSAGE_FROM_HMODULE is given too.
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) return fail(ERROR_INVALID_PARAMETER);
    // A module's own message table: none of the simulated modules carries one.
    if ((dwFlags & FORMAT_MESSAGE_FROM_HMODULE) && lpSource != nullptr) return fail(ERROR_MR_MID_NOT_FOUND);
    // Must come before the next line, which writes through lpBuffer in allocate mode.
    if (!lpBuffer) return fail(ERROR_INVALID_PARAMETER);
    // Clears the caller's pointer before the lookups, so the failures from here on leave it null
    // rather than holding whatever it held before. The checks above return without touching it.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) *reinterpret_cast<LPSTR*>(lpBuffer) = nullptr;

    // The value is looked up before the language is checked, so an unknown value in an unavailable
    // language reports ERROR_MR_MID_NOT_FOUND.
    const char* text = findSystemText(dwMessageId);
    if (!text) return fail(ERROR_MR_MID_NOT_FOUND);
    if (!languageAvailable(dwLanguageId)) return fail(ERROR_RESOURCE_LANG_NOT_FOUND);
    // A text with placeholders is refused when the caller neither ignores inserts nor passes
    // arguments. The row for ERROR_MR_MID_NOT_FOUND, with its %1 and %2, is such a text; most rows
    // have no placeholder and pass with null Arguments.
    if ((dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && hasInserts(text) && Arguments == nullptr)
        return fail(ERROR_INVALID_PARAMETER);

    // Leaves out the terminator, so the sizes below add 1. "Access is denied." with its CR LF
    // gives 19 and needs 20 bytes.
    const size_t length = std::strlen(text);
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // lpBuffer is the address of the pointer that receives the buffer; nSize the least size to allocate.
        LPSTR* target = reinterpret_cast<LPSTR*>(lpBuffer);
        // Takes the larger of what the text needs and what the caller asked for. With a length of
        // 19, an nSize of 0 gives 20 bytes and an nSize of 64 gives 64, so in this mode a small
        // nSize never causes a failure.
        SIZE_T bytes = length + 1 > nSize ? length + 1 : nSize;
        auto* buffer = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, bytes));
        // The caller's pointer is still null here, since it is assigned only once the text has
        // been copied.
        if (!buffer) return fail(ERROR_NOT_ENOUGH_MEMORY);
        // The extra byte copies the terminator along with the text.
        std::memcpy(buffer, text, length + 1);
        *target = buffer;
        return static_cast<DWORD>(length);
    }
    // In this mode nSize is the capacity of the caller's buffer. A 19-character text fits when
    // nSize is 20 and fails when it is 19; a text is not cut short, and the buffer is left as it
    // was.
    if (length + 1 > nSize) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, text, length + 1);
    return static_cast<DWORD>(length);
}
