/*
 * Checks the command line, environment variable and temporary folder calls against the real
 * process and against values set through the control functions. The true arguments are read
 * straight from /proc/self/cmdline, and one test starts the same executable again to cover
 * arguments that are hard to quote. Environment variables and control settings belong to the whole
 * process, so the fixtures remove or restore the variables they touch. Where a last error is
 * checked, it is first set to a different value, so a match shows that the call itself set it.
 */
#include <gtest/gtest.h>

#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

extern char** environ;

namespace {

// Copies the result into strings so that the block can be freed before the comparison. It also
// checks the null entry after the last argument. A failed call gives an empty list, which no
// successful split does, since the program name is always there.
std::vector<std::wstring> split(LPCWSTR line)
{
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(line, &count);
    std::vector<std::wstring> out;
    if (!argv) return out;
    for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
    EXPECT_EQ(argv[count], nullptr);
    LocalFree(argv);
    return out;
}

// Reads the arguments without going through GetCommandLineW, so the expected list does not depend
// on the quoting under test.
std::vector<std::wstring> realArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        out.push_back(bfp::utf8ToWide(raw.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

using Args = std::vector<std::wstring>;

TEST(CommandLine, SplitsByTheWindowsRules)
{
    struct Case {
        const wchar_t* line;
        Args expected;
    };
    // For "a""b c" the first quote opens the quoted part, and the pair after the a brings the
    // count to three: that adds a literal quote and leaves the quoted part. The blank after the b
    // therefore separates, and the last quote opens a part that the end of the line closes.
    const Case cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"\"C:\\Program Files\\app.exe\" -L C:\\logs", {L"C:\\Program Files\\app.exe", L"-L", L"C:\\logs"}},
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog\t a\tb  ", {L"prog", L"a", L"b"}},
        {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        // Backslashes are literal unless a quote follows them.
        {L"prog a\\\\b c\\", {L"prog", L"a\\\\b", L"c\\"}},
        {L"prog a\\\"b", {L"prog", L"a\"b"}},
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
        {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
        {L"prog \"a\\\\\\\\\" b", {L"prog", L"a\\\\", L"b"}},
        {L"prog \"C:\\Path With Spaces\\\\\"", {L"prog", L"C:\\Path With Spaces\\"}},
        // Empty quotes are an empty argument; a run of three quotes is a literal one.
        {L"prog \"\" \"\"", {L"prog", L"", L""}},
        {L"prog \"\"\"", {L"prog", L"\""}},
        {L"prog \"a\"\"b c\"", {L"prog", L"a\"b", L"c"}},
        // The program name takes no escapes and ends at its closing quote.
        {L"\"C:\\dir\\\" x", {L"C:\\dir\\", L"x"}},
        {L"\"prog name\"x y", {L"prog name", L"x", L"y"}},
        {L"\"unclosed prog", {L"unclosed prog"}},
        // A leading blank makes the program name empty.
        {L" prog a", {L"", L"prog", L"a"}},
        {L"prog \U0001F600 caf\u00E9", {L"prog", L"\U0001F600", L"caf\u00E9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.line), c.expected) << bfp::wideToUtf8(c.line);
}

TEST(CommandLine, EmptyLineGivesTheExecutableAndNullCountFails)
{
    wchar_t exe[4096];
    DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
    ASSERT_GT(n, 0u);
    // The expected path comes from the same call that CommandLineToArgvW uses for an empty line.
    EXPECT_EQ(split(L""), (Args{std::wstring(exe, n)}));

    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(L"prog a", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Arguments that need quoting and escaping to survive the trip.
const char* const kHardArguments[] = {
    "two words", "quote\"inside", "trailing\\", "back\\\\\"quote", "", "tab\there", "\\\\server\\share\\",
    "\xC3\xBCn\xC3\xAF\xF0\x9F\x98\x80", "\"\"", "a\\\\b",
};

// The real command line splits back into exactly the process's arguments. The
// parent checks its own, then runs itself with arguments that need quoting.
TEST(CommandLine, RealCommandLineSplitsBackIntoTheArguments)
{
    // In the child this same check runs with the hard arguments on its command line, so it covers
    // both quoting and splitting.
    EXPECT_EQ(split(GetCommandLineW()), realArguments()) << bfp::wideToUtf8(GetCommandLineW());
    // The child stops here; without this it would start a child of its own, and so on without end.
    if (std::getenv("BF_COMMAND_LINE_CHILD")) return;

    std::string filter = "--gtest_filter=CommandLine.RealCommandLineSplitsBackIntoTheArguments";
    // The filter limits the child to this one test.
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), filter.data()};
    for (const char* a : kHardArguments) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    // Placed before the copied environment, so the child finds it whatever else is set.
    std::vector<std::string> envStore = {"BF_COMMAND_LINE_CHILD=1"};
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once envStore is complete, because adding a string could move the
    // earlier ones.
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so this must hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    // A failed check makes the test program exit with a non-zero status, which is how the child's
    // result gets back here.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not split its command line back";
}

TEST(CommandLine, OverrideStaysReadableAfterTheNextOne)
{
    bfsim_set_command_line("host.exe -L \"C:\\my logs\"");
    LPWSTR first = GetCommandLineW();
    EXPECT_EQ(split(first), (Args{L"host.exe", L"-L", L"C:\\my logs"}));
    // The text is longer than the first, so storing it in the same string would have forced new
    // memory and left the first pointer dangling.
    bfsim_set_command_line("other.exe with a much longer command line than the first one had");
    EXPECT_STREQ(GetCommandLineW(), L"other.exe with a much longer command line than the first one had");
    // The pointer handed out first still holds its text.
    EXPECT_STREQ(first, L"host.exe -L \"C:\\my logs\"");
    // So does one handed out on a thread that has ended since.
    LPWSTR fromThread = nullptr;
    std::thread([&] {
        bfsim_set_command_line("prog -L thread");
        fromThread = GetCommandLineW();
    }).join();
    EXPECT_STREQ(fromThread, L"prog -L thread");

    // Dropping the override brings back the real line, however many overrides were set before.
    bfsim_set_command_line(nullptr);
    EXPECT_EQ(split(GetCommandLineW()), realArguments());
}

class EnvironmentVariables : public ::testing::Test {
protected:
    // Removes the variables directly, so they do not reach later tests even when a check stops a
    // test half way.
    void TearDown() override
    {
        for (const char* name : {"BF_TEST_DIR", "BF_TEST_WIDE", "BF_TEST_EMPTY"}) ::unsetenv(name);
    }
};

TEST_F(EnvironmentVariables, ExpandReplacesKnownNamesAndKeepsUnknownOnes)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_TEST_DIR", L"/data/x"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_TEST_WIDE", L"\U0001F600"));
    struct Case {
        const wchar_t* source;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"%BF_TEST_DIR%\\logs", L"/data/x\\logs"},
        {L"%bf_test_dir%", L"/data/x"},
        {L"a%BF_TEST_DIR%b%BF_TEST_DIR%", L"a/data/xb/data/x"},
        {L"%BF_TEST_WIDE%!", L"\U0001F600!"},
        {L"%BF_NO_SUCH_VARIABLE%\\x", L"%BF_NO_SUCH_VARIABLE%\\x"},
        {L"100%", L"100%"},
        {L"%%", L"%%"},
        {L"no variables", L"no variables"},
        {L"", L""},
    };
    // Each source is expanded twice: once with no buffer to learn the size, then for real. Both
    // calls must answer the same count, for example 5 for "100%" with its NUL.
    for (const auto& c : cases) {
        std::wstring expected = c.expected;
        DWORD needed = ExpandEnvironmentStringsW(c.source, nullptr, 0);
        EXPECT_EQ(needed, expected.size() + 1) << bfp::wideToUtf8(c.source);
        wchar_t out[256];
        EXPECT_EQ(ExpandEnvironmentStringsW(c.source, out, 256), expected.size() + 1);
        EXPECT_EQ(std::wstring(out), expected) << bfp::wideToUtf8(c.source);
    }
}

TEST_F(EnvironmentVariables, ExpandWithTooSmallBufferAnswersTheSizeNeeded)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_TEST_DIR", L"/data/x"));
    wchar_t out[8];
    // Filled with a character other than NUL, so the terminator found by the comparison below must
    // have been written by the call.
    std::wmemset(out, L'#', 8);
    // "/data/x/y" needs 10 characters with its NUL.
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%BF_TEST_DIR%/y", out, 8), 10u);
    // Seven characters and the NUL fill the buffer exactly, the smallest size that works.
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%BF_TEST_DIR%", out, 8), 8u);
    EXPECT_STREQ(out, L"/data/x");
    SetLastError(0);
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, out, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(EnvironmentVariables, GetAndSetFollowTheWindowsSizes)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_TEST_DIR", L"/data/x"));
    wchar_t out[16];
    EXPECT_EQ(GetEnvironmentVariableW(L"BF_TEST_DIR", out, 16), 7u);
    EXPECT_STREQ(out, L"/data/x");
    EXPECT_EQ(GetEnvironmentVariableW(L"bf_test_dir", out, 16), 7u);
    EXPECT_EQ(GetEnvironmentVariableW(L"BF_TEST_DIR", out, 7), 8u);  // too small: the size with the NUL
    EXPECT_EQ(GetEnvironmentVariableW(L"BF_TEST_DIR", nullptr, 0), 8u);

    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_TEST_EMPTY", L""));
    // An empty value and a missing variable both answer 0, so the last error is all that tells
    // them apart. It starts as an error here to show that the call clears it.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetEnvironmentVariableW(L"BF_TEST_EMPTY", out, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    ASSERT_TRUE(SetEnvironmentVariableW(L"BF_TEST_DIR", nullptr));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(L"BF_TEST_DIR", out, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    // An empty name is refused, and so is one with '=', which would move the border between name
    // and value in the environment entry.
    for (const wchar_t* bad : {L"", L"A=B"}) {
        SetLastError(0);
        EXPECT_FALSE(SetEnvironmentVariableW(bad, L"v"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// GetTempPathW over a scratch folder: the variables it reads are saved and put back.
class TempPath : public ::testing::Test {
protected:
    const std::vector<const char*> names_ = {"TMP", "TEMP", "TMPDIR", "XDG_CACHE_HOME", "HOME"};
    // Runs parallel to names_, one entry for each name. The flag tells a variable that was unset
    // from one that was empty, so each can be put back as it was.
    std::vector<std::pair<std::string, bool>> saved_;
    std::string base_;

    void SetUp() override
    {
        for (const char* n : names_) {
            const char* v = std::getenv(n);
            saved_.emplace_back(v ? v : "", v != nullptr);
            ::unsetenv(n);
        }
        // mkdtemp writes the final name into this array, so it cannot be a string literal. The
        // folder it makes has mode 0700.
        char pattern[] = "/tmp/bftemp-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
    }
    void TearDown() override
    {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i].second)
                ::setenv(names_[i], saved_[i].first.c_str(), 1);
            else
                ::unsetenv(names_[i]);
        }
        std::error_code ec;
        // This form reports failure through ec instead of throwing, so a leftover folder does not
        // disturb the teardown.
        std::filesystem::remove_all(base_, ec);
    }
    std::string folder(const std::string& name, mode_t mode)
    {
        std::string path = base_ + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        // mkdir takes away the bits in the umask, so 0777 could come out as 0755; chmod sets the
        // exact mode the test needs.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // An empty string stands for failure, since a successful path has at least its '/'.
    static std::wstring tempPath()
    {
        wchar_t buf[4096];
        DWORD n = GetTempPathW(4096, buf);
        return n ? std::wstring(buf, n) : std::wstring();
    }
};

TEST_F(TempPath, UsesAVariableThatNamesTheUsersOwnFolder)
{
    std::string own = folder("own", 0700);
    ::setenv("TMP", (own + "//").c_str(), 1);
    // The two slashes given in TMP come out as one.
    EXPECT_EQ(tempPath(), bfp::utf8ToWide(own + "/"));
}

TEST_F(TempPath, SkipsFoldersOthersCanWrite)
{
    std::string open = folder("open", 0777);
    std::string group = folder("group", 0770);
    std::string own = folder("own", 0700);
    ::setenv("TMP", open.c_str(), 1);
    ::setenv("TEMP", group.c_str(), 1);
    ::setenv("TMPDIR", own.c_str(), 1);
    // TMP fails for its write bit for others and TEMP for the one for its group, so the third
    // variable is reached.
    EXPECT_EQ(tempPath(), bfp::utf8ToWide(own + "/"));

    // Not the shared /tmp, not a relative name: the user's cache folder instead.
    ::setenv("TMP", "/tmp", 1);
    ::setenv("TEMP", "own", 1);
    ::unsetenv("TMPDIR");
    ::setenv("XDG_CACHE_HOME", (base_ + "/cache").c_str(), 1);
    // Neither cache nor cache/tmp exists yet, so the call has to create both.
    EXPECT_EQ(tempPath(), bfp::utf8ToWide(base_ + "/cache/tmp/"));
    struct stat st {};
    ASSERT_EQ(::stat((base_ + "/cache/tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(TempPath, FallsBackToHomeAndRefusesAnOpenCacheFolder)
{
    ::setenv("HOME", base_.c_str(), 1);
    // SetUp removed XDG_CACHE_HOME, so HOME decides.
    EXPECT_EQ(tempPath(), bfp::utf8ToWide(base_ + "/.cache/tmp/"));

    // The folder made by the first call now exists with an open mode. Creating it again is no
    // error, but the check that follows refuses it, and the call fails rather than use or repair
    // it.
    ASSERT_EQ(::chmod((base_ + "/.cache/tmp").c_str(), 0777), 0);
    SetLastError(0);
    wchar_t buf[4096];
    EXPECT_EQ(GetTempPathW(4096, buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(TempPath, FailsWithoutAnyUsableFolder)
{
    ::setenv("TMP", "/tmp", 1);
    SetLastError(0);
    wchar_t buf[4096];
    // /tmp is refused, and with HOME and XDG_CACHE_HOME removed by SetUp there is nowhere left to
    // fall back to.
    EXPECT_EQ(GetTempPathW(4096, buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(TempPath, BufferSizes)
{
    std::string own = folder("own", 0700);
    ::setenv("TMP", own.c_str(), 1);
    std::wstring expected = bfp::utf8ToWide(own + "/");
    auto length = static_cast<DWORD>(expected.size());
    EXPECT_EQ(GetTempPathW(0, nullptr), length + 1);
    // One character more than the path, so the same buffer serves for the size that is one short
    // and the size that just fits.
    std::wstring buf(length + 1, L'#');
    EXPECT_EQ(GetTempPathW(length, buf.data()), length + 1);  // no room for the NUL
    EXPECT_EQ(GetTempPathW(length + 1, buf.data()), length);
    EXPECT_EQ(std::wstring(buf.c_str()), expected);
}

TEST_F(TempPath, ControlApiOverridesOrWithdrawsTheFolder)
{
    bfsim_set_temp_path("/sim/temp");
    // No such folder has to exist: an override is not checked against the file system and only
    // gets its final '/'.
    EXPECT_EQ(tempPath(), L"/sim/temp/");
    bfsim_set_temp_path("/sim/other/");
    EXPECT_EQ(tempPath(), L"/sim/other/");

    // Takes effect although an override is still set.
    bfsim_set_temp_path_unavailable(1);
    SetLastError(0);
    wchar_t buf[64];
    EXPECT_EQ(GetTempPathW(64, buf), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // Ends both the unavailable mode and the override, so the variables count again.
    bfsim_reset_all();
    std::string own = folder("own", 0700);
    ::setenv("TMP", own.c_str(), 1);
    EXPECT_EQ(tempPath(), bfp::utf8ToWide(own + "/"));
}

}  // namespace
