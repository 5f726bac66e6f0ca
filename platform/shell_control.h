// Control API of the shell folders (see platform/shell.h).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Points FOLDERID_LocalAppData at another folder (UTF-8); null restores the XDG folder.
void bfsim_shell_set_local_app_data(const char* utf8);
// Makes SHGetKnownFolderPath fail with this HRESULT (a failure value); 0 restores it.
void bfsim_shell_set_known_folder_failure(int32_t hresult);

#ifdef __cplusplus
}
#endif
