// Pointer acceleration: scales each relative delta by a factor that rises with
// the pointer's speed, from `scale` at lowThreshold to scale x acceleration at
// highThreshold (speeds in position units per second).
#pragma once

#include <cstdint>
#include <limits>

#include "core/input/VelocityTracker.h"

namespace android {

struct VelocityControlParams {
    float scale = 1.0f;
    float lowThreshold = 0.0f;
    float highThreshold = 0.0f;
    float acceleration = 1.0f;

    VelocityControlParams() = default;
    VelocityControlParams(float scale, float lowThreshold, float highThreshold, float acceleration)
        : scale(scale), lowThreshold(lowThreshold), highThreshold(highThreshold), acceleration(acceleration)
    {
    }
};

class VelocityControl {
public:
    static constexpr nsecs_t STOP_TIME = 500 * 1000000LL;  // a longer pause starts afresh
    static constexpr nsecs_t NO_MOVEMENT = std::numeric_limits<nsecs_t>::min();

    VelocityControl();
    // Copies are independent models continuing from the same state.
    VelocityControl(const VelocityControl&) = default;
    VelocityControl& operator=(const VelocityControl&) = default;

    // Stores the parameters and forgets the movement so far.
    void configure(const VelocityControlParams& params);
    // Scales the delta in place and feeds it into the model; a zero delta is left
    // alone and changes nothing.
    void scaleDelta(nsecs_t eventTime, float& deltaX, float& deltaY);

private:
    // Forgets the movement so far.
    void reset();

    VelocityControlParams m_parameters;
    nsecs_t m_lastMovementTime;
    float m_rawX;
    float m_rawY;
    VelocityTracker m_velocityTracker;
};

}  // namespace android
