/*
 * Turns finite, nonzero waits into waits on real events that end once a counter, moved only by
 * Advance, has gone far enough. TimedWait registers a wake event, blocks on it together with the
 * caller's handles and re-checks the elapsed ticks after each wake. One mutex guards the counter
 * and the event list, so no advance can slip between reading the start time and registering.
 */
#include "platform/virtual_clock.h"

#include <algorithm>
#include <chrono>

namespace ttmx {

DWORD VirtualClock::GetTickCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwNow;
}

void VirtualClock::Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        ::Sleep(0);  // a yield stays a yield
        return;
    }
    TimedWait(0, nullptr, milliseconds);
}

DWORD VirtualClock::WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    // Neither case has a virtual deadline, so the system handles both, and Waiters does not count
    // them.
    if (milliseconds == 0 || milliseconds == INFINITE) {
        return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    }
    return TimedWait(count, handles, milliseconds);
}

DWORD VirtualClock::TimedWait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    // One of the 64 slots is needed for the wake event, which leaves 63 for the caller.
    if (count >= MAXIMUM_WAIT_OBJECTS) {
        return WAIT_FAILED;
    }
    HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake) {
        return WAIT_FAILED;
    }
    std::vector<HANDLE> all(handles, handles + count);
    // The wake event goes last because the lowest signalled index is reported: a signalled handle
    // wins over the deadline.
    all.push_back(wake);
    DWORD start;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        start = m_dwNow;
        m_wakeEvents.push_back(wake);
    }
    m_cvWaiters.notify_all();
    DWORD result;
    for (;;) {
        result = ::WaitForMultipleObjects(count + 1, all.data(), FALSE, INFINITE);
        if (result != WAIT_OBJECT_0 + count) {
            break;  // a waited handle, or a failure
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unsigned subtraction survives wraparound: from 0xFFFFFFF0 to 0x10 is 32 ticks.
        if (static_cast<DWORD>(m_dwNow - start) >= milliseconds) {
            result = WAIT_TIMEOUT;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must precede CloseHandle, or Advance could set a closed handle.
        m_wakeEvents.erase(std::find(m_wakeEvents.begin(), m_wakeEvents.end(), wake));
    }
    ::CloseHandle(wake);
    return result;
}

void VirtualClock::Advance(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dwNow += milliseconds;
    for (HANDLE wake : m_wakeEvents) {
        ::SetEvent(wake);
    }
}

std::size_t VirtualClock::Waiters() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wakeEvents.size();
}

bool VirtualClock::AwaitWaiters(std::size_t count, DWORD realTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvWaiters.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                [&] { return m_wakeEvents.size() >= count; });
}

}  // namespace ttmx
