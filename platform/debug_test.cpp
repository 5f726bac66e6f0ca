/*
 * Sends text through the debugger output calls and checks what the capture holds afterwards. The
 * tests share one process-wide capture and compare its whole text or length, so text left over
 * from an earlier test could make one fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

TEST(DebugOutput, CapturesNarrowAndWideTextAsUtf8)
{
    OutputDebugStringA("plain ");
    OutputDebugStringW(L"caf\u00E9 \U0001F600\n");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(nullptr);
    EXPECT_EQ(bfsim::debugOutput(), "plain caf\xC3\xA9 \xF0\x9F\x98\x80\n");
}

TEST(DebugOutput, ReadCutsToTheBufferAndReportsTheFullLength)
{
    OutputDebugStringA("0123456789");
    char small[5];
    // Five bytes hold four characters and the NUL, while the result counts all ten captured bytes.
    EXPECT_EQ(bfsim_debug_read(small, sizeof small), 10u);
    EXPECT_STREQ(small, "0123");
    EXPECT_EQ(bfsim_debug_read(nullptr, 0), 10u);
    char big[32];
    EXPECT_EQ(bfsim_debug_read(big, sizeof big), 10u);
    EXPECT_STREQ(big, "0123456789");

    bfsim_debug_clear();
    EXPECT_EQ(bfsim_debug_read(big, sizeof big), 0u);
    EXPECT_STREQ(big, "");
}

TEST(DebugOutput, NothingIsCapturedWhileCaptureIsOff)
{
    bfsim_debug_set_capture(0);
    OutputDebugStringA("dropped");
    bfsim_debug_set_capture(1);
    OutputDebugStringA("kept");
    EXPECT_EQ(bfsim::debugOutput(), "kept");
    EXPECT_FALSE(IsDebuggerPresent());
}

TEST(DebugOutput, ResetClearsAndTurnsCaptureBackOn)
{
    OutputDebugStringA("old");
    // With capture off here, "new" is captured only if the reset turns it back on.
    bfsim_debug_set_capture(0);
    bfsim_reset_all();
    OutputDebugStringA("new");
    EXPECT_EQ(bfsim::debugOutput(), "new");
}

}  // namespace
