// Control API of private-profile files.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Takes the cross-process lock of a profile file (path in UTF-8, '/' or '\\'),
// as a writer holds it; profile calls of any process on that file wait until it
// is given back. Returns a token, or -1 on failure.
int bfsim_profile_lock(const char* path);
void bfsim_profile_unlock(int token);

#ifdef __cplusplus
}
#endif
