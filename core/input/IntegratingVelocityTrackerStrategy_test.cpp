/*
 * Feeds timestamped positions to the integrating velocity filter and checks the estimate it gives
 * back. The single-pointer tests go through add(), which drives pointer 0; the last test calls
 * addSample itself with two pointers. The filter keeps state between samples, so the order and
 * spacing of the calls in a test matter. Times are nanoseconds and velocities are units per
 * second: 16 units in 16 ms is 1000.
 */
#include "core/input/IntegratingVelocityTrackerStrategy.h"

#include <gtest/gtest.h>

using namespace android;

namespace {

constexpr nsecs_t kMs = 1000000;
const BitSet32 kId0(BitSet32::valueForBit(0));

// The id set has one bit, so a single position is enough. An estimate is expected even when the
// filter ignores the sample, since the earlier state still answers.
VelocityEstimate add(IntegratingVelocityTrackerStrategy& s, nsecs_t t, float x, float y)
{
    const Position p{x, y};
    s.addSample(t, kId0, &p);
    VelocityEstimate e;
    EXPECT_TRUE(s.estimate(0, e));
    return e;
}

TEST(IntegratingStrategyTest, FirstOrderFilterFollowsTheVelocity)
{
    IntegratingVelocityTrackerStrategy s(1);
    VelocityEstimate e = add(s, 100 * kMs, 10.0f, 0.0f);
    EXPECT_EQ(0u, e.degree);
    EXPECT_EQ(10.0f, e.xCoeff[0]);
    EXPECT_EQ(0.0f, e.xCoeff[1]);

    // 16 ms later: the velocity is taken as it is.
    e = add(s, 116 * kMs, 26.0f, -16.0f);
    EXPECT_EQ(1u, e.degree);
    EXPECT_NEAR(1000.0f, e.xCoeff[1], 0.1f);
    EXPECT_NEAR(-1000.0f, e.yCoeff[1], 0.1f);
    EXPECT_EQ(116 * kMs, e.time);

    // Then it moves towards the new velocity (2000) by alpha = 0.016 / 0.026.
    e = add(s, 132 * kMs, 58.0f, -16.0f);
    // Alpha is dt / (time constant + dt), here 16 / (10 + 16) or about 0.615. The x velocity
    // should reach about 1615 and the y velocity about -385.
    const float alpha = 0.016f / 0.026f;
    EXPECT_NEAR(1000.0f + (2000.0f - 1000.0f) * alpha, e.xCoeff[1], 0.5f);
    EXPECT_NEAR(-1000.0f + (0.0f + 1000.0f) * alpha, e.yCoeff[1], 0.5f);
    EXPECT_EQ(58.0f, e.xCoeff[0]);
    EXPECT_EQ(1u, e.degree);  // never reports acceleration
    EXPECT_EQ(0.0f, e.xCoeff[2]);
    EXPECT_EQ(1.0f, e.confidence);
}

TEST(IntegratingStrategyTest, SampleWithinTwoMillisecondsIsIgnoredWhole)
{
    IntegratingVelocityTrackerStrategy s(1);
    add(s, 0, 0.0f, 0.0f);
    const VelocityEstimate before = add(s, 10 * kMs, 10.0f, 0.0f);
    // The limit is inclusive: a gap of exactly 2 ms is still ignored. The far-off position 500
    // would show up at once if it leaked into the state.
    for (nsecs_t dt : {1 * kMs, 2 * kMs}) {
        const VelocityEstimate e = add(s, 10 * kMs + dt, 500.0f, 500.0f);
        EXPECT_EQ(before.time, e.time) << dt;
        EXPECT_EQ(before.xCoeff[0], e.xCoeff[0]) << dt;
        EXPECT_EQ(before.xCoeff[1], e.xCoeff[1]) << dt;
    }
    // Just past 2 ms the sample counts, measured from the last accepted one.
    const VelocityEstimate e = add(s, 10 * kMs + 2 * kMs + 1, 12.0f, 0.0f);
    EXPECT_EQ(12.0f, e.xCoeff[0]);
}

TEST(IntegratingStrategyTest, SecondOrderReportsAccelerationFromTheThirdSample)
{
    IntegratingVelocityTrackerStrategy s(2);
    add(s, 0, 0.0f, 0.0f);
    EXPECT_EQ(1u, add(s, 10 * kMs, 10.0f, 0.0f).degree);  // v = 1000
    const VelocityEstimate e = add(s, 20 * kMs, 30.0f, 0.0f);  // v = 2000
    EXPECT_EQ(2u, e.degree);
    // a = (2000 - 1000) / 0.01 = 100000, taken as it is; v += a dt alpha.
    const float alpha = 0.01f / 0.02f;
    EXPECT_NEAR(50000.0f, e.xCoeff[2], 5.0f);  // a / 2
    EXPECT_NEAR(1000.0f + 100000.0f * 0.01f * alpha, e.xCoeff[1], 0.5f);
    // Later accelerations are filtered.
    const VelocityEstimate f = add(s, 30 * kMs, 50.0f, 0.0f);  // v = 2000 - xvel
    // In numbers, vel is 1500 and the raw acceleration (2000 - 1500) / 0.01 = 50000. Halfway from
    // 100000 that gives accel = 75000, so the expected coefficients are 37500 and 1875.
    const float vel = 1000.0f + 100000.0f * 0.01f * alpha;
    const float accel = 100000.0f + ((2000.0f - vel) / 0.01f - 100000.0f) * alpha;
    EXPECT_NEAR(accel * 0.5f, f.xCoeff[2], 10.0f);
    EXPECT_NEAR(vel + accel * 0.01f * alpha, f.xCoeff[1], 0.5f);
}

TEST(IntegratingStrategyTest, PointersComeAndGoWithTheirIdSets)
{
    IntegratingVelocityTrackerStrategy s(1);
    BitSet32 both;
    both.markBit(2);
    both.markBit(5);
    // Positions are packed in ascending id order: the first entry belongs to pointer 2, the second
    // to pointer 5.
    const Position first[] = {{0.0f, 0.0f}, {100.0f, 0.0f}};
    const Position second[] = {{10.0f, 0.0f}, {80.0f, 0.0f}};
    s.addSample(0, both, first);
    s.addSample(10 * kMs, both, second);
    VelocityEstimate e;
    ASSERT_TRUE(s.estimate(2, e));
    EXPECT_NEAR(1000.0f, e.xCoeff[1], 0.1f);
    ASSERT_TRUE(s.estimate(5, e));
    EXPECT_NEAR(-2000.0f, e.xCoeff[1], 0.1f);
    EXPECT_FALSE(s.estimate(0, e));

    s.removePointers(BitSet32(BitSet32::valueForBit(5)));
    EXPECT_FALSE(s.estimate(5, e));
    // A pointer that comes back starts afresh.
    const Position again[] = {{20.0f, 0.0f}, {0.0f, 0.0f}};
    // The same id set gives different degrees: pointer 5 was removed and has one sample again,
    // while pointer 2 continues from its earlier ones.
    s.addSample(20 * kMs, both, again);
    ASSERT_TRUE(s.estimate(5, e));
    EXPECT_EQ(0u, e.degree);
    ASSERT_TRUE(s.estimate(2, e));
    EXPECT_EQ(1u, e.degree);

    s.reset();
    EXPECT_FALSE(s.estimate(2, e));
}

}  // namespace
