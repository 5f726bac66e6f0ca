/*
 * Keeps recent samples in a ring where m_index marks the newest; adding advances it, while
 * removing ids or resetting changes only the newest entry.
 */
#include "core/input/VelocityTrackerStrategy.h"

namespace android {

SampleRingVelocityTrackerStrategy::SampleRingVelocityTrackerStrategy() : m_index(0)
{
    for (Movement& movement : m_movements) {
        movement.eventTime = 0;
        movement.idBits.clear();
    }
}

void SampleRingVelocityTrackerStrategy::reset()
{
    m_index = 0;
    // Later slots keep old data; the next sample goes to slot 1, behind this emptied one.
    m_movements[0].idBits.clear();
}

void SampleRingVelocityTrackerStrategy::removePointers(BitSet32 idBits)
{
    m_movements[m_index].idBits.value &= ~idBits.value;
}

void SampleRingVelocityTrackerStrategy::addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions)
{
    while (idBits.count() > MAX_POINTERS) idBits.clearBit(idBits.lastMarkedBit());
    // Slot 19 is followed by 0, overwriting the oldest sample.
    if (++m_index == HISTORY_SIZE) m_index = 0;
    Movement& movement = m_movements[m_index];
    movement.eventTime = eventTime;
    movement.idBits = idBits;
    const uint32_t count = idBits.count();
    for (uint32_t i = 0; i < count; ++i) movement.positions[i] = positions[i];
}

}  // namespace android
