/*
 * Checks how category type names are formed and that messages can still be read while the process
 * exits. The exit test runs in two roles: the parent starts its own binary again with an
 * environment variable set, and that child leaves a static object behind whose destructor prints
 * messages. The parent then looks for the printed line in the child's output, because a check made
 * inside an exiting process could no longer be reported by the test framework.
 */
#include "core/errors/ErrorCategory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "core/errors/ApiCategory.h"
#include "core/errors/ErrorAreas.h"
#include "core/errors/SwigErrorCategory.h"
#include "platform/windows.h"

using namespace brackenfold;

namespace {
constexpr char kExitChild[] = "BF_ERRORS_EXIT_CHILD";

// Reads messages from a static's destructor, after every static made later is gone.
struct MessagesAtExit {
    boost::system::error_code area;
    boost::system::error_code api;
    boost::system::error_code swig;
    // The codes are members, so they are still alive while this body runs; what is under test is
    // the categories and the texts behind them.
    ~MessagesAtExit()
    {
        std::printf("AT-EXIT %s|%s|%s|%s\n", area.message().c_str(), api.message().c_str(), swig.message().c_str(),
                    area.category().name());
        std::fflush(stdout);
    }
};
}  // namespace

// A trivial destructor means that nothing is registered to run on the object at exit, so codes
// that point to it stay usable.
static_assert(std::is_trivially_destructible<ErrorCategory<DriverErrors>>::value,
              "area categories must never be destroyed");
static_assert(std::is_trivially_destructible<SwigErrorCategory>::value, "GlobalCategory must never be destroyed");

TEST(ErrorCategory, TypeNameInDeclaredForm)
{
    struct Case {
        const char* pretty;
        const char* name;
    };
    const Case cases[] = {
        {"brackenfold::DriverErrors", "struct brackenfold::DriverErrors"},
        {"struct brackenfold::DriverErrors", "struct brackenfold::DriverErrors"},
        {"class Win32Api", "class Win32Api"},
    };
    // The keyword is "struct" for each case, so the third one shows that a "class " already
    // present is kept, not replaced.
    for (const Case& c : cases) EXPECT_EQ(detail::categoryTypeName("struct", c.pretty), c.name);
    EXPECT_EQ(detail::categoryTypeName("class", "Win32Api"), "class Win32Api");
    EXPECT_STREQ(ErrorCategory<IpcErrors>::instance.name(), "struct brackenfold::IpcErrors");
    EXPECT_STREQ(ErrorCategory<BrackenfoldErrorsStart>::instance.name(), "struct brackenfold::BrackenfoldErrorsStart");
    // The text is built once: every call gives the same characters.
    EXPECT_EQ(ErrorCategory<IpcErrors>::instance.name(), ErrorCategory<IpcErrors>::instance.name());
}

TEST(ErrorCategory, MessagesStayReadableDuringExit)
{
    if (std::getenv(kExitChild)) {
        // Statics are destroyed in reverse order of construction, so the reader has to be built
        // before the first message is asked for; its destructor then runs after theirs.
        static MessagesAtExit reader;  // made before any table, registry or memo
        reader.area = DriverErrors::getErrorCode(20153);
        reader.api = boost::system::error_code(ERROR_ACCESS_DENIED, ApiCategory<Win32Api>::getCategory("Exit:Call"));
        reader.swig = GlobalCategory.error_code(-3);
        // Asking for the messages here also builds the function-local texts and the memo before
        // exit begins.
        EXPECT_FALSE(reader.area.message().empty());
        EXPECT_FALSE(reader.api.message().empty());
        EXPECT_FALSE(reader.swig.message().empty());
        return;
    }
    char self[4096] = {};
    // readlink writes no terminating zero; the zeroed buffer and the - 1 leave one in place.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string(kExitChild) + "=1 '" + self +
                                "' --gtest_filter=ErrorCategory.MessagesStayReadableDuringExit 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[512];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, child)) output.append(chunk, n);
    const int status = ::pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // A search, not a comparison, since the test framework's own output surrounds the line.
    EXPECT_NE(output.find("AT-EXIT 'Category: struct brackenfold::DriverErrors, Message: Error code - "
                          "DriverNotInstalled'|'Category: Exit:Call, Message: Access is denied.\r\n'|"
                          "Swig Error: -3|struct brackenfold::DriverErrors\n"),
              std::string::npos)
        << output;
}
