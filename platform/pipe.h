// Named pipes ("\\.\pipe\<name>") between processes of this machine. Each name
// is a Unix-domain SOCK_SEQPACKET socket in one folder (platform/pipe_control.h
// says which), so the two ends may live in different processes. The socket file
// is its owner's alone (mode 0600); the server also checks the uid of every
// client (SO_PEERCRED) against the security descriptor the pipe was created
// with, so a client that the descriptor does not admit gets ERROR_ACCESS_DENIED
// from CreateFileA at once.
//
// One instance per name. The server end's instance accepts clients from its
// creation: a client that opens it before ConnectNamedPipe makes that call
// report ERROR_PIPE_CONNECTED; a second client while one is connected gets
// ERROR_PIPE_BUSY. Messages keep their bounds: a handle in message read mode
// receives a longer message in pieces (ERROR_MORE_DATA with a full buffer), one
// in byte read mode receives the bytes of several messages in one read. The
// buffer sizes given to CreateNamedPipeA are kept as attributes only.
//
// Overlapped I/O: a call that completes at once returns TRUE and still sets its
// event; a pending one returns FALSE with ERROR_IO_PENDING, resets the event and
// sets it when it completes. The simulation keeps the Windows error of a finished
// call in OVERLAPPED::Internal (STATUS_PENDING while it runs) and the byte count in
// InternalHigh; read them through GetOverlappedResult. One call per direction is
// in flight on a handle at a time (a second one fails with ERROR_INVALID_PARAMETER).
// Closing a handle completes its pending calls with ERROR_OPERATION_ABORTED.
#pragma once

#include "platform/files.h"
#include "platform/types.h"

#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000

#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#define PIPE_UNLIMITED_INSTANCES 255

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

// Quality-of-service flags of CreateFile (dwFlagsAndAttributes).
#define SECURITY_ANONYMOUS (0 << 16)
#define SECURITY_IDENTIFICATION (1 << 16)
#define SECURITY_IMPERSONATION (2 << 16)
#define SECURITY_DELEGATION (3 << 16)
#define SECURITY_CONTEXT_TRACKING 0x00040000
#define SECURITY_EFFECTIVE_ONLY 0x00080000
#define SECURITY_SQOS_PRESENT 0x00100000

#define STATUS_PENDING 0x00000103u

extern "C" {

// A server instance. The name must begin with "\\.\pipe\" (ERROR_INVALID_NAME
// otherwise). Fails with ERROR_PIPE_BUSY while an instance of the name exists
// (in any process), or ERROR_ACCESS_DENIED then when FILE_FLAG_FIRST_PIPE_INSTANCE
// is given; ERROR_INVALID_PARAMETER for an access mode other than the three or a
// descriptor that is not one ConvertStringSecurityDescriptorToSecurityDescriptorW
// made. Without a descriptor only this process's user may open it.
HANDLE CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances, DWORD nOutBufferSize,
                        DWORD nInBufferSize, DWORD nDefaultTimeOut, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Waits for a client on a server instance. With an OVERLAPPED: ERROR_IO_PENDING
// and the event set when a client has opened the pipe; FALSE with
// ERROR_PIPE_CONNECTED when one opened it before this call (the event is not
// set), ERROR_NO_DATA when that client has gone again. ERROR_INVALID_FUNCTION on
// a client end.
BOOL ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped);
// Whether an instance of the pipe is free: TRUE at once when it is; FALSE with
// ERROR_FILE_NOT_FOUND at once when no pipe of that name exists; otherwise it
// looks again until the time-out (NMPWAIT_USE_DEFAULT_WAIT: the server's default),
// then FALSE with ERROR_SEM_TIMEOUT. The waits follow the clock seam. A pipe that
// this user may not open counts as free: CreateFileA refuses it.
BOOL WaitNamedPipeA(LPCSTR lpNamedPipeName, DWORD nTimeOut);
// The process at the other end: the client of a connected server instance, the
// server of a client end. ERROR_PIPE_NOT_CONNECTED before a client has come.
BOOL GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId);
BOOL GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId);

// The result of an overlapped call. Without bWait, FALSE with ERROR_IO_INCOMPLETE
// while it runs; with it, waits for the OVERLAPPED's event. The byte count is
// written in both cases; a call that failed gives FALSE with its error (a message
// read in part: ERROR_MORE_DATA).
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the calls on the handle that the calling thread started; they end with
// ERROR_OPERATION_ABORTED (possibly later: platform/pipe_control.h).
BOOL CancelIo(HANDLE hFile);
// Cancels the call that the OVERLAPPED names (every call on the handle for null),
// whichever thread started it; ERROR_NOT_FOUND when there is none.
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);

}  // extern "C"
