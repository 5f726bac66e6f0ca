/*
 * Checks the binding runtime against a fake host whose throwers and makers write what they receive
 * into one global record. The fixture clears that record before each test and holds two
 * registrations, one of which stays empty, so a test can compare a working module with one the
 * host never set up. Missing callbacks are checked through the captured debug output at two log
 * levels. The plain text tests need no registration and call the conversion, length and order
 * functions directly.
 */
#include "bindings/csharp/BindingRuntime.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/Exception.h"
#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/text.h"

using namespace brackenfold::binding;

namespace {

// What the host's throwers and makers were called with.
struct HostCalls {
    std::vector<std::string> raised;  // "<thrower>:<message>|<param>"
    std::u16string lastWide;
    std::string lastNarrow;
};
// The callbacks are bare function pointers with no context argument, so they can only report
// through a global.
HostCalls g_host;

std::string text(const char* s) { return s ? s : "(null)"; }

// Each thrower stamps its own name on the record, which lets a test tell which slot was called as
// well as with what message.
#define BF_TEST_THROWER(name) \
    void name(const char* message) { g_host.raised.push_back(std::string(#name) + ":" + text(message)); }
BF_TEST_THROWER(application)
BF_TEST_THROWER(outOfMemory)
BF_TEST_THROWER(other)
void argumentNull(const char* message, const char* param)
{
    g_host.raised.push_back("argumentNull:" + text(message) + "|" + text(param));
}
void* narrowMaker(const char* s)
{
    // The address of the record serves as the host handle, so a test can see that makeString hands
    // back exactly what the maker returned.
    g_host.lastNarrow = s;
    return &g_host.lastNarrow;
}
void* wideMaker(const char16_t* s)
{
    g_host.lastWide = s;
    return &g_host.lastWide;
}

void registerAll(ModuleRegistration& module)
{
    // Every slot first gets the catch-all, so an exception sent to a wrong code shows up as
    // "other:" instead of passing unnoticed.
    for (int i = 0; i < kExceptionCodeCount; ++i) module.throwers[i] = other;
    module.throwers[kApplication] = application;
    module.throwers[kOutOfMemory] = outOfMemory;
    module.argumentThrowers[kArgumentNull] = argumentNull;
    module.narrowMaker = narrowMaker;
    module.wideMaker = wideMaker;
}

class BindingRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_host = HostCalls();
    }
    // expectOneErrorLine leaves the level at 4, which would otherwise carry over into later tests.
    void TearDown() override { set_log_level(6); }

    // Despite its name this one starts with null callbacks too; a test has to call registerAll on
    // it.
    ModuleRegistration registered{"Registered", {}, {}, {}, {}};
    ModuleRegistration unregistered{"Unregistered", {}, {}, {}, {}};
};

TEST_F(BindingRuntime, NativeExceptionsBecomeHostExceptionsByKind)
{
    registerAll(registered);
    // out_of_range is expected at the application thrower, not at the index one, since only
    // bad_alloc has a code of its own. The thrown int has no text and so reaches the catch-all
    // with the fixed message.
    struct Case {
        void (*raiseIt)();
        std::string expected;
    } cases[] = {
        {[] { throw std::runtime_error("broken"); }, "application:broken"},
        {[] { throw std::out_of_range("index"); }, "application:index"},
        {[] { throw std::bad_alloc(); }, "outOfMemory:std::bad_alloc"},
        {[] { throw brackenfold::Exception({}, "own text"); }, "application:own text"},
        {[] { throw 42; }, std::string("application:") + kUnknownNativeException},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a size of one proves that a single thrower ran once.
        g_host.raised.clear();
        try {
            c.raiseIt();
        } catch (...) {
            raiseCurrentException(registered);
        }
        ASSERT_EQ(g_host.raised.size(), 1u) << c.expected;
        EXPECT_EQ(g_host.raised[0], c.expected);
    }
}

TEST_F(BindingRuntime, ArgumentThrowerGetsMessageAndParameter)
{
    registerAll(registered);
    // The null parameter name has to reach the thrower unchanged; the fake host records it as
    // "(null)".
    raiseArgument(registered, kArgumentNull, "brackenfold::CMacAddress const & type is null", nullptr);
    ASSERT_EQ(g_host.raised.size(), 1u);
    EXPECT_EQ(g_host.raised[0], "argumentNull:brackenfold::CMacAddress const & type is null|(null)");
}

// Runs the call with the level at 5 and at 4: the line is an error, written once.
void expectOneErrorLine(const std::function<void()>& call, const std::string& needle)
{
    // At level 5 an error line is held back and at level 4 it is written, so the two runs together
    // pin the line to level 4.
    set_log_level(5);
    bfsim_debug_clear();
    call();
    EXPECT_EQ(bfsim::debugOutput().find(needle), std::string::npos) << needle;
    set_log_level(4);
    bfsim_debug_clear();
    call();
    const std::string out = bfsim::debugOutput();
    const size_t first = out.find(needle);
    EXPECT_NE(first, std::string::npos) << needle << " not in " << out;
    if (first != std::string::npos) {
        // Searching again from one past the first match finds any repeat of the line.
        EXPECT_EQ(out.find(needle, first + 1), std::string::npos) << out;
    }
}

TEST_F(BindingRuntime, UnregisteredCallbacksAreNotCalledAndLogOneErrorEach)
{
    registerAll(registered);  // a registration of another module serves nobody else

    expectOneErrorLine([&] { raise(unregistered, kApplication, "lost"); },
                       "brackenfold::binding::raise(): module Unregistered has no application thrower registered, "
                       "dropped: lost");
    // The null message also exercises the path where the log line has to print an empty text in
    // its place.
    expectOneErrorLine([&] { raiseArgument(unregistered, kArgumentOutOfRange, nullptr, "index"); },
                       "module Unregistered has no argumentOutOfRange thrower registered");
    expectOneErrorLine([&] { EXPECT_EQ(makeString(unregistered, "text"), nullptr); },
                       "module Unregistered has no string maker registered");
    expectOneErrorLine([&] { EXPECT_EQ(makeWString(unregistered, L"text"), nullptr); },
                       "module Unregistered has no wide string maker registered");

    // No call may have fallen back on the callbacks of the registered module.
    EXPECT_TRUE(g_host.raised.empty());
    EXPECT_TRUE(g_host.lastNarrow.empty());
    EXPECT_TRUE(g_host.lastWide.empty());
}

TEST_F(BindingRuntime, WideTextLeavesAsUtf16WithSurrogatePairs)
{
    registerAll(registered);
    // Three characters become four units: U+1F600 splits into D83D and DE00, while the other two
    // keep one unit each. Narrow text passes through byte for byte.
    EXPECT_EQ(makeWString(registered, L"a\U0001F600\u00e9"), &g_host.lastWide);
    EXPECT_EQ(g_host.lastWide, u"a\xD83D\xDE00\u00e9");
    EXPECT_EQ(makeString(registered, std::string("caf\xc3\xa9")), &g_host.lastNarrow);
    EXPECT_EQ(g_host.lastNarrow, "caf\xc3\xa9");
}

TEST(BindingText, HostTextsBecomeNativeStrings)
{
    EXPECT_EQ(narrowFromHost(nullptr), "");
    EXPECT_EQ(narrowFromHost("abc"), "abc");
    struct Case {
        const char16_t* host;
        std::wstring native;
    } cases[] = {
        {nullptr, L""},
        {u"", L""},
        {u"plain", L"plain"},
        {u"x\xD83D\xDE00y", L"x\U0001F600y"},  // one character, not two
        {u"\xD83Dx", L"\uFFFDx"},              // lone high surrogate
        {u"x\xDE00", L"x\uFFFD"},              // lone low surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(wideFromHost(c.host), c.native);
}

TEST(BindingText, LengthAndOrderInUtf16Units)
{
    EXPECT_EQ(utf16Length(L""), 0u);
    EXPECT_EQ(utf16Length(L"ab"), 2u);
    // One unit for the letter and two for the character outside the Basic Multilingual Plane.
    EXPECT_EQ(utf16Length(L"a\U0001F600"), 3u);

    // Code point order puts U+FFFD before U+1F600; the host's unit order puts the
    // surrogate D83D first.
    struct Case {
        // U+10000 starts with D800 and so sorts before U+E000, which makes the third case false.
        // U+1F600 and U+1F601 share the lead D83D, so their trails DE00 and DE01 decide. Equal
        // texts must give false, as a strict order requires.
        std::wstring a, b;
        bool less;
    } cases[] = {
        {L"\U0001F600", L"\uFFFD", true},
        {L"\uFFFD", L"\U0001F600", false},
        {L"\uE000", L"\U00010000", false},
        {L"\U0001F600", L"\U0001F601", true},
        {L"a", L"ab", true},
        {L"ab", L"a", false},
        {L"same", L"same", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16Less(c.a, c.b), c.less) << bfp::wideToUtf8(c.a) << " < " << bfp::wideToUtf8(c.b);
    }
}

}  // namespace
