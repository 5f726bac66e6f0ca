#include "core/input/VelocityControl.h"

#include <gtest/gtest.h>

using namespace android;

namespace {

constexpr nsecs_t kMs = 1000000;

VelocityControl phoneLike()
{
    VelocityControl control;
    control.configure(VelocityControlParams(1.0f, 500.0f, 3000.0f, 3.0f));
    return control;
}

TEST(VelocityControlTest, FactorRisesWithSpeedBetweenTheThresholds)
{
    // Steady deltas 8 ms apart: the speed is delta / 0.008 s once the tracker
    // has two samples.
    struct Case {
        float delta;
        float factor;
    };
    for (const Case& c : {Case{2.0f, 1.0f},                     // 250/s: below the low threshold
                          Case{4.0f, 1.0f},                     // 500/s: at it
                          Case{14.0f, 1.0f + 1250.0f / 2500 * 2},  // 1750/s: half way
                          Case{24.0f, 3.0f},                    // 3000/s: at the high threshold
                          Case{80.0f, 3.0f}}) {                 // 10000/s: above
        VelocityControl control = phoneLike();
        float dx = c.delta;
        float dy = 0;
        control.scaleDelta(0, dx, dy);
        EXPECT_EQ(c.delta, dx) << "the first delta of a movement is not scaled";
        for (int i = 1; i <= 4; ++i) {
            // Split over both axes: the speed is the length of the velocity.
            dx = c.delta * 0.6f;
            dy = -c.delta * 0.8f;
            control.scaleDelta(i * 8 * kMs, dx, dy);
        }
        EXPECT_NEAR(c.delta * 0.6f * c.factor, dx, 0.01f * c.delta) << c.delta;
        EXPECT_NEAR(-c.delta * 0.8f * c.factor, dy, 0.01f * c.delta) << c.delta;
    }
}

TEST(VelocityControlTest, ScaleAppliesEvenWithoutAVelocity)
{
    VelocityControl control;
    control.configure(VelocityControlParams(2.0f, 0.0f, 0.0f, 1.0f));
    float dx = 3;
    float dy = -4;
    control.scaleDelta(0, dx, dy);
    EXPECT_EQ(6.0f, dx);
    EXPECT_EQ(-8.0f, dy);

    // Defaults: scale 1, no acceleration.
    VelocityControl plain;
    for (int i = 0; i < 5; ++i) {
        dx = 50;
        dy = 0;
        plain.scaleDelta(i * 8 * kMs, dx, dy);
        EXPECT_EQ(50.0f, dx);
    }
}

TEST(VelocityControlTest, PausesAndSparseSamplesStartFromRest)
{
    // Deltas 40 ms or more apart never build up a speed.
    VelocityControl sparse = phoneLike();
    for (int i = 0; i < 6; ++i) {
        float dx = 500;
        float dy = 0;
        sparse.scaleDelta(i * 40 * kMs, dx, dy);
        EXPECT_EQ(500.0f, dx) << i;
    }

    // After a fast movement, the first delta after a pause of 500 ms is unscaled.
    VelocityControl control = phoneLike();
    float dx = 0;
    float dy = 0;
    for (int i = 0; i < 5; ++i) {
        dx = 40;
        dy = 0;
        control.scaleDelta(i * 8 * kMs, dx, dy);
    }
    ASSERT_GT(dx, 100.0f);
    dx = 12;
    dy = 5;
    control.scaleDelta(32 * kMs + 500 * kMs, dx, dy);
    EXPECT_EQ(12.0f, dx);
    EXPECT_EQ(5.0f, dy);
}

TEST(VelocityControlTest, ZeroDeltaIsLeftAloneAndLeavesTheModel)
{
    VelocityControl control = phoneLike();
    VelocityControl reference = phoneLike();
    for (int i = 0; i < 4; ++i) {
        float ax = 20, ay = 0, bx = 20, by = 0;
        control.scaleDelta(i * 8 * kMs, ax, ay);
        reference.scaleDelta(i * 8 * kMs, bx, by);
    }
    float zx = 0;
    float zy = 0;
    control.scaleDelta(28 * kMs, zx, zy);
    EXPECT_EQ(0.0f, zx);
    EXPECT_EQ(0.0f, zy);
    float ax = 20, ay = 0, bx = 20, by = 0;
    control.scaleDelta(32 * kMs, ax, ay);
    reference.scaleDelta(32 * kMs, bx, by);
    EXPECT_EQ(bx, ax);
}

TEST(VelocityControlTest, CopyIsAnIndependentModelOfTheSameState)
{
    VelocityControl original = phoneLike();
    for (int i = 0; i < 4; ++i) {
        float dx = 15, dy = 3;
        original.scaleDelta(i * 8 * kMs, dx, dy);
    }
    VelocityControl trial(original);
    VelocityControl witness(original);

    // The trial sees the same state...
    float tx = 15, ty = 3, wx = 15, wy = 3;
    trial.scaleDelta(32 * kMs, tx, ty);
    witness.scaleDelta(32 * kMs, wx, wy);
    EXPECT_EQ(wx, tx);
    EXPECT_EQ(wy, ty);

    // ...and what it goes through afterwards does not reach the original.
    float bx = 400, by = 0;
    trial.scaleDelta(40 * kMs, bx, by);
    float ox = 15, oy = 3;
    original.scaleDelta(32 * kMs, ox, oy);
    EXPECT_EQ(wx, ox);
    EXPECT_EQ(wy, oy);
}

}  // namespace
