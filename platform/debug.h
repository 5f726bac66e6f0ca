// Debugger output. What the module sends to the debugger is captured so tests
// can read it back (bfsim_debug_* in platform/debug_control.h).
#pragma once

#include "platform/types.h"

extern "C" {

void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);
BOOL IsDebuggerPresent();

}  // extern "C"
