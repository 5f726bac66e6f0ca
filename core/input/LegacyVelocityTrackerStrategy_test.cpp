/*
 * Checks the legacy velocity estimate on short histories of pointer 0 with results worked out by
 * hand. The helper run feeds the samples oldest first and returns the estimate, which must
 * succeed. The last test drives the strategy itself because it needs a second pointer and failing
 * estimates.
 */
#include "core/input/LegacyVelocityTrackerStrategy.h"

#include <gtest/gtest.h>

#include <vector>

using namespace android;

namespace {

constexpr nsecs_t kMs = 1000000;
const BitSet32 kId0(BitSet32::valueForBit(0));

struct Sample {
    nsecs_t time;
    float x;
};

VelocityEstimate run(const std::vector<Sample>& samples)
{
    LegacyVelocityTrackerStrategy s;
    for (const Sample& sample : samples) {
        // y mirrors x, so each y velocity must be the negated x velocity.
        const Position p{sample.x, -sample.x};
        s.addSample(sample.time, kId0, &p);
    }
    VelocityEstimate e;
    EXPECT_TRUE(s.estimate(0, e));
    return e;
}

TEST(LegacyStrategyTest, AveragesVelocitiesFromTheOldestSampleWeightedByDuration)
{
    // From the oldest: 10 ms -> 1000/s, 30 ms -> 2000/s; the 5 ms sample is skipped.
    const VelocityEstimate e = run({{0, 0.0f}, {5 * kMs, 500.0f}, {10 * kMs, 10.0f}, {30 * kMs, 60.0f}});
    EXPECT_EQ(1u, e.degree);
    // The running average starts at 1000 with weight 10 and then takes 2000 with weight 30, which
    // gives 1750.
    const float average = (1000.0f * 10 + 2000.0f * 30) / (30 + 10);
    EXPECT_NEAR(average, e.xCoeff[1], 0.5f);
    EXPECT_NEAR(-average, e.yCoeff[1], 0.5f);
    EXPECT_EQ(60.0f, e.xCoeff[0]);
    EXPECT_EQ(30 * kMs, e.time);
    EXPECT_EQ(1.0f, e.confidence);
}

TEST(LegacyStrategyTest, TooShortAHistoryGivesOnlyThePosition)
{
    const VelocityEstimate e = run({{0, 0.0f}, {5 * kMs, 5.0f}, {9 * kMs, 9.0f}});
    EXPECT_EQ(0u, e.degree);
    EXPECT_EQ(9.0f, e.xCoeff[0]);
    EXPECT_EQ(0.0f, e.xCoeff[1]);
}

TEST(LegacyStrategyTest, WindowIsTwoHundredMilliseconds)
{
    // A sample 250 ms older than the newest is outside; one 200 ms older is in.
    const VelocityEstimate outside = run({{0, -100000.0f}, {230 * kMs, 230.0f}, {250 * kMs, 250.0f}});
    EXPECT_NEAR(1000.0f, outside.xCoeff[1], 0.5f);
    // From the edge sample the velocities are about 6526 over 190 ms and 6250 over 200 ms, an
    // average near 6385; without it the result would be 1000.
    const VelocityEstimate atEdge = run({{50 * kMs, -1000.0f}, {240 * kMs, 240.0f}, {250 * kMs, 250.0f}});
    EXPECT_GT(atEdge.xCoeff[1], 5000.0f);  // the edge sample was used
}

TEST(LegacyStrategyTest, PointerMustBeInTheNewestSampleAndEndsTheWindow)
{
    LegacyVelocityTrackerStrategy s;
    const Position p{0.0f, 0.0f};
    s.addSample(0, kId0, &p);
    VelocityEstimate e;
    EXPECT_FALSE(s.estimate(1, e));
    s.addSample(20 * kMs, BitSet32(BitSet32::valueForBit(1)), &p);
    EXPECT_FALSE(s.estimate(0, e));
    const Position q{30.0f, 0.0f};
    s.addSample(40 * kMs, kId0, &q);
    ASSERT_TRUE(s.estimate(0, e));
    EXPECT_EQ(0u, e.degree);  // the sample without the pointer hides the older one
}

}  // namespace
