// Status values of the native API. Its entry points are reached at run time
// (GetModuleHandleW(L"ntdll.dll"), GetProcAddress); the simulated ones offer
// NtQueryWnfStateData, answering the focus-assist profile the control API sets.
#pragma once

#include "platform/types.h"

#define NTAPI
#define NT_SUCCESS(status) ((static_cast<NTSTATUS>(status)) >= 0)
#define STATUS_SUCCESS (static_cast<NTSTATUS>(0x00000000L))
#define STATUS_UNSUCCESSFUL (static_cast<NTSTATUS>(0xC0000001L))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000DL))
#define STATUS_ACCESS_DENIED (static_cast<NTSTATUS>(0xC0000022L))
#define STATUS_BUFFER_TOO_SMALL (static_cast<NTSTATUS>(0xC0000023L))
#define STATUS_OBJECT_NAME_NOT_FOUND (static_cast<NTSTATUS>(0xC0000034L))
