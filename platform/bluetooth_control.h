// Control API of the simulated Bluetooth radio and phones (platform/bluetooth.h):
// what tests and the demo use to put radios and phones around the PC, to play a
// phone's side of a pairing, to make any call fail, and to read back what the
// module answered. Plain C; texts are UTF-8.
//
// Addresses are 48-bit numbers, the first byte of the text form in bits 47 to 40
// (12:34:56:78:9A:BC is 0x123456789ABC); bfsim_bt_parse_address and
// bfsim_bt_format_address convert from and to the text form.
//
// Unless said otherwise a call returns 1 on success and 0 when the address
// names no radio or phone.
//
// Playing a phone, in short: add a radio (the PC starts with none), add the
// phone with BFSIM_BT_IN_RANGE so that a discovery finds it and a pairing
// reaches it; choose what it does when the PC pairs (bfsim_bt_phone_set_pairing)
// or let it ask to pair itself (bfsim_bt_phone_request_pairing); then read the
// PC's answers (bfsim_bt_response) and the phone's flags, which a completed
// pairing or an unpairing changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// No radios, phones, registrations, pending requests, records or failures;
// calls blocked in an inquiry or a pairing return (bfsim_reset_all does this).
void bfsim_bt_reset(void);

// Text "12:34:56:78:9A:BC" (either case; ':' or '-' between the pairs) to a
// number: 1 and *address, 0 for any other text.
int bfsim_bt_parse_address(const char* text, uint64_t* address);
// The text form in upper case, NUL-terminated, cut to size - 1; returns 17.
size_t bfsim_bt_format_address(uint64_t address, char* buffer, size_t size);

// --- Radios -----------------------------------------------------------------
// Adds a radio (not discoverable). Names longer than 248 characters are cut;
// one of exactly 248 fills the record's field without a terminator. 0 when the
// address is taken.
int bfsim_bt_radio_add(uint64_t address, const char* name, uint32_t classOfDevice);
// Removes the radio; handles of it then fail with ERROR_DEVICE_NOT_CONNECTED.
int bfsim_bt_radio_remove(uint64_t address);
// 1 when the radio is discoverable, 0 when not, -1 when there is no such radio.
int bfsim_bt_radio_discoverable(uint64_t address);
// While non-zero, BluetoothEnableDiscovery returns FALSE and changes nothing.
void bfsim_bt_radio_refuse_discoverability(int refused);

// --- Phones -----------------------------------------------------------------
// What the PC knows of a phone and whether it can be reached.
#define BFSIM_BT_REMEMBERED 0x1     // in the PC's device list
#define BFSIM_BT_AUTHENTICATED 0x2  // paired
#define BFSIM_BT_CONNECTED 0x4      // a link is open
#define BFSIM_BT_IN_RANGE 0x8       // discoverable and in range: answers inquiries and pairings

// Adds a phone with the flags above (name as for radios). 0 when the address is taken.
int bfsim_bt_phone_add(uint64_t address, const char* name, uint32_t classOfDevice, int flags);
int bfsim_bt_phone_remove(uint64_t address);
// Replaces the phone's flags.
int bfsim_bt_phone_set_flags(uint64_t address, int flags);
// The phone's flags, -1 when there is no such phone.
int bfsim_bt_phone_flags(uint64_t address);
int bfsim_bt_phone_set_name(uint64_t address, const char* name);

// What the phone does when the PC pairs with it (BluetoothAuthenticateDeviceEx).
#define BFSIM_BT_PAIRING_COMPLETE 0  // takes part: raises its request (method, value) where a
                                     // registration covers it, else completes; the default
#define BFSIM_BT_PAIRING_FAIL 1      // refuses: the call returns `error` at once
#define BFSIM_BT_PAIRING_IGNORE 2    // never answers: the call ends with ERROR_TIMEOUT after 30 s
// `method` is a BLUETOOTH_AUTHENTICATION_METHOD (1 legacy PIN, 2 out-of-band,
// 3 numeric comparison, 4 passkey notification, 5 passkey entry) and `value`
// the number or passkey the request shows; the default is numeric comparison
// with 123456. An `error` of 0 with BFSIM_BT_PAIRING_FAIL means ERROR_CANCELLED.
int bfsim_bt_phone_set_pairing(uint64_t address, int behaviour, uint32_t error, int method, uint32_t value);

// The phone asks the PC to pair: its authentication request (method, value) is
// raised on the callback thread of the simulation for the registration that
// covers it, and stays pending until answered; an earlier pending request of
// the same phone is replaced. A positive answer pairs the phone (authenticated
// and remembered). Returns 1 when a registration takes the request, 0 when none
// covers the phone (nothing is raised), -1 when there is no such phone.
int bfsim_bt_phone_request_pairing(uint64_t address, int method, uint32_t value);

// --- What the module did ----------------------------------------------------
// Open authentication registrations.
int bfsim_bt_registration_count(void);
// Calls of BluetoothAuthenticateDeviceEx under way now.
int bfsim_bt_pairings_in_progress(void);

// Requests raised so far whose callback has returned (since the reset), and the
// entry `index` of them, oldest first (0 when there is none); any out-pointer
// may be null.
int bfsim_bt_request_count(void);
int bfsim_bt_request(int index, uint64_t* address, int* method, uint32_t* value);

// Every call of BluetoothSendAuthenticationResponseEx, oldest first: the
// address, method, first 32 bits of the method's part (the number or passkey),
// the negative flag (1 for a refusal) and the result the call returned.
int bfsim_bt_response_count(void);
int bfsim_bt_response(int index, uint64_t* address, int* method, uint32_t* value, int* negative, uint32_t* result);

// Block for real until at least `count` requests have been handled (their
// callback returned), answers recorded, or pairing calls are under way; 1 when
// they are, 0 after `timeout_millis` of real time.
int bfsim_bt_wait_for_requests(int count, int timeout_millis);
int bfsim_bt_wait_for_responses(int count, int timeout_millis);
int bfsim_bt_wait_for_pairings(int count, int timeout_millis);

// --- Failures ---------------------------------------------------------------
// Makes the named call of platform/bluetooth.h ("BluetoothFindFirstRadio",
// "BluetoothGetRadioInfo", "BluetoothAuthenticateDeviceEx"...) fail with `error`
// from its (`after` + 1)-th call on, until `error` 0 makes it work again: a DWORD
// result returns the error, FALSE and null results keep their form. The last
// error is set to the error, or to 0 when `last_error_zero` is non-zero.
// Returns 0 for a name that is not one of the calls.
int bfsim_bt_fail_call(const char* name, uint32_t error, int after, int last_error_zero);

#ifdef __cplusplus
}
#endif
