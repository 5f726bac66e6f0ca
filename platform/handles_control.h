// Control API of the handle table (see platform/handles.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// How many handles are open in the process (pseudo handles not counted).
int bfsim_open_handle_count(void);

#ifdef __cplusplus
}
#endif
