// The core's own time in a server list load: a first load (every row a new entry with its
// registration) and a reload of the same unchanged rows, over services whose calls cost next to
// nothing (bench/cheap_services.h), so that the figures are the core's and not the stand-ins'.
// Both loads are timed in each iteration, one after the other, with the services' share of each
// beside them, so that the ratio of the core's own shares and the figures per row at 1,000 and
// 10,000 rows come from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cheap_services.h"
#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "tests/support/core_settings.h"

namespace ttmx::bench {
namespace {

double SecondsOf(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Each iteration: the table emptied (not timed), a first load, a reload of the unchanged rows,
// then the services' calls of each without the core (CheapServices::CallAsALoadDoes). Counters:
// microseconds per row of each, and the core's own shares: a load less its services' calls.
void BM_CoreOwnLoadAndReload(benchmark::State& state) {
    QuietStderr quiet;
    const int servers = static_cast<int>(state.range(0));
    CheaplyLoadedCore loaded(servers);
    if (FAILED(loaded.Status())) {
        state.SkipWithError("no services");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double first = 0, reload = 0, servicesOfFirst = 0, servicesOfReload = 0;
    long servicesWatches = 0;
    for (auto _ : state) {
        loaded.Clear();
        const Clock::time_point start = Clock::now();
        const HRESULT hrFirst = loaded.Core().ReadHosts();
        const Clock::time_point loadedAt = Clock::now();
        const HRESULT hrReload = loaded.Core().ReadHosts();
        const Clock::time_point reloadedAt = Clock::now();
        const bool firstCalls = loaded.Services().CallAsALoadDoes(true);
        const Clock::time_point firstCallsAt = Clock::now();
        const bool reloadCalls = loaded.Services().CallAsALoadDoes(false);
        const Clock::time_point end = Clock::now();
        if (hrFirst != S_OK || hrReload != S_OK || !firstCalls || !reloadCalls) {
            state.SkipWithError("a load failed");
            break;
        }
        servicesWatches += servers;
        first += SecondsOf(loadedAt - start);
        reload += SecondsOf(reloadedAt - loadedAt);
        servicesOfFirst += SecondsOf(firstCallsAt - reloadedAt);
        servicesOfReload += SecondsOf(end - firstCallsAt);
        state.SetIterationTime(SecondsOf(reloadedAt - start));
    }
    // Every row in the table once, with one live registration each: the reload kept them all.
    if (loaded.TableSize() != static_cast<size_t>(servers) ||
        loaded.Services().OpenWatches() - servicesWatches != servers) {
        state.SkipWithError("the reload did not keep the table");
    }
    const double microsPerRow = 1e6 / (static_cast<double>(state.iterations()) * servers);
    state.counters["first_us_per_row"] = first * microsPerRow;
    state.counters["reload_us_per_row"] = reload * microsPerRow;
    state.counters["own_first_us_per_row"] = (first - servicesOfFirst) * microsPerRow;
    state.counters["own_reload_us_per_row"] = (reload - servicesOfReload) * microsPerRow;
    state.counters["own_reload_over_first"] =
        first > servicesOfFirst ? (reload - servicesOfReload) / (first - servicesOfFirst) : 0;
}
BENCHMARK(BM_CoreOwnLoadAndReload)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ttmx::bench
