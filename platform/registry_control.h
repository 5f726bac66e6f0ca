// Control API of the simulated registry: presets what the module will read and
// shows what it wrote. Roots are named "HKEY_LOCAL_MACHINE" (or "HKLM") and
// "HKEY_CURRENT_USER" (or "HKCU"); paths are UTF-8 with '\' between key names;
// a null or empty value name is the key's default value. Presetting a value
// creates its key and the keys above it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Empties the store and allows writing again (bfsim_reset_all does this too).
void bfsim_registry_reset(void);

// Each returns 1 on success, 0 for an unknown root.
int bfsim_registry_create_key(const char* root, const char* path);
int bfsim_registry_set_dword(const char* root, const char* path, const char* name, uint32_t value);
// Stores a REG_SZ value: the text as UTF-16 with its terminating NUL, as Windows writers do.
int bfsim_registry_set_string(const char* root, const char* path, const char* name, const char* utf8);
// Stores raw bytes under any type; text types are taken as UTF-16 bytes, as Windows keeps them.
int bfsim_registry_set_raw(const char* root, const char* path, const char* name, uint32_t type, const void* data,
                           size_t length);

// 1 when the key exists.
int bfsim_registry_key_exists(const char* root, const char* path);
// 1 and the value when it exists as a REG_DWORD of four bytes; 0 otherwise.
int bfsim_registry_get_dword(const char* root, const char* path, const char* name, uint32_t* value);
// 1 when the value exists: its type, its stored bytes (text types as UTF-16),
// copied up to size, and their full length. Any out-pointer may be null.
int bfsim_registry_get_raw(const char* root, const char* path, const char* name, uint32_t* type, void* buffer,
                           size_t size, size_t* length);
// 1 when the value exists as REG_SZ or REG_EXPAND_SZ: its text as UTF-8 without
// the terminating NUL, NUL-terminated and cut to size - 1, and its full length.
int bfsim_registry_get_string(const char* root, const char* path, const char* name, char* buffer, size_t size,
                              size_t* length);
// 1 when a value was removed.
int bfsim_registry_delete_value(const char* root, const char* path, const char* name);

// Denies (non-zero) or allows writing under a root, as a process without
// administrator rights sees HKEY_LOCAL_MACHINE: opening or creating a key there
// with write access, and writing through the root itself, fail with ERROR_ACCESS_DENIED.
int bfsim_registry_set_write_denied(const char* root, int denied);

#ifdef __cplusplus
}
#endif
