// Pointer velocity from timed position samples, per pointer id, through one
// strategy chosen by name ("lsq2" unless told otherwise).
#pragma once

#include <memory>

#include "core/input/VelocityTrackerStrategy.h"

namespace android {

class VelocityTracker {
public:
    using Position = android::Position;

    static constexpr const char* DEFAULT_STRATEGY = "lsq2";
    static constexpr nsecs_t ASSUME_POINTER_STOPPED_TIME = 40 * 1000000LL;

    // A name the table lacks falls back to the default strategy; null means the default.
    explicit VelocityTracker(const char* strategy = nullptr);
    // The copy continues with the same samples through a strategy of its own.
    VelocityTracker(const VelocityTracker& other);
    VelocityTracker& operator=(const VelocityTracker& other);
    ~VelocityTracker();

    // Forgets every pointer.
    void reset();
    // One position per member of idBits, in increasing id order; ids beyond the
    // sixteenth member are ignored.
    void addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions);
    // The velocity of the pointer; false (and 0, 0) when the strategy has no
    // estimate of degree 1 or more.
    bool velocity(uint32_t id, float& outVx, float& outVy) const;

    const char* strategyName() const { return m_strategyName; }

    // The strategy of that name ("lsq1" ... "legacy"), continuing the state of
    // `from` when it is a strategy of the same kind; null for any other name.
    static std::unique_ptr<VelocityTrackerStrategy> makeStrategy(const char* name,
                                                                 const VelocityTrackerStrategy* from = nullptr);

private:
    bool configureStrategy(const char* name, const VelocityTrackerStrategy* from);

    char m_strategyName[32];
    nsecs_t m_lastEventTime;
    BitSet32 m_currentPointerIdBits;
    int32_t m_activeId;
    std::unique_ptr<VelocityTrackerStrategy> m_strategy;
};

}  // namespace android
