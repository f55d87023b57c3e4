// The package update thread and the start or restart of its settling delay.
#include "notify/package_update.h"

#if defined(_WIN32)
#include <process.h>
#endif

#include <cstdint>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"
#include "platform/clock.h"

namespace ttmx {
namespace {

using PackageUpdateLock = comkit::CComCritSecLock<comkit::CComAutoCriticalSection>;

// The lowest signalled event wins, so a set stop event ends the wait even when a restart is pending.
enum class WaitOutcome { Stop, Restart, QuietPeriodPassed, Failed };

// Any result that is not a restart, a timeout or a failure ends the thread, so an unexpected value
// cannot keep it looping or trigger a reload.
WaitOutcome OutcomeOfWait(DWORD result) {
    if (result == WAIT_OBJECT_0 + kRestartDelayEvent) {
        return WaitOutcome::Restart;
    }
    if (result == WAIT_TIMEOUT) {
        return WaitOutcome::QuietPeriodPassed;
    }
    // A failed wait is told apart from the stop event only to get its own trace line; both end the
    // thread.
    if (result == WAIT_FAILED) {
        return WaitOutcome::Failed;
    }
    return WaitOutcome::Stop;  // the stop event, or any other result
}

// For the trace lines, which print the core's address as a 32-bit decimal number.
int AddressForTrace(const void* address) {
    // In a 64-bit process the upper half of the address is dropped, and an address with bit 31 set
    // prints as a negative number: 0x80000000 becomes -2147483648.
    return static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
}

}  // namespace

DWORD PackageUpdateDelayFor(DWORD dwChangeCode) {
    return IsLongSettlingPackageChange(static_cast<LONG>(dwChangeCode)) ? kPackageUpdateLongDelayMs
                                                                        : kPackageUpdateDelayMs;
}

void CLtoMxBase::ReloadServerTable() {
    HRESULT hr;
    // An exception that left the thread procedure would end the process, so it stops here. Neither
    // an exception nor a failed result is tried again: the thread goes on to its ending decision,
    // and the next reload needs a new notification.
    try {
        hr = ReadHosts();
    } catch (...) {
        TraceMessage(L"%s - CLtoMxBase::PackageUpdateThread() ERROR: Exception happend during ReadHosts!\n",
                     m_wszName);
        return;
    }
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::PackageUpdateThread() ERROR: ReadHosts returned hr=0x%08x\n", m_wszName,
                     hr);
    }
}

bool CLtoMxBase::RestartedDuringReload() {
    PackageUpdateLock lock(m_csPackageUpdate);
    // The look at the event and the setting of the flag share one lock with OnPackagesChanged. A
    // notification that comes first has set the event and is seen here; one that comes later finds
    // the flag set, waits for this thread to end and starts another. Without the common lock a
    // notification could fall between the two steps and be lost.
    if (WaitForSingleObject(m_hEvents[kRestartDelayEvent], 0) == WAIT_OBJECT_0) {
        return true;
    }
    m_bPackageUpdateEnding = true;
    return false;
}

void CLtoMxBase::MarkPackageUpdateEnding() {
    PackageUpdateLock lock(m_csPackageUpdate);
    m_bPackageUpdateEnding = true;
}

void CLtoMxBase::RunPackageUpdate() {
    DWORD delay = m_dwPackageUpdateDelay.load(std::memory_order_acquire);
    for (;;) {
        // Each pass waits the whole delay afresh, not the rest of the old one. With 45000 ms begun
        // at time 0 and a restart at 10000 asking for 180000 ms, the reload comes at 190000.
        switch (OutcomeOfWait(WaitForAnyObject(2, m_hEvents, delay))) {
            case WaitOutcome::Restart:
                delay = m_dwPackageUpdateDelay.load(std::memory_order_acquire);
                continue;
            case WaitOutcome::QuietPeriodPassed:
                ReloadServerTable();
                if (RestartedDuringReload()) {
                    delay = m_dwPackageUpdateDelay.load(std::memory_order_acquire);
                    continue;
                }
                return;
            case WaitOutcome::Failed:
                TraceMessage(
                    L"%s - CLtoMxBase::PackageUpdateThread() ERROR: WaitForMultipleObjects returned WAIT_FAILED! Exiting the thread...\n",
                    m_wszName);
                MarkPackageUpdateEnding();
                return;
            case WaitOutcome::Stop:
                MarkPackageUpdateEnding();
                return;
        }
    }
}

unsigned __stdcall PackageUpdateThread(void* pvCore) {
    auto* core = static_cast<CLtoMxBase*>(pvCore);
    if (!core) {
        return 0;
    }
    const HRESULT hrApartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    core->RunPackageUpdate();
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize. The
    // update runs even when it failed.
    if (SUCCEEDED(hrApartment)) {
        CoUninitialize();
    }
    return 0;
}

void CLtoMxBase::OnPackagesChanged(DWORD dwChangeCode) {
    // An ignored code returns before the store, so a delay already running keeps its length, and
    // the caller is not paused.
    if (IsIgnoredPackageChange(static_cast<LONG>(dwChangeCode))) {
        return;
    }
    // Written before the lock: a thread that is restarted reads the new value after the restart.
    m_dwPackageUpdateDelay.store(PackageUpdateDelayFor(dwChangeCode), std::memory_order_release);

    PackageUpdateLock lock(m_csPackageUpdate);
    if (m_hPackageUpdateThread) {
        if (m_bPackageUpdateEnding) {
            // Past its last look at the restart event: it only leaves the apartment and returns,
            // taking no lock, so this wait is short.
            WaitForSingleObject(m_hPackageUpdateThread, INFINITE);
        }
        // The handle outlives the thread, so a zero wait tells whether it has ended. A finished
        // thread must be dropped here, or the restart event would be set for a thread that no
        // longer looks at it.
        if (WaitForSingleObject(m_hPackageUpdateThread, 0) == WAIT_OBJECT_0) {
            CloseHandle(m_hPackageUpdateThread);
            m_hPackageUpdateThread = nullptr;
        }
    }
    const int callerThreadId = static_cast<int>(GetCurrentThreadId());
    if (!m_hPackageUpdateThread) {
        TraceMessage(
            L"%s - CLtoMxBase::OnPackagesChanged() INFO: Starting the package-update thread, ThreadID=%d, this=%d.\n",
            m_wszName, callerThreadId, AddressForTrace(this));
        // Left set from the previous thread, the flag would make the next notification wait for
        // the new thread's whole delay instead of restarting it.
        m_bPackageUpdateEnding = false;
        m_hPackageUpdateThread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PackageUpdateThread, this, 0, nullptr));
        // _beginthreadex returns 0 on failure, so the handle stays null and the next notification
        // tries to start a thread again.
        if (!m_hPackageUpdateThread) {
            TraceMessage(
                L"%s - CLtoMxBase::OnPackagesChanged() ERROR: Can't start the package-update thread!!!\n",
                m_wszName);
        }
    } else {
        TraceMessage(
            L"%s - CLtoMxBase::OnPackagesChanged() INFO: Reseting the timeout of the package-update thread, ThreadID=%d, this=%d.\n",
            m_wszName, callerThreadId, AddressForTrace(this));
        // Set while the lock is held and the ending flag is clear, so the thread still has a look
        // at this event ahead of it.
        SetEvent(m_hEvents[kRestartDelayEvent]);
    }
    SleepMs(kPackageChangePauseMs);
}

}  // namespace ttmx
