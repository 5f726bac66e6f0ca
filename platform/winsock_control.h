// Winsock: how many start-ups are not yet matched by a clean-up.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int bfsim_winsock_startup_count(void);

#ifdef __cplusplus
}
#endif
