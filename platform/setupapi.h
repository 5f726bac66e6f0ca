// Device installation (SetupDi*) and configuration-manager (CM_*) calls over a
// simulated device tree: device instances of setup classes and the device
// interfaces they expose, preset through platform/setupapi_control.h.
//
// A device information set is a snapshot taken by SetupDiGetClassDevsW; later
// changes to the tree do not show in it. Record sizes (cbSize) must carry this
// platform's sizeof, as Windows checks its own. A SetupDi call that fails
// returns FALSE (or INVALID_HANDLE_VALUE) and leaves its error as the thread's
// last error; a CM_ call returns its CONFIGRET and leaves the last error alone.
#pragma once

#include "platform/types.h"

typedef PVOID HDEVINFO;
typedef DWORD DEVINST;
typedef DWORD* PDEVINST;
typedef DWORD CONFIGRET;

#ifndef ANYSIZE_ARRAY
#define ANYSIZE_ARRAY 1
#endif

// SetupDiGetClassDevsW flags.
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

// SP_DEVICE_INTERFACE_DATA flags.
#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u
#define SPINT_REMOVED 0x00000004u

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;     // sizeof(SP_DEVINFO_DATA)
    GUID ClassGuid;   // the device's setup class
    DWORD DevInst;    // the device instance, for the CM_ calls
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;              // sizeof(SP_DEVICE_INTERFACE_DATA)
    GUID InterfaceClassGuid;   // the interface's class
    DWORD Flags;               // SPINT_ACTIVE while its device is present
    ULONG_PTR Reserved;        // names the interface inside its set
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;                       // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), whatever the buffer's size
    WCHAR DevicePath[ANYSIZE_ARRAY];    // NUL-terminated; the buffer holds as many characters as it needs
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// CONFIGRET values.
#define CR_SUCCESS 0x00000000u
#define CR_OUT_OF_MEMORY 0x00000002u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_FLAG 0x00000004u
#define CR_INVALID_DEVNODE 0x00000005u
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_NO_SUCH_DEVINST CR_NO_SUCH_DEVNODE
#define CR_FAILURE 0x00000013u
#define CR_BUFFER_SMALL 0x0000001Au
#define CR_INVALID_DATA 0x0000001Fu

#define MAX_DEVICE_ID_LEN 200

struct HCMNOTIFICATION__;
typedef HCMNOTIFICATION__* HCMNOTIFICATION;
typedef HCMNOTIFICATION* PHCMNOTIFICATION;

typedef enum _CM_NOTIFY_FILTER_TYPE {
    CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
    CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE,
    CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE,
    CM_NOTIFY_FILTER_TYPE_MAX
} CM_NOTIFY_FILTER_TYPE;

#define CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES 0x00000001u
#define CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES 0x00000002u

typedef struct _CM_NOTIFY_FILTER {
    DWORD cbSize;                      // sizeof(CM_NOTIFY_FILTER) on this platform
    DWORD Flags;                       // CM_NOTIFY_FILTER_FLAG_*; 0 for a handle
    CM_NOTIFY_FILTER_TYPE FilterType;  // what the union holds
    DWORD Reserved;                    // 0
    union {
        struct {
            GUID ClassGuid;
        } DeviceInterface;
        struct {
            HANDLE hTarget;  // an open handle on the device
        } DeviceHandle;
        struct {
            WCHAR InstanceId[MAX_DEVICE_ID_LEN];
        } DeviceInstance;
    } u;
} CM_NOTIFY_FILTER, *PCM_NOTIFY_FILTER;

typedef enum _CM_NOTIFY_ACTION {
    CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
    CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVE,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED,
    CM_NOTIFY_ACTION_DEVICEREMOVEPENDING,
    CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE,
    CM_NOTIFY_ACTION_DEVICECUSTOMEVENT,
    CM_NOTIFY_ACTION_DEVICEINSTANCEENUMERATED,
    CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED,
    CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED,
    CM_NOTIFY_ACTION_MAX
} CM_NOTIFY_ACTION;

typedef struct _CM_NOTIFY_EVENT_DATA {
    CM_NOTIFY_FILTER_TYPE FilterType;  // the type of the registration
    DWORD Reserved;
    union {
        struct {
            GUID ClassGuid;
            WCHAR SymbolicLink[ANYSIZE_ARRAY];
        } DeviceInterface;
        struct {
            GUID EventGuid;   // zero except for custom events
            LONG NameOffset;  // -1: no name
            DWORD DataSize;
            BYTE Data[ANYSIZE_ARRAY];
        } DeviceHandle;
        struct {
            WCHAR InstanceId[ANYSIZE_ARRAY];
        } DeviceInstance;
    } u;
} CM_NOTIFY_EVENT_DATA, *PCM_NOTIFY_EVENT_DATA;

typedef DWORD(CALLBACK* PCM_NOTIFY_CALLBACK)(HCMNOTIFICATION hNotify, PVOID Context, CM_NOTIFY_ACTION Action,
                                             PCM_NOTIFY_EVENT_DATA EventData, DWORD EventDataSize);

extern "C" {

// A set of the interfaces of a class (DIGCF_DEVICEINTERFACE) or of the devices
// of a setup class, with DIGCF_PRESENT only those whose device is present;
// DIGCF_ALLCLASSES ignores the class. An enumerator keeps the devices whose
// instance id begins with it and a '\'. No class without DIGCF_ALLCLASSES:
// ERROR_INVALID_PARAMETER. Freed with SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
// The index-th interface of the class in the set (of the given device when one
// is named); ERROR_NO_MORE_ITEMS past the last; a wrong cbSize gives ERROR_INVALID_USER_BUFFER.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Without a buffer (size 0): FALSE with ERROR_INSUFFICIENT_BUFFER and the size
// needed in *RequiredSize. With one: its cbSize must be
// sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) (else ERROR_INVALID_USER_BUFFER) and
// its size at least the size needed (else ERROR_INSUFFICIENT_BUFFER).
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
// The index-th device of the set; ERROR_NO_MORE_ITEMS past the last.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// An unknown set gives ERROR_INVALID_HANDLE.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// The instance id, NUL-terminated: CR_BUFFER_SMALL when it and its NUL do not
// fit in BufferLen characters, CR_NO_SUCH_DEVNODE for a device no longer in the
// tree, CR_INVALID_FLAG for flags other than 0.
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
// Registers a callback for the notifications of a filter. The simulation
// delivers notifications for handle filters (a simulated device calls them on a
// thread of its own, one after another); other filters register and are never
// called here. A filter whose cbSize is not sizeof(CM_NOTIFY_FILTER), whose
// type is unknown or whose handle names no object gives CR_INVALID_DATA; flags
// on a handle filter CR_INVALID_FLAG; a null pointer CR_INVALID_POINTER.
CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                   PHCMNOTIFICATION pNotifyContext);
// Ends a registration and, as Windows does, waits for a callback of it that is
// running to return. Called from inside its own callback (which would hang on
// Windows) it removes the registration without waiting and returns CR_FAILURE.
// An unknown registration gives CR_INVALID_DATA.
CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION NotifyContext);

}  // extern "C"

namespace bfp {
class KernelObject;

// For simulated devices: delivers `action` to every handle registration whose
// handle named `target`, on a delivery thread, one callback after another, and
// returns once they have all returned. The result is the first answer other
// than ERROR_SUCCESS (a query that was vetoed), else ERROR_SUCCESS.
DWORD deliverHandleNotification(const KernelObject* target, CM_NOTIFY_ACTION action);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, either case); false when malformed.
bool parseGuid(const char* text, GUID* guid);
}  // namespace bfp
