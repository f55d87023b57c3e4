#include "tests/support/standin_core.h"

#include <utility>

#include "comkit/bstr.h"
#include "comkit/critical_section.h"
#include "services/guids.h"
#include "services/redundancy.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::test {

StandinCoreOptions ServerComputer() {
    StandinCoreOptions options;
    options.services.registerLocalServer = false;
    options.core = CoreSettings{.serverInterface = IID_IQvTTForLTORTApplications,
                                .proxyProgId = kTagTableProxyProgId,
                                .projectPath = kTestProjectPath,
                                .ownPrefix = L"Local::"};
    options.servers = {
        {L"Plant7::", L"PC7A", L"PC7B"}, {L"Plant8::", L"PC8A", L"PC8B"}, {L"Plant9::", L"PC9"}};
    // Nothing derives this list from the rows above, so a host added to a row must be added here
    // too to start in the first rank.
    options.firstRankHosts = {L"PC7A", L"PC7B", L"PC8A", L"PC8B", L"PC9"};
    return options;
}

StandinCore::StandinCore(StandinCoreOptions options) : m_options(std::move(options)) {
    Start();
}

// Members are destroyed in reverse order of declaration, which would end m_services before m_core;
// the explicit Stop keeps the core from outliving the services it points into.
StandinCore::~StandinCore() {
    Stop();
}

HRESULT StandinCore::Start(StandinCoreOptions options) {
    m_options = std::move(options);
    return Start();
}

HRESULT StandinCore::Start(standins::StandinOptions services) {
    m_options.services = std::move(services);
    return Start();
}

HRESULT StandinCore::Start() {
    Stop();
    std::shared_ptr<standins::SimulatedPlant> plant =
        m_options.plant ? m_options.plant : standins::SimulatedPlant::MakeDefault();
    // The options are copied, not moved, so that the next Start() can use them again.
    m_services = std::make_unique<standins::StandinServices>(std::move(plant), m_options.services);
    m_status = m_services->Status();
    if (FAILED(m_status)) {
        return m_status;
    }
    // Set before the core exists, so it cannot see these hosts in an earlier state.
    for (const std::wstring& host : m_options.firstRankHosts) {
        m_services->RedundancyState().SetHostState(host, kRedundancyStateFirstRank);
    }
    m_core = std::make_unique<CLtoMxBase>();
    // Filled in on a copy: the pointer goes into m_services, and kept in m_options it would dangle
    // after the next Stop and pass for a caller's own service.
    CoreSettings settings = m_options.core;
    if (!settings.redundancyState) {
        settings.redundancyState = &m_services->RedundancyState();
    }
    ConfigureCore(*m_core, settings);
    for (const ServerRow& row : m_options.servers) {
        AddServer(row.prefix, row.pc1, row.pc2, row.preferred);
    }
    return S_OK;
}

void StandinCore::Stop() {
    m_core.reset();
    m_services.reset();
    m_status = E_UNEXPECTED;
}

std::vector<EntryView> StandinCore::Table() {
    std::vector<EntryView> views;
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
    for (const auto& [key, entry] : CLtoMxBaseTestPeer::Table(*m_core)) {
        views.push_back(EntryView{std::wstring(TextOf(key)), std::wstring(TextOf(entry.m_bstrPC1)),
                                  std::wstring(TextOf(entry.m_bstrPC2)),
                                  std::wstring(TextOf(entry.m_bstrPreferredPC)), entry.RedundancyCookie(),
                                  entry.m_nActiveHostPC, entry.m_nReloadMark, &entry});
    }
    return views;
}

// Empty fields keep their separators: prefix Plant9:: with pc1 PC9 and nothing else gives
// "Plant9:: PC9" followed by two spaces.
std::vector<std::wstring> StandinCore::TableText() {
    std::vector<std::wstring> lines;
    for (const EntryView& view : Table()) {
        lines.push_back(view.prefix + L" " + view.pc1 + L" " + view.pc2 + L" " + view.preferred);
    }
    return lines;
}

// The lock ends on return, so the pointer is good only while the entry stays in the table.
CServerEntryMx* StandinCore::Entry(const wchar_t* prefix) {
    comkit::CComBSTR key(prefix);
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
    return m_core->FindServer(key);
}

CServerEntryMx& StandinCore::AddServer(const wchar_t* prefix, const wchar_t* pc1, const wchar_t* pc2,
                                       const wchar_t* preferred) {
    comkit::CComBSTR p(prefix), a(pc1), b(pc2), pref(preferred);
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
    return m_core->InsertServer(p, a, b, pref);
}

std::wstring StandinCore::DefaultServer() {
    return CLtoMxBaseTestPeer::SettingsOf(*m_core).defaultServer.value_or(L"");
}

// The cast makes no QueryInterface call, so the core must be configured with
// IID_IQvTTForLTORTApplications as its serverInterface. Both outputs are written even when the
// call fails.
HRESULT StandinCore::Get(const wchar_t* prefix, comkit::CComPtr<IQvTTForLTORTApplications>* server,
                         std::wstring* host) {
    comkit::CComBSTR p(prefix);
    comkit::CComPtr<IUnknown> unknown;
    comkit::CComBSTR hostName;
    HRESULT hr = m_core->GetInterfaceForServer(p, unknown.put(), hostName.put());
    *server = static_cast<IQvTTForLTORTApplications*>(unknown.Get());
    if (host) {
        *host = std::wstring(TextOf(hostName));
    }
    return hr;
}

LONG StandinCore::ServerRefs(const wchar_t* host) {
    return m_services->ServerForHost(host)->RefCount();
}

}  // namespace ttmx::test
