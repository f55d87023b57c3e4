// ttmx_host --remote: the component over a real plant (scripts/plant.sh up), reached over gRPC.
// The scripted job runs the switch-over part of the main job with real faults: it reads through
// every prefix and checks each answer's host against the pair's master, kills the master's
// process of the first redundant pair (through the launcher), follows the switch-over to the
// standby, brings the killed host back, sees it come back as standby and reads again. The prompt
// (--interactive) reads tags, shows `status` and passes the launcher's faults on (kill, stop,
// start, isolate, rejoin HOST).
#pragma once

#include <cstdio>
#include <string>

#include "host/scenario.h"

namespace ttmx::host {

// Left empty (0), the plant file, network and port are those of the plant the launcher has up.
struct RemoteOptions {
    std::string plantFile;
    std::string network;
    int port = 0;
    // The launcher's state directory (PID files, logs), as its `where` says.
    std::string stateDirectory;
    std::wstring localHost;
    // The launcher that ended and starts the plant's processes (scripts/plant.sh).
    std::string launcher;
    bool interactive = false;
};

// Exit code 0 when every step gave its expected result, 1 when one did not, 2 when the plant
// could not be read or none is up. A failed scripted job copies the plant's logs (the launcher's
// state directory) to <that directory>.failed and names it in its output.
int RunRemote(const RemoteOptions& options, FILE* in);

}  // namespace ttmx::host
