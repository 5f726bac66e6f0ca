/*
 * Exercises the logging entries and settings by writing lines and comparing the simulated debugger
 * output, parsed into logger name, level name and text, with exact expected lines. Level and
 * private switch are process-wide state, so cases that need the state before a first line call
 * restart(). Many tests write a throwaway line and then clear the output, because the first line
 * of the process also brings the start banner and creates the logger that reports setting changes.
 * Where no such line is written, the check filters by tag instead.
 */
#include "core/common/Logging.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/LogTestFixture.h"

namespace brackenfold {
namespace testing {
namespace {

class Logging : public LogTestFixture {};

// Indexed by the numeric level, so the order must follow LogLevel; index 6 is needed because a
// message sent at level 6 is written under the name "off".
const char* const kLevelNames[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};

// Levels and the change line, with which message levels then reach the sinks.
TEST_F(Logging, LevelGatingAndChangeLines)
{
    // A case without changeLine expects silence, either because the stored level is unchanged (2
    // to 2) or because it becomes 6. The change line is critical, level 5, and is judged against
    // the new level: 6 to 5 lets it through, while 2 to 6 drops it.
    struct Case {
        int32_t from;
        int32_t to;
        int32_t stored;
        std::optional<std::string> changeLine;
    } cases[] = {
        {2, 3, 3, "Changing log level from 2 to 3"},
        {3, 0, 0, "Changing log level from 3 to 0"},
        {6, 5, 5, "Changing log level from 6 to 5"},
        {0, 5, 5, "Changing log level from 0 to 5"},
        {2, 9, 6, std::nullopt},
        {2, -1, 6, std::nullopt},
        {2, INT32_MIN, 6, std::nullopt},
        {2, 6, 6, std::nullopt},
        {5, 7, 6, std::nullopt},
        {2, 2, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        restart();
        set_log_level(c.from);
        // Needed even when the starting level is 6. The line itself is then dropped, yet the
        // change line expected for 6 to 5 shows that it still set up the logger.
        bfremote_log_fmt(2, "BFREMOTE", "first line");
        bfsim_debug_clear();

        set_log_level(c.to);
        EXPECT_EQ(get_log_level(), c.stored);
        std::vector<LogLine> expected;
        if (c.changeLine) expected.push_back(line("logger", "critical", *c.changeLine));
        EXPECT_EQ(debugLines(), expected);

        bfsim_debug_clear();
        // The probe covers both ends of int32_t. With 3 stored, levels 3, 4, 5 and 6 come out; the
        // negative ones fall below the threshold and 7 upward is dropped whatever is stored.
        for (int32_t level : {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 1000, INT32_MAX})
            bfremote_log_fmt(level, "BFREMOTE", "message at %d", level);
        expected.clear();
        for (int32_t level = c.stored; level <= 6; ++level)
            expected.push_back(line("BFREMOTE", kLevelNames[level], "message at " + std::to_string(level)));
        EXPECT_EQ(debugLines(), expected);
    }
}

TEST_F(Logging, NothingBeforeTheHostSetsALevelAndChangesBeforeTheFirstLineAreSilent)
{
    EXPECT_EQ(get_log_level(), 6);
    // Level 5 is below the initial 6 and vanishes, while 6 equals it and is written. No start
    // banner is expected here either, since that line is critical and so also below 6.
    bfremote_log_fmt(5, "BFREMOTE", "critical before any level");
    bfremote_log_fmt(6, "BFREMOTE", "off is not below off");
    EXPECT_EQ(debugLines(), (std::vector<LogLine>{line("BFREMOTE", "off", "off is not below off")}));

    restart();
    // None of these three changes leaves a trace, because the logger that would report them does
    // not exist until the first line. That line then yields the banner ahead of its own text.
    set_log_level(2);
    set_log_level(3);
    set_log_enable_private(true);
    EXPECT_EQ(bfsim::debugOutput(), "");

    bfremote_log_fmt(3, "BFREMOTE", "first");
    EXPECT_EQ(debugLines(), (std::vector<LogLine>{line("logger", "critical", startBanner(GetCurrentProcessId(), 3)),
                                                  line("BFREMOTE", "warning", "first")}));
}

TEST_F(Logging, PrivateSwitchLogsEachChangeOnce)
{
    set_log_level(2);
    bfremote_log_fmt(2, "BFREMOTE", "first");
    bfsim_debug_clear();

    set_log_enable_private(true);
    // Repeating the same value must add no line, so the four calls that follow the clear produce
    // just two change lines.
    set_log_enable_private(true);
    EXPECT_TRUE(get_log_enable_private());
    set_log_enable_private(false);
    EXPECT_FALSE(get_log_enable_private());
    EXPECT_EQ(debugLines(), (std::vector<LogLine>{line("logger", "critical", "Changing log private from 0 to 1"),
                                                  line("logger", "critical", "Changing log private from 1 to 0")}));

    bfsim_debug_clear();
    // At level 6 the switch must still take effect although its critical change line is
    // suppressed.
    set_log_level(6);
    set_log_enable_private(true);
    EXPECT_TRUE(get_log_enable_private());
    EXPECT_EQ(bfsim::debugOutput(), "");
}

TEST_F(Logging, PrivateEntriesRedactUnlessPrivateLoggingIsOn)
{
    // The first three cases separate the "%s()" prefix, which keeps the function name, from near
    // misses that are redacted whole. The last one shows that the message entry never treats its
    // text as a format: "%s" comes out literally.
    struct Case {
        bool enabled;
        bool formatted;
        const char* text;  // format or message
        std::string expected;
    } cases[] = {
        {false, true, "%s() paired %s", "brackenfold::Peer::pair() [redacted]"},
        {false, true, "%s: paired %s", "[redacted]"},
        {false, true, "paired %s", "[redacted]"},
        {true, true, "%s() paired %s", "brackenfold::Peer::pair() paired Phone of Ann"},
        {false, false, "paired Phone of Ann", "[redacted]"},
        {true, false, "paired %s as is", "paired %s as is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        restart();
        set_log_level(0);
        set_log_enable_private(c.enabled);
        bfsim_debug_clear();
        if (c.formatted)
            bfremote_log_private_fmt(2, "BFREMOTE", c.text, "brackenfold::Peer::pair", "Phone of Ann");
        else
            bfremote_log_private(2, "BFREMOTE", c.text);
        // The output was cleared before the first line of this run, so it may also hold the start
        // banner; filtering by the private logger's name leaves the one line of interest.
        EXPECT_EQ(debugLinesOf("ALL__BFREMOTE"), (std::vector<LogLine>{line("ALL__BFREMOTE", "info", c.expected)}));
        if (!c.enabled) {
            // Searches the whole raw output rather than the filtered lines, so private text
            // showing up under another logger would fail too.
            EXPECT_EQ(bfsim::debugOutput().find("Ann"), std::string::npos);
        }
    }
}

TEST_F(Logging, PrivateLoggerNameIsCutTo99Characters)
{
    set_log_level(2);
    const std::string tag(150, 't');
    bfremote_log_private(2, tag.c_str(), "m");
    bfremote_log_private_fmt(2, tag.c_str(), "m");
    // The prefix counts towards the limit: 5 characters of "ALL__" plus 94 of the tag make 99.
    // Finding both lines under this one name proves that the two private entries cut alike.
    const std::string name = "ALL__" + tag.substr(0, 94);
    EXPECT_EQ(debugLinesOf(name).size(), 2u);
}

TEST_F(Logging, FormattedTextIsCutTo2047Bytes)
{
    set_log_level(0);
    set_log_enable_private(true);
    // Gets the banner out of the way, so that each case below can insist on exactly one line.
    bfremote_log(2, "BFREMOTE", "first");
    // The lengths sit on both sides of the limit: 2046 and 2047 survive whole and 3000 loses its
    // tail. The plain entry formats nothing and keeps all 3000 bytes. For "info", 5000 passes
    // through both cuts, to 4095 and then to 2047.
    struct Case {
        const char* entry;
        size_t length;
        size_t written;
    } cases[] = {
        {"fmt", 3000, 2047}, {"fmt", 2047, 2047},     {"fmt", 2046, 2046},   {"plain", 3000, 3000},
        {"info", 5000, 2047}, {"error", 4095, 2047}, {"private_fmt", 3000, 2047},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.length));
        std::string text;
        // A repeating alphabet makes the content checkable as well as the length: with 2047 bytes
        // kept, the last index is 2046, and 2046 % 26 is 18, so the text must end in 's'.
        for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        bfsim_debug_clear();
        const std::string entry = c.entry;
        if (entry == "fmt") bfremote_log_fmt(2, "BFREMOTE", "%s", text.c_str());
        if (entry == "plain") bfremote_log(2, "BFREMOTE", text.c_str());
        if (entry == "info") bfremote_log_info("%s", text.c_str());
        if (entry == "error") bfremote_log_error("%s", text.c_str());
        if (entry == "private_fmt") bfremote_log_private_fmt(2, "BFREMOTE", "%s", text.c_str());
        auto lines = debugLines();
        // Must be an ASSERT, since lines[0] is read next and would be out of range on an empty
        // result.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, text.substr(0, c.written));
    }
}

TEST_F(Logging, FixedLevelEntriesLogAtTheirLevelUnderTheModuleTag)
{
    set_log_level(0);
    bfremote_log_trace("value %d", 0);
    bfremote_log_debug("value %d", 1);
    bfremote_log_info("value %d", 2);
    bfremote_log_warning("value %d", 3);
    bfremote_log_error("value %s", "4");
    std::vector<LogLine> expected;
    for (int level = 0; level <= 4; ++level)
        expected.push_back(line("BFREMOTE", kLevelNames[level], "value " + std::to_string(level)));
    EXPECT_EQ(debugLinesOf("BFREMOTE"), expected);

    bfsim_debug_clear();
    set_log_level(4);
    bfremote_log_warning("below the level %d", 3);
    bfremote_log_error("at the level");
    // Raising the level to 4 also writes a change line under "logger"; the tag filter keeps it out
    // of this comparison.
    EXPECT_EQ(debugLinesOf("BFREMOTE"), (std::vector<LogLine>{line("BFREMOTE", "error", "at the level")}));
}

TEST_F(Logging, ScopeTraceLogsEntryAndExitAlsoWhenAnExceptionLeaves)
{
    set_log_level(1);
    auto guarded = [](bool fail) {
        ScopeTrace trace("brackenfold::Sample::run");
        bfremote_log_fmt(2, "BFREMOTE", "inside");
        if (fail) throw std::runtime_error("failed");
    };
    guarded(false);
    // EXPECT_THROW catches the exception outside the lambda, so the stack unwinds and the
    // ScopeTrace destructor runs. The throwing call must therefore give the same three lines as
    // the normal one.
    EXPECT_THROW(guarded(true), std::runtime_error);
    const std::vector<LogLine> once = {line("BFREMOTE", "debug", "Entering function brackenfold::Sample::run"),
                                       line("BFREMOTE", "info", "inside"),
                                       line("BFREMOTE", "debug", "Leaving function brackenfold::Sample::run")};
    std::vector<LogLine> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(debugLinesOf("BFREMOTE"), expected);

    bfsim_debug_clear();
    // The trace lines have level 1 and now fall below the threshold, leaving just the level 2
    // line.
    set_log_level(2);
    guarded(false);
    EXPECT_EQ(debugLinesOf("BFREMOTE"), (std::vector<LogLine>{line("BFREMOTE", "info", "inside")}));
}

TEST_F(Logging, EmptyAndNullTagsReachTheModuleSinksNotStdout)
{
    set_log_level(2);
    bfremote_log(2, "BFREMOTE", "first");
    bfsim_debug_clear();
    ::testing::internal::CaptureStdout();
    // spdlog's own default logger has an empty name and writes to stdout, so an empty tag could
    // end up there; stdout is captured to show that it does not.
    bfremote_log(2, "", "empty tag");
    bfremote_log_fmt(2, nullptr, "null tag %d", 1);
    bfremote_log(2, "BFREMOTE", nullptr);
    bfremote_log_fmt(2, "BFREMOTE", nullptr);
    // Ends the capture before the checks, so that a failure report is printed rather than
    // swallowed.
    const std::string stdoutText = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(stdoutText, "");
    EXPECT_EQ(debugLines(), (std::vector<LogLine>{line("", "info", "empty tag"), line("", "info", "null tag 1"),
                                                  line("BFREMOTE", "info", ""), line("BFREMOTE", "info", "")}));
}

TEST_F(Logging, FormatTheCLibraryRefusesIsWrittenAsItStands)
{
    set_log_level(2);
    bfremote_log(2, "BFREMOTE", "first");
    bfsim_debug_clear();
    // glibc cannot encode this character in the C locale and fails the whole call.
    bfremote_log_fmt(2, "BFREMOTE", "%s() peer %ls", "brackenfold::Peer::name", L"\u00e9t\u00e9");
    // The failed call loses the arguments but not the line: the raw format is written,
    // placeholders included.
    EXPECT_EQ(debugLines(), (std::vector<LogLine>{line("BFREMOTE", "info", "%s() peer %ls")}));
}

TEST_F(Logging, LevelsAboveOffAreDroppedByEveryEntry)
{
    set_log_level(0);
    set_log_enable_private(true);
    bfremote_log_fmt(2, "BFREMOTE", "first");
    bfsim_debug_clear();
    // Level 0 with private logging on lets everything else through, so silence here can come only
    // from the upper bound. An unused tag is tried as well.
    for (int32_t level : {7, 100, INT32_MAX}) {
        bfremote_log(level, "BFREMOTE", "plain");
        bfremote_log_fmt(level, "BFREMOTE", "fmt %d", level);
        bfremote_log_private(level, "BFREMOTE", "private");
        bfremote_log_private_fmt(level, "BFREMOTE", "%s() private", "f");
        bfremote_log(level, "NEWTAG", "plain");
    }
    EXPECT_EQ(bfsim::debugOutput(), "");
}

TEST_F(Logging, ParameterPlaceholderAndFixedAnswers)
{
    EXPECT_EQ(truncate_log_param(std::string("hello")), "<long_param_length=5>");
    EXPECT_EQ(truncate_log_param(std::string()), "<long_param_length=0>");
    // Wide text counts UTF-16 units: the emoji takes two.
    EXPECT_EQ(truncate_log_param(std::wstring(L"ab\U0001F600")), L"<long_param_length=4>");

    EXPECT_EQ(get_log_max_index(), 1);
    // The answer is fixed: turning the file log off must not change it.
    set_disable_file_log(true);
    set_log_level(0);
    EXPECT_EQ(get_log_max_index(), 1);
}

}  // namespace
}  // namespace testing
}  // namespace brackenfold
