/*
 * Drives the tracker with synthetic straight-line motion of known speed and compares the velocity
 * it reports. Most cases use feedLine for the steady part, then add a jump, a pause, a reset or a
 * copy and look at what remains of the history. Timing matters throughout: steps of 8 ms stay
 * below the 40 ms pause limit, so a history is lost only where a test means it to be. A lone
 * sample gives no velocity, which is how the tests recognize a cleared history.
 */
#include "core/input/VelocityTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/Logging.h"
#include "core/input/IntegratingVelocityTrackerStrategy.h"
#include "core/input/LeastSquaresVelocityTrackerStrategy.h"
#include "core/input/LegacyVelocityTrackerStrategy.h"
#include "platform/control.h"

using namespace android;

namespace {

constexpr nsecs_t kMs = 1000000;
const BitSet32 kId0(BitSet32::valueForBit(0));

// Feeds `count` samples `step` apart of a pointer moving at (vx, vy) units per second.
void feedLine(VelocityTracker& tracker, nsecs_t start, nsecs_t step, int count, float vx, float vy,
              BitSet32 ids = kId0)
{
    for (int i = 0; i < count; ++i) {
        const nsecs_t t = start + i * step;
        const float seconds = static_cast<float>(t) * 1e-9f;
        // The position depends on absolute time, not on the sample's index: at t = 1000 ms with vx
        // = 1200, x is 100 + 1200 = 1300. All the ids get the same position.
        std::vector<Position> positions(ids.count(), Position{100 + vx * seconds, -50 + vy * seconds});
        tracker.addSample(t, ids, positions.data());
    }
}

TEST(VelocityTrackerTest, EveryStrategyMeasuresAStraightEvenlyTimedLine)
{
    for (const char* name :
         {"lsq1", "lsq2", "lsq3", "wlsq2-delta", "wlsq2-central", "wlsq2-recent", "int1", "int2", "legacy"}) {
        VelocityTracker tracker(name);
        ASSERT_STREQ(name, tracker.strategyName());
        // Twelve samples 8 ms apart span 88 ms without a gap long enough to clear the history.
        feedLine(tracker, 1000 * kMs, 8 * kMs, 12, 1200.0f, -450.0f);
        float vx = 0;
        float vy = 0;
        ASSERT_TRUE(tracker.velocity(0, vx, vy)) << name;
        EXPECT_NEAR(1200.0f, vx, 1200.0f * 0.01f) << name;
        EXPECT_NEAR(-450.0f, vy, 450.0f * 0.01f) << name;
        // A pointer that is not down has no velocity.
        EXPECT_FALSE(tracker.velocity(1, vx, vy)) << name;
        // Both variables still held the line's speed before the failed call, so the zeros prove
        // that failure writes the outputs too.
        EXPECT_EQ(0.0f, vx);
        EXPECT_EQ(0.0f, vy);
    }
}

TEST(VelocityTrackerTest, StrategyTableMatchesNamesExactly)
{
    using Lsq = LeastSquaresVelocityTrackerStrategy;
    struct Row {
        const char* name;
        uint32_t degree;
        Lsq::Weighting weighting;
    };
    for (const Row& row : {Row{"lsq1", 1, Lsq::WEIGHTING_NONE}, Row{"lsq2", 2, Lsq::WEIGHTING_NONE},
                           Row{"lsq3", 3, Lsq::WEIGHTING_NONE}, Row{"wlsq2-delta", 2, Lsq::WEIGHTING_DELTA},
                           Row{"wlsq2-central", 2, Lsq::WEIGHTING_CENTRAL},
                           Row{"wlsq2-recent", 2, Lsq::WEIGHTING_RECENT}}) {
        auto strategy = VelocityTracker::makeStrategy(row.name);
        const auto* lsq = dynamic_cast<const Lsq*>(strategy.get());
        ASSERT_NE(nullptr, lsq) << row.name;
        EXPECT_EQ(row.degree, lsq->degree()) << row.name;
        EXPECT_EQ(row.weighting, lsq->weighting()) << row.name;
    }
    auto int1 = VelocityTracker::makeStrategy("int1");
    auto int2 = VelocityTracker::makeStrategy("int2");
    // These assertions end the test on a wrong type, so the static_casts below are reached only
    // with matching objects.
    ASSERT_NE(nullptr, dynamic_cast<IntegratingVelocityTrackerStrategy*>(int1.get()));
    ASSERT_NE(nullptr, dynamic_cast<IntegratingVelocityTrackerStrategy*>(int2.get()));
    EXPECT_EQ(1u, static_cast<IntegratingVelocityTrackerStrategy*>(int1.get())->degree());
    EXPECT_EQ(2u, static_cast<IntegratingVelocityTrackerStrategy*>(int2.get())->degree());
    EXPECT_NE(nullptr, dynamic_cast<LegacyVelocityTrackerStrategy*>(VelocityTracker::makeStrategy("legacy").get()));

    // Near misses: different case, a trailing blank, a bare prefix and unknown degrees. The lookup
    // compares whole strings, so none may match.
    for (const char* bad : {"", "LSQ2", "lsq2 ", "lsq", "lsq4", "wlsq2", "int3", "legacy2"}) {
        EXPECT_EQ(nullptr, VelocityTracker::makeStrategy(bad)) << '"' << bad << '"';
    }
    EXPECT_EQ(nullptr, VelocityTracker::makeStrategy(nullptr));
}

TEST(VelocityTrackerTest, UnknownOrOverlongNameFallsBackToTheDefault)
{
    set_log_level(0);
    // Forty characters exceed the 31 that can be stored, so this name is refused by its length,
    // whereas "nope" fails in the table. Both must end in the same fallback and message.
    const std::string longName(40, 'x');
    for (const std::string& name : {std::string("nope"), longName}) {
        bfsim_debug_clear();
        VelocityTracker tracker(name.c_str());
        EXPECT_STREQ("lsq2", tracker.strategyName());
        const std::string log = bfsim::debugOutput();
        EXPECT_NE(std::string::npos, log.find("Unrecognized velocity tracker strategy name '" + name + "'."));
        EXPECT_EQ(std::string::npos, log.find("Could not create"));
        // The fallback works, and so does a copy of it.
        feedLine(tracker, 0, 8 * kMs, 5, 300.0f, 0.0f);
        VelocityTracker copy(tracker);
        float vx = 0;
        float vy = 0;
        ASSERT_TRUE(copy.velocity(0, vx, vy));
        EXPECT_NEAR(300.0f, vx, 3.0f);
    }
    bfsim_debug_clear();
    VelocityTracker byDefault;
    EXPECT_STREQ("lsq2", byDefault.strategyName());
    // A null name selects the default directly, without a failed first attempt, so nothing is
    // logged.
    EXPECT_EQ("", bfsim::debugOutput());
}

TEST(VelocityTrackerTest, CopyContinuesWithTheSameSamplesAndIsIndependent)
{
    // One name for each strategy kind, so each branch that clones state is exercised.
    for (const char* name : {"lsq2", "int2", "legacy"}) {
        VelocityTracker original(name);
        feedLine(original, 0, 8 * kMs, 6, 800.0f, 200.0f);
        VelocityTracker copy(original);
        EXPECT_STREQ(name, copy.strategyName());

        float ovx, ovy, cvx, cvy;
        ASSERT_TRUE(original.velocity(0, ovx, ovy));
        ASSERT_TRUE(copy.velocity(0, cvx, cvy));
        // Exact equality is intended: the same samples through the same arithmetic give the same
        // floats.
        EXPECT_EQ(ovx, cvx) << name;
        EXPECT_EQ(ovy, cvy) << name;

        // A sharp turn fed to the copy leaves the original where it was.
        const Position turn{-5000.0f, 9000.0f};
        // The line ended at 40 ms, so this is one more 8 ms step; the copy keeps its history and
        // the turn bends its estimate.
        copy.addSample(48 * kMs, kId0, &turn);
        ASSERT_TRUE(copy.velocity(0, cvx, cvy));
        EXPECT_NE(ovx, cvx) << name;
        float again_x, again_y;
        ASSERT_TRUE(original.velocity(0, again_x, again_y));
        EXPECT_EQ(ovx, again_x) << name;
        EXPECT_EQ(ovy, again_y) << name;

        // Assignment makes an independent copy too.
        VelocityTracker assigned("legacy");
        // The target starts with another kind for "lsq2" and "int2", so the assignment has to
        // replace the strategy itself and not only its samples.
        assigned = original;
        EXPECT_STREQ(name, assigned.strategyName());
        ASSERT_TRUE(assigned.velocity(0, cvx, cvy));
        EXPECT_EQ(ovx, cvx) << name;
    }
}

TEST(VelocityTrackerTest, PauseOfFortyMillisecondsForgetsTheHistory)
{
    struct Case {
        nsecs_t gap;
        bool reset;
    };
    // The last line sample is at 32 ms. A gap of 39.999999 ms keeps the history and one of exactly
    // 40 ms clears it, so the limit is inclusive.
    for (const Case& c : {Case{39 * kMs + 999999, false}, Case{40 * kMs, true}, Case{300 * kMs, true}}) {
        VelocityTracker tracker;
        feedLine(tracker, 0, 8 * kMs, 5, 1000.0f, 0.0f);
        // After the gap the pointer is somewhere else entirely.
        const Position far{-10000.0f, 0.0f};
        tracker.addSample(32 * kMs + c.gap, kId0, &far);
        float vx = 0;
        float vy = 0;
        // A fresh history holds one sample: no velocity. Otherwise the jump shows.
        EXPECT_EQ(!c.reset, tracker.velocity(0, vx, vy)) << c.gap;
    }

    // Samples 40 ms or more apart never build up a velocity.
    VelocityTracker slow;
    for (int i = 0; i < 10; ++i) {
        const Position p{i * 100.0f, 0.0f};
        // From the second sample on, the gap is exactly 40 ms with id 0 still down, so the history
        // is cleared before the sample is added and never holds two.
        slow.addSample(i * 40 * kMs, kId0, &p);
        float vx, vy;
        EXPECT_FALSE(slow.velocity(0, vx, vy)) << i;
    }

}

TEST(VelocityTrackerTest, IdsBeyondTheSixteenthAreIgnored)
{
    BitSet32 ids;
    // Eighteen ids, 0 to 17: the tracker drops 17 and then 16, which leaves 15 as the largest one
    // kept.
    for (uint32_t id = 0; id <= 17; ++id) ids.markBit(id);
    VelocityTracker tracker;
    feedLine(tracker, 0, 8 * kMs, 5, 500.0f, 0.0f, ids);
    float vx, vy;
    ASSERT_TRUE(tracker.velocity(15, vx, vy));
    EXPECT_NEAR(500.0f, vx, 5.0f);
    EXPECT_FALSE(tracker.velocity(16, vx, vy));
    EXPECT_FALSE(tracker.velocity(17, vx, vy));
}

TEST(VelocityTrackerTest, ResetForgetsEveryPointer)
{
    VelocityTracker tracker;
    feedLine(tracker, 0, 8 * kMs, 5, 500.0f, 0.0f);
    tracker.reset();
    float vx, vy;
    EXPECT_FALSE(tracker.velocity(0, vx, vy));
    // This sample comes only 8 ms after the last one at 32 ms, so a pause cannot explain the
    // missing history; the reset alone does.
    feedLine(tracker, 40 * kMs, 8 * kMs, 1, 500.0f, 0.0f);
    EXPECT_FALSE(tracker.velocity(0, vx, vy));
}

}  // namespace
