// For tests and benchmarks: a routing core over the stand-in services, set up by hand instead of
// by start-up. The stand-ins register their classes and point the runtime library's functions at
// their distributed configuration (StandinOptions says which); the core gets its settings through
// ConfigureCore (named "TTMx", holding the stand-ins' redundancy state service unless told
// otherwise) and the servers the options list in its table. What differs between tests is in
// StandinCoreOptions; ServerComputer() is the setting of the core's own tests. The test fixture
// over it is CoreTest (tests/support/core_fixture.h).
//
// Contract: construct, restart and destroy on a thread in the multithreaded apartment (the test
// programs' main joins it). The core is destroyed before the stand-ins it holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comkit/com_ptr.h"
#include "core/lto_mx_base.h"
#include "services/tagtable.h"
#include "standins/oltrix50_standin.h"
#include "standins/standin_services.h"
#include "tests/support/core_settings.h"

namespace ttmx::test {

// One entry of the server table: prefix, hosts and the preferred host.
struct ServerRow {
    const wchar_t* prefix;
    const wchar_t* pc1;
    const wchar_t* pc2 = L"";
    const wchar_t* preferred = L"";
};

struct StandinCoreOptions {
    // The plant the stand-ins simulate; the default plant when null.
    std::shared_ptr<standins::SimulatedPlant> plant;
    standins::StandinOptions services;
    // Written with ConfigureCore; the redundancy state service is the stand-ins' unless given.
    CoreSettings core;
    // Entries put in the table, in this order.
    std::vector<ServerRow> servers;
    // Hosts that the redundancy state service reports in kRedundancyStateFirstRank from the start.
    std::vector<std::wstring> firstRankHosts;
};

// A server computer ("Local::") whose table holds the default plant's servers: Plant7 on
// PC7A/PC7B, Plant8 on PC8A/PC8B and Plant9 on PC9, every host in kRedundancyStateFirstRank. The
// local server class is left out (its tests register their own), and the core has no local server
// class identifier.
StandinCoreOptions ServerComputer();

// What a test reads of one server entry, copied under the table lock.
struct EntryView {
    std::wstring prefix;
    std::wstring pc1;
    std::wstring pc2;
    std::wstring preferred;
    DWORD cookie = 0;
    LONG activeHost = 0;
    LONG reloadMark = 0;
    const CServerEntryMx* address = nullptr;
};

class StandinCore {
  public:
    explicit StandinCore(StandinCoreOptions options = {});
    ~StandinCore();
    StandinCore(const StandinCore&) = delete;
    StandinCore& operator=(const StandinCore&) = delete;

    // A new core over new stand-ins, the old core destroyed first: with the options given at
    // construction, with other options, or with other stand-ins and the same core and table.
    // S_OK, or the stand-ins' failure (there is no core then).
    HRESULT Start();
    HRESULT Start(StandinCoreOptions options);
    HRESULT Start(standins::StandinOptions services);
    void Stop();
    HRESULT Status() const { return m_status; }

    CLtoMxBase& Core() { return *m_core; }
    standins::StandinServices& Services() { return *m_services; }
    standins::SimulatedPlant& Plant() { return m_services->Plant(); }
    standins::GenericProxyHub& Proxies() { return m_services->Proxies(); }
    standins::ObjectOf<standins::FakeRedundancyState>& Redundancy() { return m_services->RedundancyState(); }
    standins::ObjectOf<standins::FakeMCInfo>& MCInfo() { return m_services->MCInfo(); }
    standins::ObjectOf<standins::FakeDistConf>& DistConf() { return m_services->DistConf(); }
    standins::Oltrix50Settings& Oltrix50() { return standins::Oltrix50Settings::Instance(); }

    // --- The table, each under m_csServers --------------------------------------------------
    std::vector<EntryView> Table();
    // The table as "prefix pc1 pc2 preferred" lines, for comparisons of a whole table.
    std::vector<std::wstring> TableText();
    CServerEntryMx* Entry(const wchar_t* prefix);
    CServerEntryMx& AddServer(const wchar_t* prefix, const wchar_t* pc1, const wchar_t* pc2,
                              const wchar_t* preferred = L"");
    std::wstring DefaultServer();

    // GetInterfaceForServer as the multiplexer calls it, with the host output.
    HRESULT Get(const wchar_t* prefix, comkit::CComPtr<IQvTTForLTORTApplications>* server,
                std::wstring* host = nullptr);
    // References now held on the tag-table server that proxies to `host` reach.
    LONG ServerRefs(const wchar_t* host);

    // The core; a test may end it early (m_core.reset()), before the stand-ins go.
    std::unique_ptr<CLtoMxBase> m_core;

  private:
    StandinCoreOptions m_options;
    HRESULT m_status = E_UNEXPECTED;
    std::unique_ptr<standins::StandinServices> m_services;
};

}  // namespace ttmx::test
