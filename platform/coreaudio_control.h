// Control API of the simulated audio endpoints (platform/coreaudio.h): plays the
// user and Windows around the module's Core Audio calls and shows what it left
// open. Ids and texts are UTF-8; flows are 0 (render, playback) and 1 (capture,
// recording); roles 0 (console), 1 (multimedia), 2 (communications); states the
// DEVICE_STATE_ bits (1 active, 2 disabled, 4 not present, 8 unplugged).
//
// Every change made here notifies later on the simulation's delivery thread, as
// a change made through the interfaces does; bfsim_coreaudio_wait_idle waits for it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Waits for the notifications under way, then forgets every endpoint, default,
// registration, failure and count; callbacks still registered are dropped without
// a Release (bfsim_reset_all does this too). The delivery thread ends (the next
// notification starts another): a host that ran code on it can exit without it.
// Must not be called from a callback that the simulation is notifying.
void bfsim_coreaudio_reset(void);

// Endpoints. Each returns 1 on success and 0 for an unknown id (or, when adding,
// an id already in use, a null id or a flow other than 0 and 1).
// Adding notifies OnDeviceAdded; the endpoint starts at level 1.0, not muted.
// enumerator is the enumerator name, e.g. "USB", "BTHENUM", "BTHHFENUM" (any case);
// a null text is absent: that property reads as VT_EMPTY.
int bfsim_coreaudio_add_endpoint(const char* id, int flow, uint32_t state, const char* name, const char* details,
                                 const char* enumerator);
// Notifies OnDeviceRemoved; device objects still held read DEVICE_STATE_NOTPRESENT.
int bfsim_coreaudio_remove_endpoint(const char* id);
// Notifies OnDeviceStateChanged with the new state.
int bfsim_coreaudio_set_state(const char* id, uint32_t state);
// Sets the default endpoint of a flow and role and notifies OnDefaultDeviceChanged;
// a null id removes the setting (the first active endpoint of the flow is then
// the default) and notifies with a null id.
int bfsim_coreaudio_set_default(int flow, int role, const char* id);

// How a property of an endpoint reads: which is 0 (name), 1 (details) or 2
// (enumerator name); kind 0 as stored, 1 absent (VT_EMPTY), 2 VT_LPWSTR with a
// null pointer, 3 VT_UI4 of 0. Returns 0 for an unknown id, which or kind.
int bfsim_coreaudio_set_property_kind(const char* id, int which, int kind);

// Volume and mute from outside (the user, another program): the change notifies
// the endpoint's volume callbacks with GUID_NULL as context. A level outside
// 0.0 to 1.0 returns 0 and changes nothing.
int bfsim_coreaudio_set_volume(const char* id, float level);
int bfsim_coreaudio_set_mute(const char* id, int mute);
// 1 and the current value, or 0 for an unknown id.
int bfsim_coreaudio_get_volume(const char* id, float* level);
int bfsim_coreaudio_get_mute(const char* id, int* mute);

// Raises a notification without changing anything (1, or 0 for an unknown id
// where one is needed): the endpoint callbacks' methods, and a volume
// notification with the endpoint's current level and mute.
int bfsim_coreaudio_raise_state_changed(const char* id, uint32_t state);
int bfsim_coreaudio_raise_device_added(const char* id);
int bfsim_coreaudio_raise_device_removed(const char* id);
int bfsim_coreaudio_raise_default_changed(int flow, int role, const char* id);
int bfsim_coreaudio_raise_property_changed(const char* id);
int bfsim_coreaudio_raise_volume_notification(const char* id);

// Failures: makes the named method fail with hr until it is set back to 0. call
// is the method's name: "EnumAudioEndpoints", "GetDefaultAudioEndpoint",
// "RegisterEndpointNotificationCallback", "UnregisterEndpointNotificationCallback",
// "GetCount", "Item", "Activate", "OpenPropertyStore", "GetId", "GetState",
// "GetValue", "RegisterControlChangeNotify", "UnregisterControlChangeNotify",
// "GetMasterVolumeLevelScalar", "SetMasterVolumeLevelScalar", "GetMute", "SetMute".
// id null fails the call for every endpoint; an id fails it only for that endpoint
// (for the enumerator's and collection's calls, only where that endpoint is the
// default asked for or the item fetched). Returns 0 for an unknown call name.
// Creating the enumerator fails through bfsim_com_fail_create_instance.
int bfsim_coreaudio_fail(const char* call, const char* id, int32_t hr);

// How often the module called a method (names as above), for one endpoint or,
// with a null id, in all.
int bfsim_coreaudio_call_count(const char* call, const char* id);

// Registrations held now: endpoint notification clients plus volume callbacks.
int bfsim_coreaudio_registration_count(void);
// Volume callbacks registered on one endpoint.
int bfsim_coreaudio_volume_registration_count(const char* id);

// Holding (non-zero) keeps notifications queued until released (zero).
void bfsim_coreaudio_hold_notifications(int hold);
// Waits until every queued notification has been delivered and returns 0; while
// notifications are held it returns at once with the number queued. Must not be
// called from a callback that the simulation is notifying.
int bfsim_coreaudio_wait_idle(void);

#ifdef __cplusplus
}
#endif
