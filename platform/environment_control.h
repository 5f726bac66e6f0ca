// Control API of the command line and the temporary folder (see
// platform/environment.h). bfsim_reset_all restores the real ones.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Replaces what GetCommandLineW answers (UTF-8); null restores the real one.
void bfsim_set_command_line(const char* utf8);
// Replaces GetTempPathW's folder (UTF-8; a '/' is added at its end when missing);
// null restores the real one.
void bfsim_set_temp_path(const char* utf8);
// Non-zero makes GetTempPathW fail (0, last error ERROR_PATH_NOT_FOUND); zero
// restores the real folder.
void bfsim_set_temp_path_unavailable(int unavailable);

#ifdef __cplusplus
}
#endif
