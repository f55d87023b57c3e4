/*
 * Holds an atomic, non-owning pointer to the installed clock; while it is null, CurrentClock falls
 * back to a wrapper over the Win32 calls.
 */
#include "platform/clock.h"

#include <atomic>

namespace ttmx {
namespace {

class RealClock final : public Clock {
  public:
    // Without the leading :: the name would find this method and recurse without end.
    DWORD GetTickCount() override { return ::GetTickCount(); }
    void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override {
        return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    }
};

std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

Clock& CurrentClock() {
    Clock* clock = g_current.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetClock(Clock* clock) {
    g_current.store(clock, std::memory_order_release);
}

}  // namespace ttmx
