// Private-profile (INI) files over real files in the Windows format: "[section]"
// lines, "key=value" lines, CR LF line ends; UTF-8 (read with or without a byte
// order mark; UTF-16LE files with a mark are read and written back as such).
// Section and key names compare without regard to ASCII case. Every call reads
// the file, and a change replaces it whole, under a lock shared with other
// processes (the file "<name>.lock" beside it), so what one process writes
// another reads back and no update is lost. There is no cache: a call with a
// null section, key and value ("flush") returns FALSE and does nothing else.
#pragma once

#include "platform/types.h"

extern "C" {

// A null value deletes the key; a null key deletes the whole section.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
// Replaces the section's lines with the given ones ("key=value" each,
// NUL-terminated, a second NUL at the end), in one rewrite of the file; a
// missing section is added at the end, a null list deletes the section.
BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName);
// Copies the value (or lpDefault) and returns its length. A null key lists the
// section's keys, a null section the section names, each NUL-terminated, with a
// second NUL at the end. A value that does not fit is cut (nSize - 1 returned;
// nSize - 2 for lists).
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);
// Decimal, or hexadecimal after "0x"; digits end at the first other character;
// a missing or empty value gives nDefault.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
// The section's lines ("key=value"), each NUL-terminated, with a second NUL at
// the end; returns the characters copied without the last NUL (nSize - 2 when cut).
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);

}  // extern "C"
