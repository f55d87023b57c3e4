// The runtime's services for a component that runs over a real plant: the generic proxy and the
// redundancy state service over gRPC (plant/remote_generic_proxy.h, remote_redundancy_state.h),
// under the class identifiers of the in-process stand-ins, and every other service from the
// in-process stand-ins (standins/standin_services.h) over the same plant file's data. Registered
// for the lifetime of the object, as StandinServices is, and under the same contract (construct
// and destroy in the multithreaded apartment).
#pragma once

#include <memory>
#include <vector>

#include "plant/remote_plant.h"
#include "plant/remote_redundancy_state.h"
#include "standins/standin_class_factory.h"
#include "standins/standin_services.h"

namespace ttmx::plant {

class RemoteServices {
  public:
    // `plant` is the plant file's data (for the server table and the local server), `addresses`
    // where its programs listen; `localHost` is this computer.
    RemoteServices(std::shared_ptr<standins::SimulatedPlant> plant, AddressMap addresses,
                   std::wstring localHost);
    ~RemoteServices();
    RemoteServices(const RemoteServices&) = delete;
    RemoteServices& operator=(const RemoteServices&) = delete;

    // S_OK when every class was registered and every stand-in made, else the first failure.
    HRESULT Status() const;
    const std::shared_ptr<RemotePlant>& Plant() const { return m_plant; }
    standins::StandinServices& Standins() const { return *m_standins; }

  private:
    std::shared_ptr<RemotePlant> m_plant;
    standins::ObjectPtr<RemoteRedundancyState> m_redundancy;
    HRESULT m_status = S_OK;
    std::vector<standins::ScopedStandinClass> m_registrations;
    // Made after the registrations above, so that those are found first.
    std::unique_ptr<standins::StandinServices> m_standins;
};

}  // namespace ttmx::plant
