// The steady and wall clocks of the module, with one seam that tests drive: in
// manual mode both clocks stand still until the test advances them, so no test
// waits for real seconds. Asio timers use SteadyTimer, whose waits are cut short
// in manual mode so a loop notices when a test moves time on.
#pragma once

#include <chrono>

#include <boost/asio/basic_waitable_timer.hpp>

namespace brackenfold {

struct SteadyClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SteadyClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

struct WallClock {
    using duration = std::chrono::system_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::system_clock::time_point;
    static constexpr bool is_steady = false;
    static time_point now() noexcept;
};

// Blocks the calling thread for `d` of the steady clock (nothing for zero or
// less). In manual mode it is a timed wait on the clock seam: it ends when the
// test advances the clock past its end, never after real time.
void sleepFor(std::chrono::nanoseconds d);

namespace testclock {
// Freezes both clocks at their current reading (true) or returns them to real time (false).
void setManual(bool manual);
bool isManual();
// Moves both frozen clocks forward.
void advance(std::chrono::nanoseconds by);
}  // namespace testclock

struct SteadyClockWaitTraits {
    static SteadyClock::duration to_wait_duration(const SteadyClock::duration& d);
    static SteadyClock::duration to_wait_duration(const SteadyClock::time_point& t);
};

using SteadyTimer = boost::asio::basic_waitable_timer<SteadyClock, SteadyClockWaitTraits>;

}  // namespace brackenfold
