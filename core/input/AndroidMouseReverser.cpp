#include "core/input/AndroidMouseReverser.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/input/LogTag.h"

namespace brackenfold {
namespace {
// The phone's pointer acceleration, in pointer units per second.
constexpr float kScale = 1.0f;
constexpr float kLowThreshold = 500.0f;
constexpr float kHighThreshold = 3000.0f;
constexpr float kAcceleration = 3.0f;

// Truncates toward zero; values beyond the int range saturate.
int truncateToInt(float value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}
}  // namespace

AndroidMouseReverser::AndroidMouseReverser()
    : velocityControl(boost::make_shared<android::VelocityControl>()), startTime(SteadyClock::now())
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::AndroidMouseReverser::AndroidMouseReverser");
    velocityControl->configure(android::VelocityControlParams(kScale, kLowThreshold, kHighThreshold, kAcceleration));
}

AndroidMouseReverser::AndroidMouseReverser(const KVStore&) : AndroidMouseReverser() {}

android::nsecs_t AndroidMouseReverser::modelTime(const SteadyClock::time_point& when) const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when - startTime).count();
}

void AndroidMouseReverser::accelerate(int& dx, int& dy, const SteadyClock::time_point& when)
{
    float x = static_cast<float>(dx);
    float y = static_cast<float>(dy);
    velocityControl->scaleDelta(modelTime(when), x, y);
    dx = truncateToInt(x);
    dy = truncateToInt(y);
}

void AndroidMouseReverser::reverse(int& dx, int& dy)
{
    const android::nsecs_t now = modelTime(SteadyClock::now());

    // 1. Search on the component of the larger magnitude (x on a tie) and keep
    // the other one in proportion to it.
    const bool onX = std::llabs(static_cast<long long>(dx)) >= std::llabs(static_cast<long long>(dy));
    const int64_t hi = onX ? dx : dy;
    const float target = static_cast<float>(hi);

    // 2.
    int64_t lower = 0;
    int64_t upper = hi;
    int64_t guess = hi;
    int64_t other = onX ? dy : dx;
    int count = 0;

    for (;;) {
        // 3. Accelerate the guess on a trial copy of the model at the same time.
        android::VelocityControl trial(*velocityControl);
        float x = static_cast<float>(onX ? guess : other);
        float y = static_cast<float>(onX ? other : guess);
        trial.scaleDelta(now, x, y);
        const float accelerated = onX ? x : y;

        // 4. Close enough, or narrow the interval towards the target.
        if (std::fabs(target) > std::fabs(accelerated)) {
            if (std::fabs(target - accelerated) < kTolerance) break;
            lower = guess;
        } else {
            if (std::fabs(accelerated - target) < kTolerance) break;
            upper = guess;
        }

        // 5. The next guess halves the interval; the other component follows the
        // guess just tried.
        if (guess == 0) break;
        const int64_t mid = (upper + lower) / 2;
        other = (mid * other) / guess;
        guess = mid;

        // 6.
        if (++count == kMaxIterations) {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kInputTag, "%s: maximum number of iteratiuon reached (%d)",
                             "brackenfold::AndroidMouseReverser::reverse", count);
            break;
        }
    }

    // 7. |guess| <= |hi| and |other| <= |guess|, so both fit an int.
    dx = static_cast<int>(onX ? guess : other);
    dy = static_cast<int>(onX ? other : guess);
}

}  // namespace brackenfold
