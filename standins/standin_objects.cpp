/*
 * Builds the service objects over one plant and supplies the functions by which class objects hand
 * them out. Make must run first: each step runs only while the earlier ones succeeded, and the
 * links from storage to association and from manager to storage come last. CreatorFor copies the
 * pointers as they are at the call, so a creator taken before Make would hold null ones.
 */
#include "standins/standin_objects.h"

#include <string>
#include <vector>

#include "services/guids.h"

namespace ttmx::standins {

namespace {

// A creator that hands out the one object `service` on every creation.
template <class Object>
StandinClassFactory::Creator SharedObjectCreator(const comkit::CComPtr<Object>& service) {
    // The lambda's own copy of the pointer keeps the service alive as long as the creator exists,
    // even after the StandinObjects are gone.
    return [service](REFIID riid, void** ppv) -> HRESULT { return service->QueryInterface(riid, ppv); };
}

}  // namespace

HRESULT StandinObjects::Make(std::shared_ptr<SimulatedPlant> madeOver, std::wstring_view localHost) {
    plant = std::move(madeOver);
    proxyHub = std::make_shared<GenericProxyHub>(plant);
    HRESULT hr = FakeRedundancyState::Create(&redundancy);
    if (SUCCEEDED(hr)) {
        // A host without a server gives an empty name, and the local server is still made.
        const std::wstring localServerName = plant->ServerOnHost(localHost).value_or(L"");
        hr = FakeTagTableServer::Create(plant, localServerName, std::wstring(localHost), &localServer);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeProjectAssociation::Create(&projectAssociation);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeProjectStorage::Create(&projectStorage);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeProjectManager::Create(&projectManager);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeMCInfo::Create(plant, &mcInfo);
    }
    if (SUCCEEDED(hr)) {
        hr = FakeDistConf::Create(&distConf);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Has to follow the failure check, because it uses the association object, which is null when
    // an earlier step failed.
    LoadEveryPlantPackage();
    projectStorage->SetAssociation(static_cast<IQvProjectAso*>(projectAssociation.Get()));
    projectManager->SetStorage(projectStorage.Get());
    return S_OK;
}

void StandinObjects::LoadEveryPlantPackage() const {
    std::vector<std::wstring> packages;
    for (const ServerRecord& server : plant->Servers()) {
        packages.push_back(server.name);
    }
    projectAssociation->SetLoadedPackages(std::move(packages));
}

StandinClassFactory::Creator StandinObjects::CreatorFor(REFCLSID clsid) const {
    if (IsEqualCLSID(clsid, CLSID_RedundancyState2)) {
        return SharedObjectCreator(redundancy);
    }
    if (IsEqualCLSID(clsid, CLSID_CGenericProxy)) {
        std::shared_ptr<GenericProxyHub> hub = proxyHub;
        return [hub](REFIID riid, void** ppv) -> HRESULT {
            // This pointer lets go at the end of the call, which leaves the caller with the
            // reference from QueryInterface.
            ObjectPtr<FakeGenericProxy> proxy;
            HRESULT hr = FakeGenericProxy::Create(hub, &proxy);
            return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
        };
    }
    if (IsEqualCLSID(clsid, CLSID_QvTTServer)) {
        return SharedObjectCreator(localServer);
    }
    if (IsEqualCLSID(clsid, CLSID_ProjectManager)) {
        return SharedObjectCreator(projectManager);
    }
    if (IsEqualCLSID(clsid, CLSID_MCInfo)) {
        return SharedObjectCreator(mcInfo);
    }
    return nullptr;
}

}  // namespace ttmx::standins
