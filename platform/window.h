// Windows and their input: top-level windows owned by a thread, each with a
// window procedure, user data and extended style; a message queue per thread
// (posted and sent messages, pumped by the owner through platform/window_control.h);
// raw mouse input; pointer types; the key state and keyboard layout of each
// thread; the cursor (clip, position, visibility), mouse capture and focus; the
// system mouse speed. Windows are made, fed with input and destroyed through
// platform/window_control.h. A call that fails returns the documented failure
// value and leaves its error as the thread's last error; any call below can be
// made to fail with a chosen error (bfsim_window_fail_call).
#pragma once

#include "platform/types.h"

typedef uint32_t UINT32;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct HCURSOR__;
typedef HCURSOR__* HCURSOR;
struct HRAWINPUT__;
typedef HRAWINPUT__* HRAWINPUT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

// Window attributes (GetWindowLongPtrW, SetWindowLongPtrW).
#define GWLP_WNDPROC (-4)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define WS_EX_LAYOUTRTL 0x00400000L

// Messages.
#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_COMMAND 0x0111u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_SETCURSOR 0x0020u
#define WM_NCDESTROY 0x0082u
#define WM_INPUT 0x00FFu
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_DEADCHAR 0x0103u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MOUSEWHEEL 0x020Au
#define WM_MOUSEHWHEEL 0x020Eu
#define WM_POINTERUPDATE 0x0245u
#define WM_POINTERDOWN 0x0246u
#define WM_POINTERUP 0x0247u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define HTCLIENT 1
#define WHEEL_DELTA 120

#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<SHORT>(HIWORD(lp))))
#define GET_WHEEL_DELTA_WPARAM(wp) (static_cast<SHORT>(HIWORD(wp)))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

// Pointer messages: the id in the low word of wParam, the flags in its high word.
#define POINTER_MESSAGE_FLAG_NEW 0x00000001u
#define POINTER_MESSAGE_FLAG_INRANGE 0x00000002u
#define POINTER_MESSAGE_FLAG_INCONTACT 0x00000004u
#define POINTER_MESSAGE_FLAG_PRIMARY 0x00002000u
#define GET_POINTERID_WPARAM(wp) (LOWORD(wp))
#define IS_POINTER_FLAG_SET_WPARAM(wp, flag) ((static_cast<DWORD>(HIWORD(wp)) & (flag)) == (flag))
#define IS_POINTER_PRIMARY_WPARAM(wp) IS_POINTER_FLAG_SET_WPARAM(wp, POINTER_MESSAGE_FLAG_PRIMARY)

typedef DWORD POINTER_INPUT_TYPE;
enum tagPOINTER_INPUT_TYPE { PT_POINTER = 1, PT_TOUCH = 2, PT_PEN = 3, PT_MOUSE = 4, PT_TOUCHPAD = 5 };

// Raw input.
#define RIDEV_REMOVE 0x00000001u
#define RIDEV_INPUTSINK 0x00000100u
#define RID_INPUT 0x10000003u
#define RID_HEADER 0x10000005u
#define RIM_TYPEMOUSE 0u
#define RIM_TYPEKEYBOARD 1u
#define RIM_TYPEHID 2u
#define RIM_INPUT 0u
#define RIM_INPUTSINK 1u
#define MOUSE_MOVE_RELATIVE 0x00u
#define MOUSE_MOVE_ABSOLUTE 0x01u
#define HID_USAGE_PAGE_GENERIC 0x01u
#define HID_USAGE_GENERIC_MOUSE 0x02u

typedef struct tagRAWINPUTDEVICE {
    USHORT usUsagePage;  // 1: generic desktop
    USHORT usUsage;      // 2: mouse
    DWORD dwFlags;       // RIDEV_*
    HWND hwndTarget;     // the window that receives WM_INPUT; null with RIDEV_REMOVE
} RAWINPUTDEVICE, *PRAWINPUTDEVICE;
typedef const RAWINPUTDEVICE* PCRAWINPUTDEVICE;

typedef struct tagRAWINPUTHEADER {
    DWORD dwType;    // RIM_TYPE*
    DWORD dwSize;    // bytes of the whole record
    HANDLE hDevice;  // the device that produced it
    WPARAM wParam;   // the wParam of its WM_INPUT
} RAWINPUTHEADER, *PRAWINPUTHEADER;

typedef struct tagRAWMOUSE {
    USHORT usFlags;  // MOUSE_MOVE_*
    union {
        ULONG ulButtons;
        struct {
            USHORT usButtonFlags;
            USHORT usButtonData;
        } s;
    } u;
    ULONG ulRawButtons;
    LONG lLastX;  // motion (relative unless MOUSE_MOVE_ABSOLUTE)
    LONG lLastY;
    ULONG ulExtraInformation;
} RAWMOUSE, *PRAWMOUSE;

typedef struct tagRAWKEYBOARD {
    USHORT MakeCode;
    USHORT Flags;
    USHORT Reserved;
    USHORT VKey;
    UINT Message;
    ULONG ExtraInformation;
} RAWKEYBOARD, *PRAWKEYBOARD;

typedef struct tagRAWINPUT {
    RAWINPUTHEADER header;
    union {
        RAWMOUSE mouse;
        RAWKEYBOARD keyboard;
    } data;
} RAWINPUT, *PRAWINPUT;

static_assert(sizeof(RAWINPUTHEADER) == 24, "raw input header layout");
static_assert(sizeof(RAWMOUSE) == 24, "raw mouse layout");
static_assert(sizeof(RAWINPUT) == 48, "raw input record layout");

// Keys and the layout.
#define MAPVK_VK_TO_VSC 0u
#define MAPVK_VSC_TO_VK 1u
#define MAPVK_VK_TO_CHAR 2u
#define MAPVK_VSC_TO_VK_EX 3u

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_F4 0x73
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_MEDIA_PLAY_PAUSE 0xB3
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_7 0xDE
#define VK_PROCESSKEY 0xE5

// SystemParametersInfoW.
#define SPI_GETMOUSESPEED 0x0070u

extern "C" {

// Window attributes: GWLP_WNDPROC, GWLP_USERDATA, GWL_STYLE and GWL_EXSTYLE.
// Fail with 0 and ERROR_INVALID_WINDOW_HANDLE for a handle that names no window,
// ERROR_INVALID_INDEX for another index. Set returns the previous value; a new
// procedure takes effect with the next message.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// Calls the procedure (0 for a null one).
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The default handling: WM_SETCURSOR over the client area shows the class cursor
// (the arrow) and returns TRUE; every other message returns 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread (a null window: the calling thread's
// queue); the owner handles it when it pumps. FALSE, ERROR_INVALID_WINDOW_HANDLE
// for a handle that names no window.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// On the window's thread: calls its procedure at once (also from inside another
// message). From another thread: waits until the owner handles it while pumping,
// handling the messages sent to the waiting thread meanwhile; 0 with
// ERROR_INVALID_WINDOW_HANDLE when the window is gone before it was handled.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The extra information of the input message being handled on this thread:
// non-zero for input that software injected.
LPARAM GetMessageExtraInfo();
// TRUE for a handle that names a live window.
BOOL IsWindow(HWND hWnd);
// The thread that owns the window, 0 for none; *lpdwProcessId gets the process.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// The first live window (oldest first) whose class name (lpClassName) and title
// (lpWindowName) match; a null argument matches any. Null, ERROR_FILE_NOT_FOUND
// when none matches.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

// Raw input. Only the mouse of the generic desktop page is registered here:
// RIDEV_INPUTSINK needs a target window, RIDEV_REMOVE a null one
// (ERROR_INVALID_PARAMETER otherwise, also for cbSize other than
// sizeof(RAWINPUTDEVICE)); the latest registration's target receives WM_INPUT.
BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize);
// RID_INPUT copies the record of the WM_INPUT being handled (RID_HEADER its
// header) and returns its size; a null pData asks for the size. (UINT)-1 with
// ERROR_INVALID_HANDLE for a record that is gone, ERROR_INSUFFICIENT_BUFFER when
// *pcbSize is too small, ERROR_INVALID_PARAMETER for another cbSizeHeader.
UINT GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, UINT* pcbSize, UINT cbSizeHeader);
// The kind of a pointer of the current pointer messages; FALSE,
// ERROR_INVALID_PARAMETER for an unknown id.
BOOL GetPointerType(UINT32 pointerId, POINTER_INPUT_TYPE* pointerType);

// Keys. The key state is the calling thread's: it follows the key messages the
// thread takes from its queue. The layout is US English with one dead key:
// VK_OEM_7 is the acute accent (a double quote with Shift), composing á é í ó ú
// and their capitals. ToUnicode returns the number of characters, -1 for a dead
// key (its spacing form in the buffer), 0 for none; it remembers a dead key for
// the next call, and uses one up, unless wFlags has bit 2 (0x4) set: then the
// state is read but never changed. A scan code with bit 15 set (a release) gives 0.
BOOL GetKeyboardState(PBYTE lpKeyState);
int ToUnicode(UINT wVirtKey, UINT wScanCode, const BYTE* lpKeyState, LPWSTR pwszBuff, int cchBuff, UINT wFlags);
// MAPVK_VK_TO_VSC, MAPVK_VSC_TO_VK, MAPVK_VK_TO_CHAR and MAPVK_VSC_TO_VK_EX; 0 when unmapped.
UINT MapVirtualKeyW(UINT uCode, UINT uMapType);
UINT MapVirtualKeyA(UINT uCode, UINT uMapType);

// The cursor. The clip rectangle is the desktop's: null removes it; SetCursorPos
// keeps the cursor inside it. SetCursor(null) hides the cursor, any other cursor
// shows it; it returns the previous one.
BOOL ClipCursor(LPCRECT lpRect);
BOOL SetCursorPos(int X, int Y);
HCURSOR SetCursor(HCURSOR hCursor);
// Mouse capture and the keyboard focus act on windows of the calling thread (a
// window of another thread: null, ERROR_ACCESS_DENIED). SetFocus sends
// WM_KILLFOCUS to the window that had the focus and WM_SETFOCUS to the new one;
// both return the previous window.
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND SetFocus(HWND hWnd);
// SPI_GETMOUSESPEED: *(int*)pvParam gets the speed (1 to 20). Other actions:
// FALSE, ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
// Client coordinates are relative to the client area's top-left corner.
BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);

}  // extern "C"
