// The stand-in services of one test (or one demo host), registered by class identifier for the
// lifetime of the object:
//   CLSID_RedundancyState2  the one FakeRedundancyState (every creation gives the same object)
//   CLSID_CGenericProxy     a new FakeGenericProxy per creation, registered with the proxy hub
//   CLSID_QvTTServer        the local tag-table server: one FakeTagTableServer answering for the
//                           plant's server on the host chosen as "this computer"
//   CLSID_ProjectManager    the one FakeProjectManager (its storage and association object hang
//                           off it)
//   CLSID_MCInfo            the one FakeMCInfo
// and, unless left out, the Oltrix50 settings pointed at this object's FakeDistConf with the local
// server's name as own prefix (reset again on destruction).
//
// Class contexts (REGCLS_MULTIPLEUSE throughout): the redundancy state service, which the system
// asks for out of process (CLSCTX_LOCAL_SERVER), is registered with CLSCTX_LOCAL_SERVER |
// CLSCTX_INPROC_SERVER; every other class with CLSCTX_INPROC_SERVER alone, which in-process and
// CLSCTX_ALL requests find. Under Wine an INPROC_SERVER registration never answers a LOCAL_SERVER
// request, and our Linux layer matches contexts by intersection, hence both bits for the service.
// A LOCAL_SERVER registration is visible to every process of the Wine prefix: a process that asks
// for a class it has not registered itself reaches another process's class object. So a left-out
// class that would be registered for local servers gets a class object of its own that refuses
// every creation with REGDB_E_CLASSNOTREG, and the look-up never leaves this process; the other
// classes are never visible outside it.
//
// Contract: construct and destroy on a thread that is in the multithreaded apartment, which the
// test programs' main joins. The destructor revokes every registration and drops the service
// objects; objects the system still holds stay valid (they keep what they need alive).
// Accessors may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "standins/fake_generic_proxy.h"
#include "standins/fake_multiclient.h"
#include "standins/fake_project.h"
#include "standins/fake_redundancy_state.h"
#include "standins/fake_tag_table_server.h"
#include "standins/simulated_plant.h"
#include "standins/standin_class_factory.h"
#include "standins/standin_objects.h"

namespace ttmx::standins {

struct StandinOptions {
    // The plant host that is "this computer": the local tag-table server answers for the plant's
    // server that runs there (every tag unknown when none does).
    std::wstring localHost = L"PC9";
    // Classes to register; a test leaves one out to see creation fail.
    bool registerRedundancyState = true;
    bool registerGenericProxy = true;
    bool registerLocalServer = true;
    bool registerProjectManager = true;
    bool registerMCInfo = true;
    // Point the Oltrix50 settings at these services.
    bool installOltrix50 = true;
};

class StandinServices {
  public:
    explicit StandinServices(std::shared_ptr<SimulatedPlant> plant = SimulatedPlant::MakeDefault(),
                             StandinOptions options = {});
    ~StandinServices();
    StandinServices(const StandinServices&) = delete;
    StandinServices& operator=(const StandinServices&) = delete;

    // S_OK when every object was made and every chosen class registered, else the first failure.
    // The service accessors give the complete objects, so a test may hold one (ObjectPtr).
    HRESULT Status() const { return m_status; }

    SimulatedPlant& Plant() const { return *m_objects.plant; }
    const std::shared_ptr<SimulatedPlant>& SharedPlant() const { return m_objects.plant; }
    const StandinOptions& Options() const { return m_options; }

    ObjectOf<FakeRedundancyState>& RedundancyState() const { return *m_objects.redundancy.Get(); }
    GenericProxyHub& Proxies() const { return *m_objects.proxyHub; }
    ObjectOf<FakeTagTableServer>& LocalServer() const { return *m_objects.localServer.Get(); }
    // The tag-table server that proxies connected to `host` reach (null when no server runs there).
    ObjectPtr<FakeTagTableServer> ServerForHost(std::wstring_view host) const {
        return m_objects.proxyHub->ServerForHost(host);
    }
    ObjectOf<FakeProjectManager>& ProjectManager() const { return *m_objects.projectManager.Get(); }
    ObjectOf<FakeProjectStorage>& ProjectStorage() const { return *m_objects.projectStorage.Get(); }
    ObjectOf<FakeProjectAssociation>& ProjectAssociation() const {
        return *m_objects.projectAssociation.Get();
    }
    ObjectOf<FakeMCInfo>& MCInfo() const { return *m_objects.mcInfo.Get(); }
    ObjectOf<FakeDistConf>& DistConf() const { return *m_objects.distConf.Get(); }

    // The class object registered for `clsid`, or null when that class was left out.
    StandinClassFactory* Factory(REFCLSID clsid) const;
    // Revokes the registration of `clsid` now, so that its next creation fails as for a class
    // that was never registered; the class object stays (Factory() still gives it).
    void Revoke(REFCLSID clsid);

  private:
    HRESULT Register(REFCLSID clsid, DWORD context, StandinClassFactory::Creator creator,
                     std::vector<ScopedStandinClass>* into);
    void Note(HRESULT hr);

    StandinOptions m_options;
    HRESULT m_status = S_OK;
    bool m_installedOltrix50 = false;
    StandinObjects m_objects;
    std::vector<ScopedStandinClass> m_registrations;
    std::vector<ScopedStandinClass> m_refusals;  // class objects of left-out local-server classes
};

}  // namespace ttmx::standins
