#include "plant/remote_services.h"

#include "plant/remote_generic_proxy.h"
#include "services/guids.h"

namespace ttmx::plant {

RemoteServices::RemoteServices(std::shared_ptr<standins::SimulatedPlant> plant, AddressMap addresses,
                               std::wstring localHost)
    : m_plant(std::make_shared<RemotePlant>(std::move(addresses))) {
    m_status = RemoteRedundancyState::Create(m_plant, &m_redundancy);
    if (SUCCEEDED(m_status)) {
        standins::ObjectPtr<RemoteRedundancyState> service = m_redundancy;
        m_status =
            Register(CLSID_RedundancyState2, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                     [service](REFIID riid, void** ppv) { return service->QueryInterface(riid, ppv); });
    }
    if (SUCCEEDED(m_status)) {
        std::shared_ptr<RemotePlant> shared = m_plant;
        m_status = Register(CLSID_CGenericProxy, CLSCTX_INPROC_SERVER, [shared](REFIID riid, void** ppv) {
            standins::ObjectPtr<RemoteGenericProxy> proxy;
            HRESULT hr = RemoteGenericProxy::Create(shared, &proxy);
            return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
        });
    }
    standins::StandinOptions options;
    options.localHost = std::move(localHost);
    options.registerGenericProxy = false;
    options.registerRedundancyState = false;
    m_standins = std::make_unique<standins::StandinServices>(std::move(plant), std::move(options));
}

RemoteServices::~RemoteServices() {
    m_standins.reset();
    for (auto it = m_registrations.rbegin(); it != m_registrations.rend(); ++it) {
        CoRevokeClassObject(it->cookie);
    }
    m_registrations.clear();
}

HRESULT RemoteServices::Status() const {
    return FAILED(m_status) ? m_status : m_standins->Status();
}

HRESULT RemoteServices::Register(REFCLSID clsid, DWORD context,
                                 standins::StandinClassFactory::Creator creator) {
    Registration registration;
    HRESULT hr = standins::StandinClassFactory::Create(std::move(creator), &registration.factory);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(registration.factory.Get()), context,
                               REGCLS_MULTIPLEUSE, &registration.cookie);
    if (FAILED(hr)) {
        return hr;
    }
    m_registrations.push_back(std::move(registration));
    return S_OK;
}

}  // namespace ttmx::plant
