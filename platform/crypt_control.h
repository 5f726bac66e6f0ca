// Control of data protection: where the keys live. Tests point both folders at
// folders of their own, so no test touches the real user or machine keys.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The folder that holds the current user's key file; null restores the default
// ($XDG_DATA_HOME or ~/.local/share, then "bfplatform/"). Created when needed.
void bfsim_crypt_set_user_key_folder(const char* utf8);
// The folder that holds the machine key file; null restores /var/lib/bfplatform/.
void bfsim_crypt_set_machine_key_folder(const char* utf8);

#ifdef __cplusplus
}
#endif
