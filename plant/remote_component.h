// The component over a real plant, as a runtime application holds it: the services over gRPC
// (plant/remote_services.h) registered, the multiplexer class registered in-process and one
// object created by class identifier. Used by the host program's --remote mode, the end-to-end
// test and the benchmarks.
//
// Contract: construct, use and destroy on threads in the multithreaded apartment; Read may be
// called from any number of threads at once; Release() (or the destructor) on the thread that
// called Start, after every reader has stopped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "comkit/class_registration.h"
#include "comkit/com_ptr.h"
#include "plant/remote_services.h"
#include "services/tagtable.h"

namespace ttmx::plant {

struct RemoteRead {
    HRESULT hr = E_FAIL;
    // The value as text (a string value, or the value notation), empty on failure.
    std::wstring value;
};

class RemoteComponent {
  public:
    RemoteComponent(std::shared_ptr<standins::SimulatedPlant> plant, AddressMap addresses,
                    std::wstring localHost);
    ~RemoteComponent();
    RemoteComponent(const RemoteComponent&) = delete;
    RemoteComponent& operator=(const RemoteComponent&) = delete;

    // Services, class registration, CoCreateInstance(CLSID_QvTTMx): the first failure.
    HRESULT Start();
    // ReadTagData of one tag through the component.
    RemoteRead Read(std::wstring_view prefixedName);
    // Which host answered a read of `prefix` (its "$Host" tag): the host's name, or the failure.
    RemoteRead AnsweringHost(std::wstring_view prefix);
    // GetAllServerPrefixes(0, 0).
    HRESULT Prefixes(std::wstring* joined);

    RemotePlant& Plant() const { return *m_services->Plant(); }
    const std::shared_ptr<RemotePlant>& SharedPlant() const { return m_services->Plant(); }
    // Releases the object (its threads are joined), revokes its class; the services stay until
    // destruction, so their counts can be read after.
    void Release();

  private:
    std::shared_ptr<standins::SimulatedPlant> m_plant;
    std::unique_ptr<RemoteServices> m_services;
    comkit::ScopedClassRegistration m_class;
    comkit::CComPtr<IQvTTMx> m_mx;
    comkit::CComPtr<IQvTTRTServer> m_tagTable;
};

}  // namespace ttmx::plant
