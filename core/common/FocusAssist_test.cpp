/*
 * Drives getFocusAssistProfile through a simulated ntdll and checks both the returned value and
 * the logged line. The simulated profile, query status and availability are set before each call
 * and stay in force until set again, so the order of the steps in the second test matters.
 */
#include "core/common/FocusAssist.h"

#include <gtest/gtest.h>

#include "core/common/Logging.h"
#include "platform/control.h"
#include "platform/windows.h"

namespace {
bool logged(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }
}  // namespace

TEST(FocusAssist, ReportsEachProfileByName)
{
    set_log_level(1);
    struct Case {
        int32_t profile;
        const char* line;
    };
    const Case cases[] = {{0, "getFocusAssistProfile() Focus Assist profile is 0 = Off"},
                          {1, "getFocusAssistProfile() Focus Assist profile is 1 = Priority Only"},
                          {2, "getFocusAssistProfile() Focus Assist profile is 2 = Alarms Only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        // Cleared for each case, so a line left by an earlier one cannot satisfy the check.
        bfsim_debug_clear();
        bfsim_ntdll_set_focus_assist_profile(c.profile);
        EXPECT_EQ(getFocusAssistProfile(), c.profile);
        EXPECT_TRUE(logged(c.line));
    }
}

TEST(FocusAssist, UnknownValuesMissingQueryAndFailedQuery)
{
    set_log_level(1);
    // 3 and -3 lie just outside the table's range of -2 to 2, and 0x7FFFFFFF is the largest value
    // the type holds.
    for (int32_t unexpected : {5, 3, -3, 0x7FFFFFFF}) {
        SCOPED_TRACE(unexpected);
        bfsim_ntdll_set_focus_assist_profile(unexpected);
        EXPECT_EQ(getFocusAssistProfile(), -2);
        EXPECT_TRUE(logged("getFocusAssistProfile() Focus Assist profile is unexpected: " + std::to_string(unexpected)));
    }
    // The table also names -1 and -2, so a system reporting them is taken at its word.
    bfsim_ntdll_set_focus_assist_profile(-1);
    EXPECT_EQ(getFocusAssistProfile(), -1);
    EXPECT_TRUE(logged("getFocusAssistProfile() Focus Assist profile is -1 = Failed"));

    // With 2 as the profile, a result of 0 can only come from the failed query.
    bfsim_ntdll_set_focus_assist_profile(2);
    bfsim_ntdll_set_wnf_query_status(STATUS_ACCESS_DENIED);
    bfsim_debug_clear();
    EXPECT_EQ(getFocusAssistProfile(), 0);  // a failed query reads as "Off"
    EXPECT_EQ(bfsim::debugOutput(), "");

    // The denied status is still set, but the missing function is noticed before any query is
    // made.
    bfsim_ntdll_set_wnf_query_available(0);
    EXPECT_EQ(getFocusAssistProfile(), -1);
    EXPECT_TRUE(logged("getFocusAssistProfile() Couldn't get pointer to NtQueryWnfStateData() function."));
}
