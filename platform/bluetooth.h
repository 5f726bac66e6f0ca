// The Bluetooth radio and the phones around it: the classic Bluetooth calls of
// Windows over simulated radios and remote devices, which the control API
// (platform/bluetooth_control.h) adds, removes and plays.
//
// The records keep Windows' fields. WCHAR is 32 bits here, so the records that
// hold a name are larger than on Windows: their size fields carry this
// platform's sizeof, and a call given another size fails with
// ERROR_REVISION_MISMATCH, as Windows does for a size it does not know.
//
// Functions that return a DWORD return their error and also leave it as the
// thread's last error; the others fail with FALSE or a null handle and the error
// as the last error. Every call can be made to fail with a chosen error
// (bfsim_bt_fail_call), also with the last error left at 0.
#pragma once

#include "platform/types.h"

#define BLUETOOTH_MAX_NAME_SIZE 248

typedef ULONGLONG BTH_ADDR;

// A device address: the 48-bit value in the low six bytes (the first byte of
// the text form in bits 47 to 40).
typedef struct _BLUETOOTH_ADDRESS {
    union {
        BTH_ADDR ullLong;
        BYTE rgBytes[6];  // least significant first
    };
} BLUETOOTH_ADDRESS, *PBLUETOOTH_ADDRESS;
static_assert(sizeof(BLUETOOTH_ADDRESS) == 8, "BLUETOOTH_ADDRESS is eight bytes");

typedef HANDLE HBLUETOOTH_RADIO_FIND;
typedef HANDLE HBLUETOOTH_DEVICE_FIND;
typedef HANDLE HBLUETOOTH_AUTHENTICATION_REGISTRATION;

typedef struct _BLUETOOTH_FIND_RADIO_PARAMS {
    DWORD dwSize;  // sizeof(BLUETOOTH_FIND_RADIO_PARAMS)
} BLUETOOTH_FIND_RADIO_PARAMS;
static_assert(sizeof(BLUETOOTH_FIND_RADIO_PARAMS) == 4, "BLUETOOTH_FIND_RADIO_PARAMS is four bytes");

typedef struct _BLUETOOTH_RADIO_INFO {
    DWORD dwSize;                            // sizeof(BLUETOOTH_RADIO_INFO)
    BLUETOOTH_ADDRESS address;               // the radio's own address
    WCHAR szName[BLUETOOTH_MAX_NAME_SIZE];   // local name; NUL-terminated unless it fills the field
    ULONG ulClassofDevice;                   // the radio's class of device
    USHORT lmpSubversion;                    // the manufacturer's link-manager subversion
    USHORT manufacturer;                     // the manufacturer's company identifier
} BLUETOOTH_RADIO_INFO, *PBLUETOOTH_RADIO_INFO;

typedef struct _BLUETOOTH_DEVICE_INFO {
    DWORD dwSize;                            // sizeof(BLUETOOTH_DEVICE_INFO)
    BLUETOOTH_ADDRESS Address;               // the remote device's address
    ULONG ulClassofDevice;                   // 24-bit class of device (service, major, minor)
    BOOL fConnected;                         // a link is open now
    BOOL fRemembered;                        // the PC keeps the device in its list
    BOOL fAuthenticated;                     // paired
    SYSTEMTIME stLastSeen;                   // not kept by the simulation: zero
    SYSTEMTIME stLastUsed;                   // not kept by the simulation: zero
    WCHAR szName[BLUETOOTH_MAX_NAME_SIZE];   // NUL-terminated unless it fills the field
} BLUETOOTH_DEVICE_INFO, *PBLUETOOTH_DEVICE_INFO;
typedef BLUETOOTH_DEVICE_INFO BLUETOOTH_DEVICE_INFO_STRUCT;

typedef struct _BLUETOOTH_DEVICE_SEARCH_PARAMS {
    DWORD dwSize;                 // sizeof(BLUETOOTH_DEVICE_SEARCH_PARAMS)
    BOOL fReturnAuthenticated;    // paired devices
    BOOL fReturnRemembered;       // devices the PC remembers
    BOOL fReturnUnknown;          // devices neither remembered nor paired, found by an inquiry
    BOOL fReturnConnected;        // devices with an open link
    BOOL fIssueInquiry;           // ask the devices in range first
    UCHAR cTimeoutMultiplier;     // inquiry length in units of 1.28 s, 0 to 48
    HANDLE hRadio;                // null: every radio
} BLUETOOTH_DEVICE_SEARCH_PARAMS;
static_assert(sizeof(BLUETOOTH_DEVICE_SEARCH_PARAMS) == 40, "BLUETOOTH_DEVICE_SEARCH_PARAMS is 40 bytes");

typedef enum _BLUETOOTH_AUTHENTICATION_METHOD {
    BLUETOOTH_AUTHENTICATION_METHOD_LEGACY = 0x1,              // PIN code
    BLUETOOTH_AUTHENTICATION_METHOD_OOB = 0x2,                 // out-of-band data
    BLUETOOTH_AUTHENTICATION_METHOD_NUMERIC_COMPARISON = 0x3,  // both sides show a number
    BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY_NOTIFICATION = 0x4,// the PC shows a passkey
    BLUETOOTH_AUTHENTICATION_METHOD_PASSKEY = 0x5              // the PC enters a passkey
} BLUETOOTH_AUTHENTICATION_METHOD;

typedef enum _BLUETOOTH_IO_CAPABILITY {
    BLUETOOTH_IO_CAPABILITY_DISPLAYONLY = 0x00,
    BLUETOOTH_IO_CAPABILITY_DISPLAYYESNO = 0x01,
    BLUETOOTH_IO_CAPABILITY_KEYBOARDONLY = 0x02,
    BLUETOOTH_IO_CAPABILITY_NOINPUTNOOUTPUT = 0x03,
    BLUETOOTH_IO_CAPABILITY_UNDEFINED = 0xff
} BLUETOOTH_IO_CAPABILITY;

typedef enum _AUTHENTICATION_REQUIREMENTS {
    MITMProtectionNotRequired = 0x00,
    MITMProtectionRequired = 0x01,
    MITMProtectionNotRequiredBonding = 0x02,
    MITMProtectionRequiredBonding = 0x03,
    MITMProtectionNotRequiredGeneralBonding = 0x04,
    MITMProtectionRequiredGeneralBonding = 0x05,
    MITMProtectionNotDefined = 0xff
} AUTHENTICATION_REQUIREMENTS, BLUETOOTH_AUTHENTICATION_REQUIREMENTS;

typedef struct _BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS {
    BLUETOOTH_DEVICE_INFO deviceInfo;                           // the device that asks
    BLUETOOTH_AUTHENTICATION_METHOD authenticationMethod;
    BLUETOOTH_IO_CAPABILITY ioCapability;                       // the remote device's
    BLUETOOTH_AUTHENTICATION_REQUIREMENTS authenticationRequirements;
    union {
        ULONG Numeric_Value;  // numeric comparison
        ULONG Passkey;        // passkey notification
    };
} BLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS, *PBLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS;

#define BTH_MAX_PIN_SIZE 16

typedef struct _BLUETOOTH_PIN_INFO {
    UCHAR pin[BTH_MAX_PIN_SIZE];
    UCHAR pinLength;
} BLUETOOTH_PIN_INFO, *PBLUETOOTH_PIN_INFO;

typedef struct _BLUETOOTH_OOB_DATA_INFO {
    UCHAR C[16];  // hash
    UCHAR R[16];  // randomizer
} BLUETOOTH_OOB_DATA_INFO, *PBLUETOOTH_OOB_DATA_INFO;

typedef struct _BLUETOOTH_NUMERIC_COMPARISON_INFO {
    ULONG NumericValue;
} BLUETOOTH_NUMERIC_COMPARISON_INFO, *PBLUETOOTH_NUMERIC_COMPARISON_INFO;

typedef struct _BLUETOOTH_PASSKEY_INFO {
    ULONG passkey;
} BLUETOOTH_PASSKEY_INFO, *PBLUETOOTH_PASSKEY_INFO;

typedef struct _BLUETOOTH_AUTHENTICATE_RESPONSE {
    BLUETOOTH_ADDRESS bthAddressRemote;       // the device whose request this answers
    BLUETOOTH_AUTHENTICATION_METHOD authMethod; // the method of that request
    union {
        BLUETOOTH_PIN_INFO pinInfo;
        BLUETOOTH_OOB_DATA_INFO oobInfo;
        BLUETOOTH_NUMERIC_COMPARISON_INFO numericCompInfo;
        BLUETOOTH_PASSKEY_INFO passkeyInfo;
    };
    UCHAR negativeResponse;                   // non-zero refuses the request
} BLUETOOTH_AUTHENTICATE_RESPONSE, *PBLUETOOTH_AUTHENTICATE_RESPONSE;
static_assert(sizeof(BLUETOOTH_AUTHENTICATE_RESPONSE) == 48, "BLUETOOTH_AUTHENTICATE_RESPONSE is 48 bytes");

// Called on a thread of the system for each authentication request of a device
// the registration covers; the result is not used.
typedef BOOL(CALLBACK* PFN_AUTHENTICATION_CALLBACK_EX)(LPVOID pvParam,
                                                       PBLUETOOTH_AUTHENTICATION_CALLBACK_PARAMS pAuthCallbackParams);

extern "C" {

// Radios. The first radio added is found first. No radio: null with
// ERROR_NO_MORE_ITEMS. *phRadio is a handle of its own, closed with CloseHandle;
// the search handle is closed with BluetoothFindRadioClose.
HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS* pbtfrp, HANDLE* phRadio);
BOOL BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND hFind);
// ERROR_INVALID_HANDLE for a handle that is not a radio's, ERROR_DEVICE_NOT_CONNECTED
// for a radio removed since.
DWORD BluetoothGetRadioInfo(HANDLE hRadio, PBLUETOOTH_RADIO_INFO pRadioInfo);

// Discoverability of one radio, or of every radio for a null handle (TRUE when
// any is). BluetoothEnableDiscovery returns FALSE when there is no radio or the
// system refuses the change (bfsim_bt_radio_refuse_discoverability).
BOOL BluetoothIsDiscoverable(HANDLE hRadio);
BOOL BluetoothEnableDiscovery(HANDLE hRadio, BOOL fEnabled);

// Device searches. With fIssueInquiry the first call blocks for
// cTimeoutMultiplier x 1.28 s on the platform's clock (a manual test clock
// moves it) and finds the unknown devices in range. A device is returned when it
// is authenticated and fReturnAuthenticated is set, remembered and
// fReturnRemembered is set, connected and fReturnConnected is set, or unknown,
// in range, fReturnUnknown and an inquiry issued. Nothing found: null with
// ERROR_NO_MORE_ITEMS; the end of the list: FALSE with ERROR_NO_MORE_ITEMS.
// A multiplier above 48 is ERROR_INVALID_PARAMETER; no radio is
// ERROR_DEVICE_NOT_CONNECTED; a reset during the inquiry ERROR_OPERATION_ABORTED.
HBLUETOOTH_DEVICE_FIND BluetoothFindFirstDevice(const BLUETOOTH_DEVICE_SEARCH_PARAMS* pbtsp,
                                                BLUETOOTH_DEVICE_INFO* pbtdi);
BOOL BluetoothFindNextDevice(HBLUETOOTH_DEVICE_FIND hFind, BLUETOOTH_DEVICE_INFO* pbtdi);
BOOL BluetoothFindDeviceClose(HBLUETOOTH_DEVICE_FIND hFind);

// Pairs with the device at pbtdiInout->Address and blocks until the pairing
// ends, as Windows does. While a registration covers the device, the device's
// authentication request is raised on the callback thread of the simulation and
// the call waits for the answer (BluetoothSendAuthenticationResponseEx), a
// refusal, the registration going, or its own time-out of 30 s (ERROR_TIMEOUT);
// without one the system's own prompt is taken as confirmed. What the phone does
// is set with bfsim_bt_phone_set_pairing. Results: ERROR_SUCCESS (the device is
// then authenticated and remembered, and *pbtdiInout describes it),
// ERROR_CANCELLED (refused), ERROR_TIMEOUT, ERROR_NO_MORE_ITEMS (already paired),
// ERROR_DEVICE_NOT_CONNECTED (no radio, unknown device or not in range), the
// phone's error, ERROR_INVALID_PARAMETER, ERROR_REVISION_MISMATCH.
DWORD BluetoothAuthenticateDeviceEx(HWND hwndParentIn, HANDLE hRadioIn, BLUETOOTH_DEVICE_INFO* pbtdiInout,
                                    PBLUETOOTH_OOB_DATA_INFO pbtOobData,
                                    AUTHENTICATION_REQUIREMENTS authenticationRequirement);

// Registers pfnCallbackIn for the requests of the device at pbtdiIn->Address;
// address 0 covers every device. A request goes to the registration for its
// own device first, else to the oldest one for every device.
DWORD BluetoothRegisterForAuthenticationEx(const BLUETOOTH_DEVICE_INFO* pbtdiIn,
                                           HBLUETOOTH_AUTHENTICATION_REGISTRATION* phRegHandleOut,
                                           PFN_AUTHENTICATION_CALLBACK_EX pfnCallbackIn, PVOID pvParam);
// Answers the device's pending request: a positive answer in the request's
// method completes the pairing, a negative one refuses it. ERROR_NOT_FOUND when
// the device has no pending request, ERROR_INVALID_PARAMETER for another method.
DWORD BluetoothSendAuthenticationResponseEx(HANDLE hRadioIn, PBLUETOOTH_AUTHENTICATE_RESPONSE pauthResponse);
// Ends the registration: waits for a callback of it that is running (unless
// called from inside that callback), and refuses a pairing that waits for an
// answer through it. FALSE with ERROR_INVALID_HANDLE for an unknown handle.
BOOL BluetoothUnregisterAuthentication(HBLUETOOTH_AUTHENTICATION_REGISTRATION hRegHandle);

// Forgets the pairing: the device is no longer remembered, authenticated or
// connected. ERROR_NOT_FOUND when the PC does not know it.
DWORD BluetoothRemoveDevice(const BLUETOOTH_ADDRESS* pAddress);

}  // extern "C"
