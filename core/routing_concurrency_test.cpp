// Many callers route to several servers while proxies are released and pairs switch over.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "notify/notifications_thread.h"
#include "tests/support/core_fixture.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using RoutingConcurrencyTest = test::ServerComputerTest;

// Thread timing decides how any single call ends, so the test checks only what must hold in each
// interleaving: a call yields a server that answers for its own tag or one of three known
// failures, and teardown leaves no proxy or server reference behind.
TEST_F(RoutingConcurrencyTest, EveryCallEndsWithItsServerOrAFixedFailureAndNothingLeaks) {
    struct Target {
        const wchar_t* prefix;
        const wchar_t* tag;  // a tag only this server has
        DWORD cookie;
    };
    const Target targets[] = {{L"Plant7::", L"Motor1.Speed", 7},
                              {L"Plant8::", L"Boiler1.Pressure", 8},
                              {L"Plant9::", L"Tank1.Level", 9}};
    {
        // FindServer needs the table lock. The cookies go in through the table, which also indexes
        // them, so that the notifications sent below with 7, 8 or 9 can find their entries.
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
        for (const Target& target : targets) {
            comkit::CComBSTR prefix(target.prefix);
            CLtoMxBaseTestPeer::Table(*m_core).SetRedundancyCookie(*m_core->FindServer(prefix), target.cookie);
        }
    }
    const LONG refsPC7A = ServerRefs(L"PC7A"), refsPC7B = ServerRefs(L"PC7B"), refsPC9 = ServerRefs(L"PC9");
    unsigned threadId = 0;
    const auto thread = _beginthreadex(nullptr, 0, NotificationsThread, m_core.get(), 0, &threadId);
    CLtoMxBaseTestPeer::SetNotificationThread(*m_core, reinterpret_cast<HANDLE>(thread), threadId);
    // A Win32 thread has no message queue until it first uses one, and a message posted before
    // that is lost, so no caller may start earlier.
    ASSERT_TRUE(AwaitNotificationQueue(threadId));

    test::TraceCapture quiet;  // the failure lines of this storm are expected; keep them off the console
    std::atomic<bool> stop{false};
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Fixed seeds 1 to 6 give each caller its own repeatable sequence of targets; only the
            // interleaving varies.
            std::minstd_rand random(static_cast<unsigned>(t + 1));
            for (int i = 0; i < 300; ++i) {
                const Target& target = targets[random() % 3];
                comkit::CComPtr<IQvTTForLTORTApplications> server;
                HRESULT hr = Get(target.prefix, &server);
                ++calls;
                if (hr == S_OK) {
                    // Since the tag exists on the target server alone, a successful read proves
                    // that the call was routed to the right server and not merely to a live one.
                    comkit::CComBSTR tag(target.tag), unit;
                    comkit::CComVariant value;
                    LONG quality = 0;
                    DATE when = 0;
                    if (!server ||
                        FAILED(server->ReadTagData(tag, value.put(), &quality, &when, unit.put()))) {
                        ++wrongAnswers;
                    }
                } else if (hr != E_FAIL && hr != RPC_E_DISCONNECTED && hr != standins::kHostUnreachable) {
                    ++wrongAnswers;
                }
            }
            CoUninitialize();
        });
    }
    // Proxies asked to be released, and pairs switching over, while the calls run.
    threads.emplace_back([&] {
        // A LONG makes the variant VT_I4, the one type ProxyNotification acts on, and 1 is the
        // release request.
        comkit::CComVariant release(LONG{1});
        while (!stop) {
            for (const wchar_t* host : {L"PC7A", L"PC7B", L"PC8A", L"PC8B", L"PC9"}) {
                Proxies().NotifyProxiesOf(host, release.Get());
            }
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        std::minstd_rand random(99);
        while (!stop) {
            const Target& target = targets[random() % 3];
            constexpr LONG kStateCount = kRedundancyStateLowerRank + 1;  // none to the lower rank
            // Each state is drawn on its own from 0 to kRedundancyStateLowerRank, so both hosts of
            // a pair may get the same one.
            m_core->OnRedundancyStateChanged(target.cookie, random() % kStateCount, random() % kStateCount);
            if (random() % 8 == 0) {
                Plant().SetHostUp(L"PC7A", random() % 2 == 0);
            }
            std::this_thread::yield();
        }
    });
    // The six callers are joined before stop is set, so both disturbing threads, at indexes 6 and
    // 7, keep running until the last call has returned.
    for (int t = 0; t < 6; ++t) {
        threads[t].join();
    }
    stop = true;
    for (size_t t = 6; t < threads.size(); ++t) {
        threads[t].join();
    }
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(calls, 6 * 300);

    // The core goes before the counts are read, because a living table may rightly still hold
    // proxies.
    m_core.reset();  // joins the notification thread, clears the table
    EXPECT_EQ(Proxies().LiveProxyCount(), 0u);
    EXPECT_EQ(ServerRefs(L"PC7A"), refsPC7A);
    EXPECT_EQ(ServerRefs(L"PC7B"), refsPC7B);
    EXPECT_EQ(ServerRefs(L"PC9"), refsPC9);
}

}  // namespace
}  // namespace ttmx
