/*
 * Runs the private-profile calls against real files and checks both what they return and the exact
 * bytes they leave. The ProfileFile fixture builds a new TempFolder for each test and derives the
 * narrow path, for raw reads and writes, and the wide one, for the profile calls. The last tests
 * cover the lock between writers, first with a second thread and then with a child process. That
 * child runs the disabled ProfileChild test and finds the shared file through the environment
 * variable BF_PROFILE_FILE.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/ChildProcess.h"

namespace {

// Binary mode keeps "\r\n" visible to the comparisons. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream closes on return, so the bytes are written out before the
// next profile call.
void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::wstring> sectionLines(const std::wstring& section, const std::wstring& file, DWORD size = 32767)
{
    std::vector<wchar_t> buffer(size);
    DWORD n = GetPrivateProfileSectionW(section.c_str(), buffer.data(), size, file.c_str());
    std::vector<std::wstring> lines;
    // Each item ends in its own NUL, so the step is its length plus one. For "a=1\0bb=22\0", n is
    // 10 and pos goes 0, 4, 10.
    for (DWORD pos = 0; pos < n;) {
        std::wstring item(buffer.data() + pos);
        if (item.empty()) break;
        pos += static_cast<DWORD>(item.size()) + 1;
        lines.push_back(item);
    }
    return lines;
}

class ProfileFile : public ::testing::Test {
protected:
    bftest::TempFolder folder;
    // Members are initialised in the order they are declared: folder must come before path, and
    // path before file.
    std::string path = folder.path() + "records.dmpini";
    std::wstring file = bfp::utf8ToWide(path);
};

TEST_F(ProfileFile, WritesTheWindowsFormatAndChangesKeysInPlace)
{
    EXPECT_TRUE(WritePrivateProfileStringW(L"general", L"first", L"1", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(L"general", L"last", L"1", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(L"1", L"Time", L"t", file.c_str()));
    // Names compare without case; a new key goes to the end of its own section.
    EXPECT_TRUE(WritePrivateProfileStringW(L"GENERAL", L"LAST", L"2", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringW(L"general", L"max", L"100", file.c_str()));
    // The write to LAST under GENERAL changed the value in place and kept the names as first
    // spelled.
    EXPECT_EQ(readAll(path), "[general]\r\nfirst=1\r\nlast=2\r\nmax=100\r\n[1]\r\nTime=t\r\n");

    EXPECT_TRUE(WritePrivateProfileStringW(L"general", L"last", nullptr, file.c_str()));  // deletes the key
    EXPECT_TRUE(WritePrivateProfileStringW(L"1", nullptr, nullptr, file.c_str()));        // deletes the section
    // Deleting a section that is not there still succeeds, and the next check shows it changes
    // nothing.
    EXPECT_TRUE(WritePrivateProfileStringW(L"absent", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(readAll(path), "[general]\r\nfirst=1\r\nmax=100\r\n");
}

TEST_F(ProfileFile, ReadsHandWrittenFilesWithSpacesLfAndUtf16)
{
    writeAll(path, "; comment\n[ Section ]\n  key = some value  \nother=\"quoted\"\n");
    wchar_t buffer[64];
    // 10 is the length of "some value" without its NUL: the outer spaces are dropped, the inner
    // one stays.
    EXPECT_EQ(GetPrivateProfileStringW(L"section", L"KEY", L"", buffer, 64, file.c_str()), 10u);
    EXPECT_STREQ(buffer, L"some value");
    GetPrivateProfileStringW(L"Section", L"other", L"", buffer, 64, file.c_str());
    EXPECT_STREQ(buffer, L"quoted");
    // The section list keeps the quotes that the single-value read above removed.
    EXPECT_EQ(sectionLines(L"Section", file), (std::vector<std::wstring>{L"key=some value", L"other=\"quoted\""}));

    std::u16string utf16 = u"[s]\r\nk=\u00e9t\u00e9\r\n";
    // The UTF-16 little-endian byte order mark. The loop then adds the low byte of each unit
    // first, so U+00E9 becomes E9 00.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : utf16) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    writeAll(path, bytes);
    GetPrivateProfileStringW(L"s", L"k", L"", buffer, 64, file.c_str());
    EXPECT_STREQ(buffer, L"\u00e9t\u00e9");
    EXPECT_TRUE(WritePrivateProfileStringW(L"s", L"n", L"1", file.c_str()));
    EXPECT_EQ(readAll(path).substr(0, 2), "\xFF\xFE");  // written back as it was read
}

TEST_F(ProfileFile, ReadsIntegersInDecimalAndHexadecimal)
{
    // The fallback is returned for an empty value or a missing key or file. Text with no leading
    // digits, such as "abc", gives 0 instead, and "-3" wraps round to the unsigned value.
    struct Case {
        const char* value;
        INT fallback;
        UINT expected;
    } cases[] = {
        {"42", 5, 42u},          {"0x1F", 5, 31u},      {"0xe06d7363", 5, 0xE06D7363u}, {"0XE0434352", 5, 0xE0434352u},
        {"12abc", 5, 12u},       {"abc", 5, 0u},        {"", 5, 5u},                    {"-3", 5, static_cast<UINT>(-3)},
        {"4294967295", 5, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WritePrivateProfileStringW(L"s", L"k", bfp::utf8ToWide(c.value).c_str(), file.c_str());
        EXPECT_EQ(GetPrivateProfileIntW(L"s", L"k", c.fallback, file.c_str()), c.expected);
    }
    EXPECT_EQ(GetPrivateProfileIntW(L"s", L"missing", 9, file.c_str()), 9u);
    EXPECT_EQ(GetPrivateProfileIntW(L"s", L"k", 9, (file + L".absent").c_str()), 9u);
}

TEST_F(ProfileFile, ListsASectionAndCutsItToTheBuffer)
{
    WritePrivateProfileStringW(L"r", L"a", L"1", file.c_str());
    WritePrivateProfileStringW(L"r", L"bb", L"22", file.c_str());
    wchar_t buffer[32];
    DWORD n = GetPrivateProfileSectionW(L"r", buffer, 32, file.c_str());
    EXPECT_EQ(n, 10u);  // "a=1\0bb=22\0", the list's closing NUL not counted
    // The explicit length is needed because the text holds NULs, which would end a plain literal
    // at "a=1".
    EXPECT_EQ(std::wstring(buffer, 10), std::wstring(L"a=1\0bb=22\0", 10));
    EXPECT_EQ(buffer[10], L'\0');

    wchar_t small[6];
    // The full list needs 11 characters with its closing NUL. With room for 6, "a=1" and its NUL
    // take four and the last two places must both be NUL.
    EXPECT_EQ(GetPrivateProfileSectionW(L"r", small, 6, file.c_str()), 4u);  // nSize - 2
    EXPECT_EQ(small[4], L'\0');
    EXPECT_EQ(small[5], L'\0');
    EXPECT_EQ(GetPrivateProfileSectionW(L"absent", buffer, 32, file.c_str()), 0u);
    EXPECT_EQ(buffer[0], L'\0');
}

// A list cut where one item ended exactly one short of the buffer's end: the
// next item has no room left at all, and nothing may be written past the buffer.
TEST_F(ProfileFile, ListsCutRightAfterAnItemStayInsideTheBuffer)
{
    writeAll(path, "[a]\r\n[b]\r\n[r]\r\nk=1\r\nkk=2\r\n");
    struct Case {
        const wchar_t* section;  // null: the section names
        const wchar_t* key;      // null with a section: its keys
        bool wholeSection;       // GetPrivateProfileSectionW
        DWORD size;
        std::wstring expected;   // the buffer's first size characters
    };
    // Each size leaves too little room for the rest of the list. With size 4, "a" and its NUL
    // leave two places, both needed for closing NULs, so nothing of "b" appears and the result is
    // 4 - 2 = 2.
    const Case cases[] = {
        {nullptr, nullptr, false, 3, std::wstring(L"a\0\0", 3)},
        {nullptr, nullptr, false, 4, std::wstring(L"a\0\0\0", 4)},
        {nullptr, nullptr, false, 5, std::wstring(L"a\0b\0\0", 5)},
        {L"r", nullptr, false, 3, std::wstring(L"k\0\0", 3)},
        {L"r", nullptr, true, 5, std::wstring(L"k=1\0\0", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Eight '#' characters past the stated size show any write beyond it.
        std::vector<wchar_t> buffer(c.size + 8, L'#');
        // Cleared so that the ERROR_MORE_DATA checked below must come from this round's call.
        SetLastError(0);
        DWORD n = c.wholeSection ? GetPrivateProfileSectionW(c.section, buffer.data(), c.size, file.c_str())
                                 : GetPrivateProfileStringW(c.section, c.key, nullptr, buffer.data(), c.size,
                                                            file.c_str());
        EXPECT_EQ(n, c.size - 2);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(std::wstring(buffer.data(), c.size), c.expected);
        EXPECT_EQ(std::wstring(buffer.data() + c.size, 8), std::wstring(8, L'#'));  // untouched beyond
    }
}

TEST_F(ProfileFile, FailsForAMissingFolderAndTheFlushWritesNothing)
{
    std::wstring missing = bfp::utf8ToWide(folder.path() + "no/such/records.ini");
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"v", missing.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The call with three nulls is the flush request, which reports FALSE here although nothing
    // went wrong.
    EXPECT_FALSE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str()));
    EXPECT_TRUE(readAll(path).empty());
}

TEST_F(ProfileFile, AWriterWaitsForTheLockHeldElsewhere)
{
    WritePrivateProfileStringW(L"s", L"k", L"old", file.c_str());
    int token = bfsim_profile_lock(path.c_str());
    // Stands before the thread starts: leaving the test with a joinable std::thread would end the
    // process.
    ASSERT_GE(token, 0);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        WritePrivateProfileStringW(L"s", L"k", L"new", file.c_str());
        written = true;
    });
    // Gives the writer time to reach the lock. If it starts late, written is still false, so a
    // slow machine cannot make this check fail.
    Sleep(150);
    EXPECT_FALSE(written.load());
    bfsim_profile_unlock(token);
    // The join makes sure the new value is written before it is read back.
    writer.join();
    EXPECT_EQ(GetPrivateProfileIntW(L"s", L"missing", 0, file.c_str()), 0u);
    wchar_t buffer[16];
    GetPrivateProfileStringW(L"s", L"k", L"", buffer, 16, file.c_str());
    EXPECT_STREQ(buffer, L"new");
}

// The child's half of the test below, which sets BF_PROFILE_FILE for it. The DISABLED_ prefix
// keeps it out of ordinary runs.
TEST(ProfileChild, DISABLED_Write)
{
    std::wstring file = bfp::utf8ToWide(std::getenv("BF_PROFILE_FILE"));
    for (int i = 0; i < 150; ++i)
        WritePrivateProfileStringW(L"keys", (L"A" + std::to_wstring(i)).c_str(), L"1", file.c_str());
}

TEST_F(ProfileFile, TwoProcessesWritingAtOnceLoseNoUpdate)
{
    // Runs the child from a thread so that its loop and the one below can overlap.
    std::thread child([&] {
        auto result = bftest::runSelf("ProfileChild.DISABLED_Write", {"BF_PROFILE_FILE=" + path});
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    });
    for (int i = 0; i < 150; ++i)
        WritePrivateProfileStringW(L"keys", (L"B" + std::to_wstring(i)).c_str(), L"1", file.c_str());
    child.join();
    // A0 to A149 and B0 to B149 share no key, so a lost update shows as fewer than 300 lines. The
    // list takes 1880 characters, well inside the default buffer.
    auto lines = sectionLines(L"keys", file);
    EXPECT_EQ(lines.size(), 300u);
}

}  // namespace
