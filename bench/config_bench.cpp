// The server list load and the prefix enumeration over large tables: a first load (every row a
// new entry with its registration), a reload of the same unchanged rows, their ratio, and the
// enumeration of every prefix; each from 1,000 to 10,000 servers to show how the cost grows.
// The services are the stand-ins: their own cost (building the server data table, recording
// every call) is part of the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "comkit/critical_section.h"
#include "comkit/object.h"
#include "core/lto_mx_base.h"
#include "notify/event_sinks.h"
#include "services/redundancy.h"
#include "services/multiclient.h"
#include "standins/standin_services.h"
#include "tests/support/standin_core.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::bench {
namespace {

// A core over the stand-ins whose server list has `servers` rows: every second server a
// redundant pair with a preferred host, the others single servers.
class LoadedCore {
  public:
    explicit LoadedCore(int servers)
        : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)),
          m_rig(test::StandinCoreOptions{.core = {.projectPath = test::kTestProjectPath}}) {
        std::vector<std::vector<std::wstring>> rows;
        rows.reserve(static_cast<size_t>(servers));
        for (int i = 0; i < servers; ++i) {
            const std::wstring n = std::to_wstring(i);
            const std::wstring pc1 = L"PC" + n + L"A";
            const std::wstring pc2 = i % 2 ? L"PC" + n + L"B" : L"";
            if (!pc2.empty()) {
                m_rig.DistConf().SetPreferred(pc1, pc2, pc2);
            }
            rows.push_back({pc1, L"Server" + n, L"", pc2});
            if (!pc2.empty()) {
                m_pairs.emplace_back(comkit::CComBSTR(pc1.c_str()), comkit::CComBSTR(pc2.c_str()));
            }
            m_rows.emplace_back(comkit::CComBSTR(pc1.c_str()), comkit::CComBSTR(pc2.c_str()));
        }
        m_rig.MCInfo().SetTextRows(rows);
    }
    ~LoadedCore() {
        m_rig.Stop();
        if (SUCCEEDED(m_hrCom)) {
            CoUninitialize();
        }
    }

    CLtoMxBase& Core() { return m_rig.Core(); }
    standins::StandinServices& Services() { return m_rig.Services(); }
    // PC1 and PC2 of every redundant row.
    const std::vector<std::pair<comkit::CComBSTR, comkit::CComBSTR>>& Pairs() const { return m_pairs; }
    // The services' calls of a reload: the server data table once and a preferred-host question
    // for every redundant row, as ReadHosts asks them. False when the table cannot be had.
    bool AskAsAReloadDoes() {
        comkit::CComBSTR path(L"C:\\Projects\\Plant\\Plant.mcp"), computer(L"PC9");
        comkit::CComVariant table;
        if (FAILED(Services().MCInfo().GetAllServerEx(path, 0, kServerListModeServer, table.put()))) {
            return false;
        }
        for (const auto& [pc1, pc2] : m_pairs) {
            comkit::CComBSTR preferred;
            Services().DistConf().GetPreferredServer2(computer, pc1, pc2, preferred.put());
        }
        return true;
    }
    // PC1 and PC2 (empty for a single server) of every row.
    const std::vector<std::pair<comkit::CComBSTR, comkit::CComBSTR>>& Rows() const { return m_rows; }
    // Empties the table (ending every registration) and the stand-ins' call records.
    void Clear() {
        CLtoMxBase::ServerTable removed;
        {
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
            removed.swap(CLtoMxBaseTestPeer::Table(Core()));
        }
        removed.clear();
        ForgetCalls();
    }
    // The stand-ins record every call; forgetting them keeps memory flat across iterations.
    void ForgetCalls() {
        m_rig.Redundancy().Log().Clear();
        m_rig.DistConf().Log().Clear();
        m_rig.MCInfo().Log().Clear();
        m_rig.Oltrix50().Log().Clear();
    }
    size_t TableSize() {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
        return CLtoMxBaseTestPeer::Table(Core()).size();
    }

  private:
    HRESULT m_hrCom;
    test::StandinCore m_rig;
    std::vector<std::pair<comkit::CComBSTR, comkit::CComBSTR>> m_pairs;
    std::vector<std::pair<comkit::CComBSTR, comkit::CComBSTR>> m_rows;
};

// Seconds per row, shown by the library in its own unit (us for microseconds).
benchmark::Counter PerRow(benchmark::State& state) {
    return benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FirstLoad(benchmark::State& state) {
    QuietStderr quiet;
    LoadedCore loaded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        loaded.Clear();
        state.ResumeTiming();
        if (loaded.Core().ReadHosts() != S_OK) {
            state.SkipWithError("ReadHosts failed");
            break;
        }
    }
    if (loaded.TableSize() != static_cast<size_t>(state.range(0))) {
        state.SkipWithError("table incomplete");
    }
    state.counters["per_row"] = PerRow(state);
    state.SetComplexityN(state.range(0));
}

void BM_ReloadUnchanged(benchmark::State& state) {
    QuietStderr quiet;
    LoadedCore loaded(static_cast<int>(state.range(0)));
    if (loaded.Core().ReadHosts() != S_OK) {
        state.SkipWithError("first load failed");
        return;
    }
    for (auto _ : state) {
        if (loaded.Core().ReadHosts() != S_OK) {
            state.SkipWithError("ReadHosts failed");
            break;
        }
        state.PauseTiming();
        loaded.ForgetCalls();
        state.ResumeTiming();
    }
    state.counters["per_row"] = PerRow(state);
    state.SetComplexityN(state.range(0));
}

// Both loads timed in the same iteration, so their ratio comes from one run of each.
void BM_ReloadToFirstLoadRatio(benchmark::State& state) {
    QuietStderr quiet;
    LoadedCore loaded(static_cast<int>(state.range(0)));
    double firstSeconds = 0;
    double reloadSeconds = 0;
    for (auto _ : state) {
        loaded.Clear();
        auto start = std::chrono::steady_clock::now();
        HRESULT first = loaded.Core().ReadHosts();
        auto loadedAt = std::chrono::steady_clock::now();
        loaded.ForgetCalls();
        auto reloadStart = std::chrono::steady_clock::now();
        HRESULT reload = loaded.Core().ReadHosts();
        auto end = std::chrono::steady_clock::now();
        if (first != S_OK || reload != S_OK) {
            state.SkipWithError("ReadHosts failed");
            break;
        }
        const double firstPart = std::chrono::duration<double>(loadedAt - start).count();
        const double reloadPart = std::chrono::duration<double>(end - reloadStart).count();
        firstSeconds += firstPart;
        reloadSeconds += reloadPart;
        state.SetIterationTime(firstPart + reloadPart);
    }
    state.counters["reload_over_first"] = firstSeconds > 0 ? reloadSeconds / firstSeconds : 0;
}

// What the stand-in services alone spend on one reload: the server data table handed out once
// and a preferred-host question for every redundant row, as ReadHosts asks them. The reload's
// figure less this one is the core's own share.
void BM_ServicesShareOfReload(benchmark::State& state) {
    QuietStderr quiet;
    LoadedCore loaded(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!loaded.AskAsAReloadDoes()) {
            state.SkipWithError("GetAllServerEx failed");
            break;
        }
        state.PauseTiming();
        loaded.ForgetCalls();
        state.ResumeTiming();
    }
    state.counters["per_row"] = PerRow(state);
}

// What the stand-in services alone spend on one first load: the reload's share and a redundancy
// registration for every row (the registrations end outside the timing, as BM_FirstLoad's do).
// The first load's figure less this one is the core's own share.
void BM_ServicesShareOfFirstLoad(benchmark::State& state) {
    QuietStderr quiet;
    LoadedCore loaded(static_cast<int>(state.range(0)));
    comkit::CComBSTR application(kRedundancyApplication);
    comkit::CComObject<CRedStateSink>* sinkObject = nullptr;
    if (FAILED(comkit::CComObject<CRedStateSink>::CreateInstance(&sinkObject))) {
        state.SkipWithError("no sink");
        return;
    }
    comkit::CComPtr<CRedStateSink> sink(sinkObject);
    IRedundancyState2& redundancy = loaded.Services().RedundancyState();
    std::vector<DWORD> cookies;
    for (auto _ : state) {
        if (!loaded.AskAsAReloadDoes()) {
            state.SkipWithError("GetAllServerEx failed");
            break;
        }
        for (const auto& [pc1, pc2] : loaded.Rows()) {
            DWORD cookie = 0;
            redundancy.QueryMaster2(pc1, pc2, application, static_cast<IRedundancyNotify*>(sink.Get()),
                                    &cookie);
            cookies.push_back(cookie);
        }
        state.PauseTiming();
        for (DWORD cookie : cookies) {
            redundancy.CancelQueryMaster2(cookie);
        }
        cookies.clear();
        loaded.ForgetCalls();
        state.ResumeTiming();
    }
    state.counters["per_row"] = PerRow(state);
}

void BM_EnumerateAllPrefixes(benchmark::State& state) {
    QuietStderr quiet;
    LoadedCore loaded(static_cast<int>(state.range(0)));
    if (loaded.Core().ReadHosts() != S_OK) {
        state.SkipWithError("load failed");
        return;
    }
    size_t length = 0;
    for (auto _ : state) {
        BSTR list = nullptr;
        loaded.Core().GetAllServerPrefixes_Int(0, 0, &list);
        length = SysStringLen(list);
        SysFreeString(list);
    }
    if (length == 0) {
        state.SkipWithError("empty list");
    }
    state.counters["per_server"] = PerRow(state);
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_FirstLoad)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ReloadUnchanged)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ServicesShareOfReload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServicesShareOfFirstLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadToFirstLoadRatio)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateAllPrefixes)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

}  // namespace
}  // namespace ttmx::bench
