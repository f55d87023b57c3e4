// Kernel objects and locks: handles, events, threads, waits and critical sections.
//
// Handles: every kernel object is reached through a HANDLE from a table of reference-counted
// objects; the object lives until its last handle is closed, so a thread's handle stays valid
// (and signalled) after the thread has ended. Handle values are never reused.
//
// Waits block on condition variables (no polling). A wait that succeeds on an auto-reset event
// resets it. WaitForMultipleObjects with bWaitAll FALSE reports the lowest signalled index.
#pragma once

#include "platform/linux/win_types.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* PSECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED 0xFFFFFFFF
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259L
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

BOOL WINAPI CloseHandle(HANDLE hObject);
DWORD WINAPI GetCurrentProcessId();

// Events. Names are accepted and ignored: every event is unnamed.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
#define CreateEvent CreateEventW

// Waits. WAIT_FAILED (last error ERROR_INVALID_HANDLE) for a handle that is not waitable.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);

// Threads. The handle is signalled when the thread has ended; the thread identifier is non-zero
// and unique among live threads. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED).
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
// STILL_ACTIVE while the thread runs, then the value its start routine returned.
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetThreadId(HANDLE Thread);

// The C runtime's thread start: same as CreateThread, with the C runtime's types.
typedef unsigned(__stdcall* _beginthreadex_proc_type)(void*);
std::uintptr_t __cdecl _beginthreadex(void* _Security, unsigned _StackSize,
                                      _beginthreadex_proc_type _StartAddress, void* _ArgList,
                                      unsigned _InitFlag, unsigned* _ThrdAddr);

// Critical sections: recursive locks owned by a thread. The storage is opaque; initialise it
// before use and delete it after the last use.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
typedef CRITICAL_SECTION* PCRITICAL_SECTION;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Makes every store that any thread of the process made before the call seen by every thread
// after it: each processor that runs a thread of the process passes a full barrier. Costs a few
// microseconds; it lets the frequent side of a handshake do without a locked instruction.
void WINAPI FlushProcessWriteBuffers();

// Time. GetTickCount counts milliseconds from an arbitrary start and wraps at 2^32.
// Sleep(0) gives up the rest of the time slice.
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
void WINAPI Sleep(DWORD dwMilliseconds);
