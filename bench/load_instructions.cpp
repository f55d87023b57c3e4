// Instructions of the core's own share in a first load and an unchanged reload, counted by
// callgrind (bench/load_instructions.sh runs it and prints the ratios): a count does not move
// with the load of the machine, as times do. Each phase is collected alone and dumped under its
// name: "first N", "reload N", and the cheap services' calls of each ("services-first N",
// "services-reload N"), which the script takes out. Outside callgrind the requests do nothing.
// Usage: ttmx_load_instructions ROWS...
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/cheap_services.h"

namespace {

// Runs `phase` with collection on and dumps what it counted under `name`.
template <class Phase>
bool Count(const std::string& name, Phase phase) {
    CALLGRIND_TOGGLE_COLLECT;
    const bool ok = phase();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    return ok;
}

bool CountLoads(int servers) {
    ttmx::bench::CheaplyLoadedCore loaded(servers);
    if (FAILED(loaded.Status())) {
        return false;
    }
    // One round first, so that the counted one finds the allocator and the load records in the
    // state that a core which has loaded before is in.
    if (loaded.Core().ReadHosts() != S_OK || loaded.Core().ReadHosts() != S_OK) {
        return false;
    }
    loaded.Clear();
    const std::string rows = " " + std::to_string(servers);
    bool ok = Count("first" + rows, [&] { return loaded.Core().ReadHosts() == S_OK; });
    ok = Count("reload" + rows, [&] { return loaded.Core().ReadHosts() == S_OK; }) && ok;
    ok = Count("services-first" + rows, [&] { return loaded.Services().CallAsALoadDoes(true); }) && ok;
    ok = Count("services-reload" + rows, [&] { return loaded.Services().CallAsALoadDoes(false); }) && ok;
    return ok && loaded.TableSize() == static_cast<size_t>(servers);
}

}  // namespace

int main(int argc, char** argv) {
    ttmx::bench::QuietStderr quiet;
    for (int i = 1; i < argc; ++i) {
        const int servers = std::atoi(argv[i]);
        if (servers <= 0 || !CountLoads(servers)) {
            std::printf("loads of %s rows failed\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
