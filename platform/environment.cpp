/*
 * Implements the Windows calls for the command line, the environment and the temporary folder on
 * top of /proc, the process's environ and POSIX file calls. Text is UTF-8 on the system side and
 * is converted where it crosses into the wide-character calls. One process-wide state holds the
 * command lines and the settings made by the bfsim_ functions; its lock covers those, not the
 * environment variables, which are read afresh on each call. A setting is looked at first, and the
 * real value is worked out only when none applies.
 */
#include "platform/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace {

struct EnvironmentState {
    std::mutex lock;
    // Every override ever set is kept: a pointer GetCommandLineW handed out stays
    // valid for the process, as on Windows.
    std::vector<std::unique_ptr<std::wstring>> commandLines;
    bool commandLineOverridden = false;
    bool commandLineBuilt = false;
    // Built on first use and not changed after that, so the pointer GetCommandLineW returns into
    // it stays valid.
    std::wstring realCommandLine;
    int tempMode = 0;  // 0 real, 1 overridden, 2 unavailable
    std::wstring tempOverride;
};

EnvironmentState& state()
{
    // Never deleted, so pointers into it stay valid and it can still be used while static objects
    // are destroyed at exit.
    static EnvironmentState* s = new EnvironmentState;
    return *s;
}

// Writes an argument so that CommandLineToArgvW reads it back unchanged. Backslashes are only
// counted at first, because how many to write depends on what follows: before a quote they are
// doubled and one more is added to escape it, before anything else they stay as they are. One
// backslash and a quote therefore become three backslashes and a quote.
std::wstring quoteArgument(const std::wstring& arg)
{
    // An empty argument needs quotes too, or it would vanish between the blanks.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The program name is split without escapes: quoted when it holds a blank.
std::wstring quoteProgramName(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // A quote inside the name is dropped, since a program name has no way to escape one.
    for (wchar_t c : arg)
        if (c != L'"') out.push_back(c);
    out.push_back(L'"');
    return out;
}

std::wstring buildRealCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        if (!first) line.push_back(L' ');
        std::wstring arg = bfp::utf8ToWide(raw.substr(start, end - start));
        line += first ? quoteProgramName(arg) : quoteArgument(arg);
        first = false;
        start = end + 1;
    }
    return line;
}

// Tries the exact name first, so when two variables differ only in case the one asked for wins.
// After that the first entry of environ that matches without regard to case is taken. On false,
// value is left untouched.
bool lookupVariable(const std::wstring& name, std::wstring& value)
{
    std::string narrow = bfp::wideToUtf8(name);
    if (const char* v = std::getenv(narrow.c_str())) {
        value = bfp::utf8ToWide(v);
        return true;
    }
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        std::wstring key = bfp::utf8ToWide(std::string(*e, static_cast<size_t>(eq - *e)));
        if (bfp::equalsIgnoreCase(key, name)) {
            value = bfp::utf8ToWide(eq + 1);
            return true;
        }
    }
    return false;
}

// Accepts an existing directory that belongs to the effective user, has no write bit for group or
// others, and can be written and entered. stat follows symbolic links, so the target is what gets
// judged.
bool isPrivateFolder(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

// Starts at position 1 to pass over the leading '/': for /h/.cache/tmp it makes /h, /h/.cache and
// then /h/.cache/tmp. Folders that already exist are accepted on the way.
bool makePrivateFolder(const std::string& path)
{
    // Create each missing parent; the last one with 0700.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), pos == path.size() ? 0700 : 0755) != 0 && errno != EEXIST) return false;
        }
    }
    // mkdir also reports EEXIST for a plain file or someone else's folder, so the result still has
    // to pass this test.
    return isPrivateFolder(path);
}

// Passes over a variable that is unset, relative or names a folder that is not private. Only the
// fallback folder is ever created. An empty result means there is no usable folder, which
// GetTempPathW turns into an error.
std::wstring realTempFolder()
{
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        const char* v = std::getenv(name);
        if (v && *v == '/' && isPrivateFolder(v)) {
            std::string p = v;
            while (p.size() > 1 && p.back() == '/') p.pop_back();
            return bfp::utf8ToWide(p) + L"/";
        }
    }
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::string(home) + "/.cache";
    } else {
        return std::wstring();
    }
    std::string folder = base + "/tmp";
    if (!makePrivateFolder(folder)) return std::wstring();
    return bfp::utf8ToWide(folder) + L"/";
}

}  // namespace

LPWSTR GetCommandLineW()
{
    EnvironmentState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.commandLineOverridden) return s.commandLines.back()->data();
    if (!s.commandLineBuilt) {
        s.realCommandLine = buildRealCommandLine();
        s.commandLineBuilt = true;
    }
    return s.realCommandLine.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs)
{
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    std::wstring line = lpCmdLine ? lpCmdLine : L"";
    if (line.empty()) {
        // Windows answers the executable's path for an empty line.
        wchar_t exe[4096];
        DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
        args.push_back(std::wstring(exe, n));
    } else {
        size_t i = 0;
        // The program name: up to the next space, or inside quotes, no escapes.
        std::wstring first;
        if (line[0] == L'"') {
            i = 1;
            while (i < line.size() && line[i] != L'"') first.push_back(line[i++]);
            if (i < line.size()) ++i;
        } else {
            while (i < line.size() && line[i] != L' ' && line[i] != L'\t') first.push_back(line[i++]);
        }
        args.push_back(first);
        while (true) {
            while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
            if (i >= line.size()) break;
            // Backslashes are literal unless a quote follows: 2n of them and a
            // quote give n and a delimiter, 2n+1 give n and a literal quote.
            // In a run of delimiting quotes every third one is a literal quote
            // and leaves the quoted part ("" inside quotes gives " and ends it).
            std::wstring arg;
            // 0 is outside quotes and 1 inside; blanks end the argument only at 0.
            int quotes = 0;
            size_t backslashes = 0;
            while (i < line.size()) {
                wchar_t c = line[i];
                if ((c == L' ' || c == L'\t') && quotes == 0) break;
                if (c == L'\\') {
                    // Copied at once; if a quote turns up later, the surplus is cut off again.
                    arg.push_back(c);
                    ++backslashes;
                    ++i;
                    continue;
                }
                if (c == L'"') {
                    if (backslashes % 2 == 0) {
                        arg.resize(arg.size() - backslashes / 2);
                        ++quotes;
                    } else {
                        // Three backslashes and a quote: 3 / 2 + 1 = 2 are removed, which leaves
                        // one backslash before the literal quote.
                        arg.resize(arg.size() - backslashes / 2 - 1);
                        arg.push_back(L'"');
                    }
                    backslashes = 0;
                    ++i;
                    while (i < line.size() && line[i] == L'"') {
                        if (++quotes == 3) {
                            arg.push_back(L'"');
                            quotes = 0;
                        }
                        ++i;
                    }
                    // Two means the quoted part was opened and closed, so blanks separate again.
                    if (quotes == 2) quotes = 0;
                    continue;
                }
                arg.push_back(c);
                backslashes = 0;
                ++i;
            }
            args.push_back(arg);
        }
    }
    // The pointer table comes first, with a null entry at its end, and the strings follow in the
    // same block, so one LocalFree releases it all. For "prog a" that is 3 pointers and 5 + 2
    // characters.
    size_t total = sizeof(LPWSTR) * (args.size() + 1);
    for (auto& a : args) total += (a.size() + 1) * sizeof(wchar_t);
    auto* block = static_cast<char*>(LocalAlloc(LPTR, total));
    if (!block) return nullptr;
    auto** table = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<wchar_t*>(block + sizeof(LPWSTR) * (args.size() + 1));
    for (size_t k = 0; k < args.size(); ++k) {
        table[k] = text;
        std::wmemcpy(text, args[k].c_str(), args[k].size() + 1);
        text += args[k].size() + 1;
    }
    table[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return table;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize)
{
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring src = lpSrc;
    std::wstring out;
    size_t i = 0;
    while (i < src.size()) {
        if (src[i] == L'%') {
            size_t close = src.find(L'%', i + 1);
            // An empty pair has no name to look up, so "%%" stays as two percent signs.
            if (close != std::wstring::npos && close > i + 1) {
                std::wstring value;
                if (lookupVariable(src.substr(i + 1, close - i - 1), value)) {
                    out += value;
                    i = close + 1;
                    continue;
                }
                // Unknown: keep the first '%' and go on from the second.
                out.append(src, i, close - i);
                // The second '%' may open the next name: in %NO%DIR% with NO unknown, "%NO" is
                // copied and %DIR% is then tried.
                i = close;
                continue;
            }
        }
        out.push_back(src[i++]);
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    // The text is copied whole or not at all. Asking for the size with a null buffer or a size of
    // 0 sets no error.
    if (lpDst && nSize >= needed) {
        std::wmemcpy(lpDst, out.c_str(), out.size() + 1);
    } else if (lpDst && nSize > 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return needed;
}

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring value;
    if (!lookupVariable(lpName, value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    if (value.empty()) {
        // An empty value answers 0, as on Windows, with no error.
        SetLastError(ERROR_SUCCESS);
        if (lpBuffer && nSize > 0) lpBuffer[0] = L'\0';
        return 0;
    }
    // Too small a buffer gives the size with the NUL, success the length without it, so a result
    // below nSize means the value was copied. A 7-character value answers 8 for a buffer of 7.
    if (!lpBuffer || nSize < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
    std::wmemcpy(lpBuffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue)
{
    if (!lpName || !*lpName || std::wcschr(lpName, L'=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = bfp::wideToUtf8(lpName);
    // A null value removes the variable, while an empty string keeps it with an empty value.
    int rc = lpValue ? ::setenv(name.c_str(), bfp::wideToUtf8(lpValue).c_str(), 1) : ::unsetenv(name.c_str());
    if (rc != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::wstring folder;
    {
        EnvironmentState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.tempMode == 2) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        if (s.tempMode == 1) folder = s.tempOverride;
    }
    // Runs after the lock is released, so file system calls do not hold up other users of the
    // state. An empty override also ends up here.
    if (folder.empty()) folder = realTempFolder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (folder.back() != L'/') folder.push_back(L'/');
    if (!lpBuffer || nBufferLength < folder.size() + 1) return static_cast<DWORD>(folder.size() + 1);
    std::wmemcpy(lpBuffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

extern "C" {

void bfsim_set_command_line(const char* utf8)
{
    EnvironmentState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.commandLineOverridden = utf8 != nullptr;
    // Each string has its own allocation, because a growing vector would move short strings and
    // with them the characters that callers point to.
    if (utf8) s.commandLines.push_back(std::make_unique<std::wstring>(bfp::utf8ToWide(utf8)));
}

void bfsim_set_temp_path(const char* utf8)
{
    EnvironmentState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Also ends the unavailable mode, whichever argument is given.
    s.tempMode = utf8 ? 1 : 0;
    s.tempOverride = utf8 ? bfp::utf8ToWide(utf8) : std::wstring();
}

void bfsim_set_temp_path_unavailable(int unavailable)
{
    EnvironmentState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Zero goes back to the real folder even if an override was set before.
    s.tempMode = unavailable ? 2 : 0;
}
}
