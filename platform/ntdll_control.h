// Control of the simulated ntdll's notification-state query, which answers the
// focus-assist (quiet hours) state.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The profile value the focus-assist state holds (0 unless set).
void bfsim_ntdll_set_focus_assist_profile(int32_t profile);
// Zero: ntdll offers no NtQueryWnfStateData (GetProcAddress fails). Non-zero (the default): it does.
void bfsim_ntdll_set_wnf_query_available(int available);
// A status the query returns instead of answering (0, success, unless set).
void bfsim_ntdll_set_wnf_query_status(int32_t status);
// How many times the query was called since the last reset.
int bfsim_ntdll_wnf_query_count(void);

#ifdef __cplusplus
}
#endif
