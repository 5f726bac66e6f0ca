// Conversions between FILETIME (100-ns ticks since 1601-01-01 UTC) and
// SYSTEMTIME, and between UTC and the local time of the process's time zone
// (the zone in effect at that instant, as the C library knows it).
#pragma once

#include "platform/types.h"

extern "C" {

// FALSE with ERROR_INVALID_PARAMETER for a null argument or a time past
// 30827-12-31.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// FALSE with ERROR_INVALID_PARAMETER for a null argument or a field out of range.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// UTC to local and back; FALSE with ERROR_INVALID_PARAMETER for a null argument.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

}  // extern "C"
