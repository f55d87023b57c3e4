// The generic proxy over gRPC against real tag servers: its watcher sleeps while nothing changes
// (no timer wakes it), ends as soon as its proxy goes, and tells every sink once when the host's
// process dies. Counted, not timed.
#include <gtest/gtest.h>

#include <thread>

#include "comkit/bstr.h"
#include "plant/remote_generic_proxy.h"
#include "services/guids.h"
#include "tests/support/plant_component_fixture.h"
#include "tests/support/recording_sinks.h"

namespace ttmx::plant {
namespace {

using standins::ObjectPtr;
using standins::test::RecordingProxySink;

constexpr int kProxies = 8;

class RemoteGenericProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_running.Start(TTMX_LOOPBACK_PLANT, false, &error)) << error;
        m_plant = std::make_shared<RemotePlant>(m_running.Addresses());
    }
    void TearDown() override { test::KeepLogsOfAFailedTest(m_running); }

    // kProxies proxies connected to `host`, each with a recording sink advised.
    void Connect(const wchar_t* host) {
        for (int i = 0; i < kProxies; ++i) {
            ObjectPtr<RemoteGenericProxy> proxy;
            ASSERT_EQ(RemoteGenericProxy::Create(m_plant, &proxy), S_OK);
            ASSERT_EQ(proxy->Initialize(comkit::CComBSTR(host), comkit::CComBSTR(kTagTableProxyProgId)),
                      S_OK);
            ObjectPtr<RecordingProxySink> sink = RecordingProxySink::Make();
            DWORD cookie = 0;
            ASSERT_EQ(proxy->Advise(0, sink.Get()->GetUnknown(), &cookie), S_OK);
            m_proxies.push_back(std::move(proxy));
            m_sinks.push_back(std::move(sink));
        }
        // Each watcher wakes twice: when it starts, and for the host's first health message.
        ASSERT_TRUE(
            test::PollUntil([&] { return m_plant->watcherWakeUps == 2 * kProxies; }, test::kPhaseLimit))
            << m_plant->watcherWakeUps;
    }

    test::RunningPlant m_running{test::CurrentTestLogDirectory()};
    std::shared_ptr<RemotePlant> m_plant;
    std::vector<ObjectPtr<RemoteGenericProxy>> m_proxies;
    std::vector<ObjectPtr<RecordingProxySink>> m_sinks;
};

TEST_F(RemoteGenericProxyTest, WatchersSleepWhileNothingChangesAndEndWithTheirProxies) {
    Connect(L"PC9");
    EXPECT_EQ(m_plant->threads, kProxies);
    // Several times the interval any polling watcher would use: none of them wakes meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(m_plant->watcherWakeUps, 2 * kProxies);

    // Released from as many threads at once while the host serves on: every release ends its
    // watcher (joined before it returns) without the host doing anything.
    std::vector<std::thread> releasers;
    for (ObjectPtr<RemoteGenericProxy>& proxy : m_proxies) {
        releasers.emplace_back([&proxy] { proxy = ObjectPtr<RemoteGenericProxy>(); });
    }
    for (std::thread& releaser : releasers) {
        releaser.join();
    }
    EXPECT_EQ(m_plant->threads, 0);
    EXPECT_EQ(m_plant->proxies, 0);
    EXPECT_EQ(m_plant->watcherWakeUps, 2 * kProxies);
    for (const auto& sink : m_sinks) {
        EXPECT_TRUE(sink->Values().empty()) << "a proxy that goes is not a lost connection";
    }
}

TEST_F(RemoteGenericProxyTest, AKilledHostIsToldToEverySinkOnce) {
    Connect(L"PC7A");
    ASSERT_TRUE(m_running.Kill(L"PC7A"));
    ASSERT_TRUE(test::PollUntil([&] { return m_plant->threads == 0; }, test::kPhaseLimit));
    for (const auto& sink : m_sinks) {
        const std::vector<comkit::CComVariant> values = sink->Values();
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].Type(), VT_I4);
        EXPECT_EQ(values[0].Get().lVal, kGenericProxyReleaseRequest);
    }
    for (const auto& proxy : m_proxies) {
        LONG state = 0;
        EXPECT_EQ(proxy->CheckConnection(&state), RPC_E_DISCONNECTED);
    }
}

}  // namespace
}  // namespace ttmx::plant
