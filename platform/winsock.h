// Winsock start-up and shut-down, and its last error (the thread's last error, as on Windows).
#pragma once

#include "platform/types.h"

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define SOCKET_ERROR (-1)

#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

extern "C" {

// Returns 0 or the error value itself. Versions 1.0 up to 2.2 are offered;
// a request above 2.2 gets 2.2.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// SOCKET_ERROR with WSANOTINITIALISED when every start-up was already matched.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

}  // extern "C"
