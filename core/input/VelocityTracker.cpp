/*
 * Turns timed pointer positions into a velocity per pointer by owning one strategy object picked
 * from a name table. Samples pass through addSample, which trims the id set and clears the history
 * after a pause, and velocity reads the slope from the fit the strategy returns. The stored name
 * and the strategy change together in configureStrategy, so copying a tracker finds the same table
 * row again and clones the samples. If no strategy could be made, samples are ignored and velocity
 * reports failure.
 */
#include "core/input/VelocityTracker.h"

#include <cstring>

#include "core/common/Logging.h"
#include "core/input/IntegratingVelocityTrackerStrategy.h"
#include "core/input/LeastSquaresVelocityTrackerStrategy.h"
#include "core/input/LegacyVelocityTrackerStrategy.h"
#include "core/input/LogTag.h"

namespace android {
namespace {
using brackenfold::kInputTag;
using brackenfold::LOG_LEVEL_DEBUG;
using brackenfold::LOG_LEVEL_ERROR;
using Lsq = LeastSquaresVelocityTrackerStrategy;

struct StrategyRow {
    const char* name;
    enum { LEAST_SQUARES, INTEGRATING, LEGACY } kind;
    uint32_t degree;
    Lsq::Weighting weighting;
};

const StrategyRow kStrategies[] = {
    {"lsq1", StrategyRow::LEAST_SQUARES, 1, Lsq::WEIGHTING_NONE},
    {"lsq2", StrategyRow::LEAST_SQUARES, 2, Lsq::WEIGHTING_NONE},
    {"lsq3", StrategyRow::LEAST_SQUARES, 3, Lsq::WEIGHTING_NONE},
    {"wlsq2-delta", StrategyRow::LEAST_SQUARES, 2, Lsq::WEIGHTING_DELTA},
    {"wlsq2-central", StrategyRow::LEAST_SQUARES, 2, Lsq::WEIGHTING_CENTRAL},
    {"wlsq2-recent", StrategyRow::LEAST_SQUARES, 2, Lsq::WEIGHTING_RECENT},
    {"int1", StrategyRow::INTEGRATING, 1, Lsq::WEIGHTING_NONE},
    {"int2", StrategyRow::INTEGRATING, 2, Lsq::WEIGHTING_NONE},
    {"legacy", StrategyRow::LEGACY, 0, Lsq::WEIGHTING_NONE},
};

// A copy of the whole state of `from` when it is of kind T, else a fresh strategy.
template <typename T, typename... Args>
std::unique_ptr<VelocityTrackerStrategy> makeOrCopy(const VelocityTrackerStrategy* from, Args... args)
{
    // A null `from` casts to null and so gives a fresh strategy. The arguments are used only for a
    // fresh one; a copy is made from `same` alone.
    if (const T* same = dynamic_cast<const T*>(from)) return std::make_unique<T>(*same);
    return std::make_unique<T>(args...);
}
}  // namespace

std::unique_ptr<VelocityTrackerStrategy> VelocityTracker::makeStrategy(const char* name,
                                                                       const VelocityTrackerStrategy* from)
{
    // strcmp must not see a null name, so null is answered here like an unknown one.
    if (!name) return nullptr;
    for (const StrategyRow& row : kStrategies) {
        if (std::strcmp(name, row.name) != 0) continue;
        switch (row.kind) {
        case StrategyRow::LEAST_SQUARES:
            return makeOrCopy<LeastSquaresVelocityTrackerStrategy>(from, row.degree, row.weighting);
        case StrategyRow::INTEGRATING:
            return makeOrCopy<IntegratingVelocityTrackerStrategy>(from, row.degree);
        case StrategyRow::LEGACY:
            return makeOrCopy<LegacyVelocityTrackerStrategy>(from);
        }
    }
    return nullptr;
}

VelocityTracker::VelocityTracker(const char* strategy)
    : m_strategyName(), m_lastEventTime(0), m_activeId(-1)
{
    const char* name = strategy ? strategy : DEFAULT_STRATEGY;
    // The first attempt can fail on an unknown or an overlong name. Nothing has been stored by
    // then, so the second attempt starts from the same empty state.
    if (!configureStrategy(name, nullptr)) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "Unrecognized velocity tracker strategy name '%s'.", name);
        if (!configureStrategy(DEFAULT_STRATEGY, nullptr)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "Could not create the default velocity tracker strategy '%s'!",
                             DEFAULT_STRATEGY);
        }
    }
}

VelocityTracker::VelocityTracker(const VelocityTracker& other)
    : m_strategyName(),
      m_lastEventTime(other.m_lastEventTime),
      m_currentPointerIdBits(other.m_currentPointerIdBits),
      m_activeId(other.m_activeId)
{
    // The stored name leads to the row of the source's own strategy, so the kinds match and
    // makeOrCopy clones it with its samples.
    configureStrategy(other.m_strategyName, other.m_strategy.get());
}

VelocityTracker& VelocityTracker::operator=(const VelocityTracker& other)
{
    if (this != &other) {
        // The clone is finished before any member changes, so an allocation that throws leaves
        // this tracker as it was.
        VelocityTracker copy(other);
        std::memcpy(m_strategyName, copy.m_strategyName, sizeof m_strategyName);
        m_lastEventTime = copy.m_lastEventTime;
        m_currentPointerIdBits = copy.m_currentPointerIdBits;
        m_activeId = copy.m_activeId;
        m_strategy = std::move(copy.m_strategy);
    }
    return *this;
}

VelocityTracker::~VelocityTracker() = default;

bool VelocityTracker::configureStrategy(const char* name, const VelocityTrackerStrategy* from)
{
    // The name is kept only with the strategy it made, so a copy of the tracker
    // always makes the strategy in use. A name too long to keep is not used.
    const size_t length = std::strlen(name);
    // The buffer has 32 bytes, so 31 characters and the terminator fit.
    if (length >= sizeof m_strategyName) return false;
    auto strategy = makeStrategy(name, from);
    // On failure the previous strategy and name both stay in place.
    if (!strategy) return false;
    m_strategy = std::move(strategy);
    std::memcpy(m_strategyName, name, length + 1);
    return true;
}

void VelocityTracker::reset()
{
    // m_lastEventTime can keep its old value: the pause test needs an id shared with this set,
    // which is now empty.
    m_currentPointerIdBits.clear();
    m_activeId = -1;
    if (m_strategy) m_strategy->reset();
}

void VelocityTracker::addSample(nsecs_t eventTime, BitSet32 idBits, const Position* positions)
{
    // 1. At most sixteen pointers: the largest ids beyond them are dropped.
    while (idBits.count() > VelocityTrackerStrategy::MAX_POINTERS) idBits.clearBit(idBits.lastMarkedBit());

    // 2. A long gap means every pointer stopped: the history starts afresh.
    if ((m_currentPointerIdBits.value & idBits.value) && eventTime >= m_lastEventTime + ASSUME_POINTER_STOPPED_TIME) {
        // With the last sample at 32 ms, one at 72 ms clears the history and one at 71.999999 ms
        // does not. If no id is common to both samples, the gap is not considered.
        if (m_strategy) m_strategy->reset();
    }

    // 3, 4. The pointers now down and the active one among them.
    m_lastEventTime = eventTime;
    m_currentPointerIdBits = idBits;
    // The active pointer stays while it is down: with 3 active, {1, 3} keeps 3, while {1, 4} moves
    // to 1.
    if (m_activeId < 0 || !idBits.hasBit(static_cast<uint32_t>(m_activeId))) {
        m_activeId = idBits.isEmpty() ? -1 : static_cast<int32_t>(idBits.firstMarkedBit());
    }

    // 5.
    if (m_strategy) m_strategy->addSample(eventTime, idBits, positions);
}

bool VelocityTracker::velocity(uint32_t id, float& outVx, float& outVy) const
{
    VelocityEstimate estimate;
    if (m_strategy && m_strategy->estimate(id, estimate) && estimate.degree >= 1) {
        // Coefficient 1 is the slope at the fit's own time: for x = 5 + 300t + 40t² the velocity
        // at t = 0 is 300. A fit of degree 0 has no slope to read.
        outVx = estimate.xCoeff[1];
        outVy = estimate.yCoeff[1];
        return true;
    }
    outVx = 0;
    outVy = 0;
    return false;
}

}  // namespace android
