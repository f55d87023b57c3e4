// The redundancy state service over gRPC: the component's IRedundancyState2, answered by the
// plant's ttmx-redundancyd.
//
// Behaviour:
//  - QueryMaster2(pc1, pc2, app, sink, &cookie): null sink or cookie pointer give E_POINTER. The
//    pair is asked for once (kCallDeadline): an unknown pair gives E_INVALIDARG, a service that
//    does not answer kCallNotDelivered. Then a watch of the pair starts on its own thread, which
//    calls sink->NotifyRedundancyState(cookie, 0, s1, 0, s2) for the pair's states and for every
//    change of them; a watch stream that breaks is opened again (the states are delivered anew).
//    After each delivery a host of the pair in standby gets a spare connection and one that is
//    down loses it (plant/spare_connections.h).
//  - CancelQueryMaster2(cookie): ends the watch, joins its thread and releases its sink; an
//    unknown cookie gives E_INVALIDARG.
//  - QueryMasterSync2: the pair's states, asked once with a deadline; E_POINTER for null outputs,
//    E_INVALIDARG for an unknown pair, kCallNotDelivered when the service does not answer.
//
// Threads: one per watch, owned by the service and joined by CancelQueryMaster2 or FinalRelease
// (detached only when the cancel comes from inside that watch's own notification).
// Lock: m_mutex guards the watches; a leaf lock, never held while a sink is called or a thread
// joined.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "comkit/object_root.h"
#include "plant/remote_plant.h"
#include "redundancy.grpc.pb.h"
#include "services/redundancy.h"
#include "standins/object_ptr.h"

namespace ttmx::plant {

class RemoteRedundancyState : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                              public IRedundancyState2 {
  public:
    BEGIN_COM_MAP(RemoteRedundancyState)
    COM_INTERFACE_ENTRY(IRedundancyState2)
    END_COM_MAP()

    static HRESULT Create(std::shared_ptr<RemotePlant> plant,
                          standins::ObjectPtr<RemoteRedundancyState>* out);
    void FinalRelease();

    STDMETHODIMP QueryMaster2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication, IRedundancyNotify* pNotify,
                              DWORD* pdwCookie) override;
    STDMETHODIMP CancelQueryMaster2(DWORD dwCookie) override;
    STDMETHODIMP QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication, LONG* plStatePC1,
                                  LONG* plStatePC2) override;

  private:
    // One watch: its thread reads the stream until the watch is cancelled.
    struct Watch {
        DWORD cookie = 0;
        HostPair pair;
        comkit::CComPtr<IRedundancyNotify> sink;
        comkit::Mutex mutex;  // a leaf lock, never held with m_mutex
        grpc::ClientContext* context GUARDED_BY(mutex) = nullptr;
        bool cancelled GUARDED_BY(mutex) = false;
        std::thread thread;
    };

    HRESULT Query(const HostPair& pair, PairStates* states);
    static void RunWatch(std::shared_ptr<RemotePlant> plant, std::shared_ptr<Redundancy::Stub> stub,
                         std::shared_ptr<Watch> watch);
    // Cancels the watch, joins its thread and counts it ended.
    void EndWatch(const std::shared_ptr<Watch>& watch);

    std::shared_ptr<RemotePlant> m_plant;
    std::shared_ptr<Redundancy::Stub> m_stub;  // set by Create, then read only
    comkit::Mutex m_mutex;
    std::map<DWORD, std::shared_ptr<Watch>> m_watches GUARDED_BY(m_mutex);
    DWORD m_nextCookie GUARDED_BY(m_mutex) = 1;
};

}  // namespace ttmx::plant
