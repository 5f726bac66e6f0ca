#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/profile_control.h"
#include "platform/text.h"

namespace {

enum class Encoding { Utf8, Utf8Bom, Utf16Le };

struct Line {
    std::wstring text;      // as in the file, without the line end
    bool isSection = false;
    std::wstring name;      // section name, or key name of a key line
    bool isKey = false;
    std::wstring value;     // key lines: the text after '=', trimmed
};

struct Profile {
    std::vector<Line> lines;
    Encoding encoding = Encoding::Utf8;
};

std::wstring trim(const std::wstring& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
    while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t' || s[e - 1] == L'\r')) --e;
    return s.substr(b, e - b);
}

Line parseLine(const std::wstring& text)
{
    Line line;
    line.text = text;
    std::wstring t = trim(text);
    if (!t.empty() && t[0] == L'[') {
        size_t close = t.find(L']');
        line.isSection = true;
        line.name = trim(close == std::wstring::npos ? t.substr(1) : t.substr(1, close - 1));
        return line;
    }
    size_t eq = t.find(L'=');
    if (!t.empty() && t[0] != L';' && eq != std::wstring::npos) {
        line.isKey = true;
        line.name = trim(t.substr(0, eq));
        line.value = trim(t.substr(eq + 1));
    }
    return line;
}

Line keyLine(const std::wstring& key, const std::wstring& value)
{
    Line line;
    line.text = key + L"=" + value;
    line.isKey = true;
    line.name = key;
    line.value = trim(value);
    return line;
}

Line sectionLine(const std::wstring& name)
{
    Line line;
    line.text = L"[" + name + L"]";
    line.isSection = true;
    line.name = name;
    return line;
}

std::wstring decode(const std::string& bytes, Encoding& encoding)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        encoding = Encoding::Utf16Le;
        std::u16string units;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return bfp::utf16ToWide(units);
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding = Encoding::Utf8Bom;
        return bfp::utf8ToWide(bytes.substr(3));
    }
    encoding = Encoding::Utf8;
    return bfp::utf8ToWide(bytes);
}

std::string encode(const std::wstring& text, Encoding encoding)
{
    if (encoding == Encoding::Utf16Le) {
        std::u16string units = bfp::wideToUtf16(text);
        std::string out = "\xFF\xFE";
        for (char16_t u : units) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
        return out;
    }
    return (encoding == Encoding::Utf8Bom ? std::string("\xEF\xBB\xBF") : std::string()) + bfp::wideToUtf8(text);
}

bool readFile(const std::string& path, std::string& bytes, int& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Read straight into the string: this may run on a small signal stack.
    struct stat st {};
    size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    bytes.resize(expected + 4096);
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    ::close(fd);
    return true;
}

Profile parse(const std::string& bytes)
{
    Profile p;
    std::wstring text = decode(bytes, p.encoding);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == L'\r') raw.pop_back();
        p.lines.push_back(parseLine(raw));
        start = end + 1;
    }
    return p;
}

DWORD errorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
    }
}

std::string parentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The cross-process lock: flock on "<file>.lock", which is never replaced.
int takeLock(const std::string& path, bool exclusive)
{
    std::string lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && !exclusive) fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void giveLock(int fd)
{
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool writeWhole(const std::string& path, const Profile& p, DWORD& error)
{
    std::wstring text;
    for (const Line& line : p.lines) {
        text += line.text;
        text += L"\r\n";
    }
    std::string bytes = encode(text, p.encoding);
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = errorFromErrno(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = ERROR_WRITE_FAULT;
            ::close(fd);
            ::unlink(name.data());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(name.data(), path.c_str()) != 0) {
        error = errorFromErrno(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}

// Index of the section's header line, or -1.
long findSection(const Profile& p, const std::wstring& section)
{
    for (size_t i = 0; i < p.lines.size(); ++i)
        if (p.lines[i].isSection && bfp::equalsIgnoreCase(p.lines[i].name, section)) return static_cast<long>(i);
    return -1;
}

// One past the section's last line.
size_t sectionEnd(const Profile& p, size_t header)
{
    size_t i = header + 1;
    while (i < p.lines.size() && !p.lines[i].isSection) ++i;
    return i;
}

long findKey(const Profile& p, size_t header, const std::wstring& key)
{
    size_t end = sectionEnd(p, header);
    for (size_t i = header + 1; i < end; ++i)
        if (p.lines[i].isKey && bfp::equalsIgnoreCase(p.lines[i].name, key)) return static_cast<long>(i);
    return -1;
}

// Reads the file under the shared lock. False with the last error set when it
// cannot be read.
bool load(LPCWSTR fileName, Profile& p)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string path = bfp::toNativePath(fileName);
    int lock = takeLock(path, false);
    std::string bytes;
    int error = 0;
    bool ok = readFile(path, bytes, error);
    giveLock(lock);
    if (!ok) {
        SetLastError(errorFromErrno(error));
        return false;
    }
    p = parse(bytes);
    return true;
}

// Copies a list of NUL-terminated items with a final NUL; returns as Windows does.
DWORD copyList(const std::vector<std::wstring>& items, LPWSTR out, DWORD size)
{
    if (!out || size == 0) return 0;
    if (size == 1) {
        out[0] = L'\0';
        return 0;
    }
    DWORD pos = 0;
    for (const auto& item : items) {
        if (pos + item.size() + 1 > size - 1) {
            // Cut: as much as fits, then the two NULs.
            DWORD room = size - 2 - pos;
            std::wmemcpy(out + pos, item.data(), room);
            out[size - 2] = L'\0';
            out[size - 1] = L'\0';
            SetLastError(ERROR_MORE_DATA);
            return size - 2;
        }
        std::wmemcpy(out + pos, item.data(), item.size());
        pos += static_cast<DWORD>(item.size());
        out[pos++] = L'\0';
    }
    out[pos] = L'\0';
    if (pos == 0 && size > 1) out[1] = L'\0';
    return pos;
}

DWORD copyText(const std::wstring& text, LPWSTR out, DWORD size)
{
    if (!out || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
    if (n < text.size()) SetLastError(ERROR_MORE_DATA);
    return static_cast<DWORD>(n);
}

std::wstring unquote(const std::wstring& value)
{
    if (value.size() >= 2 && ((value.front() == L'"' && value.back() == L'"') ||
                              (value.front() == L'\'' && value.back() == L'\'')))
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!lpAppName) return FALSE;  // the flush of a cache this platform does not keep
    std::string path = bfp::toNativePath(lpFileName);
    struct stat folder {};
    if (::stat(parentFolder(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    int lock = takeLock(path, true);
    if (lock < 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    std::string bytes;
    int readError = 0;
    if (!readFile(path, bytes, readError) && readError != ENOENT) {
        giveLock(lock);
        SetLastError(errorFromErrno(readError));
        return FALSE;
    }
    Profile p = parse(bytes);
    std::wstring section = lpAppName;
    long header = findSection(p, section);
    bool changed = false;
    if (!lpKeyName) {
        if (header >= 0) {
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            p.lines.erase(p.lines.begin() + header, p.lines.begin() + static_cast<long>(end));
            changed = true;
        }
    } else {
        std::wstring key = lpKeyName;
        long at = header >= 0 ? findKey(p, static_cast<size_t>(header), key) : -1;
        if (!lpString) {
            if (at >= 0) {
                p.lines.erase(p.lines.begin() + at);
                changed = true;
            }
        } else if (at >= 0) {
            p.lines[static_cast<size_t>(at)] = keyLine(p.lines[static_cast<size_t>(at)].name, lpString);
            changed = true;
        } else {
            if (header < 0) {
                p.lines.push_back(sectionLine(section));
                p.lines.push_back(keyLine(key, lpString));
            } else {
                // After the section's last non-empty line.
                size_t end = sectionEnd(p, static_cast<size_t>(header));
                size_t insert = end;
                while (insert > static_cast<size_t>(header) + 1 && trim(p.lines[insert - 1].text).empty()) --insert;
                p.lines.insert(p.lines.begin() + static_cast<long>(insert), keyLine(key, lpString));
            }
            changed = true;
        }
    }
    DWORD error = 0;
    bool ok = !changed || writeWhole(path, p, error);
    giveLock(lock);
    if (!ok) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName)
{
    Profile p;
    bool loaded = load(lpFileName, p);
    if (!lpAppName || !lpKeyName) {
        std::vector<std::wstring> items;
        if (loaded) {
            if (!lpAppName) {
                for (const Line& line : p.lines)
                    if (line.isSection) items.push_back(line.name);
            } else if (long header = findSection(p, lpAppName); header >= 0) {
                size_t end = sectionEnd(p, static_cast<size_t>(header));
                for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
                    if (p.lines[i].isKey) items.push_back(p.lines[i].name);
            }
        }
        return copyList(items, lpReturnedString, nSize);
    }
    std::wstring fallback = lpDefault ? trim(lpDefault) : std::wstring();
    if (!loaded) return copyText(fallback, lpReturnedString, nSize);
    long header = findSection(p, lpAppName);
    long at = header >= 0 ? findKey(p, static_cast<size_t>(header), lpKeyName) : -1;
    if (at < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return copyText(fallback, lpReturnedString, nSize);
    }
    SetLastError(ERROR_SUCCESS);
    return copyText(unquote(p.lines[static_cast<size_t>(at)].value), lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    wchar_t buffer[64];
    DWORD n = GetPrivateProfileStringW(lpAppName, lpKeyName, L"", buffer, 64, lpFileName);
    if (n == 0) return static_cast<UINT>(nDefault);
    const wchar_t* s = buffer;
    bool negative = false;
    if (*s == L'-') {
        negative = true;
        ++s;
    }
    UINT value = 0;
    if (s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        for (s += 2;; ++s) {
            wchar_t c = *s;
            UINT digit;
            if (c >= L'0' && c <= L'9') digit = static_cast<UINT>(c - L'0');
            else if (c >= L'a' && c <= L'f') digit = static_cast<UINT>(c - L'a' + 10);
            else if (c >= L'A' && c <= L'F') digit = static_cast<UINT>(c - L'A' + 10);
            else break;
            value = value * 16u + digit;
        }
    } else {
        for (; *s >= L'0' && *s <= L'9'; ++s) value = value * 10u + static_cast<UINT>(*s - L'0');
    }
    return negative ? 0u - value : value;
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    std::vector<std::wstring> items;
    Profile p;
    if (lpAppName && load(lpFileName, p)) {
        long header = findSection(p, lpAppName);
        if (header >= 0) {
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
                const Line& line = p.lines[i];
                if (line.isKey)
                    items.push_back(line.name + L"=" + line.value);
                else if (!trim(line.text).empty())
                    items.push_back(trim(line.text));
            }
        }
    }
    return copyList(items, lpReturnedString, nSize);
}

extern "C" int bfsim_profile_lock(const char* path)
{
    if (!path) return -1;
    return takeLock(bfp::toNativePath(bfp::utf8ToWide(path)), true);
}

extern "C" void bfsim_profile_unlock(int token) { giveLock(token); }
