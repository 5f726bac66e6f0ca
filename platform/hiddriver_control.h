// Control API of the simulated virtual HID driver and of the Bluetooth radio's
// USB device. Plain C (C# imports it by name); texts are UTF-8.
//
// The driver exposes device interfaces of the class
// {4DF52311-7AA8-4D3C-B58B-3749826E10A6}; CreateFileW on an interface's path
// opens a new handle on it while the interface is present (else
// ERROR_FILE_NOT_FOUND). Each handle carries at most one L2CAP channel, made by
// the connect code. Control codes (DeviceIoControl), all buffered:
//   0x220000 connect: 10 bytes in (address least significant byte first, PSM
//            and channel kind as 16-bit little-endian); answered as set per PSM
//            (default: accepted); the handle then carries that channel;
//   0x220004 device type: 4 bytes out;   0x220008 version: 2 bytes out;
//   0x22000C connection state: 4 bytes out, 1 while the handle's channel is
//            connected and 0 otherwise, unless a fixed state is set;
//   a buffer too small gives ERROR_INSUFFICIENT_BUFFER, another code
//   ERROR_INVALID_FUNCTION.
// WriteFile on a handle whose channel is connected records the bytes as one
// report of that channel's PSM; without a connected channel it fails with
// ERROR_DEVICE_NOT_CONNECTED. After a removal every call on a handle opened
// before it fails with ERROR_DEVICE_REMOVED.
//
// The radio's USB device: a radio is a device of the Bluetooth setup class
// {E0CBF06C-CD8B-4647-BB8A-263B43F0F974}. One whose instance id begins with
// "USB\" can be opened at "\\.\" + the id with '\' made '#' +
// "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", where it takes the code 0x411008
// (reload the local name) and answers other codes with ERROR_INVALID_FUNCTION.
//
// The reset (bfsim_reset_all does it) removes every interface and radio, puts
// every setting back to its default and forgets what was recorded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void bfsim_hiddriver_reset(void);

// --- Installation ---------------------------------------------------------------
// Installs an interface of the driver at this path (null: the usual path of the
// local HID service, which holds "}_LOCALMFG"), present or registered only.
// Interfaces are listed in the order of installation. 1 on success, 0 when the
// path is empty or already installed.
int bfsim_hiddriver_install_interface(const char* path, int present);
// 1 when the interface existed. Handles already open stay open.
int bfsim_hiddriver_remove_interface(const char* path);
int bfsim_hiddriver_set_interface_present(const char* path, int present);

// --- The driver's answers ---------------------------------------------------------
// Defaults: version 4, device type 2, connection state following the channels,
// every connect accepted, writes taking no time.
void bfsim_hiddriver_set_version(uint16_t version);
void bfsim_hiddriver_set_device_type(uint32_t type);
// The state 0x22000C answers on every handle from now on.
void bfsim_hiddriver_set_connection_state(uint32_t state);
// Back to 1 while the handle's channel is connected, else 0.
void bfsim_hiddriver_follow_channel_state(void);
// Non-zero: the code succeeds without writing its output (0 bytes returned).
void bfsim_hiddriver_set_answer_unwritten(uint32_t code, int unwritten);
// The phone's answer to a connect of this PSM: 0 accepts, a Windows error refuses.
void bfsim_hiddriver_set_connect_result(uint16_t psm, uint32_t error);
// Each later write takes this long on the tick count: in manual clock mode the
// write moves the clock on by it, in real mode it sleeps for it.
void bfsim_hiddriver_set_write_millis(uint32_t millis);

// --- Failures --------------------------------------------------------------------
// Every later call of this control code (on the driver or the radio) fails with
// the error; 0 clears it. The call is still recorded.
void bfsim_hiddriver_fail_code(uint32_t code, uint32_t error);
// The call succeeds `skip` more times, then fails with `error` until cleared
// with 0. Names: "Driver:CreateFileW", "Driver:WriteFile", "Radio:CreateFileW".
// Returns 0 for another name.
int bfsim_hiddriver_fail(const char* call, uint32_t error, int skip);

// --- The phone's side and Windows ------------------------------------------------
// The phone drops the channel of this PSM (0: every channel): the handles that
// carried it read state 0 and their writes fail.
void bfsim_hiddriver_drop_link(uint16_t psm);
// The phone's answer to a virtual cable unplug (the single byte 0x15 written on
// a channel of PSM 0x11): with probes > 0 it drops every channel when the
// probes-th connection-state query after the unplug arrives (that query already
// reads 0); with 0 it drops them at once; negative (the default) keeps the link.
void bfsim_hiddriver_drop_after_unplug(int probes);
// Windows asks to remove the driver's device: query-remove goes to every
// notification registered on a driver handle (on a thread of the simulation).
// When none vetoes, the interfaces stop being present, the open handles fail
// from then on and remove-complete follows; returns 1. A veto sends
// query-remove-failed instead and returns 0. Returns when the callbacks have.
int bfsim_hiddriver_request_removal(void);
// Delivers one configuration-manager action (a CM_NOTIFY_ACTION value) to every
// notification registered on a driver handle; returns the first answer other
// than ERROR_SUCCESS, else 0.
uint32_t bfsim_hiddriver_notify(int action);

// --- What the module did ---------------------------------------------------------
// Handles on the driver not yet closed.
int bfsim_hiddriver_open_handle_count(void);
// 1 when an open handle carries a connected channel of this PSM.
int bfsim_hiddriver_channel_connected(uint16_t psm);
// Every control code sent to the driver, in order, with its input bytes.
size_t bfsim_hiddriver_call_count(void);
// 1 when the call exists: its code, its input copied up to size and its full length.
int bfsim_hiddriver_read_call(size_t index, uint32_t* code, void* input, size_t size, size_t* length);
void bfsim_hiddriver_clear_calls(void);
// The reports written on the channel of this PSM, in order.
size_t bfsim_hiddriver_report_count(uint16_t psm);
int bfsim_hiddriver_read_report(uint16_t psm, size_t index, void* buffer, size_t size, size_t* length);
void bfsim_hiddriver_clear_reports(void);

// --- Radios ------------------------------------------------------------------------
// Adds a present radio with this instance id; one on USB also gets its device
// path and the registry key HKLM "SYSTEM\CurrentControlSet\Enum\<id>\Device
// Parameters". Returns its DEVINST, 0 for an empty id.
uint32_t bfsim_hiddriver_add_radio(const char* instance_id);
// Every control code sent to a radio, in order, with its input bytes.
size_t bfsim_hiddriver_radio_call_count(void);
int bfsim_hiddriver_read_radio_call(size_t index, uint32_t* code, void* input, size_t size, size_t* length);
// Handles on radios not yet closed.
int bfsim_hiddriver_radio_handle_count(void);

#ifdef __cplusplus
}
#endif
