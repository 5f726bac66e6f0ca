/*
 * Tests the known-folder lookup and folder creation against real folders in a temporary directory
 * that each test gets for itself. Environment variables are swapped by a scoped helper, so the
 * lookup resolves inside that directory and the old values return when the scope ends. A fixture
 * helper makes the lookup, checks the output pointer on failure and frees the returned string.
 * Several tests build on the state left by their earlier steps, so the order of their calls and
 * table rows matters.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

namespace fs = std::filesystem;

// Saves an environment variable and puts it back afterwards.
class ScopedEnv {
public:
    // A null value unsets the variable. The old value is copied first, because setenv and unsetenv
    // can invalidate the pointer getenv returned.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = ::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // The optional tells a variable that was unset from one that was set but empty, so each is
        // put back as it was.
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class ShellFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "shell_test_XXXXXX";
        // mkdtemp replaces the X's in the buffer itself, so m_root can be taken from pattern only
        // after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload reports failures without throwing, so leftovers cannot fail a
        // test during cleanup.
        fs::remove_all(m_root, ignored);
    }

    // The folder SHGetKnownFolderPath answers, or the failure.
    static std::pair<HRESULT, std::wstring> localAppData(DWORD flags = KF_FLAG_DEFAULT)
    {
        // Starts as a non-null junk pointer, so the null check below passes only if the failing
        // call really wrote null.
        PWSTR path = reinterpret_cast<PWSTR>(1);
        HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, flags, nullptr, &path);
        // The text is copied here because the buffer is freed before returning.
        std::wstring text = path ? path : L"";
        if (FAILED(hr)) {
            EXPECT_EQ(path, nullptr);
        }
        CoTaskMemFree(path);
        return {hr, text};
    }

    std::wstring wide(const fs::path& p) const { return bfp::utf8ToWide(p.string()); }

    fs::path m_root;
};

TEST_F(ShellFolders, LocalAppDataFollowsTheXdgDataFolder)
{
    fs::create_directories(m_root / "data");
    fs::create_directories(m_root / "home/.local/share");
    // Moves the fallback into the fixture, so the unset, empty and relative cases do not depend on
    // the real user's home. Both candidate folders are made beforehand because the default flags
    // verify existence.
    ScopedEnv home("HOME", (m_root / "home").c_str());

    struct Case {
        std::optional<std::string> xdg;  // empty: unset
        fs::path expected;
    } cases[] = {
        {(m_root / "data").string(), m_root / "data"},
        {(m_root / "data/").string(), m_root / "data"},  // no trailing separator
        {std::nullopt, m_root / "home/.local/share"},
        {"", m_root / "home/.local/share"},
        {"relative/data", m_root / "home/.local/share"},  // only an absolute path counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        // Lives for one iteration, so each case starts from the original variable.
        ScopedEnv env("XDG_DATA_HOME", c.xdg ? c.xdg->c_str() : nullptr);
        auto [hr, path] = localAppData();
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(path, wide(c.expected));
    }
}

TEST_F(ShellFolders, MissingFolderFailsUnlessCreatedOrNotVerified)
{
    fs::path missing = m_root / "not/there";
    ScopedEnv env("XDG_DATA_HOME", missing.c_str());

    // The three modes run from least to most intrusive: the first two must leave the folder
    // missing, and KF_FLAG_CREATE comes last because it makes both "not" and "there".
    EXPECT_EQ(localAppData().first, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(missing));

    auto [hr, path] = localAppData(KF_FLAG_DONT_VERIFY);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(path, wide(missing));
    EXPECT_FALSE(fs::exists(missing));

    EXPECT_EQ(localAppData(KF_FLAG_CREATE).first, S_OK);
    EXPECT_TRUE(fs::is_directory(missing));
}

TEST_F(ShellFolders, ControlRedirectsOrFailsTheFolderAndResetRestoresIt)
{
    fs::create_directories(m_root / "xdg");
    fs::create_directories(m_root / "elsewhere");
    ScopedEnv env("XDG_DATA_HOME", (m_root / "xdg").c_str());

    bfsim_shell_set_local_app_data((m_root / "elsewhere").c_str());
    EXPECT_EQ(localAppData().second, wide(m_root / "elsewhere"));

    // The override is still in place here, so the single reset below has to clear both settings
    // for the XDG folder to come back.
    bfsim_shell_set_known_folder_failure(E_ACCESSDENIED);
    EXPECT_EQ(localAppData().first, E_ACCESSDENIED);

    bfsim_reset_all();
    auto [hr, path] = localAppData();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(path, wide(m_root / "xdg"));
}

TEST_F(ShellFolders, BadArgumentsFailWithInvalidArg)
{
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, nullptr), E_INVALIDARG);
    // An id that differs from the known one; the junk pointer again shows that the output is
    // nulled even when the id is rejected.
    const KNOWNFOLDERID unknown = {0x12345678, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
    PWSTR path = reinterpret_cast<PWSTR>(1);
    EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &path), E_INVALIDARG);
    EXPECT_EQ(path, nullptr);
}

TEST_F(ShellFolders, CreateDirectoryReturnsTheWindowsResults)
{
    { std::ofstream(m_root / "file") << "x"; }
    // Rows run in order and share the disk: the first creates a/b/c, so the second and third find
    // it there, the third also showing that a trailing slash makes no difference.
    struct Case {
        std::wstring path;
        int expected;
    } cases[] = {
        {wide(m_root / "a/b/c"), ERROR_SUCCESS},
        {wide(m_root / "a/b/c"), ERROR_ALREADY_EXISTS},
        {wide(m_root / "a/b/c/"), ERROR_ALREADY_EXISTS},
        {wide(m_root) + L"\\win\\style", ERROR_SUCCESS},
        {wide(m_root / "file"), ERROR_FILE_EXISTS},
        {wide(m_root / "file/sub"), ERROR_PATH_NOT_FOUND},
        {L"relative/folder", ERROR_BAD_PATHNAME},
        {L"", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(bfp::wideToUtf8(c.path));
        // A marker no case expects, so a call that left the last error alone would be caught, even
        // where the expected value is ERROR_SUCCESS.
        SetLastError(0xdead);
        EXPECT_EQ(SHCreateDirectory(nullptr, c.path.c_str()), c.expected);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.expected));
    }
    EXPECT_TRUE(fs::is_directory(m_root / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(m_root / "win/style"));
    // The relative path must be refused before any part of it is created in the working directory.
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_EQ(SHCreateDirectory(nullptr, nullptr), ERROR_BAD_PATHNAME);
}

}  // namespace
