// Control API of the synthesised input stream (platform/sendinput.h). Plain C.
// The reset empties the stream and ends any failure.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// How many records SendInput has inserted since the last reset or clear.
int bfsim_sendinput_count(void);
// Copies the fields of record `index` (0 = the first inserted); any pointer may
// be null. Returns 0 (and writes nothing) for an index out of range, else 1.
int bfsim_sendinput_record(int index, uint32_t* type, int32_t* dx, int32_t* dy, uint32_t* mouse_data,
                           uint32_t* flags, uint32_t* time, uint64_t* extra_info);
void bfsim_sendinput_clear(void);
// The next `calls` calls of SendInput insert nothing and return 0 with the last
// error `error` (a negative count: every call until the reset).
void bfsim_sendinput_fail(int calls, uint32_t error);

#ifdef __cplusplus
}
#endif
