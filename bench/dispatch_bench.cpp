// One late-bound ReadTagData (IDispatch::Invoke by dispatch identifier, the outputs passed by
// reference) beside the same call made early-bound, both on
// a stand-in tag-table server: the share of the late-binding engine.
#include <benchmark/benchmark.h>

#include "comkit/bstr.h"
#include "standins/fake_tag_table_server.h"
#include "standins/simulated_plant.h"
#include "tests/support/script_call.h"

namespace ttmx::bench {
namespace {

standins::ObjectPtr<standins::FakeTagTableServer> MakeServer() {
    standins::ObjectPtr<standins::FakeTagTableServer> server;
    standins::FakeTagTableServer::Create(standins::SimulatedPlant::MakeDefault(), L"Plant7", L"PC7A",
                                         &server);
    return server;
}

void BM_ReadTagDataEarlyBound(benchmark::State& state) {
    auto server = MakeServer();
    comkit::CComBSTR tag(L"Motor1.Speed");
    int64_t iteration = 0;
    for (auto _ : state) {
        if (!server || test::EarlyBoundReadTagData(server.Get(), tag.Get()) != S_OK) {
            state.SkipWithError("the call failed");
            break;
        }
        if ((++iteration & 1023) == 0) {
            server->Log().Clear();
        }
    }
}
BENCHMARK(BM_ReadTagDataEarlyBound);

void BM_ReadTagDataLateBound(benchmark::State& state) {
    auto server = MakeServer();
    IDispatch* dispatch = server.Get();
    comkit::CComBSTR tag(L"Motor1.Speed");
    test::LateBoundReadTagData late(tag.Get());  // its outputs are cleared before each call
    int64_t iteration = 0;
    for (auto _ : state) {
        if (!server || late.Invoke(dispatch) != S_OK) {
            state.SkipWithError("the call failed");
            break;
        }
        if ((++iteration & 1023) == 0) {
            server->Log().Clear();
        }
    }
}
BENCHMARK(BM_ReadTagDataLateBound);

}  // namespace
}  // namespace ttmx::bench
