// Control API of the debugger output (see platform/debug.h): what the module
// sends to the debugger is captured while capture is on (the default, and after
// bfsim_reset_all, which also empties it). Nothing here fails.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// Non-zero captures what is sent from now on; zero drops it.
void bfsim_debug_set_capture(int enabled);
// Copies what was captured (UTF-8, NUL-terminated, cut to size - 1) and returns
// its full length in bytes; a null buffer or a size of 0 only asks the length.
size_t bfsim_debug_read(char* buffer, size_t size);
// Empties what was captured.
void bfsim_debug_clear(void);

#ifdef __cplusplus
}

namespace bfsim {
// Everything captured from the debugger output since the last clear.
std::string debugOutput();
}  // namespace bfsim
#endif
