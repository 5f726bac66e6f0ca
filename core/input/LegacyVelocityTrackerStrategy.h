// Velocity as a duration-weighted average of the velocities from the oldest
// sample of a 200 ms window to each later one.
#pragma once

#include "core/input/VelocityTrackerStrategy.h"

namespace android {

class LegacyVelocityTrackerStrategy : public VelocityTrackerStrategy {
public:
    static constexpr uint32_t HISTORY_SIZE = 20;
    static constexpr nsecs_t HORIZON = 200 * 1000000LL;      // the window
    static constexpr nsecs_t MIN_DURATION = 10 * 1000000LL;  // closer samples give no velocity

    LegacyVelocityTrackerStrategy();

    void reset() override;
    void removePointers(BitSet32 idBits) override;
    void addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions) override;
    bool estimate(uint32_t id, VelocityEstimate& outEstimate) const override;

private:
    uint32_t m_index;
    Movement m_movements[HISTORY_SIZE];
};

}  // namespace android
