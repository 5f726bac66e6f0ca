/*
 * Runs the integrity query against the platform layer's simulated security state. One test sets
 * levels and compares results; the other provokes failures at different steps and looks for their
 * log lines in the captured debugger output.
 */
#include "core/common/Identity.h"

#include <gtest/gtest.h>

#include "core/common/Logging.h"
#include "platform/control.h"

using brackenfold::Identity;

namespace {

int64_t levelOfNewToken()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    int64_t level = Identity().getTokenIntegrityLevel(token);
    CloseHandle(token);
    return level;
}

// Searches the whole captured output, so a line logged by an earlier call matches too.
bool logged(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }

}  // namespace

TEST(Identity, ReportsEachIntegrityLevel)
{
    EXPECT_EQ(levelOfNewToken(), 0x2000);  // medium unless set
    // Zero is a real level, distinct from the -1 of a failure, and 0x2100 must come back
    // unrounded.
    for (uint32_t level : {0x0000u, 0x1000u, 0x2000u, 0x2100u, 0x3000u, 0x4000u, 0x5000u}) {
        SCOPED_TRACE(level);
        bfsim_security_set_integrity_level(level);
        EXPECT_EQ(levelOfNewToken(), static_cast<int64_t>(level));
    }
}

TEST(Identity, FailuresGiveMinusOneWithTheirLine)
{
    set_log_level(1);
    // A null handle already fails in the size query, with error 6 (invalid handle).
    EXPECT_EQ(Identity().getTokenIntegrityLevel(nullptr), -1);
    EXPECT_TRUE(logged("Entering function brackenfold::Identity::getTokenIntegrityLevel"));
    EXPECT_TRUE(
        logged("brackenfold::Identity::getTokenIntegrityLevel() failed getting buffer size required, error: 6"));
    EXPECT_TRUE(logged("Leaving function brackenfold::Identity::getTokenIntegrityLevel"));

    // A token opened without query access.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
    EXPECT_EQ(Identity().getTokenIntegrityLevel(token), -1);
    EXPECT_TRUE(logged("failed getting buffer size required, error: 5"));
    CloseHandle(token);

    // The label now has no sub-authorities, so both queries succeed and the failure comes from the
    // zero-count branch.
    bfsim_security_set_integrity_label_empty(1);
    EXPECT_EQ(levelOfNewToken(), -1);
    EXPECT_TRUE(logged("brackenfold::Identity::getTokenIntegrityLevel() failed getting subauth, error: 1337"));
}
