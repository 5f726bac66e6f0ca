/*
 * Provides Win32 file calls on top of POSIX descriptors. CreateFileW first offers a path to the
 * registered opener with the longest matching prefix and otherwise opens a disk file; either way
 * the resulting object is put behind a handle. The other calls turn the handle back into an
 * IoObject, check arguments and dispatch to its virtual methods, so disk files and simulated
 * objects share one route. Errors travel through SetLastError beside a failure return value. The
 * opener table is shared between threads under its own mutex, and a prefix must be registered
 * before paths below it are opened.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace bfp {

namespace {

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The lock guards byPrefix. A lookup has to match prefixes ignoring case, so it scans the entries
// in turn; no two entries hold the same prefix in different letter case, because
// registerFileOpener replaces instead of adding.
struct Openers {
    std::mutex lock;
    std::vector<std::pair<std::wstring, FileOpener>> byPrefix;
};

Openers& openers()
{
    // Never deleted, so the table still exists for code that runs during static destruction. The
    // language makes the first initialization thread-safe.
    static Openers* o = new Openers;
    return *o;
}

bool startsWithIgnoreCase(const std::wstring& text, const std::wstring& prefix)
{
    // The size test rejects a text shorter than the prefix before substr cuts out a piece of
    // exactly the prefix's length.
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A real file on disk.
class DiskFile : public IoObject {
public:
    // Takes ownership of the descriptor, which the destructor closes. The object is held by
    // shared_ptr, so the descriptor stays open until the last holder lets go.
    explicit DiskFile(int fd) : m_fd(fd) {}
    ~DiskFile() override { ::close(m_fd); }

    BOOL read(LPVOID buffer, DWORD toRead, LPDWORD done, LPOVERLAPPED overlapped) override
    {
        if (!done && !overlapped) return fail(ERROR_INVALID_PARAMETER);
        if (done) *done = 0;
        // -1 selects the file pointer. With an OVERLAPPED, pread works at the given offset and
        // leaves the file pointer where it was.
        off_t at = overlapped ? offsetOf(overlapped) : -1;
        DWORD total = 0;
        // One system call may deliver less than asked, so the loop runs until the request is
        // filled or a 0 marks the end. Asking for 100 bytes at the start of a 60-byte file gives
        // 60, then 0, and the call succeeds with 60.
        while (total < toRead) {
            ssize_t n = at >= 0 ? ::pread(m_fd, static_cast<char*>(buffer) + total, toRead - total, at + total)
                                : ::read(m_fd, static_cast<char*>(buffer) + total, toRead - total);
            if (n < 0 && errno == EINTR) continue;
            // EBADF here means a descriptor not opened for reading, so it becomes an access error
            // instead of the table's ERROR_INVALID_HANDLE.
            if (n < 0) return fail(errno == EBADF ? ERROR_ACCESS_DENIED : win32ErrorFromErrno(errno));
            if (n == 0) break;
            total += static_cast<DWORD>(n);
        }
        if (done) *done = total;
        if (overlapped) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = total;
        }
        // A read at an explicit offset past the end reports the end of the file.
        if (overlapped && total == 0 && toRead > 0) return fail(ERROR_HANDLE_EOF);
        // Without an OVERLAPPED, the end of the file is a success with a count of 0, which callers
        // must check to stop a read loop.
        return TRUE;
    }

    BOOL write(LPCVOID buffer, DWORD toWrite, LPDWORD done, LPOVERLAPPED overlapped) override
    {
        if (!done && !overlapped) return fail(ERROR_INVALID_PARAMETER);
        if (done) *done = 0;
        off_t at = overlapped ? offsetOf(overlapped) : -1;
        DWORD total = 0;
        while (total < toWrite) {
            ssize_t n = at >= 0
                            ? ::pwrite(m_fd, static_cast<const char*>(buffer) + total, toWrite - total, at + total)
                            : ::write(m_fd, static_cast<const char*>(buffer) + total, toWrite - total);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Reports what was written before the failure: if the disk fills after 4096 of
                // 10000 bytes, the caller gets FALSE, ERROR_DISK_FULL and a count of 4096.
                if (done) *done = total;
                return fail(errno == EBADF ? ERROR_ACCESS_DENIED : win32ErrorFromErrno(errno));
            }
            total += static_cast<DWORD>(n);
        }
        if (done) *done = total;
        if (overlapped) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = total;
        }
        return TRUE;
    }

    BOOL flush() override
    {
        if (::fsync(m_fd) != 0) return fail(errno == EINVAL ? ERROR_INVALID_HANDLE : win32ErrorFromErrno(errno));
        return TRUE;
    }

    BOOL seek(LONGLONG distance, DWORD method, LONGLONG* newPosition) override
    {
        int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
        if (whence < 0) return fail(ERROR_INVALID_PARAMETER);
        // The start point is turned into an absolute position so that a target before the file can
        // be told apart as ERROR_NEGATIVE_SEEK; lseek alone would only give EINVAL. In a 100-byte
        // file, FILE_END with -30 gives 100 - 30 = 70, while -130 gives -30 and is refused.
        off_t base = whence == SEEK_SET ? 0 : ::lseek(m_fd, 0, whence);
        if (base < 0) return fail(win32ErrorFromErrno(errno));
        if (distance < 0 && base + distance < 0) return fail(ERROR_NEGATIVE_SEEK);
        off_t pos = ::lseek(m_fd, static_cast<off_t>(base + distance), SEEK_SET);
        if (pos < 0) return fail(win32ErrorFromErrno(errno));
        if (newPosition) *newPosition = pos;
        return TRUE;
    }

    BOOL setEnd() override
    {
        off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
        if (pos < 0) return fail(win32ErrorFromErrno(errno));
        // ftruncate answers EINVAL or EBADF for a descriptor that is not open for writing, hence
        // the access error. Growing the file fills the new part with zero bytes, and the file
        // pointer does not move.
        if (::ftruncate(m_fd, pos) != 0) return fail(errno == EINVAL || errno == EBADF ? ERROR_ACCESS_DENIED
                                                                                        : win32ErrorFromErrno(errno));
        return TRUE;
    }

    BOOL size(LONGLONG* bytes) override
    {
        struct stat st;
        if (::fstat(m_fd, &st) != 0) return fail(win32ErrorFromErrno(errno));
        *bytes = st.st_size;
        return TRUE;
    }

private:
    static off_t offsetOf(const OVERLAPPED* o)
    {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. OffsetHigh 1 and Offset 0x10 give 0x100000010.
        return static_cast<off_t>((static_cast<uint64_t>(o->OffsetHigh) << 32) | o->Offset);
    }
    int m_fd;
};

// Tests the folder that would hold the path, not the path itself: "a/b.txt" checks "a", "/b.txt"
// checks "/" and "b.txt" checks ".". CreateFileW uses it to tell a missing file from a missing
// folder.
bool folderExists(const std::string& path)
{
    auto slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

BOOL IoObject::read(LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return fail(ERROR_INVALID_FUNCTION); }
BOOL IoObject::write(LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) { return fail(ERROR_INVALID_FUNCTION); }
BOOL IoObject::flush() { return fail(ERROR_INVALID_FUNCTION); }
BOOL IoObject::seek(LONGLONG, DWORD, LONGLONG*) { return fail(ERROR_INVALID_FUNCTION); }
BOOL IoObject::setEnd() { return fail(ERROR_INVALID_FUNCTION); }
BOOL IoObject::size(LONGLONG*) { return fail(ERROR_INVALID_FUNCTION); }
BOOL IoObject::control(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)
{
    return fail(ERROR_INVALID_FUNCTION);
}

// Registering a prefix again, in any letter case, replaces its opener, so one unregister call is
// enough to remove it.
void registerFileOpener(const std::wstring& prefix, FileOpener opener)
{
    Openers& o = openers();
    std::lock_guard<std::mutex> guard(o.lock);
    for (auto& entry : o.byPrefix) {
        if (equalsIgnoreCase(entry.first, prefix)) {
            entry.second = std::move(opener);
            return;
        }
    }
    o.byPrefix.emplace_back(prefix, std::move(opener));
}

// An unknown prefix is ignored. CreateFileW calls its own copy of an opener outside the lock, so
// an opener may still be running, or about to run, after this returns; what it refers to must
// outlive such calls.
void unregisterFileOpener(const std::wstring& prefix)
{
    Openers& o = openers();
    std::lock_guard<std::mutex> guard(o.lock);
    for (auto it = o.byPrefix.begin(); it != o.byPrefix.end(); ++it) {
        if (equalsIgnoreCase(it->first, prefix)) {
            o.byPrefix.erase(it);
            return;
        }
    }
}

// Several errno values share one Windows code, so the mapping cannot be reversed. ENOENT alone
// does not say whether the file or its folder is missing; CreateFileW refines that case itself.
DWORD win32ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY: return ERROR_BUSY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace bfp

// For a disk file, FILE_ATTRIBUTE_READONLY is the one bit of dwFlagsAndAttributes that has an
// effect; an opener receives the whole value and the share mode too. The security attributes and
// the template handle are ignored.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    using namespace bfp;
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring windowsPath(lpFileName);
    {
        // Copied under the lock and called after it is released. The mutex is not recursive, so an
        // opener that opens another path or registers a prefix would otherwise deadlock.
        FileOpener opener;
        {
            Openers& o = openers();
            std::lock_guard<std::mutex> guard(o.lock);
            size_t best = 0;
            for (auto& entry : o.byPrefix) {
                if (entry.first.size() > best && startsWithIgnoreCase(windowsPath, entry.first)) {
                    best = entry.first.size();
                    opener = entry.second;
                }
            }
        }
        if (opener) {
            // The error reported when an opener returns null without setting one.
            DWORD error = ERROR_FILE_NOT_FOUND;
            auto object = opener(windowsPath, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                 dwFlagsAndAttributes, &error);
            if (!object) {
                SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
            HANDLE h = insertHandle(object);
            SetLastError(ERROR_SUCCESS);
            return h;
        }
    }
    if (windowsPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = toNativePath(windowsPath);

    int flags = O_CLOEXEC;
    // GENERIC_ALL counts as both reading and writing. An access value with none of these bits,
    // such as 0, ends up as O_RDONLY.
    bool reading = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool writing = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
    // O_EXCL makes the existence check and the creation one atomic step; an existing file gives
    // EEXIST and so ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!writing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }

    struct stat before;
    // Must come before open, because after O_CREAT nothing shows whether the file was already
    // there. The answer is needed again for the last error at the end.
    bool existed = ::stat(path.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) {
        // A folder opens only with backup semantics, and then only for queries here.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The mode matters only when open creates the file, and the umask still removes bits from it.
    // With 0444 the new descriptor can still write; later opens meet the read-only permission.
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, because the stat inside folderExists may overwrite errno.
        int e = errno;
        DWORD error = win32ErrorFromErrno(e);
        if (e == ENOENT && !folderExists(path)) error = ERROR_PATH_NOT_FOUND;
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = insertHandle(std::make_shared<DiskFile>(fd));
    // These two dispositions succeed on an existing file too, so the last error is how a caller
    // learns which case it was. It is set after insertHandle so that nothing in between changes
    // it.
    bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring wide = bfp::utf8ToWide(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

namespace {
// The returned shared_ptr keeps the object alive for the whole call, even if another thread closes
// the handle meanwhile.
std::shared_ptr<bfp::IoObject> ioObject(HANDLE h)
{
    auto object = bfp::lookupHandleAs<bfp::IoObject>(h);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}
}  // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    auto object = ioObject(hFile);
    if (!object) return FALSE;
    // A null buffer is accepted only with a length of 0.
    if (!lpBuffer && nNumberOfBytesToRead) return bfp::fail(ERROR_NOACCESS);
    return object->read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped)
{
    auto object = ioObject(hFile);
    if (!object) return FALSE;
    if (!lpBuffer && nNumberOfBytesToWrite) return bfp::fail(ERROR_NOACCESS);
    return object->write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    auto object = ioObject(hFile);
    return object ? object->flush() : FALSE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    auto object = ioObject(hFile);
    if (!object) return INVALID_SET_FILE_POINTER;
    // With a high part, the low part is taken as unsigned so its sign does not spill into the
    // upper half: high -1 and low -10 combine to 0xFFFFFFFFFFFFFFF6, which is -10. Without one,
    // the low part is sign-extended.
    LONGLONG distance = lpDistanceToMoveHigh
                            ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                    static_cast<uint32_t>(lDistanceToMove))
                            : static_cast<LONGLONG>(lDistanceToMove);
    if (!lpDistanceToMoveHigh) {
        // Without the high part the new position must fit in 32 bits: check before moving.
        LONGLONG size = 0, current = 0;
        LONGLONG base = 0;
        if (dwMoveMethod == FILE_CURRENT && object->seek(0, FILE_CURRENT, &current)) base = current;
        if (dwMoveMethod == FILE_END && object->size(&size)) base = size;
        // The limit is 0xFFFFFFFE because 0xFFFFFFFF is the failure value. From 0xFFFFFFF0, moving
        // by 0x20 would reach 0x100000010 and is refused. For FILE_BEGIN the base stays 0, and a
        // 32-bit distance cannot exceed the limit.
        if (base + distance > 0xFFFFFFFELL) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    }
    LONGLONG position = 0;
    if (!object->seek(distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    // With a high part, a valid position such as 0x1FFFFFFFF also returns 0xFFFFFFFF, so callers
    // tell success from failure by this cleared error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position & 0xFFFFFFFF);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod)
{
    auto object = ioObject(hFile);
    if (!object) return FALSE;
    LONGLONG position = 0;
    if (!object->seek(liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile)
{
    auto object = ioObject(hFile);
    return object ? object->setEnd() : FALSE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    auto object = ioObject(hFile);
    LONGLONG bytes = 0;
    if (!object || !object->size(&bytes)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(bytes) >> 32);
    // Cleared for the same reason as in SetFilePointer: the low half of a large size can equal
    // INVALID_FILE_SIZE. A size of 0x100000005 returns 5 and stores 1 as the high part.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(bytes & 0xFFFFFFFF);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    auto object = ioObject(hFile);
    if (!object) return FALSE;
    if (!lpFileSize) return bfp::fail(ERROR_NOACCESS);
    // A local receives the size, so the caller's variable is left untouched when the query fails.
    LONGLONG bytes = 0;
    if (!object->size(&bytes)) return FALSE;
    lpFileSize->QuadPart = bytes;
    return TRUE;
}

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped)
{
    auto object = ioObject(hDevice);
    if (!object) return FALSE;
    // Each buffer may be null only when its size is 0, so control never receives a null pointer
    // with a nonzero size.
    if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) return bfp::fail(ERROR_NOACCESS);
    // Synchronous calls need somewhere to put the byte count, as on Windows.
    if (!lpBytesReturned && !lpOverlapped) return bfp::fail(ERROR_INVALID_PARAMETER);
    return object->control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned,
                           lpOverlapped);
}
