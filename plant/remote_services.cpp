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
        // Every activation is answered by this one service object, which the lambda's copy of the
        // pointer keeps alive.
        auto shareService = [service](REFIID riid, void** ppv) { return service->QueryInterface(riid, ppv); };
        m_status = m_registrations
                       .emplace_back(CLSID_RedundancyState2, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                     shareService)
                       .Result();
    }
    if (SUCCEEDED(m_status)) {
        std::shared_ptr<RemotePlant> shared = m_plant;
        m_status = m_registrations
                       .emplace_back(CLSID_CGenericProxy, CLSCTX_INPROC_SERVER,
                                     [shared](REFIID riid, void** ppv) {
                                         // Each activation makes its own proxy; what the proxies
                                         // share is the RemotePlant with its addresses and counts.
                                         standins::ObjectPtr<RemoteGenericProxy> proxy;
                                         HRESULT hr = RemoteGenericProxy::Create(shared, &proxy);
                                         return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
                                     })
                       .Result();
    }
    standins::StandinOptions options;
    options.localHost = std::move(localHost);
    options.registerGenericProxy = false;
    options.registerRedundancyState = false;
    // Made even after a failure above, because Standins() dereferences the pointer unchecked.
    m_standins = std::make_unique<standins::StandinServices>(std::move(plant), std::move(options));
}

RemoteServices::~RemoteServices() {
    m_standins.reset();
    while (!m_registrations.empty()) {
        m_registrations.pop_back();  // revoked in the reverse order of their registration
    }
}

HRESULT RemoteServices::Status() const {
    return FAILED(m_status) ? m_status : m_standins->Status();
}

}  // namespace ttmx::plant
