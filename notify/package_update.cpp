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

// Loads the server table; every failure and exception is traced and ends the load. Holds no lock
// (ReadHosts takes m_csServers by itself).
void ReloadServerTable(CLtoMxBase& core) EXCLUDES(core.m_csServers, core.m_csPackageUpdate) {
    HRESULT hr;
    try {
        hr = core.ReadHosts();
    } catch (...) {
        TraceMessage(L"%s - CLtoMxBase::PackageUpdateThread() ERROR: Exception happend during ReadHosts!\n",
                     core.m_wszName);
        return;
    }
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::PackageUpdateThread() ERROR: ReadHosts returned hr=0x%08x\n",
                     core.m_wszName, hr);
    }
}

// After a reload: a notification that restarted the delay while the table was being loaded asks
// for a reload of its own, so the thread goes on. Otherwise the thread marks itself as ending,
// under the same lock under which OnPackagesChanged decides between restart and a new thread, so
// no notification can be left to a thread that no longer looks at the restart event.
bool RestartedDuringReload(CLtoMxBase& core) EXCLUDES(core.m_csPackageUpdate) {
    PackageUpdateLock lock(core.m_csPackageUpdate);
    if (WaitForSingleObject(core.m_hEvents[kRestartDelayEvent], 0) == WAIT_OBJECT_0) {
        return true;
    }
    core.m_bPackageUpdateEnding = true;
    return false;
}

// On every other way out: the thread takes no further notification.
void MarkEnding(CLtoMxBase& core) EXCLUDES(core.m_csPackageUpdate) {
    PackageUpdateLock lock(core.m_csPackageUpdate);
    core.m_bPackageUpdateEnding = true;
}

// The lowest signalled event wins, so a set stop event ends the wait even when a restart is pending.
enum class WaitOutcome { Stop, Restart, QuietPeriodPassed, Failed };

WaitOutcome WaitForQuietPeriod(CLtoMxBase& core, DWORD delay) {
    const DWORD result = WaitForAnyObject(2, core.m_hEvents, delay);
    if (result == WAIT_OBJECT_0 + kRestartDelayEvent) {
        return WaitOutcome::Restart;
    }
    if (result == WAIT_TIMEOUT) {
        return WaitOutcome::QuietPeriodPassed;
    }
    if (result == WAIT_FAILED) {
        return WaitOutcome::Failed;
    }
    return WaitOutcome::Stop;  // the stop event, or any other result
}

void RunPackageUpdate(CLtoMxBase& core) {
    DWORD delay = core.m_dwPackageUpdateDelay.load(std::memory_order_acquire);
    for (;;) {
        switch (WaitForQuietPeriod(core, delay)) {
            case WaitOutcome::Restart:
                delay = core.m_dwPackageUpdateDelay.load(std::memory_order_acquire);
                continue;
            case WaitOutcome::QuietPeriodPassed:
                ReloadServerTable(core);
                if (RestartedDuringReload(core)) {
                    delay = core.m_dwPackageUpdateDelay.load(std::memory_order_acquire);
                    continue;
                }
                return;
            case WaitOutcome::Failed:
                TraceMessage(
                    L"%s - CLtoMxBase::PackageUpdateThread() ERROR: WaitForMultipleObjects returned WAIT_FAILED! Exiting the thread...\n",
                    core.m_wszName);
                MarkEnding(core);
                return;
            case WaitOutcome::Stop:
                MarkEnding(core);
                return;
        }
    }
}

// For the trace lines, which print the core's address as a 32-bit decimal number.
int AddressForTrace(const void* address) {
    return static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
}

}  // namespace

DWORD PackageUpdateDelayFor(DWORD dwChangeCode) {
    return IsLongSettlingPackageChange(static_cast<LONG>(dwChangeCode)) ? kPackageUpdateLongDelayMs
                                                                        : kPackageUpdateDelayMs;
}

unsigned __stdcall PackageUpdateThread(void* pvCore) {
    auto* core = static_cast<CLtoMxBase*>(pvCore);
    if (!core) {
        return 0;
    }
    const HRESULT hrApartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RunPackageUpdate(*core);
    if (SUCCEEDED(hrApartment)) {
        CoUninitialize();
    }
    return 0;
}

void CLtoMxBase::OnPackagesChanged(DWORD dwChangeCode) {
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
        m_bPackageUpdateEnding = false;
        m_hPackageUpdateThread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PackageUpdateThread, this, 0, nullptr));
        if (!m_hPackageUpdateThread) {
            TraceMessage(
                L"%s - CLtoMxBase::OnPackagesChanged() ERROR: Can't start the package-update thread!!!\n",
                m_wszName);
        }
    } else {
        TraceMessage(
            L"%s - CLtoMxBase::OnPackagesChanged() INFO: Reseting the timeout of the package-update thread, ThreadID=%d, this=%d.\n",
            m_wszName, callerThreadId, AddressForTrace(this));
        SetEvent(m_hEvents[kRestartDelayEvent]);
    }
    SleepMs(kPackageChangePauseMs);
}

}  // namespace ttmx
