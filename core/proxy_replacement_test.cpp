// Several callers of one server while its proxy is lost: one of them gives the proxy up and
// connects a replacement, the others wait for it and reuse the replacement, and callers of other
// servers go on meanwhile. Counted, never timed: the slow step is held at a gate until the test
// has seen every caller arrive either at the gate or in the server's turn.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/notification_messages.h"
#include "notify/notifications_thread.h"
#include "tests/support/core_fixture.h"
#include "tests/support/lock_probe.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using test::FreeForOtherThreads;
using test::TraceCapture;

using ProxyReplacementTest = test::ServerComputerTest;

constexpr int kCallers = 4;
constexpr int kOtherServerCalls = 200;

const std::wstring kNoLongerConnected =
    L"TTMx - CLtoMxBase::GetProxyInterface() ERROR: GenericProxy for server 'Plant7::' no longer connected, releasing it and getting a new one\n";
const std::wstring kNoHostNotified =
    L"TTMx - CServerEntryMx::GetHostPC() WARNING: no active HostPC was notified, trying with IRedundancyState2->QueryMasterSync2 (in case that notification didn't come yet)\n";

// Holds every proxy's connection check of one host until it is opened, and counts the checks
// that arrived. Installed as the stand-ins' host state refresher, which a proxy runs in its check
// and its Initialize before it reads the host's state.
class CheckGate {
  public:
    explicit CheckGate(std::wstring host) : m_host(std::move(host)) {}
    void Pass(std::wstring_view host) {
        if (host != m_host) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int Arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrived;
    }
    void WaitForArrivals(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_arrived >= count; });
    }

  private:
    const std::wstring m_host;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

struct CallResult {
    HRESULT hr = E_UNEXPECTED;
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    std::wstring host;
};

// kCallers callers of `prefix`, each on a thread of its own in the multithreaded apartment.
class Callers {
  public:
    Callers(test::StandinCore& core, const wchar_t* prefix) : m_results(kCallers) {
        for (int i = 0; i < kCallers; ++i) {
            m_threads.emplace_back([&core, prefix, this, i] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                CallResult& result = m_results[i];
                result.hr = core.Get(prefix, &result.server, &result.host);
                CoUninitialize();
            });
        }
    }
    ~Callers() { Join(); }
    std::vector<CallResult>& Join() {
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        return m_results;
    }

  private:
    std::vector<CallResult> m_results;
    std::vector<std::thread> m_threads;
};

// Callers waiting for Plant7's turn at its proxy now.
unsigned WaitingInTurn(test::StandinCore& core) {
    return core.Entry(L"Plant7::")->m_pProxyTurn->WaitingCallers();
}

// Calls of Plant8 made while Plant7's callers are held: all must succeed through Plant8's one
// proxy, with one check each, and the table lock must be free for other threads meanwhile.
void ExpectOtherServerAtFullRate(ProxyReplacementTest& t) {
    ASSERT_TRUE(FreeForOtherThreads(CLtoMxBaseTestPeer::TableLock(*t.m_core))) << "a lock is held across the check or the connect";
    auto plant8 = t.Proxies().ProxiesOf(L"PC8A").at(0);
    const LONG checksBefore = plant8->CheckConnectionCount();
    int succeeded = 0;
    for (int i = 0; i < kOtherServerCalls; ++i) {
        comkit::CComPtr<IQvTTForLTORTApplications> server;
        succeeded += t.Get(L"Plant8::", &server) == S_OK && server;
    }
    EXPECT_EQ(succeeded, kOtherServerCalls);
    EXPECT_EQ(plant8->CheckConnectionCount() - checksBefore, kOtherServerCalls);
}

// The release request that the entry's proxy sends when its connection is to be given up.
MSG ReleaseRequestOf(CServerEntryMx& entry) {
    MSG release{};
    release.message = MSG_RELEASEPROXY_NOTIFICATION;
    release.wParam = entry.m_dwProxySinkCookie.load();
    release.lParam = reinterpret_cast<LPARAM>(&entry);
    return release;
}

TEST_F(ProxyReplacementTest, SlowFailingCheckIsMadeOnceAndItsCallersShareOneReplacement) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    ASSERT_EQ(Get(L"Plant8::", &server), S_OK);
    server.Release();
    auto lost = Proxies().ProxiesOf(L"PC7A").at(0);
    const LONG createdBefore = Proxies().ProxiesCreated();
    Plant().SetHostUp(L"PC7A", false);
    Redundancy().SetHostState(L"PC7A", kRedundancyStateUnknown);

    CheckGate gate(L"PC7A");
    Proxies().SetHostStateRefresher([&gate](std::wstring_view host) { gate.Pass(host); });
    TraceCapture capture;
    size_t lostCallsAtFailure = 0;
    {
        Callers callers(*this, L"Plant7::");
        // Every caller is either in the lost proxy's check or waiting for its server's turn.
        gate.WaitForArrivals(1);
        while (gate.Arrived() + static_cast<int>(WaitingInTurn(*this)) < kCallers) {
            std::this_thread::yield();
        }
        ExpectOtherServerAtFullRate(*this);
        lostCallsAtFailure = lost->Log().Size();
        gate.Open();
        for (CallResult& result : callers.Join()) {
            EXPECT_EQ(result.hr, S_OK);
            EXPECT_EQ(result.host, L"PC7B");
            EXPECT_EQ(result.server.Get(),
                      static_cast<IQvTTForLTORTApplications*>(Proxies().ServerForHost(L"PC7B").Get()));
        }
    }
    Proxies().SetHostStateRefresher(nullptr);

    // One check of the lost proxy, one loss traced, one replacement, which every other caller
    // checked before using it.
    EXPECT_EQ(gate.Arrived(), 1);
    EXPECT_EQ(lost->CheckConnectionCount(), 1);
    // After its failed check the proxy hears only the end of its sink's registration.
    std::vector<std::wstring> callsAfterFailure;
    const std::vector<standins::LoggedCall> calls = lost->Log().Calls();
    for (size_t i = lostCallsAtFailure; i < calls.size(); ++i) {
        callsAfterFailure.push_back(calls[i].method);
    }
    EXPECT_EQ(callsAfterFailure, std::vector<std::wstring>{L"Unadvise"});
    EXPECT_FALSE(lost->IsAlive());
    EXPECT_EQ(capture.Lines(), (std::vector<std::wstring>{kNoLongerConnected, kNoHostNotified}));
    EXPECT_EQ(Proxies().ProxiesCreated() - createdBefore, 1);
    auto replacement = Proxies().ProxiesOf(L"PC7B").at(0);
    EXPECT_EQ(replacement->InitializeCount(), 1);
    EXPECT_EQ(replacement->CheckConnectionCount(), kCallers - 1);
    EXPECT_EQ(Plant().ConnectionAttempts(L"PC7B"), 1);
}

// A proxy that a release notification dropped: the callers that find no proxy make one between
// them. The replacement's Initialize is held at the host's gate while they gather.
TEST_F(ProxyReplacementTest, CallersOfAProxyDroppedByANotificationShareOneReplacement) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    ASSERT_EQ(Get(L"Plant8::", &server), S_OK);
    server.Release();
    CServerEntryMx* entry = Entry(L"Plant7::");
    auto dropped = Proxies().ProxiesOf(L"PC7A").at(0);
    const MSG release = ReleaseRequestOf(*entry);
    m_core->HandleNotificationMessage(release);
    ASSERT_FALSE(dropped->IsAlive());
    const LONG createdBefore = Proxies().ProxiesCreated();
    const LONG attemptsBefore = Plant().ConnectionAttempts(L"PC7A");

    Plant().CloseGate(L"PC7A");
    TraceCapture capture;
    {
        Callers callers(*this, L"Plant7::");
        Plant().WaitForGateWaiters(L"PC7A", 1);
        while (Plant().WaitersAtGate(L"PC7A") + WaitingInTurn(*this) < kCallers) {
            std::this_thread::yield();
        }
        ExpectOtherServerAtFullRate(*this);
        Plant().OpenGate(L"PC7A");
        for (CallResult& result : callers.Join()) {
            EXPECT_EQ(result.hr, S_OK);
            EXPECT_EQ(result.host, L"PC7A");
            EXPECT_EQ(result.server.Get(),
                      static_cast<IQvTTForLTORTApplications*>(Proxies().ServerForHost(L"PC7A").Get()));
        }
    }
    EXPECT_EQ(Proxies().ProxiesCreated() - createdBefore, 1);
    EXPECT_EQ(Plant().ConnectionAttempts(L"PC7A") - attemptsBefore, 1);
    auto replacement = Proxies().ProxiesOf(L"PC7A").at(0);
    EXPECT_EQ(replacement->CheckConnectionCount(), kCallers - 1);
    EXPECT_EQ(replacement->AdvisedSinkCount(), 1u);
    EXPECT_TRUE(capture.Lines().empty());  // the host was known: nothing to trace
}

// A proxy that a release notification drops while a caller is in its check: the caller holds no
// reference of its own on it, and the proxy lives until that check is done, then ends.
TEST_F(ProxyReplacementTest, ProxyDroppedDuringACheckLivesUntilTheCheckEnds) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    server.Release();
    CServerEntryMx* entry = Entry(L"Plant7::");
    auto dropped = Proxies().ProxiesOf(L"PC7A").at(0);
    const MSG release = ReleaseRequestOf(*entry);

    CheckGate gate(L"PC7A");
    Proxies().SetHostStateRefresher([&gate](std::wstring_view host) { gate.Pass(host); });
    CallResult result;
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        result.hr = Get(L"Plant7::", &result.server, &result.host);
        CoUninitialize();
    });
    gate.WaitForArrivals(1);
    m_core->HandleNotificationMessage(release);
    EXPECT_TRUE(dropped->IsAlive()) << "the proxy ended while a caller was in its check";
    EXPECT_EQ(dropped->CheckConnectionCount(), 1);
    gate.Open();
    caller.join();
    Proxies().SetHostStateRefresher(nullptr);

    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.host, L"PC7A");
    EXPECT_EQ(result.server.Get(),
              static_cast<IQvTTForLTORTApplications*>(Proxies().ServerForHost(L"PC7A").Get()));
    EXPECT_FALSE(dropped->IsAlive()) << "the caller's turn kept the dropped proxy";
    const std::vector<standins::LoggedCall> calls = dropped->Log().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, L"Unadvise");
}

// A replacement whose connection fails: the callers that waited for it take its failure instead
// of each connecting to the same host again; the next call tries afresh.
TEST_F(ProxyReplacementTest, CallersThatWaitedForAFailedConnectionShareItsFailure) {
    Plant().SetHostUp(L"PC9", false);
    Plant().CloseGate(L"PC9");
    TraceCapture capture;
    {
        Callers callers(*this, L"Plant9::");
        Plant().WaitForGateWaiters(L"PC9", 1);
        while (Plant().WaitersAtGate(L"PC9") + Entry(L"Plant9::")->m_pProxyTurn->WaitingCallers() < kCallers) {
            std::this_thread::yield();
        }
        Plant().OpenGate(L"PC9");
        for (CallResult& result : callers.Join()) {
            EXPECT_EQ(result.hr, standins::kHostUnreachable);
            EXPECT_EQ(result.server.Get(), nullptr);
        }
    }
    EXPECT_EQ(Plant().ConnectionAttempts(L"PC9"), 1);
    const std::wstring failed =
        L"TTMx - CLtoMxBase::GetProxyInterface() ERROR: InitializeGenericProxy failed (hr=0x800706ba), Can't get GenericProxy for server 'Plant9::'\n";
    size_t failures = 0;
    for (const std::wstring& line : capture.Lines()) {
        failures += line == failed;
    }
    EXPECT_EQ(failures, static_cast<size_t>(kCallers)) << "every caller reports the failure it returns";
    EXPECT_EQ(Proxies().LiveProxyCount(), 0u);

    Plant().SetHostUp(L"PC9", true);
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    EXPECT_EQ(Get(L"Plant9::", &server), S_OK);
    EXPECT_EQ(Plant().ConnectionAttempts(L"PC9"), 2);
}

}  // namespace
}  // namespace ttmx
