// Control API of the WLAN service (platform/wlan.h) and of the socket switch in
// "Windows.Networking.dll". Plain C; texts are UTF-8; GUIDs are written
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". The reset (bfsim_reset_all does it)
// removes every interface, closes every handle, forgets the calls, ends every
// failure and puts the library back with its function.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void bfsim_wlan_reset(void);

// Adds an interface (background scans on, media-streaming mode off). Returns 1,
// or 0 for a malformed or known GUID or a null description.
int bfsim_wlan_add_interface(const char* guid, const char* description, int state);
// Sets an interface's state (any value, also outside the WLAN states); sends
// no notification. 1 when the interface exists.
int bfsim_wlan_set_interface_state(const char* guid, int state);
// The interface's settings as last set through WlanSetInterface; 1 when it exists.
int bfsim_wlan_interface_settings(const char* guid, int* background_scan_enabled, int* media_streaming_mode);

// Raises a notification of that source and code for the interface (null: the
// null GUID). It goes to every registration whose sources include the source,
// on a thread of the simulation, and has been delivered when this returns.
// Returns how many callbacks ran.
int bfsim_wlan_notify(uint32_t source, uint32_t code, const char* guid);

// Makes a call fail with `error` (a Windows error; 0 ends it) every time:
// "WlanOpenHandle", "WlanEnumInterfaces", "WlanSetInterface". For
// "WlanSetInterface" `opcode` chooses the setting (2 or 3) that fails; it is
// ignored otherwise. Returns 0 for another name.
int bfsim_wlan_fail(const char* function, int opcode, uint32_t error);

// "Windows.Networking.dll": 0 absent (LoadLibraryW fails with
// ERROR_MOD_NOT_FOUND), 1 present without SetSocketMediaStreamingMode, 2 present
// with it (the default).
void bfsim_wlan_set_networking_library(int presence);

// Every call of the service, of the socket switch and every FreeLibrary of the
// library, in order, one text each:
//   "WlanOpenHandle 2"                "WlanCloseHandle"
//   "WlanEnumInterfaces"              "WlanFreeMemory"
//   "WlanSetInterface {GUID} 2 0"     (opcode, then the BOOL given)
//   "WlanRegisterNotification 0xffff 1" (sources in hex, then bIgnoreDuplicate)
//   "SetSocketMediaStreamingMode 1"   "FreeLibrary Windows.Networking.dll"
// A call that failed is recorded too.
int bfsim_wlan_call_count(void);
// Call `index` (0 = the first): its text, NUL-terminated and cut to size - 1;
// returns its full length (0 and an empty text for an index out of range).
size_t bfsim_wlan_call(int index, char* buffer, size_t size);
// The name of the thread that made call `index` (empty for a thread without a name).
size_t bfsim_wlan_call_thread(int index, char* buffer, size_t size);
// Waits until at least `count` calls are recorded or `timeout_ms` have passed;
// 1 when they are.
int bfsim_wlan_wait_for_calls(int count, uint32_t timeout_ms);
void bfsim_wlan_clear_calls(void);

// Client handles open now; interface lists handed out and not yet freed.
int bfsim_wlan_open_handle_count(void);
int bfsim_wlan_unfreed_list_count(void);

#ifdef __cplusplus
}
#endif
