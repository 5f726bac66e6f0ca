/*
 * Keeps a registry in memory as one tree of keys per root, reached in two ways: the Reg calls use
 * handles, the bfsim_registry calls use root names and paths. Both work on the same Store and hold
 * its mutex while they touch the tree. A Reg call on a key goes through withKey, which turns the
 * handle into a key with its root and rights and refuses handles from before a reset. Text is held
 * as UTF-16 bytes and converted to wchar_t bytes on the way out, before sizes are compared. The
 * control calls ignore access rights and write denial, so a test can preset a root that is denied
 * to the Reg calls.
 */
#include "platform/registry.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/registry_control.h"
#include "platform/text.h"

namespace {

// rootIndex and parseRoot must agree on these indexes, which also select the entries of Store's
// arrays.
constexpr int kRootCount = 2;  // 0: HKEY_LOCAL_MACHINE, 1: HKEY_CURRENT_USER

// The rights a write-denied root refuses. READ_CONTROL is left out because KEY_READ contains it:
// 0x00020019 shares no bit with this mask, so read-only opens still pass.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

struct Value {
    std::wstring name;  // as first written
    DWORD type = REG_NONE;
    std::vector<BYTE> data;  // as stored: text types in UTF-16 (little-endian)
};

// Keys are shared: a handle keeps its Key allocated after a reset has dropped the tree that held
// it. The spelling of a key's name is not kept, just its folded form.
struct Key {
    std::map<std::wstring, std::shared_ptr<Key>> subkeys;  // by folded name
    std::map<std::wstring, Value> values;                  // by folded name
};

struct Store {
    // Guards all fields below and the contents of every key in the trees.
    std::mutex lock;
    std::shared_ptr<Key> roots[kRootCount];
    bool writeDenied[kRootCount] = {};
    // Bumped by each reset: handles opened before it name keys that are gone.
    uint64_t generation = 0;

    // Starts generation at 1, so a KeyObject still at its default of 0 does not match the store.
    Store() { clear(); }
    // Outside the constructor, the caller must hold the lock.
    void clear()
    {
        for (auto& r : roots) r = std::make_shared<Key>();
        for (auto& d : writeDenied) d = false;
        ++generation;
    }
};

Store& store()
{
    // Created on first use, which makes it usable from static initialisers, and not deleted, so it
    // also outlives static destructors.
    static Store* s = new Store;
    return *s;
}

// What an opened HKEY stands for. The rights are settled when the key is opened and stay with the
// handle, whatever happens to the root's write denial later.
struct KeyObject : bfp::KernelObject {
    std::shared_ptr<Key> key;
    int root = 0;
    REGSAM access = 0;
    uint64_t generation = 0;
};

// Returns the status it records, so a caller can leave with the error and set the last error in
// one statement.
LSTATUS fail(LSTATUS status)
{
    SetLastError(static_cast<DWORD>(status));
    return status;
}

std::wstring fold(const std::wstring& name) { return bfp::toLowerAscii(name); }

// -1 sends withKey to the handle table, so a predefined root without an index here is looked up as
// an ordinary handle.
int rootIndex(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE) return 0;
    if (key == HKEY_CURRENT_USER) return 1;
    return -1;
}

// These types are converted on the way in and out; others pass as raw bytes.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Key names between '\'. A path may not begin with '\'; empty names in it are skipped.
LSTATUS splitPath(const std::wstring& path, std::vector<std::wstring>& parts)
{
    if (!path.empty() && path[0] == L'\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    // Runs once more when start equals the length, which ends the last name. "A", two backslashes
    // and "B" give A and B, and an empty path gives no names.
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// The caller holds the store's lock. With no names it returns the starting key itself, which is
// how an empty sub key path works.
std::shared_ptr<Key> findKey(std::shared_ptr<Key> key, const std::vector<std::wstring>& parts)
{
    for (const auto& p : parts) {
        auto it = key->subkeys.find(fold(p));
        if (it == key->subkeys.end()) return nullptr;
        key = it->second;
    }
    return key;
}

// The caller holds the store's lock. Each missing level is made on the way down, and *created is
// true if at least one was.
std::shared_ptr<Key> createKey(std::shared_ptr<Key> key, const std::vector<std::wstring>& parts, bool* created)
{
    if (created) *created = false;
    for (const auto& p : parts) {
        auto& slot = key->subkeys[fold(p)];
        if (!slot) {
            slot = std::make_shared<Key>();
            if (created) *created = true;
        }
        key = slot;
    }
    return key;
}

REGSAM effectiveAccess(REGSAM desired, bool writeDenied)
{
    // There is a single tree here, so the 32-bit and 64-bit view flags select nothing and are
    // dropped.
    REGSAM access = desired & ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (access & GENERIC_READ) access |= KEY_READ;
    if (access & GENERIC_WRITE) access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
    if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
    // The generic bits go once they are mapped, so later tests see specific rights: GENERIC_READ
    // alone ends as KEY_READ.
    access &= ~static_cast<REGSAM>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    // Asks for as much as the root gives. On a denied root that is KEY_READ, so such an open
    // succeeds where KEY_ALL_ACCESS would be refused.
    if (access & MAXIMUM_ALLOWED) {
        access &= ~static_cast<REGSAM>(MAXIMUM_ALLOWED);
        access |= writeDenied ? KEY_READ : KEY_ALL_ACCESS;
    }
    return access;
}

// The key a handle names, found under the store's lock.
struct Target {
    std::shared_ptr<Key> key;
    int root = 0;
    REGSAM access = 0;
};

// Runs `body(store, target)` under the store's lock for the key that `handle`
// names; a handle that names no key gives its error.
template <class Body>
LSTATUS withKey(HKEY handle, Body body)
{
    int root = rootIndex(handle);
    std::shared_ptr<KeyObject> object;
    if (root < 0) {
        // The shared pointer keeps the object alive for this call even if another thread closes
        // the handle meanwhile.
        object = bfp::lookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(handle));
        if (!object) return fail(ERROR_INVALID_HANDLE);
    }
    Store& s = store();
    // Held while body runs. The mutex is not recursive, so body must not call anything that takes
    // it again, such as another Reg call on a key.
    std::lock_guard<std::mutex> guard(s.lock);
    Target t;
    if (object) {
        // Checked under the lock, so no reset can come between the check and body. A handle opened
        // at generation 1 fails here once a reset has made it 2.
        if (object->generation != s.generation) return fail(ERROR_KEY_DELETED);
        t.key = object->key;
        t.root = object->root;
        t.access = object->access;
    } else {
        t.key = s.roots[root];
        t.root = root;
        // A predefined root gets its rights anew at each call, so a change of write denial takes
        // effect at once.
        t.access = s.writeDenied[root] ? KEY_READ : KEY_ALL_ACCESS;
    }
    LSTATUS status = body(s, t);
    // Records the error here, so the bodies return bare codes.
    return status == ERROR_SUCCESS ? status : fail(status);
}

// Called after the lock is released, with the generation read under it. If a reset comes in
// between, the new handle is already stale and gives ERROR_KEY_DELETED instead of reaching a
// dropped tree.
HKEY newHandle(std::shared_ptr<Key> key, int root, REGSAM access, uint64_t generation)
{
    auto object = std::make_shared<KeyObject>();
    object->key = std::move(key);
    object->root = root;
    object->access = access;
    object->generation = generation;
    return reinterpret_cast<HKEY>(bfp::insertHandle(std::move(object)));
}

// Writes the low byte first whatever the host's byte order: U+00E9 becomes E9 00. No terminator is
// added.
std::vector<BYTE> utf16Bytes(const std::u16string& text)
{
    std::vector<BYTE> out;
    out.reserve(text.size() * 2);
    for (char16_t u : text) {
        out.push_back(static_cast<BYTE>(u & 0xFF));
        out.push_back(static_cast<BYTE>(u >> 8));
    }
    return out;
}

std::u16string utf16FromBytes(const std::vector<BYTE>& bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // A last odd byte is dropped: 5 bytes give 2 units.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

std::vector<BYTE> wideBytes(const std::wstring& text)
{
    std::vector<BYTE> out(text.size() * sizeof(wchar_t));
    if (!text.empty()) std::memcpy(out.data(), text.data(), out.size());
    return out;
}

std::wstring wideFromBytes(const BYTE* data, size_t size)
{
    // Rounds down to whole characters. Where wchar_t has 4 bytes, 10 bytes give 2 characters.
    // Copying with memcpy also means data needs no alignment.
    std::wstring out(size / sizeof(wchar_t), L'\0');
    if (!out.empty()) std::memcpy(&out[0], data, out.size() * sizeof(wchar_t));
    return out;
}

// The stored form of data written through the API, and the form read back.
std::vector<BYTE> storedForm(DWORD type, const BYTE* data, DWORD size)
{
    // Where wchar_t has 4 bytes, "ab" with its NUL comes in as 12 bytes and is stored as 6.
    if (isText(type)) return utf16Bytes(bfp::wideToUtf16(wideFromBytes(data, size)));
    return std::vector<BYTE>(data, data + size);
}

std::vector<BYTE> callerForm(const Value& v)
{
    // The reverse of storedForm. Sizes told to a Reg caller are those of this result, not of
    // v.data.
    if (isText(v.type)) return wideBytes(bfp::utf16ToWide(utf16FromBytes(v.data)));
    return v.data;
}

// Copies `data` out by the Windows size rules.
LSTATUS copyData(const std::vector<BYTE>& data, BYTE* out, DWORD* size)
{
    // Without a size pointer there is nothing to copy or report. Both callers have already refused
    // a buffer that comes without one.
    if (!size) return ERROR_SUCCESS;
    auto needed = static_cast<DWORD>(data.size());
    if (!out) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // Too small a buffer is left untouched; the caller gets just the size to retry with.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(out, data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// 0 marks a type that has no flag of its own, such as REG_DWORD_BIG_ENDIAN; RegGetValueW then
// returns it just for RRF_RT_ANY.
DWORD typeFlag(DWORD type)
{
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}

// Null and empty mean the same: the unnamed value or, for a path, the starting key.
std::wstring nameOf(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult) return fail(ERROR_INVALID_PARAMETER);
    *phkResult = nullptr;
    std::vector<std::wstring> parts;
    if (LSTATUS st = splitPath(nameOf(lpSubKey), parts)) return fail(st);
    std::shared_ptr<Key> found;
    int root = 0;
    REGSAM access = 0;
    uint64_t generation = 0;
    // The body fills the locals and the handle is made after the lock is released. A missing key
    // is reported before a denied one, and the rights come from samDesired, not from the handle
    // the open starts at.
    LSTATUS status = withKey(hKey, [&](Store& s, Target& t) -> LSTATUS {
        found = findKey(t.key, parts);
        if (!found) return ERROR_FILE_NOT_FOUND;
        root = t.root;
        access = effectiveAccess(samDesired, s.writeDenied[root]);
        if (s.writeDenied[root] && (access & kWriteRights)) return ERROR_ACCESS_DENIED;
        generation = s.generation;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    *phkResult = newHandle(std::move(found), root, access, generation);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    // A null sub key is an error here, while RegOpenKeyExW takes it as the key itself.
    if (!phkResult || !lpSubKey) return fail(ERROR_INVALID_PARAMETER);
    *phkResult = nullptr;
    std::vector<std::wstring> parts;
    if (LSTATUS st = splitPath(lpSubKey, parts)) return fail(st);
    std::shared_ptr<Key> key;
    bool created = false;
    int root = 0;
    REGSAM access = 0;
    uint64_t generation = 0;
    LSTATUS status = withKey(hKey, [&](Store& s, Target& t) -> LSTATUS {
        root = t.root;
        access = effectiveAccess(samDesired, s.writeDenied[root]);
        // Looked up first, so a key that exists can be opened through a handle without
        // KEY_CREATE_SUB_KEY.
        key = findKey(t.key, parts);
        if (!key) {
            // Making a key needs the right to on the key above it.
            if (s.writeDenied[root] || !(t.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            key = createKey(t.key, parts, &created);
        }
        // Concerns existing keys: on a denied root a missing key was refused above, so this cannot
        // fail after a key has been made.
        if (s.writeDenied[root] && (access & kWriteRights)) return ERROR_ACCESS_DENIED;
        generation = s.generation;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    *phkResult = newHandle(std::move(key), root, access, generation);
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData)) return fail(ERROR_INVALID_PARAMETER);
    std::wstring name = fold(nameOf(lpValueName));
    return withKey(hKey, [&](Store&, Target& t) -> LSTATUS {
        auto it = t.key->values.find(name);
        if (it == t.key->values.end()) return ERROR_FILE_NOT_FOUND;
        // Set before the copy, so the caller learns the type even when the buffer is too small.
        // Text comes back as stored, without the terminators RegGetValueW adds.
        if (lpType) *lpType = it->second.type;
        return copyData(callerForm(it->second), lpData, lpcbData);
    });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData)
{
    DWORD accepted = dwFlags & RRF_RT_ANY;
    bool expand = !(dwFlags & RRF_NOEXPAND);
    // Expansion turns REG_EXPAND_SZ into REG_SZ, so asking for REG_EXPAND_SZ by name needs
    // RRF_NOEXPAND. RRF_RT_ANY is exempt.
    if (!accepted || (pvData && !pcbData) || (accepted != RRF_RT_ANY && (accepted & RRF_RT_REG_EXPAND_SZ) && expand))
        return fail(ERROR_INVALID_PARAMETER);
    // Saved now because copyData overwrites *pcbData with the size needed. Zeroing by that larger
    // number after ERROR_MORE_DATA would run past the caller's buffer.
    const DWORD bufferSize = pcbData ? *pcbData : 0;
    auto failed = [&](LSTATUS status) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData) std::memset(pvData, 0, bufferSize);
        return fail(status);
    };

    std::vector<std::wstring> parts;
    if (LSTATUS st = splitPath(nameOf(lpSubKey), parts)) return failed(st);
    std::wstring name = fold(nameOf(lpValue));
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LSTATUS status = withKey(hkey, [&](Store&, Target& t) -> LSTATUS {
        std::shared_ptr<Key> key = findKey(t.key, parts);
        if (!key) return ERROR_FILE_NOT_FOUND;
        auto it = key->values.find(name);
        if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
        type = it->second.type;
        // A converted copy, so that expansion and the checks below work without the store's lock.
        data = callerForm(it->second);
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return failed(status);

    if (type == REG_EXPAND_SZ && expand) {
        std::wstring text = wideFromBytes(data.data(), data.size());
        text = text.substr(0, text.find(L'\0'));
        // The first call gives the length needed, with the NUL; the second fills the string, which
        // is then cut at that NUL.
        DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::wstring expanded(needed, L'\0');
        ExpandEnvironmentStringsW(text.c_str(), &expanded[0], needed);
        data = wideBytes(expanded.substr(0, expanded.find(L'\0')));
        // Changed before the type filter, so an expanded value is accepted or refused as REG_SZ.
        type = REG_SZ;
    }
    if (accepted != RRF_RT_ANY && !(accepted & typeFlag(type))) return failed(ERROR_UNSUPPORTED_TYPE);
    // A REG_BINARY value must have 4 bytes just when the caller asked for RRF_RT_DWORD exactly.
    // Three bytes then give a mismatch, while RRF_RT_REG_BINARY alone returns them.
    if ((type == REG_DWORD || (type == REG_BINARY && accepted == RRF_RT_DWORD)) && data.size() != 4)
        return failed(ERROR_DATATYPE_MISMATCH);
    if ((type == REG_QWORD || (type == REG_BINARY && accepted == RRF_RT_QWORD)) && data.size() != 8)
        return failed(ERROR_DATATYPE_MISMATCH);
    if (isText(type)) {
        // Text comes back terminated, a string list with its closing empty string.
        std::wstring text = wideFromBytes(data.data(), data.size());
        // A stored "ab" without a NUL comes back as 3 characters. An empty REG_MULTI_SZ gets one
        // NUL here and a second from the next line.
        if (text.empty() || text.back() != L'\0') text.push_back(L'\0');
        if (type == REG_MULTI_SZ && (text.size() < 2 || text[text.size() - 2] != L'\0')) text.push_back(L'\0');
        data = wideBytes(text);
    }
    if (pdwType) *pdwType = type;
    // The size compared and reported includes the terminators just added.
    status = copyData(data, static_cast<BYTE*>(pvData), pcbData);
    return status == ERROR_SUCCESS ? status : failed(status);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData) return fail(ERROR_NOACCESS);
    std::wstring name = nameOf(lpValueName);
    // Converted before the lock is taken, to keep the locked part short; the result is moved into
    // the value below.
    std::vector<BYTE> stored = storedForm(dwType, lpData, cbData);
    return withKey(hKey, [&](Store&, Target& t) -> LSTATUS {
        if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        // Makes the value if it is missing. An existing one gets the new type and data but keeps
        // its first spelling.
        Value& v = t.key->values[fold(name)];
        if (v.name.empty()) v.name = name;
        v.type = dwType;
        v.data = std::move(stored);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    std::wstring name = fold(nameOf(lpValueName));
    return withKey(hKey, [&](Store&, Target& t) -> LSTATUS {
        if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        return t.key->values.erase(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // Predefined roots have no entry in the handle table, so closing one does nothing and
    // succeeds.
    if (rootIndex(hKey) >= 0) return ERROR_SUCCESS;
    auto handle = reinterpret_cast<HANDLE>(hKey);
    // The type is checked first, so a handle to some other kind of object is refused and not
    // closed.
    if (!bfp::lookupHandleAs<KeyObject>(handle) || !CloseHandle(handle)) return fail(ERROR_INVALID_HANDLE);
    return ERROR_SUCCESS;
}

// --- Control API ----------------------------------------------------------------

namespace {

int parseRoot(const char* root)
{
    if (!root) return -1;
    std::wstring r = bfp::toLowerAscii(bfp::utf8ToWide(root));
    if (r == L"hkey_local_machine" || r == L"hklm") return 0;
    if (r == L"hkey_current_user" || r == L"hkcu") return 1;
    return -1;
}

// Leading backslashes are removed, so splitPath's one error cannot occur and its result can be
// ignored. A null or empty path names the root.
std::vector<std::wstring> controlPath(const char* path)
{
    std::vector<std::wstring> parts;
    std::wstring p = bfp::utf8ToWide(path ? path : "");
    while (!p.empty() && p[0] == L'\\') p.erase(0, 1);
    splitPath(p, parts);
    return parts;
}

std::wstring controlName(const char* name) { return bfp::utf8ToWide(name ? name : ""); }

int presetValue(const char* root, const char* path, const char* name, DWORD type, std::vector<BYTE> data)
{
    int r = parseRoot(root);
    if (r < 0) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // Makes all missing levels of the path, so a value can be preset without creating its key
    // first.
    std::shared_ptr<Key> key = createKey(s.roots[r], controlPath(path), nullptr);
    std::wstring n = controlName(name);
    Value& v = key->values[fold(n)];
    if (v.name.empty()) v.name = n;
    v.type = type;
    v.data = std::move(data);
    return 1;
}

// Copies the value out under the store's lock; false when there is none.
bool readValue(const char* root, const char* path, const char* name, Value& out)
{
    int r = parseRoot(root);
    if (r < 0) return false;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    std::shared_ptr<Key> key = findKey(s.roots[r], controlPath(path));
    if (!key) return false;
    auto it = key->values.find(fold(controlName(name)));
    if (it == key->values.end()) return false;
    // Copied whole, so callers can decode it after the lock is released.
    out = it->second;
    return true;
}

// The initialiser runs the registration as the program starts; the comma expression just gives the
// constant a value.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&bfsim_registry_reset), true);

}  // namespace

extern "C" {

// Also lifts write denial from both roots. Handles opened earlier stay in the handle table and can
// still be closed, since RegCloseKey does not look at the generation.
void bfsim_registry_reset(void)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.clear();
}

int bfsim_registry_create_key(const char* root, const char* path)
{
    int r = parseRoot(root);
    if (r < 0) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // An existing key keeps its values and subkeys, and the call still returns 1.
    createKey(s.roots[r], controlPath(path), nullptr);
    return 1;
}

int bfsim_registry_set_dword(const char* root, const char* path, const char* name, uint32_t value)
{
    std::vector<BYTE> data(4);
    // Stored low byte first: 31 becomes 1F 00 00 00, the order bfsim_registry_get_dword reads.
    for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
    return presetValue(root, path, name, REG_DWORD, std::move(data));
}

int bfsim_registry_set_string(const char* root, const char* path, const char* name, const char* utf8)
{
    std::u16string text = bfp::wideToUtf16(bfp::utf8ToWide(utf8 ? utf8 : ""));
    // The terminator is part of the stored data: "ab" takes 6 bytes, and a null text is stored as
    // the NUL alone.
    text.push_back(u'\0');
    return presetValue(root, path, name, REG_SZ, utf16Bytes(text));
}

int bfsim_registry_set_raw(const char* root, const char* path, const char* name, uint32_t type, const void* data,
                           size_t length)
{
    if (!data && length) return 0;
    const auto* bytes = static_cast<const BYTE*>(data);
    // Stored without conversion, so text types must already be UTF-16 little-endian here, unlike
    // in RegSetValueExW.
    return presetValue(root, path, name, type, std::vector<BYTE>(bytes, bytes + length));
}

int bfsim_registry_key_exists(const char* root, const char* path)
{
    int r = parseRoot(root);
    if (r < 0) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return findKey(s.roots[r], controlPath(path)) ? 1 : 0;
}

int bfsim_registry_get_dword(const char* root, const char* path, const char* name, uint32_t* value)
{
    Value v;
    // Another type or length counts as no value, and *value is left as it was.
    if (!readValue(root, path, name, v) || v.type != REG_DWORD || v.data.size() != 4) return 0;
    // Each byte is widened to uint32_t before the shift; a BYTE would become an int, and a high
    // top byte would reach its sign bit.
    if (value) *value = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
                        (static_cast<uint32_t>(v.data[2]) << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    return 1;
}

int bfsim_registry_get_raw(const char* root, const char* path, const char* name, uint32_t* type, void* buffer,
                           size_t size, size_t* length)
{
    Value v;
    if (!readValue(root, path, name, v)) return 0;
    if (type) *type = v.type;
    if (length) *length = v.data.size();
    // Copies what fits, while *length has the full stored size, so a caller can tell that data was
    // cut. Text is counted in UTF-16 bytes.
    if (buffer && size) std::memcpy(buffer, v.data.data(), v.data.size() < size ? v.data.size() : size);
    return 1;
}

int bfsim_registry_get_string(const char* root, const char* path, const char* name, char* buffer, size_t size,
                              size_t* length)
{
    Value v;
    if (!readValue(root, path, name, v) || (v.type != REG_SZ && v.type != REG_EXPAND_SZ)) return 0;
    std::wstring wide = bfp::utf16ToWide(utf16FromBytes(v.data));
    std::string text = bfp::wideToUtf8(wide.substr(0, wide.find(L'\0')));
    // The full UTF-8 length without the NUL, even when the copy below is cut.
    if (length) *length = text.size();
    if (buffer && size) {
        // Leaves a place for the NUL: "hello" in a buffer of 4 gives "hel".
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return 1;
}

int bfsim_registry_delete_value(const char* root, const char* path, const char* name)
{
    int r = parseRoot(root);
    if (r < 0) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    std::shared_ptr<Key> key = findKey(s.roots[r], controlPath(path));
    return key && key->values.erase(fold(controlName(name))) ? 1 : 0;
}

int bfsim_registry_set_write_denied(const char* root, int denied)
{
    int r = parseRoot(root);
    if (r < 0) return 0;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // Handles already open keep their rights, so values can still be set through one that has
    // KEY_SET_VALUE. Making keys through it is refused, because RegCreateKeyExW reads this flag
    // again.
    s.writeDenied[r] = denied != 0;
    return 1;
}
}
