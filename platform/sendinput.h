// Synthesised input: SendInput and its INPUT record. Records go into the
// simulated input stream, which the control API (platform/sendinput_control.h)
// reads back in order.
#pragma once

#include "platform/types.h"

#define INPUT_MOUSE 0
#define INPUT_KEYBOARD 1
#define INPUT_HARDWARE 2

#define MOUSEEVENTF_MOVE 0x0001
#define MOUSEEVENTF_LEFTDOWN 0x0002
#define MOUSEEVENTF_LEFTUP 0x0004
#define MOUSEEVENTF_RIGHTDOWN 0x0008
#define MOUSEEVENTF_RIGHTUP 0x0010
#define MOUSEEVENTF_MIDDLEDOWN 0x0020
#define MOUSEEVENTF_MIDDLEUP 0x0040
#define MOUSEEVENTF_WHEEL 0x0800
#define MOUSEEVENTF_ABSOLUTE 0x8000

typedef struct tagMOUSEINPUT {
    LONG dx;                // relative motion, or 0..65535 with MOUSEEVENTF_ABSOLUTE
    LONG dy;
    DWORD mouseData;        // wheel delta or X button
    DWORD dwFlags;          // MOUSEEVENTF_*
    DWORD time;             // 0: the system stamps it
    ULONG_PTR dwExtraInfo;  // what GetMessageExtraInfo answers for the resulting message
} MOUSEINPUT, *PMOUSEINPUT;

typedef struct tagKEYBDINPUT {
    WORD wVk;
    WORD wScan;
    DWORD dwFlags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
} KEYBDINPUT, *PKEYBDINPUT;

typedef struct tagHARDWAREINPUT {
    DWORD uMsg;
    WORD wParamL;
    WORD wParamH;
} HARDWAREINPUT, *PHARDWAREINPUT;

typedef struct tagINPUT {
    DWORD type;  // INPUT_MOUSE, INPUT_KEYBOARD or INPUT_HARDWARE
    union {
        MOUSEINPUT mi;
        KEYBDINPUT ki;
        HARDWAREINPUT hi;
    };
} INPUT, *PINPUT, *LPINPUT;

static_assert(sizeof(INPUT) == 40, "INPUT keeps its Windows size on 64 bits");

#ifdef __cplusplus
extern "C" {
#endif

// Inserts the records into the input stream in order and answers how many were
// inserted. 0 with ERROR_INVALID_PARAMETER when cbSize is not sizeof(INPUT), the
// array is null or cInputs is 0; 0 with the chosen error while the control API
// makes the calls fail (nothing inserted).
UINT SendInput(UINT cInputs, LPINPUT pInputs, int cbSize);

#ifdef __cplusplus
}
#endif
