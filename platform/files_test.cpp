/*
 * Runs the Windows file calls against files in a temporary folder and checks both the return value
 * and the last error of each. A handle from CreateFileW is written, moved, cut and read, and the
 * bytes are then compared through TempFolder, which does not use that handle. The last test leaves
 * the disk aside and registers an opener that serves paths by prefix with an object of its own.
 * That registration outlives a single call, so the test must undo it before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/TempFolder.h"

using bftest::TempFolder;

TEST(Files, WriteSeekCutAndReadBack)
{
    TempFolder dir;
    std::wstring path = dir.wfile("data.bin");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS succeeds for a new file and for an old one; the last error tells them apart,
    // here success and in the next test ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // Back to the start: the two bytes written next leave the pointer at 2, which is where
    // SetEndOfFile cuts the ten bytes.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_TRUE(SetEndOfFile(h));  // cut at the pointer: "ab"
    EXPECT_TRUE(FlushFileBuffers(h));
    // Starts nonzero so that the check below proves the high half was really stored.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 2u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(TempFolder::readAll(dir.file("data.bin")), "ab");

    // One byte before the end of a two-byte file is offset 1, so a read of up to eight bytes
    // yields just 'b'.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 1u);
    char buffer[8] = {};
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);

    // The failure value is also a possible low half of a position, so the last error has to
    // confirm it.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LARGE_INTEGER distance, position;
    // 4 GiB does not fit in 32 bits. It also lies far past the end of the file, which a seek
    // allows.
    distance.QuadPart = 0x100000000LL;
    EXPECT_TRUE(SetFilePointerEx(h, distance, &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 0x100000000LL);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Files, OpenFailuresReportWindowsErrors)
{
    TempFolder dir;
    struct Case {
        std::string name;
        DWORD access, disposition, error;
    };
    TempFolder::writeAll(dir.file("exists"), "x");
    const Case cases[] = {
        {"missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"no-such-folder/file", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"exists", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // the folder itself
        {"exists", GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = c.name.empty() ? bfp::utf8ToWide(dir.path()) : dir.wfile(c.name);
        // Cleared so that the code left by the previous case cannot satisfy this one.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // An existing file opened with CREATE_ALWAYS is truncated and reported.
    HANDLE h = CreateFileW(dir.wfile("exists").c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // opened for reading only
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
    // The closed value no longer names an object, so the error changes from access denied to
    // invalid handle.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Files, BackslashesAndOverlappedOffsets)
{
    TempFolder dir;
    // Reading the file back as "sub.bin" in the folder shows that the backslash was taken as a
    // separator and not as part of the name.
    std::wstring windowsPath = bfp::utf8ToWide(dir.path()) + L"\\sub.bin";
    HANDLE h = CreateFileW(windowsPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    // Writing four bytes at offset 4 of an empty file gives a size of 8, with zeros in the gap.
    at.Offset = 4;
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "tail", 4, &n, &at));
    EXPECT_EQ(at.InternalHigh, 4u);
    EXPECT_EQ(GetFileSize(h, nullptr), 8u);
    // With an OVERLAPPED a read past the end fails with ERROR_HANDLE_EOF, unlike the read at the
    // file pointer in the first test, which succeeds with zero bytes.
    at.Offset = 100;
    char c;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, &at));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    CloseHandle(h);
    // The length is passed because the literal starts with NUL bytes and would otherwise give an
    // empty string.
    EXPECT_EQ(TempFolder::readAll(dir.file("sub.bin")), std::string("\0\0\0\0tail", 8));
}

TEST(Files, RegisteredOpenerServesItsPrefix)
{
    // Overrides write alone, so the read further down meets what IoObject does by default.
    struct Device : bfp::IoObject {
        BOOL write(LPCVOID, DWORD toWrite, LPDWORD done, LPOVERLAPPED) override
        {
            *done = toWrite;
            return TRUE;
        }
    };
    std::wstring seen;
    bfp::registerFileOpener(L"\\\\?\\testdev#", [&](const std::wstring& path, DWORD, DWORD, DWORD, DWORD, DWORD* error)
                                                    -> std::shared_ptr<bfp::IoObject> {
        seen = path;
        if (path.find(L"absent") != std::wstring::npos) {
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return nullptr;
        }
        return std::make_shared<Device>();
    });
    // Upper case still matches the prefix registered in lower case, and the opener receives the
    // path as the caller spelled it.
    HANDLE h = CreateFileW(L"\\\\?\\TESTDEV#one", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(seen, L"\\\\?\\TESTDEV#one");
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    char c;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));  // not offered by the device
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(L"\\\\?\\testdev#absent", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    // The opener refers to the local variable seen, so it must be gone before this scope ends.
    bfp::unregisterFileOpener(L"\\\\?\\testdev#");
}
