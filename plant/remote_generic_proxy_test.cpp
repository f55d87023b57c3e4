// The generic proxy over gRPC against real tag servers: its watcher sleeps while nothing changes
// (no timer wakes it), ends as soon as its proxy goes, and tells every sink once when the host's
// process dies. Counted, not timed.
#include <gtest/gtest.h>

#include <thread>

#include "comkit/bstr.h"
#include "plant/pair_arbiter.h"
#include "plant/remote_generic_proxy.h"
#include "plant/remote_redundancy_state.h"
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

// The proxies of a process that follows the redundancy service of Plant7's pair: a standby is
// kept connected, and the proxy made once it is master connects over that connection. Counted:
// which connection each Initialize used.
class SpareConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_running.Start(TTMX_LOOPBACK_PLANT, true, &error)) << error;
        m_plant = std::make_shared<RemotePlant>(m_running.Addresses());
        ASSERT_EQ(RemoteRedundancyState::Create(m_plant, &m_service), S_OK);
        ASSERT_EQ(m_service->QueryMaster2(comkit::CComBSTR(L"PC7A"), comkit::CComBSTR(L"PC7B"),
                                          comkit::CComBSTR(kRedundancyApplication), m_sink.Get(), &m_cookie),
                  S_OK);
    }
    void TearDown() override {
        m_proxies.clear();
        if (m_cookie) {
            EXPECT_EQ(m_service->CancelQueryMaster2(m_cookie), S_OK);
        }
        test::KeepLogsOfAFailedTest(m_running);
    }

    std::string Address(const wchar_t* host) const { return *m_plant->Addresses().HostAddress(host); }
    // The sink's last notification gave these states.
    bool Notified(LONG pc1, LONG pc2) const {
        const std::vector<standins::test::RedundancyCall> calls = m_sink->Calls();
        return !calls.empty() && calls.back().statePC1 == pc1 && calls.back().statePC2 == pc2;
    }
    HRESULT Initialize(const wchar_t* host) {
        ObjectPtr<RemoteGenericProxy> proxy;
        EXPECT_EQ(RemoteGenericProxy::Create(m_plant, &proxy), S_OK);
        const HRESULT hr = proxy->Initialize(comkit::CComBSTR(host), comkit::CComBSTR(kTagTableProxyProgId));
        m_proxies.push_back(std::move(proxy));
        return hr;
    }

    test::RunningPlant m_running{test::CurrentTestLogDirectory()};
    std::shared_ptr<RemotePlant> m_plant;
    ObjectPtr<RemoteRedundancyState> m_service;
    ObjectPtr<standins::test::RecordingRedundancySink> m_sink =
        standins::test::RecordingRedundancySink::Make();
    DWORD m_cookie = 0;
    std::vector<ObjectPtr<RemoteGenericProxy>> m_proxies;
};

TEST_F(SpareConnectionTest, AStandbyThatBecomesMasterIsReachedOverItsSpareAndAHostDownHoldsNone) {
    SpareConnections& spares = m_plant->Spares();
    std::string error;
    ASSERT_TRUE(test::PollUntil([&] { return spares.Ready(Address(L"PC7B")); }, test::kPhaseLimit));
    EXPECT_FALSE(spares.Holds(Address(L"PC7A"))) << "the master is reached by its proxy's own connection";

    // The standby dies: its spare goes, and a proxy for it tries a connection of its own.
    ASSERT_TRUE(m_running.Kill(L"PC7B"));
    ASSERT_TRUE(test::PollUntil([&] { return Notified(kPlantMaster, kPlantDown); }, test::kPhaseLimit));
    // The spares follow each notification once the sink has had it.
    EXPECT_TRUE(test::PollUntil([&] { return !spares.Holds(Address(L"PC7B")); }, test::kPhaseLimit));
    EXPECT_EQ(Initialize(L"PC7B"), standins::kHostUnreachable);
    EXPECT_EQ(m_plant->connectionsMade, 1);
    ASSERT_TRUE(m_running.Restart(L"PC7B", &error)) << error;
    ASSERT_TRUE(test::PollUntil([&] { return spares.Ready(Address(L"PC7B")); }, test::kPhaseLimit));

    // The master dies: its standby takes over, and the proxy made for it finds its connection made.
    ASSERT_TRUE(m_running.Kill(L"PC7A"));
    ASSERT_TRUE(test::PollUntil([&] { return Notified(kPlantDown, kPlantMaster); }, test::kPhaseLimit));
    ASSERT_EQ(Initialize(L"PC7B"), S_OK);
    EXPECT_EQ(m_plant->sparesTaken, 1);
    EXPECT_EQ(m_plant->connectionsMade, 1);
    EXPECT_FALSE(spares.Holds(Address(L"PC7B"))) << "a spare taken belongs to its proxy";

    // The host that died comes back as standby and is kept connected, for the way back.
    ASSERT_TRUE(m_running.Restart(L"PC7A", &error)) << error;
    ASSERT_TRUE(test::PollUntil([&] { return spares.Ready(Address(L"PC7A")); }, test::kPhaseLimit));
    ASSERT_EQ(Initialize(L"PC7A"), S_OK);
    EXPECT_EQ(m_plant->sparesTaken, 2);

    // A host no pair of this process stands by with is connected when its proxy is made.
    ASSERT_EQ(Initialize(L"PC8A"), S_OK);
    EXPECT_EQ(m_plant->sparesTaken, 2);
    EXPECT_EQ(m_plant->connectionsMade, 2);
}

}  // namespace
}  // namespace ttmx::plant
