/*
 * Holds two process-wide failure hooks in atomics and the runtime functions that use them. A bad
 * argument travels from _wsplitpath_s through BF_INVALID to _invalid_parameter, which calls the
 * installed handler or ends the process; only when the handler returns does the caller see an
 * error code. The path splitter works on local strings and copies to the caller's buffers once
 * every part is known to fit.
 */
#include "platform/crt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <atomic>

#include "platform/exceptions.h"
#include "platform/process.h"

namespace {
std::atomic<_purecall_handler> g_purecall{nullptr};
std::atomic<_invalid_parameter_handler> g_invalidParameter{nullptr};

// Writes text and its terminator without checking the room, so the caller must first make sure
// that text.size() is below size. A null out means the part is not wanted.
void putOut(wchar_t* out, size_t size, const std::wstring& text)
{
    if (!out) return;
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
}
}  // namespace

_purecall_handler _set_purecall_handler(_purecall_handler function) { return g_purecall.exchange(function); }
_purecall_handler _get_purecall_handler() { return g_purecall.load(); }

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler)
{
    return g_invalidParameter.exchange(handler);
}
_invalid_parameter_handler _get_invalid_parameter_handler() { return g_invalidParameter.load(); }

void _invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned int line,
                        uintptr_t reserved)
{
    // Loaded once, so the test and the call use the same pointer even if another thread swaps the
    // handler in between.
    _invalid_parameter_handler handler = g_invalidParameter.load();
    if (handler) {
        handler(expression, function, file, line, reserved);
        return;
    }
    TerminateProcess(GetCurrentProcess(), STATUS_INVALID_CRUNTIME_PARAMETER);
}

// The C++ runtime calls this for a pure virtual call.
extern "C" void __cxa_pure_virtual()
{
    if (_purecall_handler handler = g_purecall.load()) handler();
    // Reached with no handler and also when the handler returns, as there is no function to go
    // back to.
    std::abort();
}

int _flushall()
{
    std::fflush(nullptr);
    return 0;
}

// Returns from the enclosing function. errno is set after the handler has run, so the handler
// cannot change the reported code.
#define BF_INVALID(expression, code)                                                              \
    do {                                                                                          \
        _invalid_parameter(expression, L"_wsplitpath_s", L"" __FILE__, static_cast<unsigned>(__LINE__), 0); \
        errno = code;                                                                             \
        return code;                                                                              \
    } while (0)

errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize,
                      wchar_t* fname, size_t fnameSize, wchar_t* ext, size_t extSize)
{
    if (path == nullptr) BF_INVALID(L"path != nullptr", EINVAL);
    if ((drive == nullptr) != (driveSize == 0) || (dir == nullptr) != (dirSize == 0) ||
        (fname == nullptr) != (fnameSize == 0) || (ext == nullptr) != (extSize == 0))
        BF_INVALID(L"(buffer == nullptr) == (size == 0)", EINVAL);
    std::wstring p = path;
    std::wstring d, folder, name, extension;
    size_t pos = 0;
    if (p.size() >= 2 && p[1] == L':') {
        d = p.substr(0, 2);
        pos = 2;
    }
    size_t slash = p.find_last_of(L"/\\");
    // The second test keeps the length below from wrapping: in "/:x" the drive is "/:" and pos is
    // 2, but the slash is at 0.
    if (slash != std::wstring::npos && slash >= pos) {
        folder = p.substr(pos, slash + 1 - pos);
        pos = slash + 1;
    }
    std::wstring file = p.substr(pos);
    // Searched in the last component only, so "/a.b/c" has no extension, while ".profile" becomes
    // an empty name with extension ".profile".
    size_t dot = file.find_last_of(L'.');
    if (dot != std::wstring::npos) {
        name = file.substr(0, dot);
        extension = file.substr(dot);
    } else {
        name = file;
    }
    // Strictly less leaves room for the terminator: "C:" needs a drive buffer of 3.
    bool fits = (!drive || d.size() < driveSize) && (!dir || folder.size() < dirSize) &&
                (!fname || name.size() < fnameSize) && (!ext || extension.size() < extSize);
    if (!fits) {
        putOut(drive, driveSize, L"");
        putOut(dir, dirSize, L"");
        putOut(fname, fnameSize, L"");
        putOut(ext, extSize, L"");
        BF_INVALID(L"\"Buffer is too small\" && 0", ERANGE);
    }
    putOut(drive, driveSize, d);
    putOut(dir, dirSize, folder);
    putOut(fname, fnameSize, name);
    putOut(ext, extSize, extension);
    return 0;
}
