// Test main shared by the native test programs: every test starts from reset
// simulations, so test order never matters.
#include <gtest/gtest.h>

#include "platform/control.h"

namespace {
class ResetSimulations : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { bfsim_reset_all(); }
};
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetSimulations);
    return RUN_ALL_TESTS();
}
