// Control API of the process calls (see platform/process.h). The clocks behind
// the time calls have their own (platform/clock_control.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Local memory: after `successes` more successful LocalAlloc calls the next one
// fails (null, ERROR_NOT_ENOUGH_MEMORY), once; a negative count cancels it.
void bfsim_local_alloc_fail(int successes);

#ifdef __cplusplus
}
#endif
