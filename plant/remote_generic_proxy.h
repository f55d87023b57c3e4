// The generic proxy over gRPC: connects to the ttmx-tagserver of a plant host and hands out the
// tag-table server of the runtime server that runs there (plant/remote_tag_table_server.h).
//
// Behaviour:
//  - Initialize(host, progID): the host is resolved through the plant's address map; then
//      kHostUnreachable      for a host the plant does not have, one that refuses the
//                            connection (at once), or one that stays silent for kConnectDeadline,
//      CO_E_CLASSSTRING      when the ProgID is not "GENERIC.Oltrix.QvTTServer.1",
//      REGDB_E_CLASSNOTREG   when no runtime server runs on the host,
//      E_UNEXPECTED          when the proxy is already connected;
//    otherwise it is connected, and a watcher thread follows the channel. The connection is the
//    host's spare when one is ready (plant/spare_connections.h: a standby's, made before it became
//    master), else one made now.
//  - QueryInterface: IQvTTForLTORTApplications, IQvTTRTServer and IDispatch give the host's
//    tag-table server once connected, E_NOINTERFACE before.
//  - CheckConnection: RPC_E_DISCONNECTED when not connected or once the channel has left the
//    connected state (it stays so, even when the channel connects again); otherwise S_OK and 1.
//  - When the connection is lost, the watcher calls Notify(0, VT_I4 1) on every advised sink,
//    once, on its own thread, and ends. The watcher follows the host's health watch stream, which
//    ends when the connection is lost (refused, reset, or silent beyond the keepalive timeout) and
//    says NOT_SERVING when the host's server stops; it never waits on a timer.
//  - GetHostPC, Advise, Unadvise as the in-process stand-in (standins/fake_generic_proxy.h).
//
// Threads: the watcher thread is owned by the proxy and joined by FinalRelease, which first cancels
// the watch stream, so the join waits for nothing (the watcher is detached only when the last
// release happens on the watcher itself, from inside a sink's Notify).
// Lock: m_mutex guards the connection, the sinks and the watcher's stop flag; a leaf lock, never
// held while a sink is called or released, nor while the network is waited on.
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
#include "plant/remote_tag_table_server.h"
#include "services/generic_proxy.h"
#include "standins/object_ptr.h"

namespace ttmx::plant {
class RemoteGenericProxy;
}
template <>
struct ttmx::standins::ObjectTypeOf<ttmx::plant::RemoteGenericProxy>
    : ttmx::standins::HookedObjectType<ttmx::plant::RemoteGenericProxy> {};

namespace ttmx::plant {

class RemoteGenericProxy : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                           public IQvGenericProxy {
  public:
    BEGIN_COM_MAP(RemoteGenericProxy)
    COM_INTERFACE_ENTRY(IQvGenericProxy)
    END_COM_MAP()

    static HRESULT Create(std::shared_ptr<RemotePlant> plant, standins::ObjectPtr<RemoteGenericProxy>* out);
    void FinalRelease();
    HRESULT QueryBeforeMap(REFIID riid, void** ppv);

    // IQvGenericProxy
    STDMETHODIMP Initialize(BSTR bstrHostPC, BSTR bstrProgID) override;
    STDMETHODIMP GetHostPC(BSTR* pbstrHostPC) override;
    STDMETHODIMP CheckConnection(LONG* plConnectionState) override;
    STDMETHODIMP Advise(LONG lReserved, IUnknown* pSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(LONG lReserved, DWORD dwCookie) override;

  private:
    void Watch(std::shared_ptr<grpc::Channel> channel);
    // Whether the stream ended because the connection was lost, not because the proxy goes.
    bool FollowHealth(const std::shared_ptr<grpc::Channel>& channel);
    void NotifyLost();

    std::shared_ptr<RemotePlant> m_plant;
    comkit::Mutex m_mutex;
    bool m_stopping GUARDED_BY(m_mutex) = false;
    bool m_connected GUARDED_BY(m_mutex) = false;
    bool m_lost GUARDED_BY(m_mutex) = false;
    std::wstring m_host GUARDED_BY(m_mutex);
    std::shared_ptr<grpc::Channel> m_channel GUARDED_BY(m_mutex);
    standins::ObjectPtr<RemoteTagTableServer> m_server GUARDED_BY(m_mutex);
    std::map<DWORD, comkit::CComPtr<IQvGenericInfo>> m_sinks GUARDED_BY(m_mutex);
    // The watcher's stream; made by Initialize before the watcher starts, cancelled by
    // FinalRelease (the context is safe to cancel from any thread), destroyed with the proxy.
    std::unique_ptr<grpc::ClientContext> m_watch;
    std::thread m_watcher;  // started by Initialize, joined by FinalRelease
};

}  // namespace ttmx::plant
