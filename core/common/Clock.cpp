#include "core/common/Clock.h"

#include <atomic>
#include <limits>

namespace brackenfold {
namespace {
std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_steadyFrozen{0};
std::atomic<int64_t> g_wallFrozen{0};
// In manual mode a timer wait never sleeps longer than this, so advancing time
// is seen promptly by the loop that owns the timer.
constexpr std::chrono::milliseconds kManualPoll{1};
}  // namespace

SteadyClock::time_point SteadyClock::now() noexcept
{
    if (g_manual.load(std::memory_order_acquire)) return time_point(duration(g_steadyFrozen.load()));
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

WallClock::time_point WallClock::now() noexcept
{
    if (g_manual.load(std::memory_order_acquire)) return time_point(duration(g_wallFrozen.load()));
    return std::chrono::system_clock::now();
}

namespace testclock {
void setManual(bool manual)
{
    if (manual) {
        g_steadyFrozen = std::chrono::steady_clock::now().time_since_epoch().count();
        g_wallFrozen = std::chrono::system_clock::now().time_since_epoch().count();
    }
    g_manual.store(manual, std::memory_order_release);
}

bool isManual() { return g_manual.load(std::memory_order_acquire); }

void advance(std::chrono::nanoseconds by)
{
    g_steadyFrozen += std::chrono::duration_cast<SteadyClock::duration>(by).count();
    g_wallFrozen += std::chrono::duration_cast<WallClock::duration>(by).count();
}
}  // namespace testclock

SteadyClock::duration SteadyClockWaitTraits::to_wait_duration(const SteadyClock::duration& d)
{
    if (g_manual.load(std::memory_order_acquire) && d > kManualPoll) return kManualPoll;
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
