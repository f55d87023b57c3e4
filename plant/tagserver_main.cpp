// ttmx-tagserver: the tag-table server of one plant host, as a process listening on that host's
// address. It serves the tag tables of the runtime servers that run on the host and answers the
// gRPC health checking service (serving until it is told to stop). SIGTERM or SIGINT ends it:
// not serving first, then the calls in flight are given a moment to finish.
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include "plant/channel_settings.h"
#include "plant/host_role.h"
#include "plant/pair_arbiter.h"
#include "plant/plant_options.h"
#include "plant/stop_signals.h"
#include "plant/tag_table_service.h"
#include "redundancy.grpc.pb.h"
#include "standins/call_log.h"
#include "standins/program_text.h"

namespace {

// How long the calls in flight are given to finish when the process is told to stop.
constexpr std::chrono::milliseconds kShutdownGrace{200};

// What bursts of concurrent calls may take, and keep. The calls of one connection beyond this
// many wait in their client, not here: a burst of 10,000 reads on one connection otherwise holds
// 10,000 calls' buffers at once (about 140 MB), which the allocator keeps after they are freed.
constexpr int kMaxConcurrentCallsPerConnection = 100;
// The allocator's arenas: by default one per thread up to eight per core, each keeping what a burst
// freed in it. Two are plenty for a server whose calls take microseconds.
constexpr int kMallocArenas = 2;
// The synchronous server's own threads: one completion queue, and pollers that take the next call
// while others work (threads beyond these end when their call is done).
constexpr int kMinPollers = 1;
constexpr int kMaxPollers = 2;

constexpr const char* kUsage =
    "usage: ttmx-tagserver --plant FILE --host HOST [--network 127.N|10.N] [--port P]\n"
    "       ttmx-tagserver --plant FILE [--network 127.N|10.N] [--port P] --list | --states\n"
    "Serves the tag tables of HOST's servers on HOST's address of the plant. --list prints the\n"
    "plant's address map instead: one line per host (name, address, 1 when a server runs there),\n"
    "and the line 'redundancy <address>'. --states prints each host that runs a server with its\n"
    "state as the plant's redundancy service reports it (master, standby, down; unknown when the\n"
    "service does not answer).\n";

// How long --states waits for the redundancy service's answer about one pair.
constexpr std::chrono::milliseconds kStateQueryDeadline{1000};

const char* StateWord(int state) {
    switch (state) {
        case ttmx::plant::kPlantMaster:
            return "master";
        case ttmx::plant::kPlantStandby:
            return "standby";
        case ttmx::plant::kPlantDown:
            return "down";
    }
    return "unknown";
}

// One line per host that runs a server: its name and state.
void PrintPairStates(const ttmx::standins::SimulatedPlant& plant, const ttmx::plant::AddressMap& addresses) {
    auto stub = ttmx::plant::Redundancy::NewStub(ttmx::plant::MakeChannel(addresses.RedundancyAddress()));
    for (const ttmx::standins::ServerRecord& server : plant.Servers()) {
        ttmx::plant::HostPair pair;
        pair.set_pc1(ttmx::standins::ToUtf8(server.pc1));
        pair.set_pc2(ttmx::standins::ToUtf8(server.pc2));
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + kStateQueryDeadline);
        ttmx::plant::PairStates states;
        const bool answered = stub->QueryPair(&context, pair, &states).ok();
        std::printf("%s %s\n", pair.pc1().c_str(), answered ? StateWord(states.state_pc1()) : "unknown");
        if (!server.pc2.empty()) {
            std::printf("%s %s\n", pair.pc2().c_str(), answered ? StateWord(states.state_pc2()) : "unknown");
        }
    }
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "ttmx-tagserver: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A tag server answers calls for days: its tag tables count them and keep none.
    ttmx::standins::SetCallRecording(false);
    mallopt(M_ARENA_MAX, kMallocArenas);
    ttmx::plant::PlantOptions options;
    std::string hostName;
    bool list = false;
    bool states = false;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (ttmx::plant::TakePlantOption(argc, argv, &i, &options, &error)) {
            if (!error.empty()) {
                return Fail(error);
            }
        } else if (!std::strcmp(argv[i], "--list")) {
            list = true;
        } else if (!std::strcmp(argv[i], "--states")) {
            states = true;
        } else if (!std::strcmp(argv[i], "--host") && i + 1 < argc) {
            hostName = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::shared_ptr<ttmx::standins::SimulatedPlant> plant;
    std::optional<ttmx::plant::AddressMap> addresses = ttmx::plant::LoadAddressMap(options, &plant, &error);
    if (!addresses) {
        return Fail(error);
    }
    if (list) {
        for (const std::wstring& host : addresses->Hosts()) {
            std::printf("%s %s %d\n", ttmx::standins::ToUtf8(host).c_str(), addresses->HostAddress(host)->c_str(),
                        plant->ServerOnHost(host) ? 1 : 0);
        }
        std::printf("redundancy %s\n", addresses->RedundancyAddress().c_str());
        return 0;
    }
    if (states) {
        PrintPairStates(*plant, *addresses);
        return 0;
    }
    const std::wstring wideHost = ttmx::standins::FromUtf8(hostName);
    const std::optional<std::string> address = addresses->HostAddress(wideHost);
    if (!address) {
        return Fail("the plant has no host '" + hostName + "'");
    }

    ttmx::plant::StopSignals stopSignals;

    ttmx::plant::TagTableService service(plant, *addresses->HostName(wideHost));
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    ttmx::plant::ApplyServerSettings(&builder);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kMaxConcurrentCallsPerConnection);
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, kMinPollers);
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxPollers);
    builder.AddListeningPort(*address, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    ttmx::plant::HostRoleService role;  // what the redundancy service last said of this host
    builder.RegisterService(&role);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) {
        return Fail("cannot listen on " + *address);
    }
    server->GetHealthCheckService()->SetServingStatus(true);
    std::printf("ttmx-tagserver: %s serving on %s\n", hostName.c_str(), address->c_str());
    std::fflush(stdout);

    stopSignals.Wait();
    server->GetHealthCheckService()->SetServingStatus(false);
    server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
    // Watch streams of peers that were cancelled by the shutdown hold gRPC's threads for a while
    // longer; nothing of the process is left to save, so it ends here.
    std::fflush(stdout);
    std::_Exit(0);
}
