// Velocity as a duration-weighted average of the velocities from the oldest
// sample of a 200 ms window to each later one.
#pragma once

#include "core/input/VelocityTrackerStrategy.h"

namespace android {

class LegacyVelocityTrackerStrategy : public SampleRingVelocityTrackerStrategy {
public:
    static constexpr nsecs_t HORIZON = 200 * 1000000LL;      // the window
    static constexpr nsecs_t MIN_DURATION = 10 * 1000000LL;  // closer samples give no velocity

    LegacyVelocityTrackerStrategy() = default;

    bool estimate(uint32_t id, VelocityEstimate& outEstimate) const override;
};

}  // namespace android
