/*
 * Reads and edits INI files by turning the whole file into a list of classified lines. Readers go
 * through load(), which takes the shared lock, reads and parses; the section and key searches then
 * work on line indexes and the answer is copied into the caller's buffer. Writers go through
 * updateProfile(), which holds the exclusive lock from the read to the replacement of the file and
 * lets a callback edit the lines. Lines that are not edited keep their text, comments included,
 * and the encoding found on reading is used again on writing.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/profile_control.h"
#include "platform/text.h"

namespace {

// Kept with the profile so that encode() can write back the form that decode() found.
enum class Encoding { Utf8, Utf8Bom, Utf16Le };

// One line of the file, without its line end. Lines read from the file point
// into the profile's text; new lines hold their own. Names and values are
// ranges of the line's text.
struct Line {
    // The text of a line made by ownLine(); stays empty for lines read from the file.
    std::wstring own;
    bool owned = false;
    // Offsets, not pointers or views, so they still hold after the Profile or the Line is moved.
    size_t begin = 0, size = 0;  // in the profile's text when not owned
    bool isSection = false;
    bool isKey = false;
    // Counted from the start of the line, not of the profile's text. Both pairs stay 0 for
    // comments, blank lines and other text.
    size_t nameBegin = 0, nameSize = 0;    // section name, or key name of a key line
    size_t valueBegin = 0, valueSize = 0;  // key lines: the text after '=', trimmed
};

// text must not change once lines is filled, because lines that are not owned are ranges of it.
// The views returned here last only as long as the profile and the line they came from.
struct Profile {
    std::wstring text;  // the decoded file
    std::vector<Line> lines;
    Encoding encoding = Encoding::Utf8;

    std::wstring_view line(const Line& l) const
    {
        return l.owned ? std::wstring_view(l.own) : std::wstring_view(text).substr(l.begin, l.size);
    }
    std::wstring_view name(const Line& l) const { return line(l).substr(l.nameBegin, l.nameSize); }
    std::wstring_view value(const Line& l) const { return line(l).substr(l.valueBegin, l.valueSize); }
};

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The range of s without spaces and tabs at both ends (and a CR at the end).
void trimRange(std::wstring_view s, size_t& b, size_t& e)
{
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == L'\r')) --e;
}

std::wstring trim(std::wstring_view s)
{
    size_t b = 0, e = s.size();
    trimRange(s, b, e);
    return std::wstring(s.substr(b, e - b));
}

bool blank(std::wstring_view s)
{
    size_t b = 0, e = s.size();
    trimRange(s, b, e);
    return b == e;
}

// Letters outside A to Z are returned as they are, so such letters in names must match exactly.
wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Section and key names compare without regard to ASCII case.
bool sameName(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Classifies the line whose text is t.
void classify(std::wstring_view t, Line& line)
{
    size_t b = 0, e = t.size();
    trimRange(t, b, e);
    // A section line may have blanks inside the brackets and text after them: "[ Main ] x" has its
    // bracket at 7 and yields the name at 2 with size 4. Without a closing bracket the name runs
    // to the end of the trimmed line.
    if (b < e && t[b] == L'[') {
        size_t close = t.find(L']', b);
        size_t nb = b + 1, ne = close == std::wstring_view::npos || close > e ? e : close;
        trimRange(t, nb, ne);
        line.isSection = true;
        line.nameBegin = nb;
        line.nameSize = ne - nb;
        return;
    }
    // The first '=' divides the line, so a value may contain more of them: "a=b=c" is key "a" with
    // value "b=c". Lines starting with ';' and lines without '=' are marked as neither section nor
    // key, and are merely carried along.
    size_t eq = t.find(L'=', b);
    if (b < e && t[b] != L';' && eq != std::wstring_view::npos && eq < e) {
        line.isKey = true;
        size_t nb = b, ne = eq;
        trimRange(t, nb, ne);
        size_t vb = eq + 1, ve = e;
        trimRange(t, vb, ve);
        line.nameBegin = nb;
        line.nameSize = ne - nb;
        line.valueBegin = vb;
        line.valueSize = ve - vb;
    }
}

Line ownLine(std::wstring text)
{
    Line line;
    line.own = std::move(text);
    line.owned = true;
    line.size = line.own.size();
    // Runs on the stored text after the move, since the ranges it sets refer to own.
    classify(line.own, line);
    return line;
}

Line keyLine(std::wstring_view key, std::wstring_view value)
{
    std::wstring text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key);
    text.push_back(L'=');
    text.append(value);
    // classify() would trim the key and divide at the first '=', even one inside the key. The
    // ranges are therefore set again from the known lengths.
    Line line = ownLine(std::move(text));
    // The key as given, even if it has blanks at its ends.
    line.isSection = false;
    line.isKey = true;
    line.nameBegin = 0;
    line.nameSize = key.size();
    size_t vb = key.size() + 1, ve = line.own.size();
    // Blanks around the value stay in the text that is written, but are left out of the value's
    // range, as they would be after reading the file back.
    trimRange(line.own, vb, ve);
    line.valueBegin = vb;
    line.valueSize = ve - vb;
    return line;
}

Line sectionLine(std::wstring_view name)
{
    std::wstring text;
    text.reserve(name.size() + 2);
    text.push_back(L'[');
    text.append(name);
    text.push_back(L']');
    Line line = ownLine(std::move(text));
    // Sets the range from the given name, so blanks or a ']' inside it do not shorten it in
    // memory.
    line.isSection = true;
    line.isKey = false;
    line.nameBegin = 1;
    line.nameSize = name.size();
    return line;
}

std::wstring decode(const std::string& bytes, Encoding& encoding)
{
    // The mark decides the encoding; without one the bytes are taken as UTF-8.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        encoding = Encoding::Utf16Le;
        std::u16string units;
        // Joins byte pairs with the low byte first: 0x41 0x00 becomes 0x0041, 'A'. The loop needs
        // both bytes of a pair, so a lone last byte is dropped.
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
        // The mark goes back in front, or the next decode() would take the file for UTF-8.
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
    // The file size is only a first guess. The extra room lets the read that finds the end of the
    // file run without growing the string.
    bytes.resize(expected + 4096);
    size_t done = 0;
    for (;;) {
        // Grows before reading when the string is full: a read of 0 bytes would return 0 and look
        // like the end of the file.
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
    p.text = decode(bytes, p.encoding);
    const std::wstring& text = p.text;
    size_t count = 0;
    for (wchar_t c : text) count += c == L'\n';
    // One more than the line feeds, for a last line without one: "a\nb" has one line feed and two
    // lines.
    p.lines.reserve(count + 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        Line line;
        line.begin = start;
        line.size = end - start;
        // Drops the CR here so that LF and CR LF files give the same lines; writeWhole() ends each
        // line with CR LF.
        if (line.size && text[end - 1] == L'\r') --line.size;
        classify(std::wstring_view(text).substr(line.begin, line.size), line);
        p.lines.push_back(std::move(line));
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
    // "a/b.ini" gives "a", "/b.ini" gives "/" and "b.ini" gives ".".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The cross-process lock: flock on "<file>.lock", which is never replaced.
int takeLock(const std::string& path, bool exclusive)
{
    // The lock needs a file of its own because writeWhole() renames a new file over the profile. A
    // lock on the profile itself would stay with the replaced file, and a later caller would lock
    // a different one.
    std::string lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A reader that may not write or create the lock file can still share an existing one, as
    // flock does not need write access.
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
    // load() passes -1 here when it had to read without a lock.
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool writeWhole(const std::string& path, const Profile& p, DWORD& error)
{
    size_t total = 0;
    // Room for the text plus CR and LF on each line, so that appending does not reallocate.
    for (const Line& line : p.lines) total += p.line(line).size() + 2;
    std::wstring text;
    text.reserve(total);
    for (const Line& line : p.lines) {
        text.append(p.line(line));
        text += L"\r\n";
    }
    std::string bytes = encode(text, p.encoding);
    // The temporary file lies in the same folder, hence normally on the same file system, as
    // rename requires. The rename swaps the file in one step, so a reader opens either the old
    // content or the new.
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer.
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
        // write may take fewer bytes than asked; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(name.data(), path.c_str()) != 0) {
        // errno is read before unlink, which could change it.
        error = errorFromErrno(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}

// Index of the section's header line, or -1.
long findSection(const Profile& p, std::wstring_view section)
{
    // The first header with the name wins; a later section of the same name is not searched or
    // edited.
    for (size_t i = 0; i < p.lines.size(); ++i)
        if (p.lines[i].isSection && sameName(p.name(p.lines[i]), section)) return static_cast<long>(i);
    return -1;
}

// One past the section's last line.
size_t sectionEnd(const Profile& p, size_t header)
{
    // Stops at the next header or at the end of the file. The result can equal lines.size(), so it
    // is a bound and not an index to read.
    size_t i = header + 1;
    while (i < p.lines.size() && !p.lines[i].isSection) ++i;
    return i;
}

long findKey(const Profile& p, size_t header, std::wstring_view key)
{
    // header must be a valid index from findSection(). Among equal keys in the section the first
    // one wins.
    size_t end = sectionEnd(p, header);
    for (size_t i = header + 1; i < end; ++i)
        if (p.lines[i].isKey && sameName(p.name(p.lines[i]), key)) return static_cast<long>(i);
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
    // May be -1, for example when there is no lock file and none can be created. The read goes on
    // anyway; because writers replace the file by rename, it still does not meet a half-written
    // one.
    int lock = takeLock(path, false);
    std::string bytes;
    int error = 0;
    bool ok = readFile(path, bytes, error);
    // bytes is a private copy, so parsing does not have to hold up writers.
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
        // size - 1 is kept for the final NUL. With "ab", "cd" and size 6, "ab" ends at pos 3 and
        // "cd" would need 6 of 5, so room is 1: "c" is copied, NULs go to 4 and 5, and 4 is
        // returned. With size 5, pos is already 3 and room is 0; the test in front of the
        // subtraction keeps it from wrapping.
        if (pos + item.size() + 1 > size - 1) {
            // Cut: as much as fits, then the two NULs. The item before may have
            // ended at size - 1 already, leaving no room at all.
            DWORD room = pos < size - 2 ? size - 2 - pos : 0;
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
    // An empty list also ends in two NULs, so a caller that walks the items stops at once.
    if (pos == 0 && size > 1) out[1] = L'\0';
    return pos;
}

DWORD copyText(std::wstring_view text, LPWSTR out, DWORD size)
{
    if (!out || size == 0) return 0;
    // Leaves one place for the NUL: "hello" in a buffer of 4 becomes "hel" and returns 3. A text
    // that fits leaves the last error as the caller set it.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
    if (n < text.size()) SetLastError(ERROR_MORE_DATA);
    return static_cast<DWORD>(n);
}

std::wstring_view unquote(std::wstring_view value)
{
    // Takes off one pair of equal quotes. The size check keeps a single quote character from
    // counting as both ends.
    if (value.size() >= 2 && ((value.front() == L'"' && value.back() == L'"') ||
                              (value.front() == L'\'' && value.back() == L'\'')))
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

namespace {

// Reads the file under the exclusive lock, lets change() edit it, and replaces
// the file when change() returns true.
template <class Change>
BOOL updateProfile(LPCWSTR lpFileName, Change change)
{
    std::string path = bfp::toNativePath(lpFileName);
    struct stat folder {};
    // Checked before the lock, which creates a file in that folder. A missing folder would
    // otherwise be reported as ERROR_FILE_NOT_FOUND.
    if (::stat(parentFolder(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Held until after the rename. Two writers that read the same old content would otherwise each
    // replace the file, and the first change would be lost.
    int lock = takeLock(path, true);
    if (lock < 0) {
        SetLastError(errorFromErrno(errno));
        return FALSE;
    }
    std::string bytes;
    int readError = 0;
    // A missing file is no error: bytes stays empty, parse() gives no lines, and the change can
    // create the file.
    if (!readFile(path, bytes, readError) && readError != ENOENT) {
        giveLock(lock);
        SetLastError(errorFromErrno(readError));
        return FALSE;
    }
    Profile p = parse(bytes);
    // Frees the raw bytes before writeWhole() builds its own copies; the profile has its decoded
    // text.
    bytes = std::string();
    bool changed = change(p);
    DWORD error = 0;
    // With nothing to change the file is not rewritten and the call still succeeds, as when a key
    // to be deleted does not exist.
    bool ok = !changed || writeWhole(path, p, error);
    giveLock(lock);
    if (!ok) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!lpAppName) return FALSE;  // the flush of a cache this platform does not keep
    return updateProfile(lpFileName, [&](Profile& p) {
        std::wstring_view section = lpAppName;
        long header = findSection(p, section);
        if (!lpKeyName) {
            if (header < 0) return false;
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            // Starts at the header itself, so the section's name goes along with its lines.
            p.lines.erase(p.lines.begin() + header, p.lines.begin() + static_cast<long>(end));
            return true;
        }
        std::wstring_view key = lpKeyName;
        long at = header >= 0 ? findKey(p, static_cast<size_t>(header), key) : -1;
        if (!lpString) {
            if (at < 0) return false;
            p.lines.erase(p.lines.begin() + at);
            return true;
        }
        if (at >= 0) {
            // Keeps the key's spelling from the file. The name is a view into the line being
            // replaced, which works because keyLine() copies it before the assignment.
            p.lines[static_cast<size_t>(at)] = keyLine(p.name(p.lines[static_cast<size_t>(at)]), lpString);
        } else if (header < 0) {
            p.lines.push_back(sectionLine(section));
            p.lines.push_back(keyLine(key, lpString));
        } else {
            // After the section's last non-empty line.
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            // With the header at 0, a key at 1, an empty line at 2 and the next header at 3,
            // insert goes from 3 to 2. The empty line thus still separates the sections. The
            // header bound keeps the key below its own header.
            size_t insert = end;
            while (insert > static_cast<size_t>(header) + 1 && blank(p.line(p.lines[insert - 1]))) --insert;
            p.lines.insert(p.lines.begin() + static_cast<long>(insert), keyLine(key, lpString));
        }
        return true;
    });
}

BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    if (!lpFileName || !*lpFileName || !lpAppName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return updateProfile(lpFileName, [&](Profile& p) {
        std::wstring_view section = lpAppName;
        long header = findSection(p, section);
        // A null list differs from an empty one, which keeps the header and removes the lines
        // below it.
        if (!lpString) {
            if (header < 0) return false;
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            p.lines.erase(p.lines.begin() + header, p.lines.begin() + static_cast<long>(end));
            return true;
        }
        std::vector<Line> fresh;
        size_t count = 0;
        // Steps over each item and its NUL until it meets an empty item: "a=1", "b=2" counts 2,
        // moving 4 characters each time. An empty item therefore ends the list.
        for (const wchar_t* item = lpString; *item; item += std::wcslen(item) + 1) ++count;
        fresh.reserve(count + 1);
        if (header < 0) fresh.push_back(sectionLine(section));
        for (const wchar_t* item = lpString; *item; item += std::wcslen(item) + 1) fresh.push_back(ownLine(item));
        if (header < 0) {
            p.lines.insert(p.lines.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        } else {
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            // Erases below the header, which stays as it was written, and gives the place for the
            // new lines.
            auto first = p.lines.erase(p.lines.begin() + header + 1, p.lines.begin() + static_cast<long>(end));
            p.lines.insert(first, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        }
        return true;
    });
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName)
{
    Profile p;
    bool loaded = load(lpFileName, p);
    if (!lpAppName || !lpKeyName) {
        std::vector<std::wstring> items;
        // A file that could not be read gives an empty list, with the last error from load() left
        // in place.
        if (loaded) {
            if (!lpAppName) {
                for (const Line& line : p.lines)
                    if (line.isSection) items.emplace_back(p.name(line));
            } else if (long header = findSection(p, lpAppName); header >= 0) {
                size_t end = sectionEnd(p, static_cast<size_t>(header));
                for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
                    if (p.lines[i].isKey) items.emplace_back(p.name(p.lines[i]));
            }
        }
        return copyList(items, lpReturnedString, nSize);
    }
    // The default loses blanks at both ends like a value from the file, but its quotes stay.
    std::wstring fallback = lpDefault ? trim(std::wstring_view(lpDefault)) : std::wstring();
    if (!loaded) return copyText(fallback, lpReturnedString, nSize);
    long header = findSection(p, lpAppName);
    long at = header >= 0 ? findKey(p, static_cast<size_t>(header), lpKeyName) : -1;
    if (at < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return copyText(fallback, lpReturnedString, nSize);
    }
    // Tells a key with an empty value from a missing one, as both can return 0. It must come
    // before copyText(), which may set ERROR_MORE_DATA.
    SetLastError(ERROR_SUCCESS);
    return copyText(unquote(p.value(p.lines[static_cast<size_t>(at)])), lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
    wchar_t buffer[64];
    DWORD n = GetPrivateProfileStringW(lpAppName, lpKeyName, L"", buffer, 64, lpFileName);
    // Covers a missing key and an empty value alike, since the default passed is empty. Text
    // without digits, such as "abc", is not empty and gives 0 instead of nDefault.
    if (n == 0) return static_cast<UINT>(nDefault);
    const wchar_t* s = buffer;
    bool negative = false;
    // The sign is taken before the prefix, so "-0x10" is read as hexadecimal too.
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
            // "0x1F" goes from 1 to 1 * 16 + 15 = 31. Unsigned arithmetic drops what exceeds 32
            // bits.
            value = value * 16u + digit;
        }
    } else {
        for (; *s >= L'0' && *s <= L'9'; ++s) value = value * 10u + static_cast<UINT>(*s - L'0');
    }
    // Negation modulo 2^32: "-5" returns 4294967291, which is -5 again when converted to INT.
    return negative ? 0u - value : value;
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    std::vector<std::wstring> items;
    Profile p;
    // A null section name does not touch the file and gives an empty list.
    if (lpAppName && load(lpFileName, p)) {
        long header = findSection(p, lpAppName);
        if (header >= 0) {
            size_t end = sectionEnd(p, static_cast<size_t>(header));
            for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
                const Line& line = p.lines[i];
                // Key lines are rebuilt from their trimmed parts, so " a = 1 " is listed as "a=1";
                // quotes around a value stay. Other lines that are not blank, comments included,
                // are listed trimmed.
                if (line.isKey)
                    items.push_back(std::wstring(p.name(line)) + L"=" + std::wstring(p.value(line)));
                else if (!blank(p.line(line)))
                    items.push_back(trim(p.line(line)));
            }
        }
    }
    return copyList(items, lpReturnedString, nSize);
}

extern "C" int bfsim_profile_lock(const char* path)
{
    if (!path) return -1;
    // Takes the same exclusive lock as updateProfile(). Each call opens the lock file anew, so
    // even a write from the holder's own thread would wait for this lock; it must be released
    // first. -1 means that it was not taken.
    return takeLock(bfp::toNativePath(bfp::utf8ToWide(path)), true);
}

extern "C" void bfsim_profile_unlock(int token) { giveLock(token); }
