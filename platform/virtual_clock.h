// A clock for tests and the demo host: time stands still until it is advanced. Timed waits and
// sleeps block in real time until either a waited handle is signalled or the virtual deadline has
// passed.
//
// Thread safety: every member may be called from any thread. Advance() wakes every waiter, which
// re-checks its deadline. Waiters() / AwaitWaiters() let a test advance only after the thread under
// test has entered its wait, so no test depends on real-time sleeps.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace ttmx {

class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(DWORD start = 1000) : m_dwNow(start) {}
    ~VirtualClock() override = default;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    DWORD GetTickCount() override;
    void Sleep(DWORD milliseconds) override;
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override;

    // Moves time forward and wakes every waiter.
    void Advance(DWORD milliseconds);
    // Number of threads currently inside a timed Sleep or wait of this clock.
    std::size_t Waiters();
    // Blocks (real time, at most realTimeoutMs) until at least `count` threads wait; true if reached.
    bool AwaitWaiters(std::size_t count, DWORD realTimeoutMs = 10000);

  private:
    DWORD TimedWait(DWORD count, const HANDLE* handles, DWORD milliseconds);

    std::mutex m_mutex;
    std::condition_variable m_cvWaiters;
    DWORD m_dwNow;
    std::vector<HANDLE> m_wakeEvents;  // one auto-reset event per waiting thread
};

}  // namespace ttmx
