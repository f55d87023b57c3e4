// ttmx-tagserver: the tag-table server of one plant host, as a process listening on that host's
// address. It serves the tag tables of the runtime servers that run on the host and answers the
// gRPC health checking service (serving until it is told to stop). SIGTERM or SIGINT ends it:
// not serving first, then the calls in flight are given a moment to finish.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include "host/host_text.h"
#include "plant/channel_settings.h"
#include "plant/host_role.h"
#include "plant/plant_options.h"
#include "plant/stop_signals.h"
#include "plant/tag_table_service.h"

namespace {

// How long the calls in flight are given to finish when the process is told to stop.
constexpr std::chrono::milliseconds kShutdownGrace{200};

constexpr const char* kUsage =
    "usage: ttmx-tagserver --plant FILE --host HOST [--network 127.N|10.N] [--port P]\n"
    "       ttmx-tagserver --plant FILE [--network 127.N|10.N] [--port P] --list\n"
    "Serves the tag tables of HOST's servers on HOST's address of the plant. --list prints the\n"
    "plant's address map instead: one line per host (name, address, 1 when a server runs there),\n"
    "and the line 'redundancy <address>'.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "ttmx-tagserver: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ttmx::plant::PlantOptions options;
    std::string hostName;
    bool list = false;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (ttmx::plant::TakePlantOption(argc, argv, &i, &options, &error)) {
            if (!error.empty()) {
                return Fail(error);
            }
        } else if (!std::strcmp(argv[i], "--list")) {
            list = true;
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
            std::printf("%s %s %d\n", ttmx::host::ToUtf8(host).c_str(), addresses->HostAddress(host)->c_str(),
                        plant->ServerOnHost(host) ? 1 : 0);
        }
        std::printf("redundancy %s\n", addresses->RedundancyAddress().c_str());
        return 0;
    }
    const std::wstring wideHost = ttmx::host::FromUtf8(hostName);
    const std::optional<std::string> address = addresses->HostAddress(wideHost);
    if (!address) {
        return Fail("the plant has no host '" + hostName + "'");
    }

    ttmx::plant::StopSignals stopSignals;

    ttmx::plant::TagTableService service(plant, *addresses->HostName(wideHost));
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    ttmx::plant::ApplyServerSettings(&builder);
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
