// Control API of the COM basics (platform/com.h). Plain C. The reset
// (bfsim_reset_all does it) ends every failure asked for.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void bfsim_com_reset(void);

// Non-zero: every following StringFromGUID2 answers 0 and writes nothing; 0 ends it.
void bfsim_com_fail_string_from_guid(int fail);

#ifdef __cplusplus
}
#endif
