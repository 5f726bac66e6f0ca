// Control API of the clocks (platform/clock.h): the test clock of the platform
// and the module. Plain C. The reset returns the clocks to real time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero freezes both clocks at their current reading; zero returns them to
// real time (timed waits still in progress then count down in real time to the
// same deadlines).
void bfsim_clock_set_manual(int manual);
int bfsim_clock_is_manual(void);

// Moves both frozen clocks forward by `nanos` (ignored in real mode or when
// negative). Timed waits whose deadlines fall within the step are released one
// by one in deadline order: the clock stops at each deadline until that waiter
// has seen it (at most about a second of real time each), then moves on. Called
// from any thread except one that is itself in a timed wait.
void bfsim_clock_advance_nanos(int64_t nanos);
void bfsim_clock_advance_millis(int64_t millis);

// How many timed waits (Sleep, waits with a time-out, module waits on the seam)
// are in progress now.
int bfsim_clock_pending_waits(void);
// Blocks for real until at least `count` timed waits are in progress; returns
// non-zero when they are, zero after `timeout_millis` of real time. Tests call it
// before advancing, so that the waiter is known to have started its wait.
int bfsim_clock_wait_for_pending(int count, int timeout_millis);

#ifdef __cplusplus
}
#endif
