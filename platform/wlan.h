// The WLAN service (WLAN AutoConfig): client handles, the list of wireless
// interfaces, two interface settings (background scans, media-streaming mode)
// and notifications. Its adapters are played through platform/wlan_control.h.
//
// Beside it, the simulation offers "Windows.Networking.dll" with the socket
// switch SetSocketMediaStreamingMode; the control API chooses whether the
// library is there and whether it holds the function.
#pragma once

#include "platform/types.h"

#define WLAN_MAX_NAME_LENGTH 256

#define WLAN_API_VERSION_1_0 0x00000001u
#define WLAN_API_VERSION_2_0 0x00000002u

#define WLAN_NOTIFICATION_SOURCE_NONE 0x00000000u
#define WLAN_NOTIFICATION_SOURCE_ONEX 0x00000004u
#define WLAN_NOTIFICATION_SOURCE_ACM 0x00000008u
#define WLAN_NOTIFICATION_SOURCE_MSM 0x00000010u
#define WLAN_NOTIFICATION_SOURCE_SECURITY 0x00000020u
#define WLAN_NOTIFICATION_SOURCE_IHV 0x00000040u
#define WLAN_NOTIFICATION_SOURCE_HNWK 0x00000080u
#define WLAN_NOTIFICATION_SOURCE_ALL 0x0000FFFFu

typedef enum _WLAN_INTERFACE_STATE : int {  // a service may answer other values
    wlan_interface_state_not_ready = 0,
    wlan_interface_state_connected = 1,
    wlan_interface_state_ad_hoc_network_formed = 2,
    wlan_interface_state_disconnecting = 3,
    wlan_interface_state_disconnected = 4,
    wlan_interface_state_associating = 5,
    wlan_interface_state_discovering = 6,
    wlan_interface_state_authenticating = 7
} WLAN_INTERFACE_STATE;

// The settings of WlanSetInterface that the simulation knows; each takes a BOOL.
typedef enum _WLAN_INTF_OPCODE : int {
    wlan_intf_opcode_autoconf_start = 0,
    wlan_intf_opcode_autoconf_enabled = 1,
    wlan_intf_opcode_background_scan_enabled = 2,
    wlan_intf_opcode_media_streaming_mode = 3
} WLAN_INTF_OPCODE;

// The codes of the auto-configuration module's notifications (source ACM).
typedef enum _WLAN_NOTIFICATION_ACM : int {
    wlan_notification_acm_start = 0,
    wlan_notification_acm_scan_complete = 7,
    wlan_notification_acm_connection_complete = 10,
    wlan_notification_acm_disconnected = 21,
    wlan_notification_acm_operational_state_change = 27,
    wlan_notification_acm_end = 28
} WLAN_NOTIFICATION_ACM;

typedef struct _WLAN_INTERFACE_INFO {
    GUID InterfaceGuid;
    WCHAR strInterfaceDescription[WLAN_MAX_NAME_LENGTH];  // NUL-terminated
    WLAN_INTERFACE_STATE isState;
} WLAN_INTERFACE_INFO, *PWLAN_INTERFACE_INFO;

typedef struct _WLAN_INTERFACE_INFO_LIST {
    DWORD dwNumberOfItems;
    DWORD dwIndex;                       // for the caller's own walk; 0 as handed out
    WLAN_INTERFACE_INFO InterfaceInfo[1];  // dwNumberOfItems entries follow
} WLAN_INTERFACE_INFO_LIST, *PWLAN_INTERFACE_INFO_LIST;

typedef struct _L2_NOTIFICATION_DATA {
    DWORD NotificationSource;  // one WLAN_NOTIFICATION_SOURCE_* bit
    DWORD NotificationCode;    // meaning depends on the source
    GUID InterfaceGuid;
    DWORD dwDataSize;
    PVOID pData;               // null here: the simulation sends no payload
} L2_NOTIFICATION_DATA, *PL2_NOTIFICATION_DATA;
typedef L2_NOTIFICATION_DATA WLAN_NOTIFICATION_DATA;
typedef L2_NOTIFICATION_DATA* PWLAN_NOTIFICATION_DATA;

typedef VOID(WINAPI* WLAN_NOTIFICATION_CALLBACK)(PWLAN_NOTIFICATION_DATA, PVOID);

// The socket switch of "Windows.Networking.dll", as looked up with GetProcAddress.
typedef HRESULT(WINAPI* PFN_SET_SOCKET_MEDIA_STREAMING_MODE)(BOOL value);

#ifdef __cplusplus
extern "C" {
#endif

// Every call answers a Windows error (ERROR_SUCCESS on success) and leaves the
// last error alone; a call the control API makes fail answers its chosen error.
// A handle not open (or closed) is ERROR_INVALID_HANDLE; pReserved must be null.

// Client versions 1 and 2 are known (ERROR_NOT_SUPPORTED otherwise); the
// negotiated version is the one asked for.
DWORD WlanOpenHandle(DWORD dwClientVersion, PVOID pReserved, PDWORD pdwNegotiatedVersion, PHANDLE phClientHandle);
// Ends the handle's notifications first: it returns once no callback of the
// handle runs, and none starts afterwards. Called from one of the handle's own
// callbacks it cannot wait and answers ERROR_INVALID_STATE (Windows would hang).
DWORD WlanCloseHandle(HANDLE hClientHandle, PVOID pReserved);
// The interfaces in the order they were added; the list is freed with WlanFreeMemory.
DWORD WlanEnumInterfaces(HANDLE hClientHandle, PVOID pReserved, PWLAN_INTERFACE_INFO_LIST* ppInterfaceList);
VOID WlanFreeMemory(PVOID pMemory);
// Opcodes 2 and 3 with a BOOL (dwDataSize sizeof(BOOL)); another opcode is
// ERROR_NOT_SUPPORTED, a wrong size or a null pointer ERROR_INVALID_PARAMETER,
// an unknown interface ERROR_NOT_FOUND.
DWORD WlanSetInterface(HANDLE hClientHandle, const GUID* pInterfaceGuid, WLAN_INTF_OPCODE OpCode, DWORD dwDataSize,
                       const PVOID pData, PVOID pReserved);
// Source 0 ends the handle's notifications (waiting, as WlanCloseHandle does, for
// a callback that is running); other sources replace the handle's registration
// and need a callback. With bIgnoreDuplicate a notification equal to the last
// one delivered to this registration is not delivered again.
DWORD WlanRegisterNotification(HANDLE hClientHandle, DWORD dwNotifSource, BOOL bIgnoreDuplicate,
                               WLAN_NOTIFICATION_CALLBACK funcCallback, PVOID pCallbackContext, PVOID pReserved,
                               PDWORD pdwPrevNotifSource);

#ifdef __cplusplus
}
#endif
