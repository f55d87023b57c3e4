// One forwarded ReadTagData through the multiplexer object to a stand-in server whose proxy the
// core holds already, beside the same call made directly on the server's interface and beside the
// core's own share (GetInterfaceForServer for the cached proxy) on the same rig.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_support.h"
#include "comkit/bstr.h"
#include "comkit/critical_section.h"
#include "standins/standin_services.h"
#include "tests/support/core_settings.h"
#include "tests/support/script_call.h"
#include "tests/support/unstarted_mx.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::bench {
namespace {

using test::UnstartedMx;

// The default plant's Plant7 (PC7A master, PC7B standby) in the table of an object whose core
// has connected to it once.
class ForwardingRig {
  public:
    ForwardingRig() : m_services(std::make_unique<standins::StandinServices>()) {
        m_services->RedundancyState().SetHostState(L"PC7A", kRedundancyStateFirstRank);
        m_services->RedundancyState().SetHostState(L"PC7B", kRedundancyStateFirstRankAlt);
        m_mx = UnstartedMx::Create();
        test::ConfigureCore(*m_mx.Get(), test::MultiplexerSettings());
        test::ConfigureCore(*m_mx.Get(),
                            {.ownPrefix = L"Plant9::", .redundancyState = &m_services->RedundancyState()});
        {
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_mx.Get()));
            m_mx->InsertServer(comkit::CComBSTR(L"Plant7::"), comkit::CComBSTR(L"PC7A"),
                               comkit::CComBSTR(L"PC7B"), comkit::CComBSTR(L""));
        }
        QuietStderr quiet;  // the first connection traces that no host was notified yet
        comkit::CComPtr<IUnknown> server;
        m_ready =
            SUCCEEDED(m_mx->GetInterfaceForServer(comkit::CComBSTR(L"Plant7::"), server.put(), nullptr));
        m_server = m_services->ServerForHost(L"PC7A");
    }

    bool Ready() const { return m_ready && m_server; }
    IQvTTForLTORTApplications* Object() { return static_cast<IQvTTForLTORTApplications*>(m_mx.Get()); }
    IQvTTForLTORTApplications* Server() { return static_cast<IQvTTForLTORTApplications*>(m_server.Get()); }
    UnstartedMx& Core() { return *m_mx.Get(); }

    // The stand-ins record every call; dropping the records now and then keeps memory flat. Every
    // benchmark pays it at the same rate.
    void ForgetCallsEvery(int64_t iteration) {
        if ((iteration & 1023) == 0) {
            m_server->Log().Clear();
            for (const auto& proxy : m_services->Proxies().Proxies()) {
                proxy->Log().Clear();
            }
        }
    }

  private:
    std::unique_ptr<standins::StandinServices> m_services;  // outlives the object's proxies
    comkit::CComPtr<UnstartedMx> m_mx;
    standins::ObjectPtr<standins::FakeTagTableServer> m_server;
    bool m_ready = false;
};

void BM_MxReadTagDataForwarded(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        ForwardingRig rig;
        if (!rig.Ready()) {
            state.SkipWithError("the rig could not connect to Plant7");
        }
        comkit::CComBSTR tag(L"Plant7::Motor1.Speed");
        int64_t iteration = 0;
        for (auto _ : state) {
            if (!rig.Ready() || test::EarlyBoundReadTagData(rig.Object(), tag) != S_OK) {
                state.SkipWithError("the forwarded call failed");
                break;
            }
            rig.ForgetCallsEvery(++iteration);
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_MxReadTagDataForwarded);

void BM_MxReadTagDataDirect(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        ForwardingRig rig;
        if (!rig.Ready()) {
            state.SkipWithError("the rig could not connect to Plant7");
        }
        comkit::CComBSTR tag(L"Motor1.Speed");
        int64_t iteration = 0;
        for (auto _ : state) {
            if (!rig.Ready() || test::EarlyBoundReadTagData(rig.Server(), tag) != S_OK) {
                state.SkipWithError("the direct call failed");
                break;
            }
            rig.ForgetCallsEvery(++iteration);
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_MxReadTagDataDirect);

void BM_MxCoreGetInterfaceForServer(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        ForwardingRig rig;
        if (!rig.Ready()) {
            state.SkipWithError("the rig could not connect to Plant7");
        }
        comkit::CComBSTR prefix(L"Plant7::");
        int64_t iteration = 0;
        for (auto _ : state) {
            comkit::CComPtr<IUnknown> server;
            if (!rig.Ready() || rig.Core().GetInterfaceForServer(prefix, server.put(), nullptr) != S_OK) {
                state.SkipWithError("the core gave no interface");
                break;
            }
            rig.ForgetCallsEvery(++iteration);
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_MxCoreGetInterfaceForServer);

}  // namespace
}  // namespace ttmx::bench
