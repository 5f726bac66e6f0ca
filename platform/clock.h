// The process's clocks: one seam for the platform and the module. Every time
// call of the platform (Sleep, GetTickCount64, QueryPerformanceCounter, the
// system time) and every time-out of a wait reads these clocks, and the
// module's SteadyClock and WallClock (core/common/Clock.h) read them too.
//
// In manual mode (platform/clock_control.h) both clocks stand still until a
// test advances them. A timed wait then ends only when the test moves the
// clock past its deadline (or its object is signalled): advancing steps the
// clock through the pending deadlines in order and lets each waiter see its
// own deadline before the clock moves on, so no test waits for real time.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace bfp {

// Nanoseconds of the monotonic clock (CLOCK_MONOTONIC), or the manual reading.
int64_t steadyNowNanos() noexcept;
// Nanoseconds since 1970-01-01 UTC (CLOCK_REALTIME), or the manual reading.
int64_t wallNowNanos() noexcept;
bool clockIsManual() noexcept;

// A deadline that never comes.
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

// The steady reading `millis` from now, saturating; INFINITE (0xFFFFFFFF) gives kNoDeadline.
int64_t deadlineAfterMillis(uint32_t millis) noexcept;

// One timed wait in progress, known to the seam while it lasts, so that
// advancing the manual clock can release it in deadline order.
class TimedWait {
public:
    explicit TimedWait(int64_t deadlineNanos);
    ~TimedWait();
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;

    // Whether the deadline has come on the current clock.
    bool expired() const noexcept;
    // How long to block for real before looking again: the time left in real
    // mode, a short poll in manual mode (the clock moves under the test's hand).
    std::chrono::nanoseconds realSlice() const noexcept;

    struct Record;  // the seam's entry for this wait

private:
    const int64_t m_deadline;
    Record* m_record;  // null for a wait without a deadline
};

// Waits on `cv` with `lock` held until pred() holds or the deadline comes on
// the seam's clock. Returns pred()'s last value.
template <class Pred>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t deadlineNanos, Pred pred)
{
    if (pred()) return true;
    if (deadlineNanos == kNoDeadline) {
        cv.wait(lock, pred);
        return true;
    }
    TimedWait wait(deadlineNanos);
    while (!pred()) {
        if (wait.expired()) return pred();
        cv.wait_for(lock, wait.realSlice());
    }
    return true;
}

}  // namespace bfp
