/*
 * Exercises the path from a server prefix to a connected proxy: the first call chooses a host and
 * builds the proxy, later calls check and reuse it, and a lost, switched or released one is
 * dropped. A test sets the state of the simulated hosts and redundancy service, calls Get, and
 * compares result, host name, trace lines and the counters kept by the simulated proxies. No
 * notification thread runs here: tests apply notifications by calling the handler or the entry
 * directly, or record what is posted. Code that changes the table takes the table lock itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "notify/notification_messages.h"
#include "notify/notifications_thread.h"
#include "tests/support/core_fixture.h"
#include "tests/support/lock_probe.h"
#include "tests/support/recording_queue.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using standins::ProxyMethod;
using standins::RedundancyMethod;
using test::FreeForOtherThreads;
using test::TraceCapture;

using ProxyTest = test::ServerComputerTest;

const std::wstring kNoHostNotified =
    L"TTMx - CServerEntryMx::GetHostPC() WARNING: no active HostPC was notified, trying with IRedundancyState2->QueryMasterSync2 (in case that notification didn't come yet)\n";

// Takes the result code as the trace prints it, with 0x and eight lower-case digits:
// RPC_E_DISCONNECTED is passed as 0x80010108.
std::wstring InitFailed(const std::wstring& hr, const std::wstring& prefix) {
    return L"TTMx - CLtoMxBase::GetProxyInterface() ERROR: InitializeGenericProxy failed (hr=" + hr +
           L"), Can't get GenericProxy for server '" + prefix + L"'\n";
}

// The host output of a call that reuses the cached proxy names the entry's active host, here the
// pair's second one.
TEST_F(ProxyTest, ReuseOfAProxyOnTheSecondHostNamesTheSecondHost) {
    // The lower rank of PC7A makes the host query choose PC7B, so the second call has to take the
    // name from the entry's second host field; a lookup that always named the first host would
    // fail here.
    Redundancy().SetHostState(L"PC7A", kRedundancyStateLowerRank);
    comkit::CComPtr<IQvTTForLTORTApplications> first, second;
    std::wstring host;
    ASSERT_EQ(Get(L"Plant7::", &first, &host), S_OK);
    EXPECT_EQ(host, L"PC7B");
    // Cleared so that the second check cannot pass on the name left by the first call.
    host.clear();
    ASSERT_EQ(Get(L"Plant7::", &second, &host), S_OK);
    EXPECT_EQ(host, L"PC7B");
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(Proxies().ProxiesCreated(), 1);
}

// A redundancy notification that the notification thread handles while a caller's synchronous
// host query runs is newer than the query's answer, so it decides the host, also when it leaves
// the pair without one.
TEST_F(ProxyTest, NotificationDuringTheSynchronousHostQueryWinsOverItsAnswer) {
    // Ties the message below to the entry: the handler receives only this number, and the entry is
    // given the same one under the lock.
    constexpr DWORD kCookie = 77;
    struct Case {
        const char* name;
        LONG notifiedPC7A, notifiedPC7B;
        HRESULT expected;
        const wchar_t* host;
    };
    // The synchronous query alone would choose PC7A in both cases. The notified states leave PC7B
    // in the first and no host in the second, so neither expected result can come from the query's
    // answer.
    const Case cases[] = {
        {"the pair switched over", kRedundancyStateNone, kRedundancyStateFirstRank, S_OK, L"PC7B"},
        {"the pair lost both hosts", kRedundancyStateNone, kRedundancyStateNone, RPC_E_DISCONNECTED, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Locals are destroyed in reverse order, so the node, declared first, goes after the
            // lock is released. In the second pass it still owns the proxy to PC7B that the first
            // case stored.
            CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
            removed = m_core->ExtractServer(comkit::CComBSTR(L"Plant7::"));
        }
        CServerEntryMx& entry = AddServer(L"Plant7::", L"PC7A", L"PC7B");
        {
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
            CLtoMxBaseTestPeer::Table(*m_core).SetRedundancyCookie(entry, kCookie);
        }
        // The service answers PC7A as master; the notification comes while it answers.
        Redundancy().SetSyncQueryHook([&] {
            // The handler is called from inside the query, so the notification is certain to be
            // applied before the answer returns, with no second thread and no waiting.
            MSG msg{};
            msg.message = MSG_REDUNDANCY_NOTIFICATION;
            msg.wParam = kCookie;
            // Both states travel in one value: the second host's in the bits from 16 up, the first
            // host's in the low 16. In the switch-over case PC7A's state is the low half and
            // PC7B's the high half.
            msg.lParam = static_cast<LPARAM>((static_cast<ULONG_PTR>(c.notifiedPC7B) << 16) |
                                             static_cast<ULONG_PTR>(c.notifiedPC7A));
            HandleNotificationMessage(*m_core, msg);
        });
        comkit::CComPtr<IQvTTForLTORTApplications> server;
        std::wstring host;
        EXPECT_EQ(Get(L"Plant7::", &server, &host), c.expected);
        // In the failing case the name stays empty, because the build ends at the host lookup,
        // before it writes any host to the caller.
        EXPECT_EQ(host, c.host);
        // The hook refers to this pass's case, so it is taken out before the pass ends.
        Redundancy().SetSyncQueryHook(nullptr);
        // The notified states are accepted without asking the service again. The log is cleared
        // after each pass, so the count covers one case only.
        EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMasterSync2"), 1u);
        Redundancy().Log().Clear();
    }
}

// Follows the references through a proxy's whole life. The second call writes the prefix in lower
// case and must still find the same entry, and the counters separate building, done once, from
// checking, done only on reuse.
TEST_F(ProxyTest, TwoCallsInARowShareOneProxyAndBalanceEveryReference) {
    const LONG serverRefsBefore = ServerRefs(L"PC7A");
    comkit::CComPtr<IQvTTForLTORTApplications> first, second;
    std::wstring host;
    TraceCapture capture;
    ASSERT_EQ(Get(L"Plant7::", &first, &host), S_OK);
    EXPECT_EQ(host, L"PC7A");
    ASSERT_EQ(Get(L"plant7::", &second, &host), S_OK);
    EXPECT_EQ(host, L"PC7A");
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(capture.Lines(), std::vector<std::wstring>{kNoHostNotified});  // only the first host lookup

    ASSERT_EQ(Proxies().ProxiesCreated(), 1);
    auto proxy = Proxies().ProxiesOf(L"PC7A").at(0);
    EXPECT_EQ(proxy->InitializeCount(), 1);
    // Only the second call checks the connection; the first has just built the proxy and returns
    // it directly.
    EXPECT_EQ(proxy->CheckConnectionCount(), 1);
    EXPECT_EQ(proxy->AdvisedSinkCount(), 1u);
    EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMasterSync2"), 1u);

    // The caller's references are its own: dropping them leaves the entry's.
    first.Release();
    second.Release();
    // With both callers' references gone, this is the count the cached proxy accounts for. A
    // further call and release must come back to exactly this number, or each call would leak or
    // steal a reference.
    const LONG cachedRefs = ServerRefs(L"PC7A");
    comkit::CComPtr<IQvTTForLTORTApplications> third;
    ASSERT_EQ(Get(L"Plant7::", &third), S_OK);
    third.Release();
    EXPECT_EQ(ServerRefs(L"PC7A"), cachedRefs);

    // Destroying the core releases the proxy, its sink registration and the server interface.
    m_core.reset();
    EXPECT_EQ(Proxies().LiveProxyCount(), 0u);
    EXPECT_EQ(proxy->UnadviseCount(), 1);
    EXPECT_EQ(ServerRefs(L"PC7A"), serverRefsBefore);
}

// Follows the replacement of a failed proxy: the check on reuse fails, the entry gives up the
// proxy and forgets its active host, and the build asks for the host again. Without forgetting the
// host, the new proxy would be aimed at PC7A once more.
TEST_F(ProxyTest, LostConnectionIsReplacedWithTheHostEstablishedAfresh) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    server.Release();
    auto lost = Proxies().ProxiesOf(L"PC7A").at(0);
    // Both settings are needed: the host being down makes the connection check fail, and its
    // unknown state makes the fresh query pass over it and choose PC7B.
    Plant().SetHostUp(L"PC7A", false);
    Redundancy().SetHostState(L"PC7A", kRedundancyStateUnknown);

    std::wstring host;
    TraceCapture capture;
    ASSERT_EQ(Get(L"Plant7::", &server, &host), S_OK);
    EXPECT_EQ(host, L"PC7B");
    EXPECT_EQ(server.Get(), static_cast<IQvTTForLTORTApplications*>(Proxies().ServerForHost(L"PC7B").Get()));
    EXPECT_EQ(
        capture.Lines(),
        (std::vector<std::wstring>{
            L"TTMx - CLtoMxBase::GetProxyInterface() ERROR: GenericProxy for server 'Plant7::' no longer connected, releasing it and getting a new one\n",
            kNoHostNotified}));
    EXPECT_FALSE(lost->IsAlive());
    EXPECT_EQ(lost->UnadviseCount(), 1);
    // One query for the first call and one after the active host was reset; a host that was still
    // remembered would have made the second unnecessary.
    EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMasterSync2"), 2u);
    EXPECT_EQ(Entry(L"Plant7::")->m_nActiveHostPC, kActiveHostPC2);
}

// A proxy's teardown ends a connection to another computer, so each proxy the core drops ends
// after the table lock is released: callers of other servers never wait for it.
TEST_F(ProxyTest, DroppedProxiesEndOutsideTheTableLock) {
    // Gets one element for each proxy that ends, in order, telling whether another thread could
    // have taken the table lock at that moment.
    std::vector<bool> tableFreeAtTeardown;
    auto& table = CLtoMxBaseTestPeer::TableLock(*m_core);  // also while the core is destroyed
    Proxies().SetProxyDestroyedHook([&] { tableFreeAtTeardown.push_back(FreeForOtherThreads(table)); });
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    ASSERT_EQ(Get(L"Plant8::", &server), S_OK);
    ASSERT_EQ(Get(L"Plant9::", &server), S_OK);
    server.Release();

    // A lost connection: the failed proxy ends before its successor is built.
    Plant().SetHostUp(L"PC7A", false);
    Redundancy().SetHostState(L"PC7A", kRedundancyStateUnknown);
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    server.Release();
    EXPECT_EQ(tableFreeAtTeardown, std::vector<bool>{true});

    // A switch-over applied under the lock hands the proxy over instead of ending it there.
    auto plant8 = Proxies().ProxiesOf(L"PC8A").at(0);
    {
        // Has to be declared before the lock: the lock is then released first and the proxy ends
        // afterwards. That order is why the proxy is still alive at the end of this block and gone
        // right after it.
        CServerEntryMx::DetachedProxy dropped;
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
        CServerEntryMx* entry = Entry(L"Plant8::");
        // The arguments are the states of the first and second host. With the first unknown and
        // the second in first rank, the entry moves to its second host and hands back the proxy to
        // PC8A.
        dropped = entry->UpdateActiveHostPC(kRedundancyStateUnknown, kRedundancyStateFirstRank);
        EXPECT_EQ(entry->m_nActiveHostPC, kActiveHostPC2);
        EXPECT_EQ(entry->m_spGenProxyUnk.Get(), nullptr);
        EXPECT_EQ(entry->m_dwProxySinkCookie, 0u);
        EXPECT_EQ(plant8->UnadviseCount(), 1);  // the registration ends at once
        EXPECT_TRUE(plant8->IsAlive());
    }
    EXPECT_FALSE(plant8->IsAlive());

    // A release on request, and the destruction of the core with its entries.
    Entry(L"Plant9::")->ReleaseProxy();
    m_core.reset();
    // The four teardowns are the lost proxy to PC7A, the switched one to PC8A, the released one to
    // PC9, and the successor to PC7B, which lives until the core is destroyed.
    EXPECT_EQ(tableFreeAtTeardown, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(Proxies().LiveProxyCount(), 0u);
    // The hook refers to locals of this test, so it must not outlive them.
    Proxies().SetProxyDestroyedHook(nullptr);
}

// With the only proxy lost and no host to replace it, the call must fail with the host lookup's
// own result and leave nothing behind that would keep a later call from connecting.
TEST_F(ProxyTest, LostConnectionWithoutAnyHostFailsAndTheNextCallTriesAgain) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant9::", &server), S_OK);
    server.Release();
    Plant().SetHostUp(L"PC9", false);
    Redundancy().SetHostState(L"PC9", kRedundancyStateNone);
    TraceCapture capture;
    EXPECT_EQ(Get(L"Plant9::", &server), RPC_E_DISCONNECTED);
    EXPECT_EQ(server.Get(), nullptr);
    auto lines = capture.Lines();
    // One line reports the lost connection, two come from the host lookup, and the last reports
    // the failed build.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], InitFailed(L"0x80010108", L"Plant9::"));
    EXPECT_EQ(Proxies().LiveProxyCount(), 0u);

    // No active host was kept by the failed call, so this one asks the service again and finds the
    // host usable.
    Plant().SetHostUp(L"PC9", true);
    Redundancy().SetHostState(L"PC9", kRedundancyStateFirstRankAlt);
    EXPECT_EQ(Get(L"Plant9::", &server), S_OK);
}

// The proxy is stored in the entry before its sink is registered, and the interface goes to the
// caller only if the registration succeeds. So this call fails and returns no interface, while the
// next finds the stored proxy, checks it once and builds no second one.
TEST_F(ProxyTest, SinkThatCannotBeAdvisedFailsTheCallButKeepsTheProxyForTheNext) {
    Proxies().SetResult(ProxyMethod::Advise, CONNECT_E_CANNOTCONNECT, L"PC7A");
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    TraceCapture capture;
    EXPECT_EQ(Get(L"Plant7::", &server), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(server.Get(), nullptr);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[1],
        L"TTMx - CLtoMxBase::InitializeGenericProxy() ERROR: IGenProxy->Advise failed for server 'Plant7::', hr=0x80040202\n");
    EXPECT_EQ(lines[2], InitFailed(L"0x80040202", L"Plant7::"));
    // The cookie is stored only after a successful registration, so zero means that there is none
    // to end.
    EXPECT_EQ(Entry(L"Plant7::")->m_dwProxySinkCookie.load(), 0u);

    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    EXPECT_EQ(Proxies().ProxiesCreated(), 1);
    EXPECT_EQ(Proxies().ProxiesOf(L"PC7A").at(0)->CheckConnectionCount(), 1);
}

TEST_F(ProxyTest, SinkIsCreatedOnceAndReusedByEveryLaterProxy) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    server.Release();
    CServerEntryMx* entry = Entry(L"Plant7::");
    // This reference keeps the sink alive, so an equal pointer later proves it is the same object
    // and not a new one at a reused address.
    comkit::CComPtr<CGenericProxySink> sink = entry->m_pProxySink;
    const DWORD firstCookie = entry->m_dwProxySinkCookie;
    ASSERT_NE(firstCookie, 0u);
    entry->ReleaseProxy();  // takes the lock, and lets the proxy go after it
    {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
        EXPECT_EQ(entry->m_dwProxySinkCookie.load(), 0u);
        EXPECT_EQ(entry->m_nActiveHostPC, kActiveHostPC1);  // a release keeps the host
    }
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    EXPECT_EQ(entry->m_pProxySink.Get(), sink.Get());
    // The entry and its sink stay the same across proxies, so the cookie alone tells the new
    // registration from the old one. A late release request with the old cookie can be recognised
    // by it.
    EXPECT_NE(entry->m_dwProxySinkCookie.load(), firstCookie);
    EXPECT_EQ(Proxies().ProxiesCreated(), 2);
}

// Breaks each step of the build in turn and expects the step's own trace line, then the caller's,
// with the same result returned. Every case stops before the proxy is stored.
TEST_F(ProxyTest, EveryFailureOfTheProxyBuildIsTracedAndReturned) {
    struct Case {
        const char* name;
        void (*arrange)(ProxyTest&);
        HRESULT expected;
        std::vector<std::wstring> lines;  // after the host lookup's own line
    };
    const std::wstring init =
        L"TTMx - CLtoMxBase::InitializeGenericProxy() ERROR: Can't initialize proxy for 'Plant7::', ";
    // Host lookup failures all come back as RPC_E_DISCONNECTED, also when the query was refused
    // with E_ACCESSDENIED or answered S_FALSE; the query's own result appears only in its trace
    // line. Failures of the proxy's steps are returned unchanged.
    const Case cases[] = {
        {"no IQvGenericProxy",
         [](ProxyTest& t) { t.Proxies().SetResult(ProxyMethod::QueryProxyInterface, E_NOINTERFACE); },
         E_NOINTERFACE,
         {init + L"QueryInterface(IID_IQvGenericProxy) failed with hr=0x80004002\n",
          InitFailed(L"0x80004002", L"Plant7::")}},
        {"host down",
         [](ProxyTest& t) { t.Plant().SetHostUp(L"PC7A", false); },
         standins::kHostUnreachable,
         {init +
              L"IQvGenericProxy->Initialize('PC7A', 'GENERIC.Oltrix.QvTTServer.1') failed with hr=0x800706ba\n",
          InitFailed(L"0x800706ba", L"Plant7::")}},
        {"no server interface",
         [](ProxyTest& t) { t.Proxies().SetResult(ProxyMethod::QueryServerInterface, E_NOINTERFACE); },
         E_NOINTERFACE,
         {init +
              L"IQvGenericProxy->QueryInterface({B0D940B7-F7DC-4893-9564-5946FE9B2ED2}) failed with hr=0x80004002\n",
          InitFailed(L"0x80004002", L"Plant7::")}},
        {"no usable host",
         [](ProxyTest& t) {
             // Neither state makes a host usable, so the lookup ends without a host and no proxy
             // is created.
             t.Redundancy().SetHostState(L"PC7A", kRedundancyStateUnknown);
             t.Redundancy().SetHostState(L"PC7B", kRedundancyStateNone);
         },
         RPC_E_DISCONNECTED,
         {L"TTMx - CLtoMxBase::GetHostPCName() WARNING: can't find the suitable HostPC for server 'Plant7::'\n",
          InitFailed(L"0x80010108", L"Plant7::")}},
        {"synchronous query fails",
         [](ProxyTest& t) { t.Redundancy().SetResult(RedundancyMethod::QueryMasterSync2, E_ACCESSDENIED); },
         RPC_E_DISCONNECTED,
         {L"TTMx - CServerEntryMx::QueryRedundancyState() ERROR: IRedundancyState2->QueryMasterSync2('PC7A', 'PC7B', 'OltrixRT') failed with hr=0x80070005\n",
          L"TTMx - CLtoMxBase::GetHostPCName() WARNING: can't find the suitable HostPC for server 'Plant7::'\n",
          InitFailed(L"0x80010108", L"Plant7::")}},
        {"query answers S_FALSE",
         [](ProxyTest& t) { t.Redundancy().SetResult(RedundancyMethod::QueryMasterSync2, S_FALSE); },
         RPC_E_DISCONNECTED,
         {L"TTMx - CServerEntryMx::QueryRedundancyState() ERROR: IRedundancyState2->QueryMasterSync2('PC7A', 'PC7B', 'OltrixRT') failed with hr=0x00000001\n",
          L"TTMx - CLtoMxBase::GetHostPCName() WARNING: can't find the suitable HostPC for server 'Plant7::'\n",
          InitFailed(L"0x80010108", L"Plant7::")}},
        // Last: the class stays revoked.
        {"proxy class not registered",
         [](ProxyTest& t) { t.Services().Revoke(CLSID_CGenericProxy); },
         REGDB_E_CLASSNOTREG,
         {init + L"CoCreateInstance(CLSID_CGenericProxy) failed with hr=0x80040154\n",
          InitFailed(L"0x80040154", L"Plant7::")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh entry: no proxy, no host known.
        {
            CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
            comkit::CComBSTR prefix(L"Plant7::");
            removed = m_core->ExtractServer(prefix);
        }
        AddServer(L"Plant7::", L"PC7A", L"PC7B");
        c.arrange(*this);
        comkit::CComPtr<IQvTTForLTORTApplications> server;
        TraceCapture capture;
        EXPECT_EQ(Get(L"Plant7::", &server), c.expected);
        EXPECT_EQ(server.Get(), nullptr);
        // Each case starts on an entry without a known host, so the lookup's warning comes first
        // in all of them.
        std::vector<std::wstring> expected{kNoHostNotified};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(capture.Lines(), expected);
        EXPECT_EQ(Proxies().LiveProxyCount(), 0u);
        // Nothing is cached by a failure before the proxy is stored.
        EXPECT_EQ(Entry(L"Plant7::")->m_spServerUnk.Get(), nullptr);
        // Undoes what the case arranged. PC7A left unknown by the case without a usable host, for
        // example, would make later cases fail at the host lookup instead of at their own step.
        Proxies().ClearResults();
        Redundancy().ClearResult(RedundancyMethod::QueryMasterSync2);
        Plant().SetHostUp(L"PC7A", true);
        Redundancy().SetHostState(L"PC7A", kRedundancyStateFirstRank);
        Redundancy().SetHostState(L"PC7B", kRedundancyStateFirstRank);
    }
}

// The redundancy service reports new states for Plant7's hosts and the notification thread
// applies them to the entry.
void SwitchPlant7(ProxyTest& t, LONG statePC7A, LONG statePC7B) {
    // The service is changed along with the entry, so that a later synchronous query agrees with
    // what the entry was told. After the loss of every host, the next call queries again and must
    // still find none.
    t.Redundancy().SetHostState(L"PC7A", statePC7A);
    t.Redundancy().SetHostState(L"PC7B", statePC7B);
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(*t.m_core));
    // Used only while the entry's first proxy is still connecting and not yet stored, so there is
    // no proxy to detach here.
    CServerEntryMx::DetachedProxy dropped =
        t.m_core->FindServer(comkit::CComBSTR(L"Plant7::"))->UpdateActiveHostPC(statePC7A, statePC7B);
}

// What changes in the table while a proxy connects decides whether it may be stored: a proxy to
// a host that is no longer the server's active one is discarded and the call fails; the next call
// connects afresh.
TEST_F(ProxyTest, ProxyToAHostThatStoppedBeingActiveWhileItConnectedIsDiscarded) {
    struct Case {
        const char* name;
        void (*change)(ProxyTest& t);
        HRESULT next;             // result of the next call; none when the server is gone
        const wchar_t* nextHost;  // its host when it succeeds
    };
    // S_OK without a next host marks the case where the server is gone; the loop then makes no
    // further call. RPC_E_DISCONNECTED without a host means that the entry remains but has no
    // usable host.
    const Case cases[] = {
        {"a reload drops the server",
         [](ProxyTest& t) {
             CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
             ServersLock lock(CLtoMxBaseTestPeer::TableLock(*t.m_core));
             removed = t.m_core->ExtractServer(comkit::CComBSTR(L"Plant7::"));
         },
         S_OK, nullptr},
        {"the pair switches over",
         [](ProxyTest& t) { SwitchPlant7(t, kRedundancyStateUnknown, kRedundancyStateFirstRank); }, S_OK,
         L"PC7B"},
        {"the pair loses every host",
         [](ProxyTest& t) { SwitchPlant7(t, kRedundancyStateUnknown, kRedundancyStateUnknown); },
         RPC_E_DISCONNECTED, nullptr},
        {"a reload replaces the entry with other hosts",
         [](ProxyTest& t) {
             CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
             // Removal and insertion share one hold of the lock, so the connecting caller cannot
             // find the server missing. It finds an entry whose hosts are PC8A and PC8B, neither
             // of which matches its proxy to PC7A.
             ServersLock lock(CLtoMxBaseTestPeer::TableLock(*t.m_core));
             removed = t.m_core->ExtractServer(comkit::CComBSTR(L"Plant7::"));
             t.m_core->InsertServer(comkit::CComBSTR(L"Plant7::"), comkit::CComBSTR(L"PC8A"),
                                    comkit::CComBSTR(L"PC8B"), comkit::CComBSTR(L""));
         },
         S_OK, L"PC8A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have changed these states. With both hosts in first rank the query
        // chooses PC7A, the host whose gate is closed below.
        Redundancy().SetHostState(L"PC7A", kRedundancyStateFirstRank);
        Redundancy().SetHostState(L"PC7B", kRedundancyStateFirstRank);
        {
            CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
            removed = m_core->ExtractServer(comkit::CComBSTR(L"Plant7::"));
        }
        AddServer(L"Plant7::", L"PC7A", L"PC7B");
        // Closed before the caller starts, so that its proxy is sure to be held inside Initialize.
        Plant().CloseGate(L"PC7A");
        HRESULT hr = S_OK;
        comkit::CComPtr<IQvTTForLTORTApplications> server;
        TraceCapture capture;
        // The call blocks at the gate, so it needs a thread of its own, which has to enter COM
        // itself. The result and the interface are read only after the join.
        std::thread caller([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            hr = Get(L"Plant7::", &server);
            CoUninitialize();
        });
        Plant().WaitForGateWaiters(L"PC7A", 1);  // the proxy is inside Initialize
        // The caller has already chosen PC7A and holds no table lock while it connects, so the
        // change can take the lock. The caller meets the new state when it looks at the entry
        // again before storing its proxy.
        c.change(*this);
        Plant().OpenGate(L"PC7A");
        caller.join();
        // All the changes end in the same result: the entry is missing, has no active host, or
        // names one other than PC7A.
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(server.Get(), nullptr);
        EXPECT_EQ(capture.Lines().back(), InitFailed(L"0x80004005", L"Plant7::"));
        EXPECT_TRUE(Proxies().ProxiesOf(L"PC7A").empty()) << "the proxy to PC7A was released";

        CServerEntryMx* entry = Entry(L"Plant7::");
        // For the dropped server the check ends here, as there is no entry to inspect or to call
        // again.
        if (!c.nextHost && c.next == S_OK) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_spServerUnk.Get(), nullptr);
        EXPECT_EQ(entry->m_dwProxySinkCookie, 0u);
        std::wstring host;
        EXPECT_EQ(Get(L"Plant7::", &server, &host), c.next);
        if (c.nextHost) {
            EXPECT_EQ(host, c.nextHost);
            EXPECT_EQ(server.Get(),
                      static_cast<IQvTTForLTORTApplications*>(Proxies().ServerForHost(c.nextHost).Get()));
        }
        server.Release();
    }
}

// Separates bad arguments from prefixes that lead nowhere. A null prefix or output is E_INVALIDARG
// without a trace line; for the proxy call an empty prefix is E_FAIL with one, while the host
// lookup answers an empty prefix with E_INVALIDARG and no line.
TEST_F(ProxyTest, PrefixesThatReachNoProxy) {
    comkit::CComPtr<IUnknown> server;
    comkit::CComBSTR empty(L""), unknown(L"Plant5::");
    TraceCapture capture;
    EXPECT_EQ(m_core->GetProxyInterface(nullptr, server.put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(m_core->GetProxyInterface(unknown, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_core->GetProxyInterface(empty, server.put(), nullptr), E_FAIL);
    EXPECT_EQ(m_core->GetProxyInterface(unknown, server.put(), nullptr), E_FAIL);
    comkit::CComBSTR host;
    EXPECT_EQ(m_core->GetHostPCName(unknown, host.put()), E_FAIL);
    EXPECT_EQ(m_core->GetHostPCName(empty, host.put()), E_INVALIDARG);
    EXPECT_EQ(
        capture.Lines(),
        (std::vector<std::wstring>{
            L"TTMx - CLtoMxBase::GetProxyInterface() ERROR: no server-prefix specified\n",
            L"TTMx - CLtoMxBase::GetProxyInterface() ERROR: Server 'Plant5::' is unknown (its package is not loaded)\n",
            L"TTMx - CLtoMxBase::GetHostPCName() ERROR: PC-name for the server-prefix 'Plant5::' can't be established from configuration.\n"}));
    EXPECT_EQ(Proxies().ProxiesCreated(), 0);
}

// A proxy's notification may do no more than post a message, since it arrives on the proxy's
// thread; the recording queue shows exactly what would reach the notification thread.
TEST_F(ProxyTest, ProxyNotificationPostsOnlyAReleaseRequest) {
    test::RecordingQueue queue;
    // Set before the first call, so that the message announcing that call's host choice is
    // recorded and can be counted as the starting point.
    CLtoMxBaseTestPeer::SetNotificationThreadId(*m_core, queue.ThreadId());
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    CServerEntryMx* entry = Entry(L"Plant7::");
    const DWORD cookie = entry->m_dwProxySinkCookie;
    auto proxy = Proxies().ProxiesOf(L"PC7A").at(0);
    struct Case {
        VARTYPE vt;
        LONG value;
        bool posts;
        bool traces;
    };
    // Only a long with the value 1 asks for release. Other longs are ignored silently, and any
    // other type is ignored with a trace line: the text "1" is not converted to a number.
    const Case cases[] = {{VT_I4, 0, false, false},
                          {VT_I4, 2, false, false},
                          {VT_I4, 1, true, false},
                          {VT_BSTR, 1, false, true},
                          {VT_EMPTY, 0, false, true}};
    size_t posted = queue.Messages().size();  // the host choice of the first call was announced
    ASSERT_EQ(posted, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vt " << c.vt << " value " << c.value);
        comkit::CComVariant value;
        if (c.vt == VT_I4) {
            value = comkit::CComVariant(c.value);
        } else if (c.vt == VT_BSTR) {
            value = comkit::CComVariant(L"1");
        }
        TraceCapture capture;
        EXPECT_EQ(proxy->FireNotify(value.Get()), 1u);
        EXPECT_EQ(capture.Lines().size(), c.traces ? 1u : 0u);
        // Adds one for a case that posts and nothing otherwise, so the expected total runs from 1
        // to 2 at the third case and stays there.
        posted += c.posts;
        auto messages = queue.Messages();
        ASSERT_EQ(messages.size(), posted);
        if (c.posts) {
            EXPECT_EQ(messages.back().message, MSG_RELEASEPROXY_NOTIFICATION);
            // The message carries the cookie of the registration as well as the entry's address,
            // because the entry may hold a newer proxy by the time the message is handled.
            EXPECT_EQ(messages.back().wParam, static_cast<WPARAM>(cookie));
            EXPECT_EQ(messages.back().lParam, reinterpret_cast<LPARAM>(entry));
        }
    }
    TraceCapture capture;
    // A missing value is treated like one of the wrong type: it is traced and ignored, and the
    // proxy is still told S_OK.
    EXPECT_EQ(entry->ProxyNotification(0, nullptr), S_OK);
    EXPECT_EQ(
        capture.Lines(),
        std::vector<std::wstring>{
            L"TTMx - CServerEntryMx::ProxyNotification() ERROR: GenericProxy->Notify delivered Variant that is not VT_I4, ignoring it!\n"});
    EXPECT_NE(entry->m_spServerUnk.Get(), nullptr);  // nothing was released on the proxy's thread
    // The core outlives the local queue, so it must stop posting to the queue's thread before the
    // queue goes.
    CLtoMxBaseTestPeer::SetNotificationThreadId(*m_core, 0);
}

}  // namespace
}  // namespace ttmx
