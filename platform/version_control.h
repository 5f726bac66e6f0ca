// Control API of file version resources.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Gives a file (UTF-8 path; null: the executable) a version block whose file
// and product versions are major.minor.build.revision.
void bfsim_version_set(const char* path, unsigned major, unsigned minor, unsigned build, unsigned revision);
// Takes the block away again (null: the executable).
void bfsim_version_clear(const char* path);

#ifdef __cplusplus
}
#endif
