// Time seam: every tick-count read, sleep and timed wait of the system goes through the current
// Clock, so tests can replace real time with a VirtualClock and exercise the 1000 ms queue wait
// or the 45 s / 180 s settling periods in milliseconds of real time.
//
// Contract: SetClock() is meant for test set-up; install the clock before the threads that use it
// start and restore it (SetClock(nullptr)) after they have been joined. The clock object must
// outlive every call made through it.
#pragma once

#include "platform/win32.h"

namespace ttmx {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual DWORD GetTickCount() = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    // Same contract as the Win32 call; bWaitAll must be FALSE.
    virtual DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) = 0;
};

// The real platform clock.
Clock& SystemClock();
// The clock in force: the system clock unless a test installed another one.
Clock& CurrentClock();
// Installs `clock` as the clock in force; nullptr restores the system clock.
void SetClock(Clock* clock);

// Shorthands for the clock in force.
inline DWORD TickCount() {
    return CurrentClock().GetTickCount();
}
inline void SleepMs(DWORD milliseconds) {
    CurrentClock().Sleep(milliseconds);
}
inline DWORD WaitForObject(HANDLE handle, DWORD milliseconds) {
    return CurrentClock().WaitForMultipleObjects(1, &handle, milliseconds);
}
inline DWORD WaitForAnyObject(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    return CurrentClock().WaitForMultipleObjects(count, handles, milliseconds);
}

}  // namespace ttmx
