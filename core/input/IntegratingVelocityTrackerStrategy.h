// Velocity (and with degree 2 acceleration) integrated per pointer by a
// first-order filter with a 10 ms time constant.
#pragma once

#include "core/input/VelocityTrackerStrategy.h"

namespace android {

class IntegratingVelocityTrackerStrategy : public VelocityTrackerStrategy {
public:
    static constexpr nsecs_t MIN_UPDATE_INTERVAL = 2 * 1000000LL;  // closer samples are ignored
    static constexpr float FILTER_TIME_CONSTANT = 0.010f;         // seconds

    explicit IntegratingVelocityTrackerStrategy(uint32_t degree);

    void reset() override;
    void removePointers(BitSet32 idBits) override;
    void addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions) override;
    bool estimate(uint32_t id, VelocityEstimate& outEstimate) const override;

    uint32_t degree() const { return m_degree; }

private:
    struct State {
        nsecs_t updateTime;
        uint32_t degree;
        float xpos, xvel, xaccel;
        float ypos, yvel, yaccel;
    };

    void initState(State& state, nsecs_t eventTime, float xpos, float ypos) const;
    void updateState(State& state, nsecs_t eventTime, float xpos, float ypos) const;
    void populateEstimate(const State& state, VelocityEstimate& outEstimate) const;

    uint32_t m_degree;
    BitSet32 m_pointerIdBits;
    State m_pointerState[32];
};

}  // namespace android
