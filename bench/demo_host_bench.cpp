// One read of the demo host (ttmx_host --plant) on plants of 10^3 and 10^6 tags: the component's
// ReadTagData through a stand-in proxy and what the host does around it to tell which server
// answered. The plant has servers of 1000 tags each on redundant pairs, so both the number of
// servers and of tags grow; a read whose cost grows with them makes the host's tour of a large
// plant (every tag once) quadratic.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "host/demo_host.h"
#include "host/scenario.h"
#include "tests/support/scale_plant.h"

namespace ttmx::bench {
namespace {

constexpr int kTagsPerServer = 1000;

void BM_DemoHostRead(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int tags = static_cast<int>(state.range(0));
    {
        QuietStderr quiet;  // the first read of a server traces that no host was notified yet
        host::DemoHost host(test::MakeScalePlant(tags / kTagsPerServer, kTagsPerServer), L"WS1");
        if (FAILED(host.Start())) {
            state.SkipWithError("the demo host did not start");
            return;
        }
        host::SetRedundancyStatesFromHosts(host);
        // A server in the middle of the plant, one of its tags after another.
        const std::wstring prefix = L"Scale" + std::to_wstring(tags / kTagsPerServer / 2) + L"::Tag";
        int next = 0;
        for (auto _ : state) {
            host::ReadOutcome outcome = host.Read(prefix + std::to_wstring(next));
            benchmark::DoNotOptimize(outcome);
            next = (next + 1) % kTagsPerServer;
            if (outcome.hr != S_OK) {
                state.SkipWithError("a read failed");
                break;
            }
        }
        host.Finish();
    }
    CoUninitialize();
}
BENCHMARK(BM_DemoHostRead)->Arg(1000)->Arg(1000000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ttmx::bench
