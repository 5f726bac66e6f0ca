/*
 * Checks path splitting, the two runtime failure hooks and folder creation through their public
 * functions. Failures that a handler survives are tested in this process with a recording handler,
 * which is put back afterwards. Those that end the process run in a child: the parent test starts
 * CrtChild.DISABLED_Run with BF_CHILD_MODE set, then looks at the child's signal, exit code and
 * output.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/control.h"
#include "platform/windows.h"
#include "tests/support/ChildProcess.h"

// Outside the unnamed namespace: the compiler must not know every overrider.
namespace purecall {
struct Base {
    Base() { callPure(); }
    virtual ~Base() = default;
    virtual void pure() = 0;
    // During construction the object is a Base: through a pointer the compiler cannot
    // see through, the call reaches the pure virtual slot.
    __attribute__((noinline)) void callPure()
    {
        self = this;
        self->pure();
    }
    // Volatile forces a fresh read of the pointer, so the compiler cannot assume it still equals
    // this and resolve the call itself.
    static Base* volatile self;
};
Base* volatile Base::self = nullptr;
// The override makes the class instantiable, but it is not what runs: Base's constructor makes its
// call before the object becomes a Derived.
struct Derived : Base {
    void pure() override {}
};
}  // namespace purecall

namespace {

// Every buffer starts as "x", so an output that was emptied can be told from one that was left
// untouched. The array lengths must match the sizes passed in the calls below.
struct Split {
    wchar_t drive[8] = L"x";
    wchar_t dir[64] = L"x";
    wchar_t name[16] = L"x";
    wchar_t ext[8] = L"x";
};

TEST(SplitPath, SplitsEitherSlashIntoDriveFolderNameAndExtension)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* drive;
        const wchar_t* dir;
        const wchar_t* name;
        const wchar_t* ext;
    } cases[] = {
        {L"/usr/bin/mono-sgen", L"", L"/usr/bin/", L"mono-sgen", L""},
        {L"C:\\Program Files\\Host.App.exe", L"C:", L"\\Program Files\\", L"Host.App", L".exe"},
        {L"/tmp/cache/", L"", L"/tmp/cache/", L"", L""},
        {L"records.dmpini", L"", L"", L"records", L".dmpini"},
    };
    for (const auto& c : cases) {
        Split s;
        EXPECT_EQ(_wsplitpath_s(c.path, s.drive, 8, s.dir, 64, s.name, 16, s.ext, 8), 0);
        EXPECT_STREQ(s.drive, c.drive);
        EXPECT_STREQ(s.dir, c.dir);
        EXPECT_STREQ(s.name, c.name);
        EXPECT_STREQ(s.ext, c.ext);
    }
    Split s;
    EXPECT_EQ(_wsplitpath_s(L"/a/b.c", nullptr, 0, nullptr, 0, s.name, 16, nullptr, 0), 0);
    EXPECT_STREQ(s.name, L"b");
}

// Kept at namespace scope because the handler is a plain function pointer and has no context
// argument to carry results.
std::wstring g_expression, g_function;
int g_reports = 0;
void recordInvalidParameter(const wchar_t* expression, const wchar_t* function, const wchar_t*, unsigned, uintptr_t)
{
    ++g_reports;
    g_expression = expression ? expression : L"";
    g_function = function ? function : L"";
}

TEST(SplitPath, ReportsBadArgumentsToTheInvalidParameterHandlerAndFails)
{
    g_reports = 0;
    _invalid_parameter_handler previous = _set_invalid_parameter_handler(recordInvalidParameter);
    Split s;
    EXPECT_EQ(_wsplitpath_s(nullptr, s.drive, 8, s.dir, 64, s.name, 16, s.ext, 8), EINVAL);
    EXPECT_EQ(g_expression, L"path != nullptr");
    EXPECT_EQ(g_function, L"_wsplitpath_s");
    // A null buffer with size 3 breaks the pairing rule, although the path itself is fine.
    EXPECT_EQ(_wsplitpath_s(L"/a/b", nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
    // A part that does not fit empties every output.
    EXPECT_EQ(_wsplitpath_s(L"/folder/a-much-too-long-name.txt", s.drive, 8, s.dir, 64, s.name, 16, s.ext, 8), ERANGE);
    // The folder "/folder/" would fit in 64, but the name has 20 characters for a buffer of 16, so
    // the folder is emptied too.
    EXPECT_STREQ(s.dir, L"");
    EXPECT_STREQ(s.name, L"");
    EXPECT_EQ(g_reports, 3);
    // Restores the earlier handler and checks that the recorder was still installed until now.
    EXPECT_EQ(_set_invalid_parameter_handler(previous), recordInvalidParameter);
}



void sayPureCall()
{
    static const char kLine[] = "pure call handler ran\n";
    // Written straight to descriptor 1, because abort follows and need not flush buffered stdio
    // output. The length leaves out the terminator.
    ssize_t ignored = write(1, kLine, sizeof kLine - 1);
    (void)ignored;
}

// The DISABLED_ prefix keeps this out of normal runs. Without a known mode it does nothing.
TEST(CrtChild, DISABLED_Run)
{
    std::string mode = std::getenv("BF_CHILD_MODE") ? std::getenv("BF_CHILD_MODE") : "";
    if (mode == "purecall") {
        _set_purecall_handler(sayPureCall);
        purecall::Derived d;
    }
    if (mode == "invalid") {
        wchar_t name[8];
        _wsplitpath_s(nullptr, nullptr, 0, nullptr, 0, name, 8, nullptr, 0);  // no handler: the process ends
    }
}

TEST(RuntimeFailures, APureCallRunsItsHandlerAndAbortsAndABadParameterWithoutHandlerEndsTheProcess)
{
    auto pure = bftest::runSelf("CrtChild.DISABLED_Run", {bftest::crashAsanOptions(), "BF_CHILD_MODE=purecall"});
    EXPECT_TRUE(pure.signaled) << pure.output;
    EXPECT_EQ(pure.signal, SIGABRT);
    EXPECT_NE(pure.output.find("pure call handler ran"), std::string::npos) << pure.output;

    auto invalid = bftest::runSelf("CrtChild.DISABLED_Run", {bftest::crashAsanOptions(), "BF_CHILD_MODE=invalid"});
    EXPECT_TRUE(invalid.exited) << invalid.output;
    // The system keeps only the low eight bits of the exit status, so 0xC0000417 arrives as 0x17,
    // which is 23.
    EXPECT_EQ(invalid.exitCode, static_cast<int>(STATUS_INVALID_CRUNTIME_PARAMETER & 0xFF));
}

TEST(SHCreateDirectory, CreatesEveryMissingFolderAndTellsWhatWasThere)
{
    bftest::TempFolder folder;
    std::wstring base = bfp::utf8ToWide(folder.path());
    EXPECT_EQ(SHCreateDirectory(nullptr, (base + L"a/b/c").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(SHCreateDirectory(nullptr, (base + L"a/b/c/").c_str()), ERROR_ALREADY_EXISTS);
    WritePrivateProfileStringW(L"s", L"k", L"v", (base + L"file").c_str());
    // A plain file at the target gives a different error from an existing folder, and one used as
    // a parent gives a third.
    EXPECT_EQ(SHCreateDirectory(nullptr, (base + L"file").c_str()), ERROR_FILE_EXISTS);
    EXPECT_EQ(SHCreateDirectory(nullptr, (base + L"file/sub").c_str()), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(SHCreateDirectory(nullptr, L"relative/folder"), ERROR_BAD_PATHNAME);
}

}  // namespace
