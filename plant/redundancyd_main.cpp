// ttmx-redundancyd: the redundancy state service of a plant, listening on the plant's redundancy
// address. It watches every host's tag server and tells its watchers which host of each pair is
// master. SIGTERM or SIGINT ends it: the watches are stopped and every stream is ended.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include "plant/channel_settings.h"
#include "plant/plant_options.h"
#include "plant/stop_signals.h"
#include "plant/redundancy_service.h"

namespace {

// How long the calls in flight are given to finish when the process is told to stop.
constexpr std::chrono::milliseconds kShutdownGrace{200};

constexpr const char* kUsage =
    "usage: ttmx-redundancyd --plant FILE [--network 127.N|10.N] [--port P]\n"
    "The redundancy state service of the plant, on the plant's redundancy address.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "ttmx-redundancyd: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ttmx::plant::PlantOptions options;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (!ttmx::plant::TakePlantOption(argc, argv, &i, &options, &error)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (!error.empty()) {
            return Fail(error);
        }
    }
    std::shared_ptr<ttmx::standins::SimulatedPlant> plant;
    std::optional<ttmx::plant::AddressMap> addresses = ttmx::plant::LoadAddressMap(options, &plant, &error);
    if (!addresses) {
        return Fail(error);
    }
    ttmx::plant::StopSignals stopSignals;

    // The first masters are chosen before the service listens, so no watcher sees a pair
    // without one only because the service has just started.
    ttmx::plant::RedundancyService service(*plant, *addresses);
    service.Start();
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    ttmx::plant::ApplyServerSettings(&builder);
    builder.AddListeningPort(addresses->RedundancyAddress(), grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) {
        return Fail("cannot listen on " + addresses->RedundancyAddress());
    }
    server->GetHealthCheckService()->SetServingStatus(true);
    std::printf("ttmx-redundancyd: serving on %s\n", addresses->RedundancyAddress().c_str());
    std::fflush(stdout);

    stopSignals.Wait();
    server->GetHealthCheckService()->SetServingStatus(false);
    service.Stop();
    server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
    // Watch streams of peers that were cancelled by the shutdown hold gRPC's threads for a while
    // longer; nothing of the process is left to save, so it ends here.
    std::fflush(stdout);
    std::_Exit(0);
}
