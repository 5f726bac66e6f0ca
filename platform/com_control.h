// Control API of the COM basics: the balance of CoInitialize and CoUninitialize,
// the references held on simulated objects and the task memory not yet freed,
// and failures of CoInitialize, CoCreateInstance and StringFromGUID2 on request.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Clears the failures asked for and the count of unmatched CoUninitialize calls.
// The counts below describe live objects and threads and are not cleared.
void bfsim_com_reset(void);

// Successful CoInitialize calls, on all threads, not yet undone by CoUninitialize.
int bfsim_com_initialize_balance(void);
// CoUninitialize calls made on a thread without a successful CoInitialize.
int bfsim_com_unmatched_uninitialize_count(void);
// References still held on simulated COM objects (the sum of their counts).
int bfsim_com_outstanding_references(void);
// Task memory handed out by the simulations (ids, property texts) not yet freed.
int bfsim_com_unfreed_task_memory(void);

// Makes every following CoInitialize (or CoCreateInstance) fail with hr and
// change nothing; 0 restores the normal behaviour.
void bfsim_com_fail_initialize(int32_t hr);
void bfsim_com_fail_create_instance(int32_t hr);
// Non-zero: every following StringFromGUID2 answers 0 and writes nothing; 0 ends it.
void bfsim_com_fail_string_from_guid(int fail);

#ifdef __cplusplus
}
#endif
