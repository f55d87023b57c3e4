// The redundancy service in this process over a plant of real tag servers, with the component
// over both: thousands of watch streams held while a master dies, and the service stopped and
// started again, with a pair on its second host and with a master that dies meanwhile.
#include "plant/redundancy_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plant/channel_settings.h"
#include "tests/support/counting_watch.h"
#include "tests/support/plant_component_fixture.h"

namespace ttmx::plant {
namespace {

using test::CountingWatch;
using test::PlantAnswer;
using test::PlantClock;
using test::PollUntil;
using test::kPhaseLimit;

// How long gRPC gives the calls in flight when the in-process server stops.
constexpr std::chrono::milliseconds kShutdownGrace{200};

// Threads of this process, from the kernel.
long ProcessThreads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stol(line.substr(8));
        }
    }
    return -1;
}

HostPair Plant7Pair() {
    HostPair pair;
    pair.set_pc1("PC7A");
    pair.set_pc2("PC7B");
    return pair;
}

class RedundancyServiceTest : public test::PlantComponentTest {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_plant.Start(TTMX_LOOPBACK_PLANT, false, &error)) << error;
        m_data = standins::LoadPlantFile(TTMX_LOOPBACK_PLANT, &error);
        ASSERT_TRUE(m_data) << error;
        StartService(m_limits);
        m_component = std::make_unique<RemoteComponent>(m_data, m_plant.Addresses(), L"WS1");
        ASSERT_EQ(m_component->Start(), S_OK);
    }
    void TearDown() override {
        test::PlantComponentTest::TearDown();
        StopService();
    }

    // The service as ttmx-redundancyd runs it: started (the first masters chosen), then listening.
    void StartService(WatchLimits limits = {}) {
        m_service = std::make_unique<RedundancyService>(*m_data, m_plant.Addresses(), limits);
        m_service->Start();
        grpc::ServerBuilder builder;
        ApplyServerSettings(&builder);
        builder.AddListeningPort(m_plant.Addresses().RedundancyAddress(), grpc::InsecureServerCredentials());
        builder.RegisterService(m_service.get());
        m_server = builder.BuildAndStart();
        ASSERT_TRUE(m_server) << "cannot listen on " << m_plant.Addresses().RedundancyAddress();
    }
    void StopService() {
        if (m_service) {
            m_service->Stop();
        }
        if (m_server) {
            m_server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
        }
        m_server.reset();
        m_service.reset();
    }

    std::unique_ptr<Redundancy::Stub> NewStub() {
        return Redundancy::NewStub(MakeChannel(m_plant.Addresses().RedundancyAddress()));
    }

    // The component's calls of `prefix` answered from `since` on: all by `host`, none failed.
    void ExpectAllAnsweredBy(const std::wstring& prefix, const std::wstring& host, PlantClock::time_point since,
                             PlantClock::time_point until) {
        size_t answered = 0;
        for (const PlantAnswer& answer : Answers()) {
            if (answer.prefix == prefix && answer.began >= since && answer.at <= until) {
                EXPECT_EQ(answer.hr, S_OK) << "a call made "
                                           << std::chrono::duration_cast<std::chrono::milliseconds>(answer.began - since).count()
                                           << " ms in";
                EXPECT_EQ(answer.host, host) << "a call answered by another host than the master";
                ++answered;
            }
        }
        EXPECT_GT(answered, 0u);
    }

    WatchLimits m_limits;  // of the service SetUp starts
    std::shared_ptr<standins::SimulatedPlant> m_data;
    std::unique_ptr<RedundancyService> m_service;
    std::unique_ptr<grpc::Server> m_server;
};

constexpr int kClients = 4;
constexpr size_t kPerClient = 1000;

class RedundancyFloodTest : public RedundancyServiceTest {
  protected:
    RedundancyFloodTest() { m_limits = {.perClient = kPerClient, .total = kClients * kPerClient + 100}; }
};

// Watch streams of Plant7's pair, each client a connection of its own. Every stream is cancelled
// and awaited before its connection goes, on every way out of a test (a check that failed midway
// too): a channel whose callback calls still run blocks in its destructor.
class PairWatchers {
  public:
    explicit PairWatchers(std::string address) : m_address(std::move(address)) {}
    ~PairWatchers() { EXPECT_TRUE(CancelAndAwait()) << "a watch stream did not end"; }
    PairWatchers(const PairWatchers&) = delete;
    PairWatchers& operator=(const PairWatchers&) = delete;

    Redundancy::Stub* NewClient() {
        m_clients.push_back(Redundancy::NewStub(MakeChannel(m_address)));
        return m_clients.back().get();
    }
    CountingWatch* Watch(Redundancy::Stub* client) {
        m_watches.push_back(std::make_unique<CountingWatch>(client, Plant7Pair()));
        return m_watches.back().get();
    }
    bool CancelAndAwait() {
        for (auto& watch : m_watches) {
            watch->Cancel();
        }
        return PollUntil(
            [&] { return std::all_of(m_watches.begin(), m_watches.end(), [](const auto& w) { return w->Done(); }); },
            kPhaseLimit);
    }

  private:
    const std::string m_address;
    std::vector<std::unique_ptr<Redundancy::Stub>> m_clients;
    std::vector<std::unique_ptr<CountingWatch>> m_watches;  // ended before m_clients go
};

// Thousands of streams from a few clients hold no thread each, are limited per client with a
// clear refusal that leaves other clients alone, and all hear of a switch-over together with the
// component, whose calls fail only while its master is gone.
TEST_F(RedundancyFloodTest, AFloodOfStreamsHoldsNoThreadsAndDelaysNoOtherWatcher) {
    StartCaller({L"Plant7::"});
    const PlantClock::time_point start = PlantClock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7A", start); }, kPhaseLimit));

    const long threadsBefore = ProcessThreads();
    const size_t componentStreams = m_service->WatchStreams();
    PairWatchers watchers(m_plant.Addresses().RedundancyAddress());
    std::vector<Redundancy::Stub*> clients;
    std::vector<CountingWatch*> flood;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(watchers.NewClient());
        for (size_t s = 0; s < kPerClient; ++s) {
            flood.push_back(watchers.Watch(clients.back()));
        }
    }
    auto everyStreamShows = [&](LONG pc1, LONG pc2) {
        return std::all_of(flood.begin(), flood.end(), [&](const CountingWatch* w) { return w->Shows(pc1, pc2); });
    };
    ASSERT_TRUE(PollUntil([&] { return everyStreamShows(kPlantMaster, kPlantStandby); }, kPhaseLimit));
    EXPECT_EQ(m_service->WatchStreams(), kClients * kPerClient + componentStreams);
    const long threadsHeld = ProcessThreads();
    // One thread per stream would be thousands; what grows is gRPC's own pools.
    EXPECT_LT(threadsHeld - threadsBefore, 100) << threadsBefore << " -> " << threadsHeld;

    // One stream more on a full client is refused, with the limit in its message; a watcher of
    // another connection is not.
    CountingWatch* refused = watchers.Watch(clients.front());
    const bool refusedEnded = PollUntil([&] { return refused->Done(); }, kPhaseLimit);
    EXPECT_TRUE(refusedEnded) << "a stream beyond the client's limit was served";
    if (refusedEnded) {
        EXPECT_EQ(refused->Code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(refused->Message(), "this client holds 1000 watch streams, the most one client may");
    }
    CountingWatch* legitimate = watchers.Watch(watchers.NewClient());
    ASSERT_TRUE(PollUntil([&] { return legitimate->Shows(kPlantMaster, kPlantStandby); }, kPhaseLimit));

    const PlantClock::time_point killed = PlantClock::now();
    ASSERT_TRUE(m_plant.Kill(L"PC7A"));
    const PlantClock::time_point gone = PlantClock::now();
    ASSERT_TRUE(PollUntil([&] { return legitimate->Shows(kPlantDown, kPlantMaster); }, kPhaseLimit));
    const auto notified = PlantClock::now() - killed;
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", killed); }, kPhaseLimit));
    ASSERT_TRUE(PollUntil([&] { return everyStreamShows(kPlantDown, kPlantMaster); }, kPhaseLimit));
    StopCaller();
    RecordProperty("notified_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(notified).count()));

    // The component's calls failed only between the kill and its first answer from PC7B, which a
    // switch-over costs without a flood too; every other call was answered by the master.
    PlantClock::time_point firstByStandby = PlantClock::time_point::max();
    for (const PlantAnswer& answer : Answers()) {
        if (answer.host == L"PC7B") {
            firstByStandby = std::min(firstByStandby, answer.at);
        }
    }
    for (const PlantAnswer& answer : Answers()) {
        if (FAILED(answer.hr)) {
            EXPECT_GE(answer.at, killed);
            EXPECT_LE(answer.began, firstByStandby) << "a call failed after the component had followed";
        } else if (answer.began >= gone) {
            EXPECT_EQ(answer.host, L"PC7B");
        }
    }
    EXPECT_LT(ProcessThreads() - threadsBefore, 100) << "threads after the switch-over";

    ASSERT_TRUE(watchers.CancelAndAwait());
    EXPECT_TRUE(PollUntil([&] { return m_service->WatchStreams() == componentStreams; }, kPhaseLimit))
        << m_service->WatchStreams();
}

// Restarted alone, the service keeps the pair on its second host: the component goes on reading
// from PC7B throughout, and no call is answered by PC7A, which is standby.
TEST_F(RedundancyServiceTest, ARestartKeepsAPairOnItsSecondHost) {
    ASSERT_TRUE(m_plant.Kill(L"PC7A"));
    std::string error;
    ASSERT_TRUE(m_plant.Restart(L"PC7A", &error)) << error;
    ExpectPairStates(L"PC7A", L"PC7B", kPlantStandby, kPlantMaster);

    StartCaller({L"Plant7::", L"Plant8::"});
    const PlantClock::time_point start = PlantClock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", start); }, kPhaseLimit));

    StopService();
    const PlantClock::time_point down = PlantClock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", down); }, kPhaseLimit))
        << "while the service is down the component keeps the master it knows";
    StartService();
    const PlantClock::time_point back = PlantClock::now();
    ExpectPairStates(L"PC7A", L"PC7B", kPlantStandby, kPlantMaster);
    ExpectPairStates(L"PC8A", L"PC8B", kPlantMaster, kPlantStandby);
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", back + kStartUpGrace); }, kPhaseLimit));
    const PlantClock::time_point until = PlantClock::now();
    StopCaller();
    ExpectAllAnsweredBy(L"Plant7::", L"PC7B", start, until);
    ExpectAllAnsweredBy(L"Plant8::", L"PC8A", start, until);
}

// A master that dies while the service is down is not followed until the service is back; then it
// is, within the bound of the service's start-up (it waits up to kStartUpGrace for the dead host).
TEST_F(RedundancyServiceTest, AMasterThatDiesWhileTheServiceIsDownIsFollowedOnceItIsBack) {
    StartCaller({L"Plant7::"});
    const PlantClock::time_point start = PlantClock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7A", start); }, kPhaseLimit));

    StopService();
    ASSERT_TRUE(m_plant.Kill(L"PC7A"));
    const PlantClock::time_point killed = PlantClock::now();
    StartService();
    const PlantClock::time_point back = PlantClock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", back); }, kPhaseLimit));
    const auto followed = PlantClock::now() - back;
    StopCaller();
    RecordProperty("followed_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(followed).count()));
    ExpectPairStates(L"PC7A", L"PC7B", kPlantDown, kPlantMaster);
    for (const PlantAnswer& answer : Answers()) {
        if (SUCCEEDED(answer.hr) && answer.began > killed) {
            EXPECT_EQ(answer.host, L"PC7B");
        }
    }
}

}  // namespace
}  // namespace ttmx::plant
