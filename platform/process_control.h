// Control API of the process calls (see platform/process.h). The clocks behind
// the time calls have their own (platform/clock_control.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Local memory: after `successes` more successful LocalAlloc calls the next one
// fails (null, ERROR_NOT_ENOUGH_MEMORY), once; a negative count cancels it.
void bfsim_local_alloc_fail(int successes);

// Makes a call fail: after `skip` more successful calls, `call` fails with
// `error` each time until error 0 clears it. Calls: "OpenProcess",
// "K32GetModuleFileNameExW".
void bfsim_process_fail(const char* call, unsigned int error, int skip);
// The OpenProcess calls of this process since the reset (failed ones too).
int bfsim_process_open_count(void);

#ifdef __cplusplus
}
#endif
