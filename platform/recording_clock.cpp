/*
 * Logs the waits and sleeps asked of it, and leaves the waiting itself to a virtual clock. Each
 * wait is listed and marked as under way before it blocks, then unmarked on return; both steps
 * wake the Await methods, which test these records. The mutex is released before blocking in the
 * virtual clock, so other threads can still read the records or start waits.
 */
#include "platform/recording_clock.h"

#include <algorithm>
#include <chrono>

namespace ttmx {

void RecordingClock::Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        ::Sleep(0);  // a yield stays a yield
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleeps.push_back(milliseconds);
}

DWORD RecordingClock::WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::size_t index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        index = m_waits.size();
        m_waits.push_back({m_clock.GetTickCount(), milliseconds});
        m_underWay.push_back(index);
    }
    m_changed.notify_all();
    const DWORD result = m_clock.WaitForMultipleObjects(count, handles, milliseconds);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Searched by value, as waits may return in a different order than they began.
        m_underWay.erase(std::find(m_underWay.begin(), m_underWay.end(), index));
    }
    m_changed.notify_all();
    return result;
}

// A wait counts as passed by the tick it began at, as the virtual clock counts it.
bool RecordingClock::AwaitPassedWaitsReturned(DWORD realTimeoutMs) {
    const DWORD now = m_clock.GetTickCount();
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        return std::none_of(m_underWay.begin(), m_underWay.end(), [&](std::size_t index) {
            const Wait& wait = m_waits[index];
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
            // is 0x200, 512 ms. INFINITE is excluded because such a wait has no deadline.
            return wait.period != INFINITE && static_cast<DWORD>(now - wait.start) >= wait.period;
        });
    });
}

bool RecordingClock::AwaitWait(std::size_t n, DWORD realTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                            [&] { return m_waits.size() >= n; })) {
        return false;
    }
    lock.unlock();
    return m_clock.AwaitWaiters(1, realTimeoutMs);
}

std::vector<RecordingClock::Wait> RecordingClock::Waits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits;
}

std::size_t RecordingClock::WaitsUnderWay() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_underWay.size();
}

std::vector<DWORD> RecordingClock::Sleeps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

}  // namespace ttmx
