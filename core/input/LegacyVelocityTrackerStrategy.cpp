#include "core/input/LegacyVelocityTrackerStrategy.h"

namespace android {

bool LegacyVelocityTrackerStrategy::estimate(uint32_t id, VelocityEstimate& outEstimate) const
{
    // 1. The pointer must be in the newest sample.
    outEstimate.clear();
    const Movement& newest = m_movements[m_index];
    if (!newest.idBits.hasBit(id)) return false;

    // 2. The oldest sample of the window that still holds the pointer.
    const nsecs_t minTime = newest.eventTime - HORIZON;
    uint32_t oldestIndex = m_index;
    uint32_t numTouches = 1;
    do {
        const uint32_t nextOldestIndex = (oldestIndex == 0 ? HISTORY_SIZE : oldestIndex) - 1;
        const Movement& nextOldest = m_movements[nextOldestIndex];
        if (!nextOldest.idBits.hasBit(id) || nextOldest.eventTime < minTime) break;
        oldestIndex = nextOldestIndex;
    } while (++numTouches < HISTORY_SIZE);

    // 3. Average the velocities from the oldest sample to each sample at least
    // MIN_DURATION later, weighted by their durations.
    const Movement& oldest = m_movements[oldestIndex];
    const Position& oldestPosition = oldest.getPosition(id);
    float accumVx = 0;
    float accumVy = 0;
    uint32_t index = oldestIndex;
    uint32_t samplesUsed = 0;
    nsecs_t lastDuration = 0;
    while (numTouches-- > 1) {
        if (++index == HISTORY_SIZE) index = 0;
        const Movement& movement = m_movements[index];
        const nsecs_t duration = movement.eventTime - oldest.eventTime;
        if (duration >= MIN_DURATION) {
            const Position& position = movement.getPosition(id);
            const float scale = 1000000000.0f / static_cast<float>(duration);
            const float vx = (position.x - oldestPosition.x) * scale;
            const float vy = (position.y - oldestPosition.y) * scale;
            const float d = static_cast<float>(duration);
            const float last = static_cast<float>(lastDuration);
            accumVx = (accumVx * last + vx * d) / (d + last);
            accumVy = (accumVy * last + vy * d) / (d + last);
            lastDuration = duration;
            samplesUsed += 1;
        }
    }

    // 4. The newest position, and the average when there was one.
    const Position& newestPosition = newest.getPosition(id);
    outEstimate.time = newest.eventTime;
    outEstimate.confidence = 1;
    outEstimate.xCoeff[0] = newestPosition.x;
    outEstimate.yCoeff[0] = newestPosition.y;
    if (samplesUsed) {
        outEstimate.xCoeff[1] = accumVx;
        outEstimate.yCoeff[1] = accumVy;
        outEstimate.degree = 1;
    } else {
        outEstimate.degree = 0;
    }
    return true;
}

}  // namespace android
