// The service objects of one set of stand-ins, made over one plant and wired together as the
// runtime wires its services: the redundancy state service, the hub of the generic proxies, the
// local tag-table server (the plant's server on the host that is "this computer"), the project
// manager with its storage and association object (every plant server's package loaded), the
// multi-client information and the distributed configuration. StandinServices registers them in
// a test's process; the installed stand-in runtime hands them out from its library.
//
// Thread safety: made on one thread; afterwards the members are only read, and the objects are
// free-threaded.
#pragma once

#include <memory>
#include <string_view>

#include "standins/fake_generic_proxy.h"
#include "standins/fake_multiclient.h"
#include "standins/fake_project.h"
#include "standins/fake_redundancy_state.h"
#include "standins/fake_tag_table_server.h"
#include "standins/simulated_plant.h"
#include "standins/standin_class_factory.h"

namespace ttmx::standins {

struct StandinObjects {
    // Makes every object over `plant` with `localHost` as this computer; the first failure.
    HRESULT Make(std::shared_ptr<SimulatedPlant> plant, std::wstring_view localHost);

    // How a class of the stand-ins is created from these objects: the one shared object for the
    // redundancy state service, the local tag-table server, the project manager and the
    // multi-client information, a new generic proxy of the hub per creation. Null for a class
    // that is none of these.
    StandinClassFactory::Creator CreatorFor(REFCLSID clsid) const;

    // Every server of the plant as it is now becomes a loaded package of the association object.
    void LoadEveryPlantPackage() const;

    std::shared_ptr<SimulatedPlant> plant;
    std::shared_ptr<GenericProxyHub> proxyHub;
    ObjectPtr<FakeRedundancyState> redundancy;
    ObjectPtr<FakeTagTableServer> localServer;
    ObjectPtr<FakeProjectAssociation> projectAssociation;
    ObjectPtr<FakeProjectStorage> projectStorage;
    ObjectPtr<FakeProjectManager> projectManager;
    ObjectPtr<FakeMCInfo> mcInfo;
    ObjectPtr<FakeDistConf> distConf;
};

}  // namespace ttmx::standins
