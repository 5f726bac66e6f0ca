// Control API of structured exceptions and thread names.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The full name of the thread with this id (0: the calling thread), as given by
// the thread-name exception; copied NUL-terminated, cut to size - 1. Returns its
// full length in bytes (0 when the thread has no name).
size_t bfsim_thread_name(unsigned int threadId, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
