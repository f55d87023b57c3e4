// A virtual clock that records what the code on it waited for: every timed wait (the virtual tick
// it began at and its period) and every sleep. For tests of code that waits, and for the demo
// host, which passes settling delays of minutes in a moment.
//
// Time stands still until Advance(), as on the VirtualClock it runs on. Sleeps of more than 0 ms
// are recorded and return at once, so a pause of the code under test costs no time, real or
// virtual, and a notification can be delivered on a test's own thread; Sleep(0) yields.
//
// Thread safety: every member may be called from any thread. Advance only while the threads that
// are to be timed already wait (AwaitWait, AwaitWaiters): a wait that begins during an advance
// counts from the tick the virtual clock gives it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/virtual_clock.h"

namespace ttmx {

class RecordingClock final : public Clock {
  public:
    struct Wait {
        DWORD start;   // the virtual tick the wait began at
        DWORD period;  // what the caller asked for (INFINITE and 0 too)
        bool operator==(const Wait&) const = default;
    };

    explicit RecordingClock(DWORD start = 1000) : m_clock(start) {}
    RecordingClock(const RecordingClock&) = delete;
    RecordingClock& operator=(const RecordingClock&) = delete;

    DWORD GetTickCount() override { return m_clock.GetTickCount(); }
    void Sleep(DWORD milliseconds) override;
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override;

    // Moves virtual time on and wakes every waiter; returns at once.
    void Advance(DWORD milliseconds) { m_clock.Advance(milliseconds); }
    // Blocks (real time, bounded) until every wait under way whose period has passed by now has
    // returned; false when one did not. What its thread then does may still be under way.
    bool AwaitPassedWaitsReturned(DWORD realTimeoutMs);
    // Blocks (real time, bounded) until the n-th timed wait has begun and a thread waits in the
    // virtual clock; false when that did not happen.
    bool AwaitWait(std::size_t n, DWORD realTimeoutMs = 10000);
    // Blocks (real time, bounded) until `count` threads wait in the virtual clock.
    bool AwaitWaiters(std::size_t count, DWORD realTimeoutMs = 10000) {
        return m_clock.AwaitWaiters(count, realTimeoutMs);
    }

    // Every wait so far, in the order they began.
    std::vector<Wait> Waits();
    // Waits that have begun and not returned.
    std::size_t WaitsUnderWay();
    // Every sleep of more than 0 ms so far, in milliseconds.
    std::vector<DWORD> Sleeps();

  private:
    VirtualClock m_clock;
    std::mutex m_mutex;  // guards the records below; never held while waiting in m_clock
    std::condition_variable m_changed;
    std::vector<Wait> m_waits;
    std::vector<std::size_t> m_underWay;  // indexes into m_waits
    std::vector<DWORD> m_sleeps;
};

}  // namespace ttmx
