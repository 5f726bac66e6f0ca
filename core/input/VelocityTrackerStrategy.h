// The strategy interface of the velocity tracker and the values the strategies
// share. Times are signed nanoseconds, velocities position units per second.
#pragma once

#include <cstdint>

#include "core/input/BitSet32.h"

namespace android {

using nsecs_t = int64_t;

struct Position {
    float x;
    float y;
};

// A strategy's fit around `time`: coefficient k multiplies t^k, t in seconds
// relative to `time`.
struct VelocityEstimate {
    nsecs_t time;
    float xCoeff[5];
    float yCoeff[5];
    uint32_t degree;
    float confidence;

    void clear()
    {
        time = 0;
        for (int i = 0; i < 5; ++i) xCoeff[i] = yCoeff[i] = 0.0f;
        degree = 0;
        confidence = 0.0f;
    }
};

class VelocityTrackerStrategy {
public:
    static constexpr uint32_t MAX_POINTERS = 16;

    virtual ~VelocityTrackerStrategy() = default;
    // Forgets all samples.
    virtual void reset() = 0;
    // Drops the ids from the newest sample.
    virtual void removePointers(BitSet32 idBits) = 0;
    // One position per member of idBits, in increasing id order.
    virtual void addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions) = 0;
    virtual bool estimate(uint32_t id, VelocityEstimate& outEstimate) const = 0;

protected:
    VelocityTrackerStrategy() = default;
    VelocityTrackerStrategy(const VelocityTrackerStrategy&) = default;
    VelocityTrackerStrategy& operator=(const VelocityTrackerStrategy&) = default;
};

// One sample of the ring that the least-squares and the legacy strategies keep.
struct Movement {
    nsecs_t eventTime;
    BitSet32 idBits;
    Position positions[VelocityTrackerStrategy::MAX_POINTERS];

    const Position& getPosition(uint32_t id) const { return positions[idBits.getIndexOfBit(id)]; }
};

// The ring of the last HISTORY_SIZE samples, shared by the strategies that
// estimate from the recent positions (least squares and legacy).
class SampleRingVelocityTrackerStrategy : public VelocityTrackerStrategy {
public:
    static constexpr uint32_t HISTORY_SIZE = 20;

    void reset() override;
    void removePointers(BitSet32 idBits) override;
    void addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions) override;

protected:
    SampleRingVelocityTrackerStrategy();

    uint32_t m_index;
    Movement m_movements[HISTORY_SIZE];
};

}  // namespace android
