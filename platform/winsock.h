// Winsock start-up and shut-down, and its last error (the thread's last error, as on Windows).
#pragma once

#include <stddef.h>

#include "platform/types.h"

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define SOCKET_ERROR (-1)

#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAENOBUFS 10055L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSA_E_NO_MORE 10110L
#define WSASERVICE_NOT_FOUND 10108L
#define WSA_INVALID_HANDLE 6L

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

#ifdef __cplusplus
extern "C" {
#endif

// Returns 0 or the error value itself. Versions 1.0 up to 2.2 are offered;
// a request above 2.2 gets 2.2.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// SOCKET_ERROR with WSANOTINITIALISED when every start-up was already matched.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

#ifdef __cplusplus
}
#endif

// --- The name service in the Bluetooth namespace (SDP) -----------------------

#define NS_BTH 16
#define AF_BTH 32

#define LUP_DEEP 0x0001
#define LUP_CONTAINERS 0x0002
#define LUP_NOCONTAINERS 0x0004
#define LUP_NEAREST 0x0008
#define LUP_RETURN_NAME 0x0010
#define LUP_RETURN_TYPE 0x0020
#define LUP_RETURN_VERSION 0x0040
#define LUP_RETURN_COMMENT 0x0080
#define LUP_RETURN_ADDR 0x0100
#define LUP_RETURN_BLOB 0x0200
#define LUP_RETURN_ALIASES 0x0400
#define LUP_RETURN_QUERY_STRING 0x0800
#define LUP_RETURN_ALL 0x0FF0
#define LUP_RES_SERVICE 0x8000
#define LUP_FLUSHCACHE 0x1000
#define LUP_FLUSHPREVIOUS 0x2000

typedef enum _WSAESETSERVICEOP {
    RNRSERVICE_REGISTER = 0,
    RNRSERVICE_DEREGISTER = 1,
    RNRSERVICE_DELETE = 2,
} WSAESETSERVICEOP;

typedef ULONGLONG BTH_ADDR;

#pragma pack(push, 1)
// A Bluetooth socket address: 30 bytes, packed.
typedef struct _SOCKADDR_BTH {
    USHORT addressFamily;  // AF_BTH
    BTH_ADDR btAddr;       // the device address, first byte in bits 47..40
    GUID serviceClassId;
    ULONG port;            // RFCOMM channel or L2CAP PSM
} SOCKADDR_BTH, *PSOCKADDR_BTH;
#pragma pack(pop)
static_assert(sizeof(SOCKADDR_BTH) == 30, "SOCKADDR_BTH is packed");

typedef struct sockaddr_generic {
    USHORT sa_family;
    char sa_data[14];
} SOCKADDR, *LPSOCKADDR;

typedef struct _SOCKET_ADDRESS {
    LPSOCKADDR lpSockaddr;
    INT iSockaddrLength;
} SOCKET_ADDRESS;

typedef struct _CSADDR_INFO {
    SOCKET_ADDRESS LocalAddr;
    SOCKET_ADDRESS RemoteAddr;
    INT iSocketType;
    INT iProtocol;
} CSADDR_INFO, *LPCSADDR_INFO;
static_assert(sizeof(CSADDR_INFO) == 40, "CSADDR_INFO keeps its 64-bit Windows size");

typedef struct _BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB, *LPBLOB;

// A query set; no WCHAR field is inside it, so it is 120 bytes here as on Windows.
typedef struct _WSAQuerySetW {
    DWORD dwSize;                     // sizeof(WSAQUERYSETW), whatever the buffer's size
    LPWSTR lpszServiceInstanceName;
    GUID* lpServiceClassId;
    void* lpVersion;
    LPWSTR lpszComment;
    DWORD dwNameSpace;                // NS_BTH
    GUID* lpNSProviderId;
    LPWSTR lpszContext;               // the device address as text
    DWORD dwNumberOfProtocols;
    void* lpafpProtocols;
    LPWSTR lpszQueryString;
    DWORD dwNumberOfCsAddrs;
    LPCSADDR_INFO lpcsaBuffer;        // results: the service's addresses
    DWORD dwOutputFlags;
    LPBLOB lpBlob;                    // results: the raw SDP record; registrations: BTH_SET_SERVICE
} WSAQUERYSETW, *LPWSAQUERYSETW;
static_assert(sizeof(WSAQUERYSETW) == 120, "WSAQUERYSETW keeps its 64-bit Windows size");

// The blob of a registration or deletion: a 44-byte header, then the record.
typedef struct _BTH_SET_SERVICE {
    ULONG* pSdpVersion;     // points to 1
    HANDLE* pRecordHandle;  // registration: filled by the stack; deletion: the record to delete
    ULONG fCodService;      // service class bits of the class of device
    ULONG Reserved[5];
    ULONG ulRecordLength;
    UCHAR pRecord[1];
} BTH_SET_SERVICE, *PBTH_SET_SERVICE;
static_assert(offsetof(BTH_SET_SERVICE, pRecord) == 44, "the record follows a 44-byte header");

#ifdef __cplusplus
extern "C" {
#endif

// 0, or SOCKET_ERROR with the error in WSAGetLastError: WSAEFAULT for a null
// query set or handle pointer or a dwSize below 120, WSAEINVAL for another
// namespace or a context that is not a device address, or the error the control
// API chose.
int WSALookupServiceBeginW(LPWSAQUERYSETW lpqsRestrictions, DWORD dwControlFlags, LPHANDLE lphLookup);
// Fills the caller's buffer with the next service of the class on the device:
// the query set, one address entry, the record's blob. SOCKET_ERROR with
// WSAEFAULT and the size needed in *lpdwBufferLength when it does not fit;
// WSA_E_NO_MORE after the last; WSA_INVALID_HANDLE for an unknown handle.
int WSALookupServiceNextW(HANDLE hLookup, DWORD dwControlFlags, LPDWORD lpdwBufferLength, LPWSAQUERYSETW lpqsResults);
int WSALookupServiceEnd(HANDLE hLookup);
// Registers (the stack stores the new record's handle) or deletes a record
// given as a BTH_SET_SERVICE blob. SOCKET_ERROR with WSAEINVAL for a blob that
// is missing or too short, or a deletion of an unknown handle.
int WSASetServiceW(LPWSAQUERYSETW lpqsRegInfo, WSAESETSERVICEOP essOperation, DWORD dwControlFlags);

#ifdef __cplusplus
}
#endif
