#include "core/input/VelocityControl.h"

#include <cmath>

namespace android {

VelocityControl::VelocityControl() : m_lastMovementTime(NO_MOVEMENT), m_rawX(0), m_rawY(0)
{
    m_velocityTracker.reset();
}

void VelocityControl::configure(const VelocityControlParams& params)
{
    m_parameters = params;
    reset();
}

void VelocityControl::reset()
{
    m_lastMovementTime = NO_MOVEMENT;
    m_rawX = 0;
    m_rawY = 0;
    m_velocityTracker.reset();
}

void VelocityControl::scaleDelta(nsecs_t eventTime, float& deltaX, float& deltaY)
{
    // 1. No movement.
    if (deltaX == 0 && deltaY == 0) return;

    // 2. After a pause the pointer starts from rest.
    if (m_lastMovementTime == NO_MOVEMENT || eventTime >= m_lastMovementTime + STOP_TIME) reset();

    // 3, 4. The raw position is the sum of the unscaled deltas.
    m_lastMovementTime = eventTime;
    m_rawX += deltaX;
    m_rawY += deltaY;
    const Position position{m_rawX, m_rawY};
    m_velocityTracker.addSample(eventTime, BitSet32(BitSet32::valueForBit(0)), &position);

    // 5. The factor: scale up to lowThreshold, rising linearly to
    // scale x acceleration at highThreshold and staying there.
    float scale = m_parameters.scale;
    float vx = 0;
    float vy = 0;
    if (m_velocityTracker.velocity(0, vx, vy)) {
        const float speed = std::hypot(vx, vy) * scale;
        if (speed >= m_parameters.highThreshold) {
            scale *= m_parameters.acceleration;
        } else if (speed > m_parameters.lowThreshold) {
            scale *= 1 + (speed - m_parameters.lowThreshold) /
                             (m_parameters.highThreshold - m_parameters.lowThreshold) *
                             (m_parameters.acceleration - 1);
        }
    }

    // 6.
    deltaX *= scale;
    deltaY *= scale;
}

}  // namespace android
