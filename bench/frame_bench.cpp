// Cost of the trace and of the string allocator that every call path uses.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "frame/trace.h"
#include "platform/win32.h"

namespace {

void BM_TraceLine(benchmark::State& state) {
    ttmx::bench::QuietStderr quiet;
    for (auto _ : state) {
        ttmx::TraceMessage(
            L"%s - CLtoMxBase::GetProxyInterface() ERROR: Server '%s' is unknown (its package is not loaded)\n",
            L"TTMx", L"Plant7::");
    }
}
BENCHMARK(BM_TraceLine);

void BM_BstrRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        BSTR text = SysAllocString(L"Plant7::Motor1.Speed");
        benchmark::DoNotOptimize(text);
        SysFreeString(text);
    }
}
BENCHMARK(BM_BstrRoundTrip);

}  // namespace
