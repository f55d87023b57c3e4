#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "standins/fake_tag_table_server.h"
#include "tests/support/core_fixture.h"
#include "tests/support/core_test_peer.h"
#include "tests/support/trace_capture.h"

namespace ttmx {
namespace {

using standins::ScopedStandinClass;
using test::TraceCapture;

class LocalServerTest : public test::ServerComputerTest {
  protected:
    LocalServerTest() {
        test::ConfigureCore(*m_core, {.localServer = CLSID_QvTTServer});
        standins::FakeTagTableServer::Create(Services().SharedPlant(), L"Plant9", L"PC9", &m_local);
    }
    // The factory returns the same object each time, so equal pointers alone do not prove caching;
    // CreateCount does. Tests keep the returned registration in a local for as long as the class
    // must be found.
    ScopedStandinClass RegisterLocalServer() {
        ScopedStandinClass localClass(
            CLSID_QvTTServer, CLSCTX_INPROC_SERVER,
            [local = m_local](REFIID riid, void** ppv) { return local->QueryInterface(riid, ppv); });
        EXPECT_EQ(localClass.Result(), S_OK);
        return localClass;
    }
    standins::ObjectPtr<standins::FakeTagTableServer> m_local;
};

TEST_F(LocalServerTest, IsCreatedOnceAndEveryCallerGetsItsOwnReference) {
    ScopedStandinClass localClass = RegisterLocalServer();
    // Taken after the registration, so references held by the fixture and the factory are already
    // in the baseline.
    const LONG refsBefore = m_local->RefCount();
    comkit::CComPtr<IQvTTForLTORTApplications> first, second;
    std::wstring host = L"unset";
    ASSERT_EQ(Get(L"", &first, &host), S_OK);  // a server computer's calls without prefix are local
    EXPECT_EQ(host, L"");
    ASSERT_EQ(Get(L"@LOCAL::", &second), S_OK);
    EXPECT_EQ(first.Get(), static_cast<IQvTTForLTORTApplications*>(m_local.Get()));
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(localClass.CreateCount(), 1);
    EXPECT_EQ(m_local->RefCount(), refsBefore + 3);  // the cache and two callers
    first.Release();
    second.Release();
    // With both callers' references gone, only the cache still holds one; destroying the core must
    // give it back and return the count to the baseline.
    m_core.reset();
    EXPECT_EQ(m_local->RefCount(), refsBefore);
    EXPECT_EQ(Proxies().ProxiesCreated(), 0);
}

TEST_F(LocalServerTest, ConcurrentFirstCallsCreateOneObject) {
    ScopedStandinClass localClass = RegisterLocalServer();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            ++ready;
            // The threads wait for each other so that their first calls overlap; otherwise the
            // first thread could fill the cache before the others start.
            while (ready < kThreads) {
                std::this_thread::yield();
            }
            comkit::CComPtr<IUnknown> server;
            if (m_core->GetLocalInterface(server.put()) != S_OK ||
                server.Get() !=
                    static_cast<IUnknown*>(static_cast<IQvTTForLTORTApplications*>(m_local.Get()))) {
                ++failures;
            }
            // The reference must go before CoUninitialize; left to the destructor, it would be
            // released after COM has been closed on this thread.
            server.Release();
            CoUninitialize();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(localClass.CreateCount(), 1);
}

// A failed creation leaves the cache empty, so two calls give two equal trace lines. The first
// argument in the line is blank because no ProgID is found for the unregistered class.
TEST_F(LocalServerTest, WithoutRegisteredClassEveryCallTriesAgainAndTraces) {
    const std::wstring line =
        L"TTMx - CLtoMxBase::GetLocalInterface() ERROR: can't get local interface, CoCreateInstance(, {B0D940B7-F7DC-4893-9564-5946FE9B2ED2}) failed with hr=0x80040154\n";
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    TraceCapture capture;
    EXPECT_EQ(Get(L"localhost::", &server), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Get(L"Local::", &server), REGDB_E_CLASSNOTREG);  // the own prefix is local on a server
    EXPECT_EQ(capture.Lines(), (std::vector<std::wstring>{line, line}));
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(*m_core).localServer, nullptr);

    ScopedStandinClass localClass = RegisterLocalServer();  // registered later: the next call succeeds
    EXPECT_EQ(Get(L"localhost::", &server), S_OK);
    // The null output is refused before the cache is looked at, so it fails even though the server
    // exists by now.
    EXPECT_EQ(m_core->GetLocalInterface(nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace ttmx
