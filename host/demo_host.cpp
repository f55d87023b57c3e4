#include "host/demo_host.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "comkit/bstr.h"
#include "comkit/module.h"
#include "comkit/variant.h"
#include "core/server_prefix.h"
#include "services/guids.h"
#include "standins/program_text.h"

namespace ttmx::host {

namespace {

// What GetAllServerPrefixes puts between two prefixes.
constexpr wchar_t kPrefixListSeparator = L'\x3';
constexpr const wchar_t* kReadMethod = L"ReadTagData";
// Real-time limit for a released object's threads to end (milliseconds in practice).
constexpr DWORD kThreadEndLimitMs = 10000;

std::vector<std::wstring> SplitPrefixes(std::wstring_view joined) {
    std::vector<std::wstring> prefixes;
    if (joined.empty()) {
        return prefixes;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = joined.find(kPrefixListSeparator, start);
        prefixes.emplace_back(joined.substr(start, end == std::wstring_view::npos ? end : end - start));
        if (end == std::wstring_view::npos) {
            return prefixes;
        }
        start = end + 1;
    }
}

// Polls `done` until it holds or the real-time limit passes; the background threads it waits for
// finish in milliseconds.
template <class Done>
bool PollUntil(Done done, DWORD realTimeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start >= realTimeoutMs) {
            return false;
        }
        ::Sleep(1);
    }
    return true;
}

#if defined(_WIN32)
// The identifier of the clock that the thread was last counted by (trivially destructible: see
// demo_host.h); 0: none.
thread_local unsigned long long t_countedBy = 0;
#else
// Counts its thread in a clock's count of live threads from the thread's first timed wait on that
// clock until the thread ends: a thread-local object is destroyed as its thread exits.
class ThreadExitMark {
  public:
    ThreadExitMark() = default;
    ThreadExitMark(const ThreadExitMark&) = delete;
    ThreadExitMark& operator=(const ThreadExitMark&) = delete;
    ~ThreadExitMark() { Leave(); }

    void CountIn(const std::shared_ptr<std::atomic<size_t>>& live) {
        if (m_live == live) {
            return;
        }
        Leave();
        m_live = live;
        ++*m_live;
    }

  private:
    void Leave() {
        if (m_live) {
            --*m_live;
            m_live.reset();
        }
    }

    std::shared_ptr<std::atomic<size_t>> m_live;
};

thread_local ThreadExitMark t_exitMark;
#endif

}  // namespace

// --- ThreadCountingClock ----------------------------------------------------------------------

#if defined(_WIN32)
unsigned long long ThreadCountingClock::NextId() {
    static std::atomic<unsigned long long> last{0};
    return ++last;
}

ThreadCountingClock::~ThreadCountingClock() {
    comkit::MutexLock lock(m_threadsMutex);
    for (HANDLE thread : m_threads) {
        CloseHandle(thread);
    }
}

DWORD ThreadCountingClock::WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    if (t_countedBy != m_id) {
        t_countedBy = m_id;
        const HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        if (self) {
            comkit::MutexLock lock(m_threadsMutex);
            m_threads.push_back(self);
        }
    }
    return m_recording.WaitForMultipleObjects(count, handles, milliseconds);
}

bool ThreadCountingClock::AwaitWaitingThreadsEnded(DWORD realTimeoutMs) {
    return PollUntil(
        [&] {
            comkit::MutexLock lock(m_threadsMutex);
            for (HANDLE thread : m_threads) {
                if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
                    return false;
                }
            }
            return true;
        },
        realTimeoutMs);
}
#else
DWORD ThreadCountingClock::WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    t_exitMark.CountIn(m_liveThreads);
    return m_recording.WaitForMultipleObjects(count, handles, milliseconds);
}

bool ThreadCountingClock::AwaitWaitingThreadsEnded(DWORD realTimeoutMs) {
    return PollUntil([&] { return m_liveThreads->load() == 0; }, realTimeoutMs);
}
#endif

// --- DemoHost ---------------------------------------------------------------------------------

DemoHost::DemoHost(std::shared_ptr<standins::SimulatedPlant> plant, std::wstring localHost)
    : m_plant(std::move(plant)), m_localHost(std::move(localHost)) {}

DemoHost::~DemoHost() {
    Finish();
}

HRESULT DemoHost::Start() {
    SetClock(&m_clock);
    m_clockInstalled = true;
    standins::StandinOptions options;
    options.localHost = m_localHost;
    m_services = std::make_unique<standins::StandinServices>(m_plant, options);
    HRESULT hr = m_services->Status();
    if (FAILED(hr)) {
        return hr;
    }
    hr = RegisterMultiplexerClass(&m_class);
    if (FAILED(hr)) {
        return hr;
    }
    return CreateMultiplexerObject(&m_mx, &m_tagTable);
}

HRESULT DemoHost::Prefixes(bool onlyRunning, bool paranoid, std::vector<std::wstring>* prefixes) {
    comkit::CComBSTR joined;
    const HRESULT hr = m_mx->GetAllServerPrefixes(onlyRunning ? 1 : 0, paranoid ? 1 : 0, joined.put());
    *prefixes = SplitPrefixes(joined.View());
    return hr;
}

void DemoHost::CandidateServers(std::wstring_view prefixedName, std::optional<std::wstring>* server,
                                std::vector<std::wstring>* hosts) const {
    const size_t separator = prefixedName.find(kPrefixSeparator);
    if (separator != std::wstring_view::npos) {
        if (std::optional<standins::ServerHosts> named = m_plant->HostsOf(prefixedName.substr(0, separator))) {
            *server = named->name;
            for (const std::wstring& host : {named->pc1, named->pc2}) {
                if (!host.empty()) {
                    hosts->push_back(host);
                }
            }
        }
    }
    // This computer's server through a proxy, beside its local server object.
    if (std::none_of(hosts->begin(), hosts->end(),
                     [this](const std::wstring& host) { return standins::SameName(host, m_localHost); })) {
        hosts->push_back(m_localHost);
    }
}

// Calls seen so far by the local server (first) and by the server of each host.
std::vector<size_t> DemoHost::ReadCounts(const std::vector<std::wstring>& hosts) {
    std::vector<size_t> counts{m_services->LocalServer().Log().CountOf(kReadMethod)};
    for (const std::wstring& host : hosts) {
        standins::ObjectPtr<standins::FakeTagTableServer> server = m_services->ServerForHost(host);
        counts.push_back(server ? server->Log().CountOf(kReadMethod) : 0);
    }
    return counts;
}

ReadOutcome DemoHost::Read(std::wstring_view prefixedName) {
    std::optional<std::wstring> named;
    std::vector<std::wstring> hosts;
    CandidateServers(prefixedName, &named, &hosts);
    const std::vector<size_t> before = ReadCounts(hosts);
    ReadOutcome outcome;
    comkit::CComBSTR name(std::wstring(prefixedName).c_str());
    comkit::CComVariant value;
    comkit::CComBSTR unit;
    DATE timeStamp = 0;
    outcome.hr = m_tagTable->ReadTagData(name, value.put(), &outcome.quality, &timeStamp, unit.put());
    outcome.value = standins::FormatValue(value.Get());
    outcome.unit = std::wstring(unit.View());
    const std::vector<size_t> after = ReadCounts(hosts);
    outcome.servedBy = kServedByNobody;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] != before[i]) {
            outcome.servedBy = i == 0 ? std::wstring(kServedByLocalServer) : hosts[i - 1];
        }
    }
    CountRead(named, outcome);
    return outcome;
}

void DemoHost::CountRead(const std::optional<std::wstring>& named, const ReadOutcome& outcome) {
    // A host's answer counts for the server the prefix named (the host is one of its own), the
    // local server's for the local host's server, a failed read for the server the prefix named.
    const bool local = outcome.servedBy == kServedByLocalServer;
    const std::optional<std::wstring> server = local ? m_plant->ServerOnHost(m_localHost) : named;
    if (!server) {
        return;
    }
    ServerCallFigures& calls = m_calls[*server];
    if (outcome.servedBy == kServedByNobody) {
        ++calls.failed;
        return;
    }
    const std::wstring& host = local ? m_localHost : outcome.servedBy;
    ++calls.answered;
    if (!calls.lastHost.empty() && !standins::SameName(calls.lastHost, host)) {
        calls.lastSwitchOver = L"tick " + std::to_wstring(ClockNow());
    }
    calls.lastHost = host;
}

ServerCallFigures DemoHost::CallsTo(const std::wstring& server) {
    const auto found = m_calls.find(server);
    return found == m_calls.end() ? ServerCallFigures{} : found->second;
}

bool DemoHost::ProxyConnectedTo(const std::wstring& host) {
    return !m_services->Proxies().ProxiesOf(host).empty();
}

void DemoHost::SetRedundancyState(std::wstring_view host, LONG state) {
    m_services->RedundancyState().SetHostState(host, state);
}

size_t DemoHost::NotifyPair(std::wstring_view pc1, std::wstring_view pc2) {
    return m_services->RedundancyState().NotifyPair(pc1, pc2);
}

bool DemoHost::AwaitNoProxyTo(std::wstring_view host, DWORD realTimeoutMs) {
    return PollUntil([&] { return m_services->Proxies().ProxiesOf(host).empty(); }, realTimeoutMs);
}

size_t DemoHost::AnnouncePackageChange(LONG changeCode) {
    return m_services->ProjectAssociation().FirePackageChange(kProjectChangePackages, changeCode);
}

bool DemoHost::AwaitSettlingWait(DWORD realTimeoutMs) {
    return m_clock.Recording().AwaitWaiters(1, realTimeoutMs);
}

size_t DemoHost::TableLoads() {
    return m_services->MCInfo().Log().CountOf(L"GetAllServerEx");
}

bool DemoHost::AwaitReload(size_t loads, DWORD realTimeoutMs) {
    if (!PollUntil([&] { return TableLoads() >= loads; }, realTimeoutMs)) {
        return false;
    }
    // The handle was set on this thread, by the package notification that started the thread.
    const HANDLE thread = static_cast<CTTMx*>(m_mx.Get())->PackageUpdateThreadHandle();
    return thread && WaitForSingleObject(thread, realTimeoutMs) == WAIT_OBJECT_0;
}

ShutdownReport DemoHost::Finish() {
    ShutdownReport report;
    if (m_mx) {
        CTTMx& core = *static_cast<CTTMx*>(m_mx.Get());
        const DWORD notificationThread = core.NotificationThreadId();
        const HANDLE packageThread = core.PackageUpdateThreadHandle();
        report.packageThreadRunning = packageThread && WaitForSingleObject(packageThread, 0) != WAIT_OBJECT_0;
        m_tagTable.Release();
        m_mx.Release();  // the last reference: the core stops and joins its threads
        // A thread that ended has no message queue to post to.
        report.notificationThreadGone =
            notificationThread != 0 && !PostThreadMessageW(notificationThread, WM_NULL, 0, 0);
    }
    // Only the package update thread waits on the host's clock. Its handle went with the object,
    // so its end is seen by the clock's count of live threads that waited on it.
    report.packageThreadGone = m_clock.AwaitWaitingThreadsEnded(kThreadEndLimitMs);
    m_class.Revoke();  // the class table lets the class object go
    if (m_services) {
        report.liveProxies = m_services->Proxies().LiveProxyCount();
        report.redundancyWatches = m_services->RedundancyState().RegistrationCount();
        report.packageSinks = m_services->ProjectAssociation().AdvisedSinkCount();
        m_services.reset();
    }
    // The multiplexer and the stand-ins are linked into this program, so they share its module:
    // once the object, its class object and the services are gone, any lock left is an object of
    // either that someone still holds (a sink or proxy with a reference too many).
    report.moduleLocks = comkit::GetModule().GetLockCount();
    report.canUnloadNow = comkit::GetModule().CanUnloadNow();
    if (m_clockInstalled) {
        SetClock(nullptr);
        m_clockInstalled = false;
    }
    return report;
}

}  // namespace ttmx::host
