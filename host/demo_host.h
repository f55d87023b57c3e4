// The demo host: plays a runtime application on one computer of a simulated plant. It sets up the
// stand-in services over the plant, registers the multiplexer class in-process and creates the
// object by class identifier, as a runtime application does, so the whole start-up runs.
//
// Contract: construct, use and destroy on one thread that is in the multithreaded apartment.
// Start() installs the host's clock (timed waits follow virtual time, which moves only through
// AdvanceClock), Finish() or the destructor releases the object, revokes the class and restores the
// system clock after every thread of the object has been joined.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comkit/class_registration.h"
#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "host/server_status.h"
#include "mx/QvTTMx.h"
#include "platform/recording_clock.h"
#include "services/project.h"
#include "services/redundancy.h"
#include "standins/names.h"
#include "standins/program_text.h"
#include "standins/standin_services.h"

namespace ttmx::host {

// The clock the host installs: the shared RecordingClock (timed waits and the tick count follow
// virtual time, every timed wait is recorded), with what only the host needs around it. The
// threads that made a timed wait on it are counted until they end, so the host can tell that a
// released object's package update thread is gone although its handle went with the object; and
// sleeps are real, since the system only pauses briefly.
class ThreadCountingClock final : public Clock {
  public:
#if defined(_WIN32)
    ThreadCountingClock() = default;
    ThreadCountingClock(const ThreadCountingClock&) = delete;
    ThreadCountingClock& operator=(const ThreadCountingClock&) = delete;
    ~ThreadCountingClock() override;
#endif
    DWORD GetTickCount() override { return m_recording.GetTickCount(); }
    void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override;

    RecordingClock& Recording() { return m_recording; }
    // Waits (bounded) until no thread that made a timed wait on this clock is still running.
    bool AwaitWaitingThreadsEnded(DWORD realTimeoutMs);

  private:
    RecordingClock m_recording;
#if defined(_WIN32)
    // Windows: a handle of each thread that waited on this clock, signalled when the thread ends.
    // (A thread-local object's destructor cannot count the end there: 32-bit mingw frees a
    // thread's thread-local storage before such destructors run.) Threads tell clocks apart by
    // m_id, which no other clock of the process has had.
    const unsigned long long m_id = NextId();
    comkit::Mutex m_threadsMutex;  // taken alone
    std::vector<HANDLE> m_threads GUARDED_BY(m_threadsMutex);
    static unsigned long long NextId();
#else
    // Shared with the threads' exit marks, which may outlive a clock that was left too early.
    std::shared_ptr<std::atomic<size_t>> m_liveThreads = std::make_shared<std::atomic<size_t>>(0);
#endif
};

// Who served a read that no host's server answered, and one that the local server answered.
inline constexpr const wchar_t* kServedByNobody = L"nobody";
inline constexpr const wchar_t* kServedByLocalServer = L"local server";

// What a read gave; the value as FormatValue writes it ("r8:1450").
struct ReadOutcome {
    HRESULT hr = E_FAIL;
    std::wstring value;
    LONG quality = 0;
    std::wstring unit;
    // Which tag-table server answered: kServedByLocalServer, "PC7A" (through a generic proxy), or
    // kServedByNobody when no server saw the call.
    std::wstring servedBy;
};

// What remained after the object was released.
struct ShutdownReport {
    bool notificationThreadGone = false;
    // A package-update thread was still waiting for its delay when the object was released (the
    // release stops and joins it).
    bool packageThreadRunning = false;
    // Every thread that waited on the host's clock (the package update thread) has ended.
    bool packageThreadGone = false;
    size_t liveProxies = 0;
    size_t redundancyWatches = 0;
    size_t packageSinks = 0;
    // The module's lock count once the object, the class object and the services are released,
    // and what the library's DllCanUnloadNow would answer from it.
    LONG moduleLocks = 0;
    HRESULT canUnloadNow = S_FALSE;
};

class DemoHost final : public StatusSource {
  public:
    DemoHost(std::shared_ptr<standins::SimulatedPlant> plant, std::wstring localHost);
    ~DemoHost();
    DemoHost(const DemoHost&) = delete;
    DemoHost& operator=(const DemoHost&) = delete;

    // Services, class registration, CoCreateInstance(CLSID_QvTTMx). The first failure.
    HRESULT Start();

    standins::StandinServices& Services() { return *m_services; }
    standins::SimulatedPlant& Plant() { return *m_plant; }
    const std::wstring& LocalHost() const { return m_localHost; }

    // GetAllServerPrefixes; the prefixes split at the separator.
    HRESULT Prefixes(bool onlyRunning, bool paranoid, std::vector<std::wstring>* prefixes);
    ReadOutcome Read(std::wstring_view prefixedName);

    // The redundancy state service's view of a host: a RedundancyState, or any value it could report.
    void SetRedundancyState(std::wstring_view host, LONG state);
    // The service tells every watcher of the pair its current states; the number of sinks called.
    size_t NotifyPair(std::wstring_view pc1, std::wstring_view pc2);
    // Waits (real time, bounded) until no live proxy is connected to `host`.
    bool AwaitNoProxyTo(std::wstring_view host, DWORD realTimeoutMs);
    // The project association object reports a package change (a PackageChangeCode, or any value it
    // could report); the number of sinks called.
    size_t AnnouncePackageChange(LONG changeCode);
    // Waits (bounded) until the package update thread waits for its settling delay.
    bool AwaitSettlingWait(DWORD realTimeoutMs);
    // The virtual tick count, and the timed waits begun so far (the package update thread's).
    DWORD ClockNow() { return m_clock.GetTickCount(); }
    std::vector<RecordingClock::Wait> TimedWaits() { return m_clock.Recording().Waits(); }
    size_t TimedWaitsUnderWay() { return m_clock.Recording().WaitsUnderWay(); }
    // Moves virtual time on and waits (bounded) until every timed wait that it ended has returned;
    // false when one did not.
    bool AdvanceClock(DWORD milliseconds, DWORD realTimeoutMs) {
        m_clock.Recording().Advance(milliseconds);
        return m_clock.Recording().AwaitPassedWaitsReturned(realTimeoutMs);
    }
    // Waits (bounded) until the server table was loaded `loads` times in all and the package
    // update thread has ended.
    bool AwaitReload(size_t loads, DWORD realTimeoutMs);
    size_t TableLoads();

    // Releases the object, revokes the class and reports what is left running or held.
    ShutdownReport Finish();

    // StatusSource: the reads made through Read, each counted for the server of the host that
    // answered it (the local server's host for the local server), a failed one for the server
    // its prefix names (a failed read without a server's prefix is not counted); a switch-over's
    // time as the virtual tick count ("tick 46000"). A proxy is connected to a host while one of
    // the stand-in proxies is.
    ServerCallFigures CallsTo(const std::wstring& server) override;
    bool ProxyConnectedTo(const std::wstring& host) override;

  private:
    // The servers that may answer a read of `prefixedName`: the server its prefix names (its
    // own spelling in *server, its hosts in *hosts) and this computer's host, looked up alone,
    // so that a read costs the same on a plant of any size. The local server object may answer
    // any read and is watched always.
    void CandidateServers(std::wstring_view prefixedName, std::optional<std::wstring>* server,
                          std::vector<std::wstring>* hosts) const;
    std::vector<size_t> ReadCounts(const std::vector<std::wstring>& hosts);
    void CountRead(const std::optional<std::wstring>& named, const ReadOutcome& outcome);

    std::shared_ptr<standins::SimulatedPlant> m_plant;
    std::wstring m_localHost;
    ThreadCountingClock m_clock;
    bool m_clockInstalled = false;
    std::unique_ptr<standins::StandinServices> m_services;
    comkit::ScopedClassRegistration m_class;
    comkit::CComPtr<IQvTTMx> m_mx;
    comkit::CComPtr<IQvTTRTServer> m_tagTable;
    std::map<std::wstring, ServerCallFigures, standins::NameLess> m_calls;  // by server name
};

}  // namespace ttmx::host
