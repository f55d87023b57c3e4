/*
 * These tests drive the fake proxy through the COM calls a client makes, while StandinServices
 * supplies the simulated plant and the hub that keeps track of the proxies. A test makes a proxy,
 * usually connects it to a host, and then asks it for a server interface, checks the connection or
 * advises sinks. Host state, gates and attempt counts are set and read on the plant; forced
 * results, notifications and proxy records go through the hub. Reference counts and counters show
 * whether a call left anything behind.
 */
#include "standins/fake_generic_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comkit/bstr.h"
#include "comkit/variant.h"
#include "standins/standin_services.h"
#include "tests/support/recording_sinks.h"

namespace ttmx::standins {
namespace {

using test::RecordingProxySink;

// A result no call gives, marking a call that has not returned yet.
const HRESULT kNotYet = static_cast<HRESULT>(0x8000000AL);

// Googletest builds a new fixture object for each test, so each one gets its own services. Exact
// totals, such as two proxies created, rely on that.
class FakeGenericProxyTest : public testing::Test {
  protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on services
    // that did not start.
    void SetUp() override { ASSERT_EQ(S_OK, m_services.Status()); }

    // A proxy made the way the system makes one: by class identifier, in-process, as IUnknown,
    // then asked for IQvGenericProxy.
    comkit::CComPtr<IQvGenericProxy> NewProxy() {
        // EXPECT is used because the ASSERT macros need a function that returns void. If creation
        // fails, the caller gets a null pointer.
        comkit::CComPtr<IUnknown> unknown;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                         unknown.put_void()));
        comkit::CComPtr<IQvGenericProxy> proxy;
        if (unknown) {
            EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IQvGenericProxy, proxy.put_void()));
        }
        return proxy;
    }

    // The two temporary strings live until the end of the full expression, so they stay valid for
    // the whole Initialize call. Null arguments are passed on unchecked, which the table of
    // failures makes use of.
    HRESULT Connect(IQvGenericProxy* proxy, const wchar_t* host,
                    const wchar_t* progId = kTagTableProxyProgId) {
        return proxy->Initialize(comkit::CComBSTR(host), comkit::CComBSTR(progId));
    }

    StandinServices m_services;
};

// The same interface request gives E_NOINTERFACE before Initialize and S_OK after it, so a client
// has to connect first and ask for the server afterwards.
TEST_F(FakeGenericProxyTest, ConnectedProxyHandsOutItsHostsServerUntilTheHostGoesDown) {
    comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    EXPECT_EQ(E_NOINTERFACE, proxy->QueryInterface(IID_IQvTTForLTORTApplications, server.put_void()));
    EXPECT_FALSE(server);
    LONG state = 0;
    EXPECT_EQ(RPC_E_DISCONNECTED, proxy->CheckConnection(&state)) << "not connected yet";

    ASSERT_EQ(S_OK, Connect(proxy.Get(), L"pc7b"));
    ASSERT_EQ(S_OK, proxy->QueryInterface(IID_IQvTTForLTORTApplications, server.put_void()));
    // The proxy connected as pc7b and the plant is asked for PC7B: host names match without case,
    // although GetHostPC returns the spelling the client gave.
    ObjectPtr<FakeTagTableServer> pc7b = m_services.ServerForHost(L"PC7B");
    ASSERT_TRUE(pc7b);
    EXPECT_TRUE(server.IsEqualObject(static_cast<IQvTTForLTORTApplications*>(pc7b.Get())));
    EXPECT_EQ(L"Plant7", pc7b->ServerName());
    comkit::CComBSTR host;
    EXPECT_EQ(S_OK, proxy->GetHostPC(host.put()));
    EXPECT_EQ(L"pc7b", host.View());

    EXPECT_EQ(S_OK, proxy->CheckConnection(&state));
    EXPECT_EQ(1, state);
    m_services.Plant().SetHostUp(L"PC7B", false);
    // This check is made while the host is down. The next one finds the host up again and still
    // fails, so the loss is remembered by the proxy and not read from the host.
    EXPECT_EQ(RPC_E_DISCONNECTED, proxy->CheckConnection(&state));
    m_services.Plant().SetHostUp(L"PC7B", true);
    EXPECT_EQ(RPC_E_DISCONNECTED, proxy->CheckConnection(&state)) << "a lost connection stays lost";

    comkit::CComPtr<IQvGenericProxy> fresh = NewProxy();
    ASSERT_EQ(S_OK, Connect(fresh.Get(), L"PC7B"));
    EXPECT_EQ(S_OK, fresh->CheckConnection(&state)) << "a new connection after the host came back";
}

TEST_F(FakeGenericProxyTest, InitializeFailsForEveryReasonWithItsCode) {
    m_services.Plant().AddHost(L"PCDOWN", false);
    m_services.Plant().AddHost(L"PCIDLE");  // up, but no runtime server runs there
    struct Case {
        const wchar_t* host;
        const wchar_t* progId;
        HRESULT expected;
    };
    // Each row breaks one thing. PC9 itself is reachable, as the connection after the loop shows,
    // so its two rows fail because of the program identifier alone.
    const Case cases[] = {
        {L"PCNONE", kTagTableProxyProgId, kHostUnreachable},
        {L"PCDOWN", kTagTableProxyProgId, kHostUnreachable},
        {L"PC9", L"GENERIC.Oltrix.Other.1", CO_E_CLASSSTRING},
        {L"PC9", nullptr, CO_E_CLASSSTRING},
        {L"PCIDLE", kTagTableProxyProgId, REGDB_E_CLASSNOTREG},
        {nullptr, kTagTableProxyProgId, kHostUnreachable},
    };
    for (const Case& c : cases) {
        comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
        EXPECT_EQ(c.expected, Connect(proxy.Get(), c.host, c.progId)) << (c.host ? c.host : L"(null)");
        comkit::CComPtr<IUnknown> server;
        // A failed Initialize must leave the proxy as unconnected as a new one, so it still
        // refuses the server interface.
        EXPECT_EQ(E_NOINTERFACE, proxy->QueryInterface(IID_IQvTTRTServer, server.put_void()));
    }
    comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
    ASSERT_EQ(S_OK, Connect(proxy.Get(), L"PC9"));
    EXPECT_EQ(E_UNEXPECTED, Connect(proxy.Get(), L"PC9")) << "already connected";
    // The four attempts are the two refused identifiers from the table, the successful connection
    // and the refused second Initialize.
    EXPECT_EQ(4, m_services.Plant().ConnectionAttempts(L"PC9")) << "every attempt counts, failed ones too";
    EXPECT_EQ(1, m_services.Plant().ConnectionAttempts(L"PCDOWN"));
}

// A host's state can come from elsewhere: the refresher runs before Initialize and
// CheckConnection read it, with the host asked about, and what it sets is what they see.
TEST_F(FakeGenericProxyTest, HostStateRefresherRunsBeforeTheStateIsRead) {
    std::vector<std::wstring> asked;
    bool pc7aUp = true;
    SimulatedPlant& plant = m_services.Plant();
    // The lambda refers to locals of this test, while the hub belongs to the fixture and outlives
    // them. The refresher is therefore removed at the end of the test.
    m_services.Proxies().SetHostStateRefresher([&](std::wstring_view host) {
        asked.emplace_back(host);
        plant.SetHostUp(host, pc7aUp);
    });
    comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
    LONG state = 0;
    EXPECT_EQ(RPC_E_DISCONNECTED, proxy->CheckConnection(&state));
    EXPECT_TRUE(asked.empty()) << "nothing to refresh before a connection";
    ASSERT_EQ(S_OK, Connect(proxy.Get(), L"PC7A"));
    EXPECT_EQ(S_OK, proxy->CheckConnection(&state));
    pc7aUp = false;
    EXPECT_EQ(RPC_E_DISCONNECTED, proxy->CheckConnection(&state));
    comkit::CComPtr<IQvGenericProxy> second = NewProxy();
    EXPECT_EQ(kHostUnreachable, Connect(second.Get(), L"PC7A"));
    // The four entries come from the first proxy's Initialize, its two later checks and the second
    // proxy's Initialize. The check made before connecting adds none.
    EXPECT_EQ((std::vector<std::wstring>{L"PC7A", L"PC7A", L"PC7A", L"PC7A"}), asked);
    m_services.Proxies().SetHostStateRefresher(nullptr);
}

// A closed gate keeps Initialize waiting, so a second thread makes that call while the test thread
// goes on to connect to another host.
TEST_F(FakeGenericProxyTest, ClosedGateHoldsInitializeForThatHostOnly) {
    m_services.Plant().CloseGate(L"PC7A");
    comkit::CComPtr<IQvGenericProxy> slow = NewProxy();
    std::atomic<HRESULT> slowResult{kNotYet};
    std::thread caller([&] {
        // COM is initialised per thread, so this thread has to enter and leave it by itself.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        slowResult = Connect(slow.Get(), L"PC7A");
        CoUninitialize();
    });
    // Without this wait, the kNotYet check below could pass merely because the thread had not
    // reached Initialize yet.
    m_services.Plant().WaitForGateWaiters(L"PC7A", 1);

    comkit::CComPtr<IQvGenericProxy> other = NewProxy();
    EXPECT_EQ(S_OK, Connect(other.Get(), L"PC7B")) << "another host is not held";
    EXPECT_EQ(kNotYet, slowResult.load());

    // The gate must open before the join, or the join would wait for a call that cannot return.
    // After the join the thread no longer uses `slow` or `slowResult`.
    m_services.Plant().OpenGate(L"PC7A");
    caller.join();
    EXPECT_EQ(S_OK, slowResult.load());
    EXPECT_EQ(1, m_services.Plant().ConnectionAttempts(L"PC7A"));
}

TEST_F(FakeGenericProxyTest, AdvisedSinksReceiveNotificationsUntilUnadvised) {
    comkit::CComPtr<IQvGenericProxy> first = NewProxy();
    comkit::CComPtr<IQvGenericProxy> second = NewProxy();
    ASSERT_EQ(S_OK, Connect(first.Get(), L"PC7A"));
    ASSERT_EQ(S_OK, Connect(second.Get(), L"PC7A"));
    ObjectPtr<RecordingProxySink> sink = RecordingProxySink::Make();
    ObjectPtr<RecordingProxySink> otherSink = RecordingProxySink::Make();
    DWORD cookie = 0;
    DWORD otherCookie = 0;
    ASSERT_EQ(S_OK, first->Advise(0, static_cast<IQvGenericInfo*>(sink.Get()), &cookie));
    ASSERT_EQ(S_OK, second->Advise(0, static_cast<IQvGenericInfo*>(otherSink.Get()), &otherCookie));
    EXPECT_NE(0u, cookie);
    EXPECT_NE(0u, otherCookie);
    EXPECT_NE(cookie, otherCookie) << "cookies are unique across proxies";
    // One reference belongs to the test's ObjectPtr and one to the proxy. Unadvise brings the
    // count back to 1.
    EXPECT_EQ(2, sink->RefCount());

    // These records are separate from the COM references on the proxies: holding them does not
    // keep a proxy alive, and they can still be asked once it is gone.
    std::vector<std::shared_ptr<ProxyConnection>> proxies = m_services.Proxies().ProxiesOf(L"pc7a");
    ASSERT_EQ(2u, proxies.size());
    EXPECT_EQ(std::vector<DWORD>{cookie}, proxies[0]->Cookies());
    // FireNotify reaches the sinks of one proxy, NotifyProxiesOf those of both proxies on the
    // host. With one sink each, the counts are 1 and 2, and `sink` receives the values 1 and then
    // 2.
    EXPECT_EQ(1u, proxies[0]->FireNotify(comkit::CComVariant(kGenericProxyReleaseRequest).Get()));
    EXPECT_EQ(2u, m_services.Proxies().NotifyProxiesOf(L"PC7A", comkit::CComVariant(LONG{2}).Get()));
    std::vector<comkit::CComVariant> values = sink->Values();
    ASSERT_EQ(2u, values.size());
    EXPECT_EQ(VT_I4, values[0].Get().vt);
    EXPECT_EQ(1, values[0].Get().lVal);
    EXPECT_EQ(2, values[1].Get().lVal);
    // The sink runs on the thread that fires the notification, which is why its values can be read
    // straight after the call.
    EXPECT_EQ(GetCurrentThreadId(), sink->Threads()[0]);

    // A cookie is accepted only by the proxy that issued it. Refused calls count as well: this
    // one, the valid one and the repeated one make UnadviseCount 3.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, first->Unadvise(0, otherCookie));
    EXPECT_EQ(S_OK, first->Unadvise(0, cookie));
    EXPECT_EQ(1, sink->RefCount());
    EXPECT_EQ(CONNECT_E_NOCONNECTION, first->Unadvise(0, cookie));
    EXPECT_EQ(0u, proxies[0]->FireNotify(comkit::CComVariant(LONG{1}).Get()));
    EXPECT_EQ(1, proxies[0]->AdviseCount());
    EXPECT_EQ(3, proxies[0]->UnadviseCount());

    second.Release();  // a proxy that goes away releases the sinks it still holds
    EXPECT_EQ(1, otherSink->RefCount());
    EXPECT_FALSE(proxies[1]->IsAlive());
}

TEST_F(FakeGenericProxyTest, AdviseRefusesASinkWithoutTheNotificationInterface) {
    comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
    // The server is a proper COM object that lacks the sink interface, so the refusal comes from
    // its type. The proxy is left unconnected, since Advise does not need a connection.
    ObjectPtr<FakeTagTableServer> notASink = m_services.ServerForHost(L"PC9");
    DWORD cookie = 0;
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT,
              proxy->Advise(0, static_cast<IQvTTRTServer*>(notASink.Get()), &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(E_POINTER, proxy->Advise(0, nullptr, &cookie));
}

// A sink may release the proxy's registration from inside the notification.
TEST_F(FakeGenericProxyTest, SinkMayCallTheProxyFromInsideANotification) {
    comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
    ASSERT_EQ(S_OK, Connect(proxy.Get(), L"PC9"));
    ObjectPtr<RecordingProxySink> sink = RecordingProxySink::Make();
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, proxy->Advise(0, static_cast<IQvGenericInfo*>(sink.Get()), &cookie));
    HRESULT unadvised = E_FAIL;
    // The callback runs in the middle of NotifyProxiesOf. A non-recursive lock held across the
    // notification and needed by Unadvise would block this thread on itself.
    sink->OnNotify([&] { unadvised = proxy->Unadvise(0, cookie); });
    EXPECT_EQ(1u, m_services.Proxies().NotifyProxiesOf(L"PC9", comkit::CComVariant(LONG{1}).Get()));
    EXPECT_EQ(S_OK, unadvised);
    // The callback refers to locals of this test, so it is dropped before they go out of scope.
    sink->OnNotify(nullptr);
}

TEST_F(FakeGenericProxyTest, ForcedResultsApplyToTheirHostOrToEveryHost) {
    GenericProxyHub& hub = m_services.Proxies();
    hub.SetResult(ProxyMethod::Advise, E_ACCESSDENIED, L"pc7a");
    hub.SetResult(ProxyMethod::QueryServerInterface, E_NOINTERFACE, L"PC8A");
    hub.SetResult(ProxyMethod::Initialize, RPC_E_DISCONNECTED, L"PC8B");
    // With no host given, the result applies to every host. Even PC8B, which does not get
    // connected, gives E_FAIL here instead of RPC_E_DISCONNECTED.
    hub.SetResult(ProxyMethod::CheckConnection, E_FAIL);

    ObjectPtr<RecordingProxySink> sink = RecordingProxySink::Make();
    struct Case {
        const wchar_t* host;
        HRESULT initialize;
        HRESULT query;
        HRESULT advise;
    };
    // PC8A connects but its server request is refused by force, while PC8B is refused for want of
    // a connection. The result set for pc7a must also reach PC7A.
    const Case cases[] = {
        {L"PC7A", S_OK, S_OK, E_ACCESSDENIED},
        {L"PC7B", S_OK, S_OK, S_OK},
        {L"PC8A", S_OK, E_NOINTERFACE, S_OK},
        {L"PC8B", RPC_E_DISCONNECTED, E_NOINTERFACE, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host);
        comkit::CComPtr<IQvGenericProxy> proxy = NewProxy();
        EXPECT_EQ(c.initialize, Connect(proxy.Get(), c.host));
        // An IUnknown pointer can hold the server interface, because every COM interface begins
        // with the IUnknown methods.
        comkit::CComPtr<IUnknown> server;
        EXPECT_EQ(c.query, proxy->QueryInterface(IID_IQvTTForLTORTApplications, server.put_void()));
        DWORD cookie = 0;
        EXPECT_EQ(c.advise, proxy->Advise(0, static_cast<IQvGenericInfo*>(sink.Get()), &cookie));
        LONG state = 0;
        EXPECT_EQ(E_FAIL, proxy->CheckConnection(&state));
        // The cookie is zero only for PC7A, where Advise was refused. Undoing the other
        // registrations is what lets the sink end with a count of 1.
        if (cookie) {
            EXPECT_EQ(S_OK, proxy->Unadvise(0, cookie));
        }
    }

    // A refused IQvGenericProxy request: the object itself is created, but offers no proxy face.
    hub.SetResult(ProxyMethod::QueryProxyInterface, E_NOINTERFACE);
    comkit::CComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     unknown.put_void()));
    comkit::CComPtr<IQvGenericProxy> proxy;
    EXPECT_EQ(E_NOINTERFACE, unknown->QueryInterface(IID_IQvGenericProxy, proxy.put_void()));
    EXPECT_FALSE(proxy);
    hub.ClearResults();
    // The same object is asked again: the forced result acted on the request and left the object
    // itself unchanged.
    EXPECT_EQ(S_OK, unknown->QueryInterface(IID_IQvGenericProxy, proxy.put_void()));
    EXPECT_EQ(1, sink->RefCount());
}

TEST_F(FakeGenericProxyTest, ReleasedProxiesLeaveNoObjectAndNoServerReferenceBehind) {
    ObjectPtr<FakeTagTableServer> server = m_services.ServerForHost(L"PC7A");
    // The count is measured, not assumed, because holders other than this test may have references
    // to the server.
    const LONG serverBaseline = server->RefCount();
    {
        comkit::CComPtr<IQvGenericProxy> a = NewProxy();
        comkit::CComPtr<IQvGenericProxy> b = NewProxy();
        ASSERT_EQ(S_OK, Connect(a.Get(), L"PC7A"));
        ASSERT_EQ(S_OK, Connect(b.Get(), L"PC7A"));
        comkit::CComPtr<IQvTTForLTORTApplications> face;
        ASSERT_EQ(S_OK, a->QueryInterface(IID_IQvTTForLTORTApplications, face.put_void()));
        EXPECT_EQ(2u, m_services.Proxies().LiveProxyCount());
        // The three extra references are one for each connected proxy and one for `face`.
        EXPECT_EQ(serverBaseline + 3, server->RefCount());
        EXPECT_EQ(1, m_services.Proxies().ProxiesOf(L"PC7A")[0]->InitializeCount());
    }
    // Leaving the block released `face`, `b` and `a`, in that order. The live count drops to zero,
    // while the count of created proxies keeps its total.
    EXPECT_EQ(0u, m_services.Proxies().LiveProxyCount());
    EXPECT_EQ(2, m_services.Proxies().ProxiesCreated());
    EXPECT_EQ(serverBaseline, server->RefCount());
}

}  // namespace
}  // namespace ttmx::standins
