#include "core/common/Clock.h"

#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "platform/clock_control.h"

// Both clocks read the platform's clock seam, so the module's timers, the
// platform's time calls and the waits' time-outs follow one test clock.
namespace brackenfold {
namespace {
static_assert(std::is_same<SteadyClock::duration, std::chrono::nanoseconds>::value,
              "the seam counts nanoseconds");
// In manual mode a timer wait never sleeps longer than this, so advancing time
// is seen promptly by the loop that owns the timer.
constexpr std::chrono::milliseconds kManualPoll{1};
}  // namespace

SteadyClock::time_point SteadyClock::now() noexcept { return time_point(duration(bfp::steadyNowNanos())); }

WallClock::time_point WallClock::now() noexcept
{
    return time_point(std::chrono::duration_cast<duration>(std::chrono::nanoseconds(bfp::wallNowNanos())));
}

void sleepFor(std::chrono::nanoseconds d)
{
    if (d.count() <= 0) return;
    int64_t deadline = 0;
    if (__builtin_add_overflow(bfp::steadyNowNanos(), static_cast<int64_t>(d.count()), &deadline))
        deadline = bfp::kNoDeadline;
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> guard(lock);
    bfp::waitUntil(never, guard, deadline, [] { return false; });
}

namespace testclock {
void setManual(bool manual) { bfsim_clock_set_manual(manual ? 1 : 0); }

bool isManual() { return bfp::clockIsManual(); }

void advance(std::chrono::nanoseconds by) { bfsim_clock_advance_nanos(by.count()); }
}  // namespace testclock

SteadyClock::duration SteadyClockWaitTraits::to_wait_duration(const SteadyClock::duration& d)
{
    if (bfp::clockIsManual() && d > kManualPoll) return kManualPoll;
    return d;
}
SteadyClock::duration SteadyClockWaitTraits::to_wait_duration(const SteadyClock::time_point& t)
{
    // Saturates: a timer may expire at the clock's largest or smallest time point.
    SteadyClock::rep left = 0;
    if (__builtin_sub_overflow(t.time_since_epoch().count(), SteadyClock::now().time_since_epoch().count(), &left))
        left = t.time_since_epoch().count() > 0 ? std::numeric_limits<SteadyClock::rep>::max()
                                                : std::numeric_limits<SteadyClock::rep>::min();
    return to_wait_duration(SteadyClock::duration(left));
}

}  // namespace brackenfold
