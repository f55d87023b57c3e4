// Per-thread message queues for thread messages (no windows).
//
// A thread gets its queue on its first GetMessageW or PeekMessageW; until then, and after the
// thread has ended, PostThreadMessageW fails with ERROR_INVALID_THREAD_ID. Messages arrive in
// posting order. A queue holds at most 10000 messages (then ERROR_NOT_ENOUGH_QUOTA), as on Windows.
#pragma once

#include "platform/linux/win_types.h"

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* PMSG;
typedef MSG* LPMSG;

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Only thread messages exist here: hWnd must be null, otherwise the call fails with
// ERROR_INVALID_WINDOW_HANDLE. A filter of 0, 0 takes every message.
BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// TRUE for a message, FALSE for WM_QUIT, -1 on error. Blocks until a message arrives.
BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// WM_QUIT with wParam nExitCode, delivered once the queue has no other message.
void WINAPI PostQuitMessage(int nExitCode);

#define PostThreadMessage PostThreadMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
