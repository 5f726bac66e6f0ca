// Control API of the device tree behind the SetupDi* and CM_* calls
// (platform/setupapi.h). Plain C; texts are UTF-8; GUIDs are written
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". The tree starts empty; the reset
// (bfsim_reset_all does it) empties it, forgets the sets and the registrations
// and clears every chosen failure.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void bfsim_setupapi_reset(void);

// Adds a device instance of a setup class; returns its DEVINST (never 0), or 0
// for a malformed GUID or a null or empty instance id.
uint32_t bfsim_setupapi_add_device(const char* setup_class, const char* instance_id, int present);
// Marks a device present (non-zero) or not; 1 when the device exists.
int bfsim_setupapi_set_device_present(uint32_t device, int present);
// Removes a device and its interfaces from the tree; 1 when it existed.
int bfsim_setupapi_remove_device(uint32_t device);
// Adds an interface of a class with its path to a device; it is present while
// its device is. 1 on success, 0 for a malformed GUID, an empty path or an unknown device.
int bfsim_setupapi_add_interface(const char* interface_class, const char* path, uint32_t device);

// Device information sets made and not yet destroyed.
int bfsim_setupapi_open_set_count(void);
// Configuration-manager notifications registered and not yet unregistered.
int bfsim_setupapi_registration_count(void);

// Makes a call fail: it succeeds `skip` more times, then fails each time with
// `error` (a Windows error for the SetupDi calls, a CONFIGRET for the CM_
// calls) until cleared with error 0. Names: "SetupDiGetClassDevsW",
// "SetupDiEnumDeviceInterfaces", "SetupDiGetDeviceInterfaceDetailW",
// "SetupDiEnumDeviceInfo", "CM_Get_Device_IDW", "CM_Register_Notification".
// Returns 0 for another name.
int bfsim_setupapi_fail(const char* function, uint32_t error, int skip);

#ifdef __cplusplus
}
#endif
