// Control API of the loaded modules (platform/module.h): the paths given to
// LoadLibraryW and LoadLibraryExW, the FreeLibrary calls of each simulated
// module, and a failure of GetSystemDirectoryW. Plain C; texts are UTF-8. The
// reset (bfsim_reset_all does it) forgets the paths and counts and ends the
// failure; the simulated modules stay registered.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void bfsim_module_reset(void);

// How many LoadLibraryW or LoadLibraryExW calls were made, found or not.
int bfsim_module_load_count(void);
// The path given to load call `index` (0 = the first), NUL-terminated and cut
// to size - 1; returns its full length (0 and an empty text for an index out of range).
size_t bfsim_module_loaded_path(int index, char* buffer, size_t size);
// Successful FreeLibrary calls of the simulated module of that name (any case).
int bfsim_module_free_count(const char* name);

// Non-zero: every GetSystemDirectoryW answers 0 with this last error; 0 ends it.
void bfsim_module_fail_system_directory(uint32_t error);

#ifdef __cplusplus
}
#endif
