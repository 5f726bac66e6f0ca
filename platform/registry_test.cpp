/*
 * Exercises the simulated registry from both sides: the tests write and read through the Win32
 * Reg* calls, then check or preset the same store through the bfsim_registry_* functions. The two
 * sides differ in text width, since callers see wchar_t strings while the store keeps UTF-16
 * bytes, so sizes are compared in the unit of the side being asked. The tests count on starting
 * from an empty store with writing allowed, which bfsim_reset_all provides. Failures are checked
 * through the returned status and, in several places, through GetLastError as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// The control calls below spell the same path as a narrow UTF-8 literal, so a change here has to
// be made there too.
const wchar_t kProduct[] = L"Software\\Quarn\\Corvel";

// A key handle closed at the end of the test.
struct Key {
    // Stays null when the open fails, and the destructor then has nothing to close. Tests pass
    // &key.h straight to the open calls, so a Key should receive one handle in its life.
    HKEY h = nullptr;
    ~Key()
    {
        if (h) RegCloseKey(h);
    }
};

// Passes the address of the by-value parameter, which is enough because it lives until the call
// returns. The raw status is handed back so that tests can expect failures too.
LSTATUS setDword(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size is in bytes and counts the terminating NUL: "default" is 7 characters, so 8 *
// sizeof(wchar_t) bytes are passed.
LSTATUS setString(HKEY key, const wchar_t* name, const std::wstring& text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

TEST(Registry, WrittenValuesReadBackWithTheirTypesAndSizes)
{
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProduct, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key.h, &disposition),
              ERROR_SUCCESS);
    // The store starts empty, so "Software" and "Quarn" did not exist either; one call creates the
    // whole chain and reports the key as new.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    // Mixes a character that needs one UTF-16 unit with one beyond U+FFFF that needs two, so a
    // conversion that handles just the simple case would show up in the byte comparison below.
    const std::wstring text = L"caf\u00E9 \U0001F600";
    const BYTE blob[] = {0x00, 0xFF, 0x10};
    ASSERT_EQ(setDword(key.h, L"Count", 0x01020304), ERROR_SUCCESS);
    ASSERT_EQ(setString(key.h, L"Name", text), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.h, L"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // A null data pointer is acceptable when the length is zero, and the result is a value that
    // exists with no bytes, not a missing value.
    ASSERT_EQ(RegSetValueExW(key.h, L"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(setString(key.h, nullptr, L"default"), ERROR_SUCCESS);

    DWORD type = 0, value = 0, size = sizeof value;
    // Asks for "count" although "Count" was written: value names match without regard to case.
    ASSERT_EQ(RegQueryValueExW(key.h, L"count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(size, 4u);

    wchar_t buf[32] = {};
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(key.h, L"NAME", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(buf), text);

    BYTE bytes[8] = {};
    // The size argument is both input and output, so it has to be set to the buffer's capacity
    // again before each query that passes a buffer.
    size = sizeof bytes;
    ASSERT_EQ(RegQueryValueExW(key.h, L"Blob", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(bytes, blob, 3), 0);
    // Without this the size would still be 3 from the blob; starting from 8 shows that the query
    // itself reported 0.
    size = sizeof bytes;
    ASSERT_EQ(RegQueryValueExW(key.h, L"Empty", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);

    // An empty name is the default value.
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(key.h, L"", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"default");

    // Text leaves the process as UTF-16: a surrogate pair for U+1F600, then the NUL.
    uint8_t raw[64];
    size_t length = 0;
    uint32_t rawType = 0;
    ASSERT_EQ(bfsim_registry_get_raw("HKCU", "software\\QUARN\\corvel", "name", &rawType, raw, sizeof raw, &length),
              1);
    EXPECT_EQ(rawType, REG_SZ);
    // Little-endian UTF-16. For U+1F600, 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D
    // give 0xD83D and lower ten bits 0x200 give 0xDE00. Five single units, the pair and the NUL
    // make 8 units, or 16 bytes.
    const uint8_t expected[] = {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    ASSERT_EQ(length, sizeof expected);
    EXPECT_EQ(std::memcmp(raw, expected, sizeof expected), 0);
    uint32_t dword = 0;
    EXPECT_EQ(bfsim_registry_get_dword("HKEY_CURRENT_USER", "Software\\Quarn\\Corvel", "Count", &dword), 1);
    EXPECT_EQ(dword, 0x01020304u);
    char utf8[32];
    EXPECT_EQ(bfsim_registry_get_string("HKCU", "Software\\Quarn\\Corvel", "Name", utf8, sizeof utf8, &length), 1);
    EXPECT_STREQ(utf8, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // The length leaves out the NUL: 3 bytes for "caf", 2 for U+00E9, 1 for the space and 4 for
    // U+1F600 make 10.
    EXPECT_EQ(length, std::strlen(utf8));

    // The same key again, in another case: opened, not made.
    Key again;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\quarn\\CORVEL", 0, nullptr, 0, KEY_READ, nullptr,
                              &again.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(again.h, L"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    // HKEY_LOCAL_MACHINE is a store of its own.
    EXPECT_EQ(bfsim_registry_key_exists("HKLM", "Software\\Quarn\\Corvel"), 0);
}

// Sizes reported to a caller are in wchar_t bytes, not in the stored UTF-16 bytes: "abc" with its
// NUL counts as 4 * sizeof(wchar_t), although the store holds 8 bytes.
TEST(Registry, QuerySizeRules)
{
    ASSERT_EQ(bfsim_registry_set_string("HKLM", "Software\\Quarn\\Corvel", "Name", "abc"), 1);
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProduct, 0, KEY_READ, &key.h), ERROR_SUCCESS);
    const DWORD needed = 4 * sizeof(wchar_t);

    // A null data pointer asks for the size.
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key.h, L"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, REG_SZ);

    // Too small: ERROR_MORE_DATA and the size needed.
    wchar_t buf[8];
    // Filled with a visible character so that the "abc" found later, with its NUL, must come from
    // the successful query and not from leftover memory.
    std::wmemset(buf, L'#', 8);
    size = 3 * sizeof(wchar_t);
    EXPECT_EQ(RegQueryValueExW(key.h, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);

    // A buffer of exactly the needed size is enough; the terminating NUL is already counted in it.
    size = needed;
    EXPECT_EQ(RegQueryValueExW(key.h, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"abc");

    // Only the type, and the errors.
    EXPECT_EQ(RegQueryValueExW(key.h, L"Name", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    // Data and size may both be null, as in the call above, but a data pointer without a size is
    // refused because the capacity would be unknown.
    EXPECT_EQ(RegQueryValueExW(key.h, L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(key.h, L"Name", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key.h, L"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Registry, MissingKeysAndValuesAreNotFound)
{
    // A non-null start value makes the check below meaningful: a failed open must overwrite the
    // handle with null.
    HKEY h = reinterpret_cast<HKEY>(0x1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProduct, 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    DWORD value = 0, size = sizeof value;
    // The key itself is missing here, and the status is the same as for a missing value in an
    // existing key, which is tested further down.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kProduct, L"DragSpeed", RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(bfsim_registry_set_dword("HKLM", "Software\\Quarn\\Corvel", "DragSpeed", 5), 1);
    Key key;
    // Opened with full access because the deletions below need a handle that may write; KEY_READ
    // would be refused.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProduct, 0, KEY_ALL_ACCESS, &key.h), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key.h, L"BtHeadsetCfg", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(key.h, L"Deeper", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);

    // Deletes under a different spelling of the name. The second attempt then finds nothing, which
    // shows that both spellings meant one value.
    EXPECT_EQ(RegDeleteValueW(key.h, L"dragspeed"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key.h, L"DragSpeed"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(bfsim_registry_get_dword("HKLM", "Software\\Quarn\\Corvel", "DragSpeed", &value), 0);

    // A path that begins with '\' is malformed.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software", 0, KEY_READ, &h), ERROR_BAD_PATHNAME);
}

TEST(Registry, KeyOpenedWithoutSetValueCannotBeWritten)
{
    ASSERT_EQ(bfsim_registry_set_dword("HKCU", "Software\\Quarn\\Corvel", "Count", 1), 1);
    Key reader;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProduct, 0, KEY_READ, &reader.h), ERROR_SUCCESS);
    // Clears the last error so that the code read after the refused write can only come from that
    // write.
    SetLastError(0);
    EXPECT_EQ(setDword(reader.h, L"Count", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteValueW(reader.h, L"Count"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    // The new key is requested with KEY_READ, yet the call is refused: creating a subkey depends
    // on what the parent handle was opened for, not just on the access wanted for the child.
    EXPECT_EQ(RegCreateKeyExW(reader.h, L"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(bfsim_registry_key_exists("HKCU", "Software\\Quarn\\Corvel\\New"), 0);
    uint32_t value = 0;
    // A refusal must leave the store as it was, so the preset 1 is still there and not the 2 that
    // was tried.
    EXPECT_EQ(bfsim_registry_get_dword("HKCU", "Software\\Quarn\\Corvel", "Count", &value), 1);
    EXPECT_EQ(value, 1u);

    // Other rights are not checked: a write-only key can be read.
    Key writer;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProduct, 0, KEY_SET_VALUE, &writer.h), ERROR_SUCCESS);
    EXPECT_EQ(setDword(writer.h, L"Count", 2), ERROR_SUCCESS);
    DWORD read = 0, size = sizeof read;
    EXPECT_EQ(RegQueryValueExW(writer.h, L"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, 2u);
}

TEST(Registry, RootDeniedForWritingAsWithoutAdministratorRights)
{
    const char* device = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3\\Device Parameters";
    const wchar_t* wdevice = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3\\Device Parameters";
    // The key is made before writing is denied, so the failures below come from the access asked
    // for and not from a missing key.
    ASSERT_EQ(bfsim_registry_create_key("HKLM", device), 1);
    ASSERT_EQ(bfsim_registry_set_write_denied("HKLM", 1), 1);

    HKEY h = reinterpret_cast<HKEY>(0x1);
    // Four ways of asking for write access, from the single right to the generic bit. Recognising
    // just KEY_SET_VALUE would let GENERIC_WRITE through.
    for (REGSAM access : {static_cast<REGSAM>(KEY_SET_VALUE), static_cast<REGSAM>(KEY_WRITE),
                          static_cast<REGSAM>(KEY_ALL_ACCESS), static_cast<REGSAM>(GENERIC_WRITE)}) {
        SetLastError(0);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wdevice, 0, access, &h), ERROR_ACCESS_DENIED) << access;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wdevice, 0, nullptr, 0, access, nullptr, &h, nullptr),
                  ERROR_ACCESS_DENIED);
    }
    // Making a key is itself a write to the root, so it is refused even when the handle is wanted
    // for reading.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(bfsim_registry_key_exists("HKLM", "Software\\New"), 0);
    EXPECT_EQ(setDword(HKEY_LOCAL_MACHINE, L"Root", 1), ERROR_ACCESS_DENIED);

    // Reading still works; the most a caller may have is read access.
    Key reader;
    // MAXIMUM_ALLOWED succeeds under a denied root but yields a handle without write access, as
    // the refused write that follows shows.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wdevice, 0, MAXIMUM_ALLOWED, &reader.h), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(reader.h, L"Local Name", 0, REG_BINARY, reinterpret_cast<const BYTE*>("PC"), 2),
              ERROR_ACCESS_DENIED);
    // The user's own root stays writable.
    EXPECT_EQ(setDword(HKEY_CURRENT_USER, L"Root", 1), ERROR_SUCCESS);

    ASSERT_EQ(bfsim_registry_set_write_denied("HKLM", 0), 1);
    Key writer;
    // Needs a fresh handle opened after the denial is lifted, since write access is settled when a
    // key is opened.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wdevice, 0, KEY_SET_VALUE, &writer.h), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(writer.h, L"Local Name", 0, REG_BINARY, reinterpret_cast<const BYTE*>("PC"), 2),
              ERROR_SUCCESS);
    uint8_t raw[4] = {};
    size_t length = 0;
    uint32_t type = 0;
    EXPECT_EQ(bfsim_registry_get_raw("HKLM", device, "local name", &type, raw, sizeof raw, &length), 1);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::memcmp(raw, "PC", 2), 0);
}

TEST(Registry, HandlesCloseOnceAndDoNotOutliveAReset)
{
    ASSERT_EQ(bfsim_registry_create_key("HKCU", "Software"), 1);
    // Taken as a baseline so the test checks the change in the count and does not depend on how
    // many handles are open already.
    int before = bfsim_open_handle_count();
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(bfsim_open_handle_count(), before + 1);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(bfsim_open_handle_count(), before);
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(setDword(h, L"x", 1), ERROR_INVALID_HANDLE);
    // Predefined roots accept a close, unlike a null handle or one that was closed before.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);

    // A handle of another kind is not a key and is left open.
    struct NotAKey : bfp::KernelObject {};
    HANDLE other = bfp::insertHandle(std::make_shared<NotAKey>());
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(other)), ERROR_INVALID_HANDLE);
    // The handle is judged by its kind first, so the other null arguments do not change the
    // result.
    EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(other), L"x", nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(other));

    // Other predefined roots are not simulated.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"x", 0, KEY_READ, &h), ERROR_INVALID_HANDLE);

    // The handle outlives the reset but its key does not: writing reports ERROR_KEY_DELETED
    // instead of an invalid handle, and the handle still has to be closed by its owner.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    bfsim_reset_all();
    EXPECT_EQ(setDword(h, L"x", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(bfsim_registry_key_exists("HKCU", "Software"), 0);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
}

// RRF_RT_REG_DWORD admits just REG_DWORD, while RRF_RT_DWORD also admits REG_BINARY. After the
// type passes, the data must be four bytes long, so "Short" fails on its length although its type
// is right.
TEST(Registry, GetValueRestrictsTheType)
{
    ASSERT_EQ(bfsim_registry_set_dword("HKLM", "Software\\Quarn\\Corvel", "BtHeadsetCfg", 2), 1);
    ASSERT_EQ(bfsim_registry_set_string("HKLM", "Software\\Quarn\\Corvel", "Text", "7"), 1);
    const uint8_t four[] = {1, 0, 0, 0};
    const uint8_t three[] = {1, 0, 0};
    ASSERT_EQ(bfsim_registry_set_raw("HKLM", "Software\\Quarn\\Corvel", "Four", REG_BINARY, four, 4), 1);
    ASSERT_EQ(bfsim_registry_set_raw("HKLM", "Software\\Quarn\\Corvel", "Three", REG_BINARY, three, 3), 1);
    ASSERT_EQ(bfsim_registry_set_raw("HKLM", "Software\\Quarn\\Corvel", "Short", REG_DWORD, three, 3), 1);

    struct Case {
        const wchar_t* name;
        DWORD flags;
        LSTATUS status;
        // The content expected in the output variable after the call. RRF_ZEROONFAILURE is added
        // to each case, so failures leave 0, except where the flags are refused before the buffer
        // is touched.
        DWORD value;
    };
    const Case cases[] = {
        {L"BtHeadsetCfg", RRF_RT_REG_DWORD, ERROR_SUCCESS, 2},
        {L"btheadsetcfg", RRF_RT_DWORD, ERROR_SUCCESS, 2},
        {L"BtHeadsetCfg", RRF_RT_ANY, ERROR_SUCCESS, 2},
        {L"Text", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0},
        {L"Four", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0},
        {L"Four", RRF_RT_DWORD, ERROR_SUCCESS, 1},
        {L"Three", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0},
        {L"Short", RRF_RT_REG_DWORD, ERROR_DATATYPE_MISMATCH, 0},
        {L"Missing", RRF_RT_REG_DWORD, ERROR_FILE_NOT_FOUND, 0},
        {L"BtHeadsetCfg", 0, ERROR_INVALID_PARAMETER, 0xDEADBEEF},  // refused before anything is read
    };
    for (const auto& c : cases) {
        // Set anew for each case; the marker tells a buffer that was zeroed from one that was left
        // alone.
        DWORD value = 0xDEADBEEF, size = sizeof value, type = 99;
        LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kProduct, c.name, c.flags | RRF_ZEROONFAILURE, &type,
                                      &value, &size);
        EXPECT_EQ(status, c.status) << bfp::wideToUtf8(c.name) << " flags " << c.flags;
        EXPECT_EQ(value, c.value) << bfp::wideToUtf8(c.name) << " flags " << c.flags;
        if (status == ERROR_SUCCESS) {
            EXPECT_EQ(size, 4u);
        }
    }

    // Through an open key with no subkey, and the size rules.
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProduct, 0, KEY_READ, &key.h), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(key.h, nullptr, L"BtHeadsetCfg", RRF_RT_REG_DWORD, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    // Two bytes cannot hold a DWORD, so the query reports ERROR_MORE_DATA and raises the size from
    // 2 to the 4 needed.
    uint16_t small = 0;
    size = sizeof small;
    EXPECT_EQ(RegGetValueW(key.h, nullptr, L"BtHeadsetCfg", RRF_RT_REG_DWORD, nullptr, &small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    DWORD value = 0;
    EXPECT_EQ(RegGetValueW(key.h, nullptr, L"BtHeadsetCfg", RRF_RT_REG_DWORD, nullptr, &value, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST(Registry, GetValueTerminatesAndExpandsText)
{
    // "ab" stored without its NUL, as a careless writer leaves it.
    const uint8_t unterminated[] = {'a', 0, 'b', 0};
    ASSERT_EQ(bfsim_registry_set_raw("HKCU", "Env", "Plain", REG_SZ, unterminated, sizeof unterminated), 1);
    // Uses char16_t because the raw call takes UTF-16 bytes as stored; sizeof includes the
    // terminating NUL, so this value is stored terminated.
    const char16_t pattern[] = u"%BF_REG_TEST%\\x";
    ASSERT_EQ(bfsim_registry_set_raw("HKCU", "Env", "Expand", REG_EXPAND_SZ, pattern, sizeof pattern), 1);
    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_REG_TEST", L"/data"));

    wchar_t buf[32];
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Env", L"Plain", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"ab");
    // Two stored characters plus the NUL that RegGetValueW adds. RegQueryValueExW reports 2
    // characters for the same value.
    EXPECT_EQ(size, 3 * sizeof(wchar_t));
    // RegQueryValueExW hands the text back as stored, without a NUL.
    Key env;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Env", 0, KEY_READ, &env.h), ERROR_SUCCESS);
    size = 0;
    ASSERT_EQ(RegQueryValueExW(env.h, L"Plain", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2 * sizeof(wchar_t));

    size = sizeof buf;
    // Asking for REG_SZ also accepts a REG_EXPAND_SZ value, because expansion turns it into plain
    // text; the type reported is that of the result, not of the stored value.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Env", L"Expand", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(buf, L"/data\\x");
    size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Env", L"Expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buf,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_STREQ(buf, L"%BF_REG_TEST%\\x");
    // REG_EXPAND_SZ can be requested only together with RRF_NOEXPAND, since expanded text would no
    // longer be of that type.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Env", L"Expand", RRF_RT_REG_EXPAND_SZ, &type, buf, &size),
              ERROR_INVALID_PARAMETER);
    ::unsetenv("BF_REG_TEST");
}

TEST(Registry, ControlApiPresetsAndResets)
{
    EXPECT_EQ(bfsim_registry_set_dword("HKEY_NOWHERE", "x", "y", 1), 0);
    // Root names are matched without regard to case as well, so "hklm" reaches the same store as
    // "HKLM".
    EXPECT_EQ(bfsim_registry_set_dword("hklm", "Software\\Quarn\\Corvel", "DragSpeed", 12000), 1);
    DWORD value = 0, size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kProduct, L"DragSpeed", RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 12000u);

    // A preset string reads back as wide text with its NUL.
    ASSERT_EQ(bfsim_registry_set_string("HKCU", "A\\B", nullptr, "\xF0\x9F\x98\x80"), 1);
    wchar_t buf[4];
    size = sizeof buf;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"a\\b", L"", RRF_RT_REG_SZ, nullptr, buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"\U0001F600");
    // One character and the NUL: U+1F600 fits a single wchar_t here, although the store keeps it
    // as a surrogate pair.
    EXPECT_EQ(size, 2 * sizeof(wchar_t));

    uint32_t dword = 0;
    char text[4];
    size_t length = 99;
    EXPECT_EQ(bfsim_registry_get_dword("HKCU", "A\\B", nullptr, &dword), 0);  // not a DWORD
    EXPECT_EQ(bfsim_registry_get_string("HKCU", "A\\B", "", text, sizeof text, &length), 1);
    // The full length, 4, replaces the 99 even though the buffer has room for just 3 bytes and the
    // NUL. The cut is made by bytes, so it may fall inside a character.
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(text, "\xF0\x9F\x98");  // cut to the buffer
    EXPECT_EQ(bfsim_registry_get_string("HKLM", "Software\\Quarn\\Corvel", "DragSpeed", text, sizeof text, nullptr),
              0);
    EXPECT_EQ(bfsim_registry_get_raw("HKCU", "A\\B", "missing", nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(bfsim_registry_delete_value("HKCU", "A\\B", ""), 1);
    EXPECT_EQ(bfsim_registry_delete_value("HKCU", "A\\B", ""), 0);

    // Left denied on purpose: the write through the root at the end succeeds only if the reset
    // lifts the denial as well as emptying the store.
    bfsim_registry_set_write_denied("HKLM", 1);
    bfsim_registry_reset();
    EXPECT_EQ(bfsim_registry_key_exists("HKLM", "Software"), 0);
    EXPECT_EQ(setDword(HKEY_LOCAL_MACHINE, L"Writable", 1), ERROR_SUCCESS);
}

}  // namespace
