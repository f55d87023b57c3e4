// Cost of the trace and of the string allocator that every call path uses.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "frame/trace.h"
#include "platform/win32.h"

namespace {

// Standard error goes to /dev/null while the benchmark runs: the write is real, the terminal is not.
class QuietStderr {
public:
    QuietStderr() : m_saved(dup(2)) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(m_saved, 2);
        close(m_saved);
    }

private:
    int m_saved;
};

void BM_TraceLine(benchmark::State& state) {
    QuietStderr quiet;
    for (auto _ : state) {
        ttmx::TraceMessage(L"%s - CLtoMxBase::GetProxyInterface() ERROR: Server '%s' is unknown (its package is not "
                           L"loaded)\n",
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
