// Control API of the computer's name (platform/sysinfo.h). Plain C, UTF-8.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the name GetComputerNameW answers; null returns to the host's name.
void bfsim_sysinfo_set_computer_name(const char* utf8);
// Makes GetComputerNameW fail with this error; 0 restores it.
void bfsim_sysinfo_fail_computer_name(uint32_t error);
// Back to the host's name and no failure (bfsim_reset_all does it).
void bfsim_sysinfo_reset(void);

#ifdef __cplusplus
}
#endif
