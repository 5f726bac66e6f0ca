// Loaded modules: this library's own file found from an address inside it, the
// executable, and run-time look-up of entry points. System modules that Linux
// does not have (ntdll.dll, wintrust.dll...) are simulated: a simulation
// registers the entry points it offers with bfp::registerSimulatedModule.
#pragma once

#include <map>
#include <string>

#include "platform/types.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

typedef intptr_t (*FARPROC)();

extern "C" {

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Null module: the executable. Returns the characters copied without the NUL;
// a buffer that is too small gets the cut name, nSize is returned and the last
// error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// The system folder, "C:\Windows\System32" (no trailing separator). Returns the
// characters copied without the NUL; a buffer too small for the name and its
// NUL gets nothing and the answer is the size needed, NUL included. While the
// control API (platform/module_control.h) makes it fail: 0 with that last error.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

}  // extern "C"

namespace bfp {

// Registers (or replaces) a simulated system module and its entry points.
// An entry point mapped to null is absent: GetProcAddress fails for it.
// LoadLibraryW and LoadLibraryExW find a simulated module by the base name of
// the path they are given, whatever folder it names; every path they are given
// is recorded (platform/module_control.h). `onFree`, when set, runs on each
// successful FreeLibrary of the module, outside the module lock, so that the
// simulation that owns the module can put the call among its own records.
void registerSimulatedModule(const std::wstring& name, const std::map<std::string, FARPROC>& entries,
                             void (*onFree)() = nullptr);
void unregisterSimulatedModule(const std::wstring& name);

}  // namespace bfp
