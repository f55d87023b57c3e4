// The plant's programs as processes on loopback addresses: tag servers that serve and name their
// host, and the redundancy service following a master that is killed and comes back.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include "plant/channel_settings.h"
#include "plant/health_probe.h"
#include "plant/pair_arbiter.h"
#include "redundancy.grpc.pb.h"
#include "standins/program_text.h"
#include "tagtable.grpc.pb.h"
#include "tests/support/plant_component_fixture.h"

namespace ttmx::plant {
namespace {

// How long the redundancy service may take to report a change (a killed process is seen at once;
// a restarted one within the reconnect backoff).
constexpr std::chrono::milliseconds kChangeBound{5000};

class PlantProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_plant.Start(TTMX_LOOPBACK_PLANT, true, &error)) << error;
    }
    void TearDown() override { test::KeepLogsOfAFailedTest(m_plant); }

    // Reads the pair's watch stream until it shows `expected` or the bound passes.
    static bool AwaitStates(grpc::ClientReader<PairStates>* stream, PairStateValues expected,
                            PairStates* last) {
        while (stream->Read(last)) {
            if (last->state_pc1() == expected.pc1 && last->state_pc2() == expected.pc2) {
                return true;
            }
        }
        return false;
    }

    test::RunningPlant m_plant{test::CurrentTestLogDirectory()};
};

TEST_F(PlantProcessesTest, EachTagServerServesItsHostsTablesAndNamesItself) {
    for (const char* host : {"PC7A", "PC7B"}) {
        auto stub =
            TagTable::NewStub(MakeChannel(*m_plant.Addresses().HostAddress(ttmx::standins::FromUtf8(host))));
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
        ReadTagDataRequest request;
        request.set_server("Plant7");
        request.set_tag_name("Motor1.Current");
        ReadTagDataReply reply;
        ASSERT_TRUE(stub->ReadTagData(&context, request, &reply).ok()) << host;
        EXPECT_EQ(reply.result().hresult(), S_OK);
        EXPECT_EQ(reply.result().host(), host);
        EXPECT_EQ(reply.value().real(), 12.5);
    }
}

TEST_F(PlantProcessesTest, AKilledMasterHandsOverAndComesBackAsStandby) {
    auto stub = Redundancy::NewStub(MakeChannel(m_plant.Addresses().RedundancyAddress()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 4 * kChangeBound);
    HostPair pair;
    pair.set_pc1("PC7A");
    pair.set_pc2("PC7B");
    auto stream = stub->WatchPair(&context, pair);
    PairStates last;
    ASSERT_TRUE(AwaitStates(stream.get(), {kPlantMaster, kPlantStandby}, &last));

    ASSERT_TRUE(m_plant.Kill(L"PC7A"));
    ASSERT_TRUE(AwaitStates(stream.get(), {kPlantDown, kPlantMaster}, &last))
        << last.state_pc1() << "," << last.state_pc2();

    std::string error;
    ASSERT_TRUE(m_plant.Restart(L"PC7A", &error)) << error;
    ASSERT_TRUE(AwaitStates(stream.get(), {kPlantStandby, kPlantMaster}, &last))
        << last.state_pc1() << "," << last.state_pc2();

    // A one-off query sees the same.
    grpc::ClientContext queryContext;
    queryContext.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    PairStates now;
    ASSERT_TRUE(stub->QueryPair(&queryContext, pair, &now).ok());
    EXPECT_EQ(now.state_pc1(), kPlantStandby);
    EXPECT_EQ(now.state_pc2(), kPlantMaster);
    context.TryCancel();
    stream->Finish();
}

TEST_F(PlantProcessesTest, UnknownPairsAndStoppedServersAreReportedNotHidden) {
    auto stub = Redundancy::NewStub(MakeChannel(m_plant.Addresses().RedundancyAddress()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    HostPair pair;
    pair.set_pc1("PC7B");  // the pair is (PC7A, PC7B), not the other way round
    pair.set_pc2("PC7A");
    PairStates states;
    EXPECT_EQ(stub->QueryPair(&context, pair, &states).error_code(), grpc::StatusCode::NOT_FOUND);

    const std::string address = *m_plant.Addresses().HostAddress(L"PC9");
    EXPECT_TRUE(IsServing(MakeChannel(address), kCallDeadline));
    m_plant.StopAll();
    EXPECT_FALSE(IsServing(MakeChannel(address), std::chrono::milliseconds(300)));
    EXPECT_FALSE(m_plant.IsRunning(L"PC9"));
}

}  // namespace
}  // namespace ttmx::plant
