// Control API of the simulated platform: what tests and the demo use to play the
// other side of each simulated device or service and to inspect what the module
// did. Plain C, so the C# tests and the demo can call it; texts are UTF-8.
// Each simulation adds its own block here.
#pragma once

#include <stddef.h>

#include "platform/shell_control.h"
#include "platform/appmodel_control.h"
#include "platform/clock_control.h"
#include "platform/crypt_control.h"
#include "platform/ntdll_control.h"
#include "platform/security_control.h"
#include "platform/winsock_control.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// Resets every simulation to its initial state (tests call it in their set-up).
void bfsim_reset_all(void);

// Handles: how many handles are open in the process.
int bfsim_open_handle_count(void);

// Debugger output: captured while capture is on (the default). bfsim_debug_read
// copies what was captured (NUL-terminated, cut to size - 1) and returns its full length.
void bfsim_debug_set_capture(int enabled);
size_t bfsim_debug_read(char* buffer, size_t size);
void bfsim_debug_clear(void);

// Command line: replaces what GetCommandLineW answers; null restores the real one.
void bfsim_set_command_line(const char* utf8);
// Temporary folder: replaces GetTempPathW's folder; null restores the real one.
void bfsim_set_temp_path(const char* utf8);
// Makes GetTempPathW fail (non-zero) or restores it (zero).
void bfsim_set_temp_path_unavailable(int unavailable);

// Local memory: after `successes` more successful LocalAlloc calls the next one
// fails (null, ERROR_NOT_ENOUGH_MEMORY), once; a negative count cancels it.
void bfsim_local_alloc_fail(int successes);

#ifdef __cplusplus
}
#endif

#include "platform/exceptions_control.h"
#include "platform/profile_control.h"
#include "platform/version_control.h"
#include "platform/setupapi_control.h"
#include "platform/hiddriver_control.h"
#include "platform/sysinfo_control.h"

#ifdef __cplusplus
namespace bfsim {
// Everything captured from the debugger output since the last clear.
std::string debugOutput();
// Registers a reset function that bfsim_reset_all runs (each simulation registers its own).
void registerReset(void (*reset)());
}  // namespace bfsim
#endif
#include "platform/registry_control.h"
#include "platform/sendinput_control.h"
#include "platform/module_control.h"
#include "platform/com_control.h"
#include "platform/wlan_control.h"
