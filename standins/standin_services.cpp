#include "standins/standin_services.h"

#include "services/guids.h"
#include "standins/oltrix50_standin.h"

namespace ttmx::standins {

namespace {

constexpr DWORD kInprocContext = CLSCTX_INPROC_SERVER;
constexpr DWORD kLocalServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// What a left-out local-server class answers, as an unregistered class does.
HRESULT RefuseCreation(REFIID, void**) {
    return REGDB_E_CLASSNOTREG;
}

// A creator that hands out the one object `service` on every creation.
template <class Object>
StandinClassFactory::Creator SharedObjectCreator(const comkit::CComPtr<Object>& service) {
    return [service](REFIID riid, void** ppv) -> HRESULT { return service->QueryInterface(riid, ppv); };
}

}  // namespace

StandinServices::StandinServices(std::shared_ptr<SimulatedPlant> plant, StandinOptions options)
    : m_plant(plant ? std::move(plant) : SimulatedPlant::MakeDefault()), m_options(std::move(options)) {
    Note(MakeServices());
    if (FAILED(m_status)) {
        return;
    }
    Note(m_options.registerRedundancyState
             ? Register(CLSID_RedundancyState2, kLocalServerContext, SharedObjectCreator(m_redundancy),
                        &m_registrations)
             : Register(CLSID_RedundancyState2, kLocalServerContext, RefuseCreation, &m_refusals));
    if (m_options.registerGenericProxy) {
        std::shared_ptr<GenericProxyHub> hub = m_proxyHub;
        auto createProxy = [hub](REFIID riid, void** ppv) -> HRESULT {
            ObjectPtr<FakeGenericProxy> proxy;
            HRESULT hr = FakeGenericProxy::Create(hub, &proxy);
            return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
        };
        Note(Register(CLSID_CGenericProxy, kInprocContext, createProxy, &m_registrations));
    }
    if (m_options.registerLocalServer) {
        Note(
            Register(CLSID_QvTTServer, kInprocContext, SharedObjectCreator(m_localServer), &m_registrations));
    }
    if (m_options.registerProjectManager) {
        Note(Register(CLSID_ProjectManager, kInprocContext, SharedObjectCreator(m_projectManager),
                      &m_registrations));
    }
    if (m_options.registerMCInfo) {
        Note(Register(CLSID_MCInfo, kInprocContext, SharedObjectCreator(m_mcInfo), &m_registrations));
    }
    if (m_options.installOltrix50) {
        Oltrix50Settings& settings = Oltrix50Settings::Instance();
        settings.Reset();
        settings.SetOwnPrefix(m_localServer->ServerName());
        settings.SetDistConfObject(static_cast<IDistConfPreferredServer2*>(m_distConf.Get()));
        m_installedOltrix50 = true;
    }
}

StandinServices::~StandinServices() {
    for (std::vector<ScopedStandinClass>* list : {&m_registrations, &m_refusals}) {
        while (!list->empty()) {
            list->pop_back();  // revoked in the reverse order of registration
        }
    }
    if (m_installedOltrix50) {
        Oltrix50Settings::Instance().Reset();
    }
}

void StandinServices::Note(HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(m_status)) {
        m_status = hr;
    }
}

HRESULT StandinServices::MakeServices() {
    m_proxyHub = std::make_shared<GenericProxyHub>(m_plant);
    HRESULT hr = FakeRedundancyState::Create(&m_redundancy);
    if (SUCCEEDED(hr)) {
        const std::wstring localServer = m_plant->ServerOnHost(m_options.localHost).value_or(L"");
        hr = FakeTagTableServer::Create(m_plant, localServer, m_options.localHost, &m_localServer);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeProjectAssociation::Create(&m_projectAssociation);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeProjectStorage::Create(&m_projectStorage);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeProjectManager::Create(&m_projectManager);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeMCInfo::Create(m_plant, &m_mcInfo);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeDistConf::Create(&m_distConf);
    }
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<std::wstring> packages;
    for (const ServerRecord& server : m_plant->Servers()) {
        packages.push_back(server.name);
    }
    m_projectAssociation->SetLoadedPackages(std::move(packages));
    m_projectStorage->SetAssociation(static_cast<IQvProjectAso*>(m_projectAssociation.Get()));
    m_projectManager->SetStorage(m_projectStorage.Get());
    return S_OK;
}

HRESULT StandinServices::Register(REFCLSID clsid, DWORD context, StandinClassFactory::Creator creator,
                                  std::vector<ScopedStandinClass>* into) {
    ScopedStandinClass registration(clsid, context, std::move(creator));
    const HRESULT hr = registration.Result();
    if (FAILED(hr)) {
        return hr;
    }
    into->push_back(std::move(registration));
    return S_OK;
}

StandinClassFactory* StandinServices::Factory(REFCLSID clsid) const {
    for (const ScopedStandinClass& registration : m_registrations) {
        if (IsEqualCLSID(registration.Clsid(), clsid)) {
            return registration.Factory();
        }
    }
    return nullptr;
}

void StandinServices::Revoke(REFCLSID clsid) {
    for (ScopedStandinClass& registration : m_registrations) {
        if (IsEqualCLSID(registration.Clsid(), clsid)) {
            registration.Revoke();
        }
    }
}

}  // namespace ttmx::standins
