#include "standins/fake_redundancy_state.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "comkit/bstr.h"
#include "tests/support/recording_sinks.h"

namespace ttmx::standins {
namespace {

using test::RecordingRedundancySink;

class FakeRedundancyStateTest : public testing::Test {
  protected:
    // A failed Create is a fatal failure here, and googletest then skips the test body, so no test
    // runs on an empty m_service.
    void SetUp() override { ASSERT_EQ(S_OK, FakeRedundancyState::Create(&m_service)); }

    // Registers the pair and returns the cookie (0 on failure).
    DWORD Watch(const wchar_t* pc1, const wchar_t* pc2, IRedundancyNotify* sink, HRESULT expected = S_OK) {
        // QueryMaster2 writes the cookie only on success, so this 0 survives a refusal; it cannot
        // be mistaken for a real cookie, since those start at 1.
        DWORD cookie = 0;
        EXPECT_EQ(expected, m_service->QueryMaster2(comkit::CComBSTR(pc1), comkit::CComBSTR(pc2),
                                                    comkit::CComBSTR(kRedundancyApplication), sink, &cookie));
        return cookie;
    }

    ObjectPtr<FakeRedundancyState> m_service;
    ObjectPtr<RecordingRedundancySink> m_sink = RecordingRedundancySink::Make();
};

TEST_F(FakeRedundancyStateTest, WatchesGetCookiesFromOneAndHoldTheirSinkUntilCancelled) {
    const LONG baseline = m_sink->RefCount();
    EXPECT_EQ(1u, Watch(L"PC7A", L"PC7B", m_sink.Get()));
    EXPECT_EQ(2u, Watch(L"PC9", L"", m_sink.Get()));
    EXPECT_EQ(3u, Watch(L"PC8A", L"PC8B", m_sink.Get()));
    // One sink in three watches is held three times: the service takes one reference per watch,
    // not per sink.
    EXPECT_EQ(baseline + 3, m_sink->RefCount());

    std::vector<FakeRedundancyState::Registration> registrations = m_service->Registrations();
    ASSERT_EQ(3u, registrations.size());
    // Registrations come back in cookie order, so index 1 is the PC9 watch with cookie 2.
    EXPECT_EQ(2u, registrations[1].cookie);
    EXPECT_EQ(L"PC9", registrations[1].pc1);
    EXPECT_EQ(L"", registrations[1].pc2);
    EXPECT_EQ(L"OltrixRT", registrations[1].application);
    EXPECT_EQ(m_sink.Get(), registrations[1].sink);

    EXPECT_EQ(S_OK, m_service->CancelQueryMaster2(2));
    EXPECT_EQ(baseline + 2, m_sink->RefCount());
    EXPECT_EQ(E_INVALIDARG, m_service->CancelQueryMaster2(2));
    EXPECT_EQ(E_INVALIDARG, m_service->CancelQueryMaster2(0));
    EXPECT_EQ(4u, Watch(L"PC9", L"", m_sink.Get())) << "cookies are never reused";

    m_service.Release();  // the service's end releases every sink it still holds
    EXPECT_EQ(baseline, m_sink->RefCount());
}

TEST_F(FakeRedundancyStateTest, NullSinkOrCookieIsRefused) {
    DWORD cookie = 0;
    comkit::CComBSTR pc1(L"PC7A");
    // Each call omits one of the two required pointers and passes the other, so both checks are
    // exercised separately.
    EXPECT_EQ(E_POINTER, m_service->QueryMaster2(pc1, nullptr, nullptr, nullptr, &cookie));
    EXPECT_EQ(E_POINTER, m_service->QueryMaster2(pc1, nullptr, nullptr, m_sink.Get(), nullptr));
    EXPECT_EQ(0u, m_service->RegistrationCount());
    EXPECT_EQ(1, m_sink->RefCount());
}

TEST_F(FakeRedundancyStateTest, SynchronousQueryAnswersBothHostsWithoutRegardToCase) {
    m_service->SetHostState(L"PC7A", kRedundancyStateLowerRank);
    // Stored in lower case and asked for below as PC7B and Pc7B, so the spelling differs on the
    // stored side as well as on the asking side.
    m_service->SetHostState(L"pc7b", kRedundancyStateFirstRank);
    m_service->SetHostState(L"PC9", kRedundancyStateFirstRankAlt);
    struct Case {
        const wchar_t* pc1;
        const wchar_t* pc2;
        LONG s1;
        LONG s2;
    };
    // An empty PC2, a null PC2 and the host PCX, which never got a state, must all answer
    // kRedundancyStateNone.
    const Case cases[] = {
        {L"PC7A", L"PC7B", kRedundancyStateLowerRank, kRedundancyStateFirstRank},
        {L"pc7a", L"Pc7B", kRedundancyStateLowerRank, kRedundancyStateFirstRank},
        {L"PC9", L"", kRedundancyStateFirstRankAlt, kRedundancyStateNone},
        {L"PC9", nullptr, kRedundancyStateFirstRankAlt, kRedundancyStateNone},
        {L"PCX", L"PC9", kRedundancyStateNone, kRedundancyStateFirstRankAlt},
    };
    for (const Case& c : cases) {
        LONG s1 = -1;
        LONG s2 = -1;
        EXPECT_EQ(S_OK, m_service->QueryMasterSync2(comkit::CComBSTR(c.pc1), comkit::CComBSTR(c.pc2), nullptr,
                                                    &s1, &s2));
        EXPECT_EQ(c.s1, s1);
        EXPECT_EQ(c.s2, s2);
    }
    EXPECT_EQ(E_POINTER, m_service->QueryMasterSync2(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(FakeRedundancyStateTest, NotificationsCarryCookieAndStatesOnTheCallingThread) {
    ObjectPtr<RecordingRedundancySink> other = RecordingRedundancySink::Make();
    // The watches are registered before the hosts get their states, so the states expected below
    // can only come from a lookup at notification time.
    const DWORD c7 = Watch(L"PC7A", L"PC7B", m_sink.Get());
    const DWORD c9 = Watch(L"PC9", L"", other.Get());
    m_service->SetHostState(L"PC7A", kRedundancyStateUnknown);
    m_service->SetHostState(L"PC7B", kRedundancyStateFirstRank);
    m_service->SetHostState(L"PC9", kRedundancyStateFirstRankAlt);

    EXPECT_EQ(1u, m_service->NotifyPair(L"pc7a", L"PC7B"));
    EXPECT_EQ(0u, m_service->NotifyPair(L"PC7B", L"PC7A")) << "the pair is ordered";
    EXPECT_EQ(1u, m_service->NotifyCookie(c7, kRedundancyStateFirstRankAlt, kRedundancyStateLowerRank));
    EXPECT_EQ(0u, m_service->NotifyCookie(99, kRedundancyStateFirstRank, kRedundancyStateFirstRank));
    EXPECT_EQ(2u, m_service->NotifyAll());

    std::vector<test::RedundancyCall> calls = m_sink->Calls();
    ASSERT_EQ(3u, calls.size());
    // The rows follow the three calls that reached m_sink: NotifyPair, NotifyCookie, NotifyAll.
    // The third equals the first, which shows that the states given to NotifyCookie were not
    // stored.
    const LONG expected[3][2] = {{kRedundancyStateUnknown, kRedundancyStateFirstRank},
                                 {kRedundancyStateFirstRankAlt, kRedundancyStateLowerRank},
                                 {kRedundancyStateUnknown, kRedundancyStateFirstRank}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(c7, calls[i].cookie);
        EXPECT_EQ(0, calls[i].reserved1);
        EXPECT_EQ(expected[i][0], calls[i].statePC1);
        EXPECT_EQ(0, calls[i].reserved2);
        EXPECT_EQ(expected[i][1], calls[i].statePC2);
        EXPECT_EQ(GetCurrentThreadId(), calls[i].threadId);
    }
    // This sink watches PC9 alone, so only NotifyAll reached it.
    std::vector<test::RedundancyCall> single = other->Calls();
    ASSERT_EQ(1u, single.size());
    EXPECT_EQ(c9, single[0].cookie);
    EXPECT_EQ(kRedundancyStateFirstRankAlt, single[0].statePC1);
    EXPECT_EQ(kRedundancyStateNone, single[0].statePC2);
}

// A sink that ends its watch from inside the notification finds the service unlocked; the call
// would never return if the service held its lock while notifying.
TEST_F(FakeRedundancyStateTest, SinkMayCallTheServiceFromInsideANotification) {
    const DWORD cookie = Watch(L"PC7A", L"PC7B", m_sink.Get());
    HRESULT cancelled = E_FAIL;
    m_sink->OnNotify([&](DWORD notified) { cancelled = m_service->CancelQueryMaster2(notified); });
    // The result counts the calls made, so it is 1 although the watch is already gone when
    // NotifyAll returns.
    EXPECT_EQ(1u, m_service->NotifyAll());
    EXPECT_EQ(S_OK, cancelled);
    EXPECT_EQ(0u, m_service->RegistrationCount());
    EXPECT_EQ(1u, m_sink->Calls().size());
    EXPECT_EQ(cookie, m_sink->Calls()[0].cookie);
    // The callback refers to the local variable `cancelled`, and the fixture's sink outlives this
    // body, so the callback is removed before that reference would dangle.
    m_sink->OnNotify(nullptr);
}

TEST_F(FakeRedundancyStateTest, ForcedResultsAndFailuresForOnePC1) {
    // Set for pc8a, the failure must also hit PC8A. The refused call uses up no cookie, so the
    // next watch gets 1, not 2.
    m_service->FailQueryMasterFor(L"pc8a", E_ACCESSDENIED);
    EXPECT_EQ(0u, Watch(L"PC8A", L"PC8B", m_sink.Get(), E_ACCESSDENIED));
    EXPECT_EQ(1u, Watch(L"PC8B", L"PC8A", m_sink.Get())) << "only that PC1 fails";
    EXPECT_EQ(1u, m_service->RegistrationCount());
    // The two references are the fixture's own and the one held by the PC8B watch.
    EXPECT_EQ(2, m_sink->RefCount()) << "a refused watch keeps no reference";
    m_service->ClearQueryMasterFailures();
    EXPECT_EQ(2u, Watch(L"PC8A", L"PC8B", m_sink.Get()));

    m_service->SetResult(RedundancyMethod::QueryMaster2, E_OUTOFMEMORY);
    EXPECT_EQ(0u, Watch(L"PC9", L"", m_sink.Get(), E_OUTOFMEMORY));
    m_service->SetResult(RedundancyMethod::CancelQueryMaster2, RPC_E_DISCONNECTED);
    // Cookie 1 belongs to a live watch, so without the forced result this cancel would succeed.
    EXPECT_EQ(RPC_E_DISCONNECTED, m_service->CancelQueryMaster2(1));
    EXPECT_EQ(2u, m_service->RegistrationCount()) << "a failed cancel keeps the watch";

    m_service->SetHostState(L"PC7A", kRedundancyStateFirstRank);
    // The value -1 marks an output as unwritten: it must survive the forced E_FAIL and be replaced
    // under the forced S_FALSE.
    LONG s1 = -1;
    LONG s2 = -1;
    comkit::CComBSTR pc1(L"PC7A");
    m_service->SetResult(RedundancyMethod::QueryMasterSync2, E_FAIL);
    EXPECT_EQ(E_FAIL, m_service->QueryMasterSync2(pc1, nullptr, nullptr, &s1, &s2));
    EXPECT_EQ(-1, s1) << "a forced failure writes nothing";
    m_service->SetResult(RedundancyMethod::QueryMasterSync2, S_FALSE);
    EXPECT_EQ(S_FALSE, m_service->QueryMasterSync2(pc1, nullptr, nullptr, &s1, &s2));
    EXPECT_EQ(kRedundancyStateFirstRank, s1);
    m_service->ClearResult(RedundancyMethod::QueryMasterSync2);
    EXPECT_EQ(S_OK, m_service->QueryMasterSync2(pc1, nullptr, nullptr, &s1, &s2));
}

TEST_F(FakeRedundancyStateTest, EveryCallIsLoggedWithItsArguments) {
    comkit::CComBSTR pc1(L"PC7A");
    comkit::CComBSTR pc2(L"PC7B");
    comkit::CComBSTR application(L"OltrixRT");
    DWORD cookie = 0;
    LONG s1 = 0;
    LONG s2 = 0;
    m_service->QueryMaster2(pc1, pc2, application, m_sink.Get(), &cookie);
    m_service->QueryMasterSync2(pc1, pc2, application, &s1, &s2);
    m_service->CancelQueryMaster2(cookie);

    std::vector<LoggedCall> calls = m_service->Log().Calls();
    ASSERT_EQ(3u, calls.size());
    // Arguments are found by their position in the signature: for QueryMaster2, 0 to 2 are the
    // strings, 3 is the sink and 4 the cookie pointer. A logged string can be checked by its text
    // or by its address, as the next lines do with PC1 and PC2.
    EXPECT_EQ(L"QueryMaster2", calls[0].method);
    EXPECT_EQ(L"PC7A", calls[0].Text(0));
    EXPECT_EQ(pc2.Get(), calls[0].Pointer(1));
    EXPECT_EQ(L"OltrixRT", calls[0].Text(2));
    EXPECT_EQ(m_sink.Get(), calls[0].Pointer(3));
    EXPECT_EQ(&cookie, calls[0].Pointer(4));
    EXPECT_EQ(L"QueryMasterSync2", calls[1].method);
    EXPECT_EQ(&s2, calls[1].Pointer(4));
    EXPECT_EQ(L"CancelQueryMaster2", calls[2].method);
    EXPECT_EQ(static_cast<LONGLONG>(cookie), calls[2].Number(0));
}

TEST_F(FakeRedundancyStateTest, ConcurrentWatchesGetDistinctCookiesWhileNotificationsRun) {
    constexpr int kThreads = 6;
    constexpr int kWatchesPerThread = 40;
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // appends only to its own inner vector; no lock is needed.
    std::vector<std::vector<DWORD>> cookies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is shared by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWatchesPerThread; ++i) {
                cookies[t].push_back(Watch(L"PC7A", L"PC7B", m_sink.Get()));
                // The number of calls is not checked, because it depends on how many watches the
                // other threads have registered by then.
                m_service->NotifyPair(L"PC7A", L"PC7B");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<DWORD> distinct;
    for (const auto& list : cookies) {
        distinct.insert(list.begin(), list.end());
    }
    // 6 threads with 40 watches each make 240 cookies; a duplicate would leave fewer in the set,
    // and a failed registration would show up as 0.
    EXPECT_EQ(static_cast<size_t>(kThreads * kWatchesPerThread), distinct.size());
    EXPECT_EQ(0u, distinct.count(0));
    EXPECT_EQ(static_cast<size_t>(kThreads * kWatchesPerThread), m_service->RegistrationCount());
}

}  // namespace
}  // namespace ttmx::standins
