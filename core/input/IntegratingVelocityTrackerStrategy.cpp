/*
 * Estimates pointer velocity with a recursive filter that keeps one running state per pointer
 * instead of a history. addSample starts or advances the states, and estimate copies one out as
 * polynomial coefficients. m_pointerIdBits says which states are valid, so clearing a bit is
 * enough to drop a pointer: its next sample initialises the state again.
 */
#include "core/input/IntegratingVelocityTrackerStrategy.h"

namespace android {

IntegratingVelocityTrackerStrategy::IntegratingVelocityTrackerStrategy(uint32_t degree)
    : m_degree(degree), m_pointerState()
{
}

void IntegratingVelocityTrackerStrategy::reset() { m_pointerIdBits.clear(); }

void IntegratingVelocityTrackerStrategy::removePointers(BitSet32 idBits)
{
    m_pointerIdBits.value &= ~idBits.value;
}

void IntegratingVelocityTrackerStrategy::addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions)
{
    uint32_t index = 0;
    for (BitSet32 iterBits(idBits); !iterBits.isEmpty();) {
        const uint32_t id = iterBits.clearFirstMarkedBit();
        State& state = m_pointerState[id];
        // The positions are packed, not indexed by id: the second id taken reads positions[1],
        // whatever its number.
        const Position& position = positions[index++];
        if (m_pointerIdBits.hasBit(id)) {
            updateState(state, eventTime, position.x, position.y);
        } else {
            initState(state, eventTime, position.x, position.y);
        }
    }
    // Replaces the set, so a pointer missing from this sample loses its state and starts afresh
    // when it returns.
    m_pointerIdBits = idBits;
}

bool IntegratingVelocityTrackerStrategy::estimate(uint32_t id, VelocityEstimate& outEstimate) const
{
    outEstimate.clear();
    if (!m_pointerIdBits.hasBit(id)) return false;
    populateEstimate(m_pointerState[id], outEstimate);
    return true;
}

void IntegratingVelocityTrackerStrategy::initState(State& state, nsecs_t eventTime, float xpos, float ypos) const
{
    state.updateTime = eventTime;
    state.degree = 0;
    state.xpos = xpos;
    state.xvel = 0;
    state.xaccel = 0;
    state.ypos = ypos;
    state.yvel = 0;
    state.yaccel = 0;
}

void IntegratingVelocityTrackerStrategy::updateState(State& state, nsecs_t eventTime, float xpos, float ypos) const
{
    // 1. A sample too close to the last accepted one is dropped whole.
    if (eventTime <= state.updateTime + MIN_UPDATE_INTERVAL) return;

    // 2. The velocity since the last accepted sample.
    const float dt = static_cast<float>(eventTime - state.updateTime) * 0.000000001f;
    // Must follow dt, which is measured from the old time.
    state.updateTime = eventTime;
    const float xvel = (xpos - state.xpos) / dt;
    const float yvel = (ypos - state.ypos) / dt;

    if (state.degree == 0) {
        // 3. The first velocity is taken as it is.
        state.xvel = xvel;
        state.yvel = yvel;
        state.degree = 1;
    } else {
        // 4. Later ones move the state towards it by alpha.
        const float alpha = dt / (FILTER_TIME_CONSTANT + dt);
        // alpha is 0.5 when dt equals FILTER_TIME_CONSTANT and nears 1 for longer gaps, where the
        // old state counts for less.
        if (m_degree == 1) {
            state.xvel += (xvel - state.xvel) * alpha;
            state.yvel += (yvel - state.yvel) * alpha;
        } else {
            const float xaccel = (xvel - state.xvel) / dt;
            const float yaccel = (yvel - state.yvel) / dt;
            if (state.degree == 1) {
                state.xaccel = xaccel;
                state.yaccel = yaccel;
                state.degree = 2;
            } else {
                state.xaccel += (xaccel - state.xaccel) * alpha;
                state.yaccel += (yaccel - state.yaccel) * alpha;
            }
            // Velocity moves by the smoothed acceleration. On the first acceleration, xaccel * dt
            // is just the velocity difference, so the step equals that of degree 1.
            state.xvel += (state.xaccel * dt) * alpha;
            state.yvel += (state.yaccel * dt) * alpha;
        }
    }

    // 5. The position is kept for the next velocity.
    state.xpos = xpos;
    state.ypos = ypos;
}

void IntegratingVelocityTrackerStrategy::populateEstimate(const State& state, VelocityEstimate& outEstimate) const
{
    outEstimate.time = state.updateTime;
    outEstimate.confidence = 1.0f;
    outEstimate.degree = state.degree;
    outEstimate.xCoeff[0] = state.xpos;
    outEstimate.xCoeff[1] = state.xvel;
    // The coefficients describe c0 + c1*t + c2*t^2, so an acceleration of 8 is reported as 4.
    outEstimate.xCoeff[2] = state.xaccel * 0.5f;
    outEstimate.yCoeff[0] = state.ypos;
    outEstimate.yCoeff[1] = state.yvel;
    outEstimate.yCoeff[2] = state.yaccel * 0.5f;
}

}  // namespace android
