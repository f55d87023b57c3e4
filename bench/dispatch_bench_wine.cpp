// The Windows counterpart of the ReadTagData(Early|Late)Bound benchmarks, run by hand under Wine:
// one late-bound ReadTagData (through the registered type information) beside the same call made
// early-bound, on a stand-in tag-table server. Prints nanoseconds per call (the fastest of ten
// rounds each) and the ratio from one run; asserts nothing.
//   WINEPREFIX=... /usr/lib/wine/wine64 build/mingw/bench/dispatch_bench_wine.exe [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "comkit/bstr.h"
#include "standins/fake_tag_table_server.h"
#include "standins/simulated_plant.h"
#include "tests/support/scoped_type_library.h"
#include "tests/support/script_call.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Call>
double NanosecondsPerCall(long calls, ttmx::standins::FakeTagTableServer* server, Call call) {
    const Clock::time_point start = Clock::now();
    for (long i = 1; i <= calls; ++i) {
        if (call() != S_OK) {
            return -1;
        }
        if ((i & 1023) == 0) {
            server->Log().Clear();
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 2;
    }
    int status = 0;
    {
        ttmx::test::ScopedTypeLibrary library;  // the tag-table server's, this program's resource
        ttmx::standins::ObjectPtr<ttmx::standins::FakeTagTableServer> server;
        ttmx::standins::FakeTagTableServer::Create(ttmx::standins::SimulatedPlant::MakeDefault(), L"Plant7",
                                                   L"PC7A", &server);
        if (FAILED(library.Result()) || !server) {
            std::fprintf(stderr, "set-up failed: %#lx\n", static_cast<unsigned long>(library.Result()));
            status = 1;
        } else {
            comkit::CComBSTR tag(L"Motor1.Speed");
            auto early = [&] { return ttmx::test::EarlyBoundReadTagData(server.Get(), tag.Get()); };
            ttmx::test::LateBoundReadTagData lateCall(tag.Get());
            IDispatch* dispatch = server.Get();
            auto late = [&] { return lateCall.Invoke(dispatch); };
            NanosecondsPerCall(calls / 10, server.Get(), late);  // warm-up: loads the type information
            // Rounds of each in turn; the fastest round of each counts, so that a busy machine
            // moves the figure less.
            constexpr int kRounds = 10;
            double earlyNs = 1e30, lateNs = 1e30;
            for (int round = 0; round < kRounds; ++round) {
                earlyNs = std::min(earlyNs, NanosecondsPerCall(calls / kRounds, server.Get(), early));
                lateNs = std::min(lateNs, NanosecondsPerCall(calls / kRounds, server.Get(), late));
            }
            if (earlyNs < 0 || lateNs < 0) {
                std::fprintf(stderr, "a call failed\n");
                status = 1;
            } else {
                std::printf(
                    "ReadTagData early-bound %.0f ns, late-bound %.0f ns, ratio %.2f (best of 10 rounds of %ld calls)\n",
                    earlyNs, lateNs, lateNs / earlyNs, calls / 10);
            }
        }
    }
    CoUninitialize();
    return status;
}
