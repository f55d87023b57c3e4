// Stand-in for the generic proxy: "connects" to a host of the simulated plant and hands out the
// tag-table server of the runtime server that runs there; watches the connection; keeps one
// advised notification sink per cookie and lets a test fire notifications at it.
//
// Behaviour (every call is recorded in the proxy's log before anything else happens):
//  - Initialize(host, progID): counts a connection attempt at the host, waits at the host's gate
//    while it is closed, refreshes the host's state (GenericProxyHub::SetHostStateRefresher), then
//    fails with
//      kHostUnreachable      when the host is unknown or down,
//      CO_E_CLASSSTRING      when the ProgID is not "GENERIC.Oltrix.QvTTServer.1",
//      REGDB_E_CLASSNOTREG   when no runtime server runs on the host,
//      E_UNEXPECTED          when the proxy is already connected;
//    otherwise it is connected to that host.
//  - QueryInterface: IUnknown and IQvGenericProxy answer the proxy itself; IQvTTForLTORTApplications,
//    IQvTTRTServer and IDispatch answer the host's tag-table server once connected, E_NOINTERFACE
//    before.
//  - CheckConnection (after refreshing the host's state): RPC_E_DISCONNECTED when not connected, or
//    when the host is down or went down
//    at any time since the connection was made; otherwise S_OK and 1.
//  - GetHostPC: the connected host's name as given to Initialize; E_UNEXPECTED before.
//  - Advise(0, sink, &cookie): the sink must offer IQvGenericInfo (else CONNECT_E_CANNOTCONNECT);
//    it is kept under a non-zero cookie unique among all proxies of one GenericProxyHub.
//  - Unadvise(0, cookie): releases that sink; CONNECT_E_NOCONNECTION for an unknown cookie.
//  - Null output or sink pointers give E_POINTER.
// Results can be forced per method, for one host or for all (GenericProxyHub::SetResult). A forced
// result is returned instead of the method's own and the method does nothing else; for
// QueryInterface methods it is returned only when it is a failure.
//
// Thread safety: free-threaded. No lock is held while a sink or the plant's gate is waited on or
// called, nor while a sink is released.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "comkit/object_root.h"
#include "services/generic_proxy.h"
#include "standins/call_log.h"
#include "standins/fake_tag_table_server.h"
#include "standins/names.h"
#include "standins/object_ptr.h"
#include "standins/simulated_plant.h"

namespace ttmx::standins {

// What Initialize answers for a host that is unknown or down (the RPC server is unavailable).
inline const HRESULT kHostUnreachable = static_cast<HRESULT>(0x800706BAL);

enum class ProxyMethod {
    QueryProxyInterface,  // QueryInterface for IQvGenericProxy
    Initialize,
    GetHostPC,
    CheckConnection,
    Advise,
    Unadvise,
    QueryServerInterface,  // QueryInterface for the tag-table server's interfaces
};

// The observable state of one proxy object; it stays readable after the object is gone.
class ProxyConnection {
  public:
    // The connected host (empty before a successful Initialize).
    std::wstring Host() const;
    bool IsConnected() const;
    // False once the proxy object was destroyed.
    bool IsAlive() const;
    LONG InitializeCount() const { return m_initializeCount; }
    LONG CheckConnectionCount() const { return m_checkConnectionCount; }
    LONG AdviseCount() const { return m_adviseCount; }
    LONG UnadviseCount() const { return m_unadviseCount; }
    size_t AdvisedSinkCount() const;
    std::vector<DWORD> Cookies() const;
    CallLog& Log() { return m_log; }

    // Calls Notify(0, &value) on every advised sink, on this thread and outside every lock;
    // returns the number of sinks called.
    size_t FireNotify(const VARIANT& value);

  private:
    friend class FakeGenericProxy;

    mutable comkit::Mutex m_mutex;
    std::wstring m_host;
    bool m_connected = false;
    bool m_alive = true;
    LONG m_hostDownCountAtConnect = 0;
    std::map<DWORD, comkit::CComPtr<IQvGenericInfo>> m_sinks;
    ObjectPtr<FakeTagTableServer> m_server;
    std::atomic<LONG> m_initializeCount{0};
    std::atomic<LONG> m_checkConnectionCount{0};
    std::atomic<LONG> m_adviseCount{0};
    std::atomic<LONG> m_unadviseCount{0};
    CallLog m_log;
};

// What every proxy of one set of stand-in services shares: the plant, the forced results, the
// tag-table server of each host, and the registry of live proxies. Thread-safe.
class GenericProxyHub {
  public:
    explicit GenericProxyHub(std::shared_ptr<SimulatedPlant> plant);
    ~GenericProxyHub();
    GenericProxyHub(const GenericProxyHub&) = delete;
    GenericProxyHub& operator=(const GenericProxyHub&) = delete;

    const std::shared_ptr<SimulatedPlant>& Plant() const { return m_plant; }

    // Forces `hr` on `method` for proxies connected (or, for Initialize, connecting) to `host`;
    // an empty host means every host. A result for the host wins over one for every host.
    void SetResult(ProxyMethod method, HRESULT hr, std::wstring_view host = {});
    void ClearResults();
    bool ForcedResult(ProxyMethod method, std::wstring_view host, HRESULT* hr) const;

    // Whether the tag-table servers that the proxies hand out answer the answering-host tag
    // (FakeTagTableServer::AnswerHostTag; not at first). Set before the first server is made.
    void ServersAnswerHostTag(bool answer) { m_serversAnswerHostTag = answer; }

    // The tag-table server that proxies connected to `host` hand out (made on first use; one per
    // host). Null when no runtime server runs on the host.
    ObjectPtr<FakeTagTableServer> ServerForHost(std::wstring_view host);

    // Proxies now alive (all, or those connected to `host`), in the order they were made.
    std::vector<std::shared_ptr<ProxyConnection>> Proxies() const;
    std::vector<std::shared_ptr<ProxyConnection>> ProxiesOf(std::wstring_view host) const;
    size_t LiveProxyCount() const;
    LONG ProxiesCreated() const { return m_created; }
    // FireNotify on every live proxy connected to `host`; the number of sinks called.
    size_t NotifyProxiesOf(std::wstring_view host, const VARIANT& value);

    // Called on the releasing thread as each proxy object is destroyed, outside every lock of the
    // stand-ins: lets a test look at what the releasing caller holds at that moment. Set it
    // while no proxy is being released.
    void SetProxyDestroyedHook(std::function<void()> hook);
    void RunProxyDestroyedHook();

    // Called with a host's name before a proxy reads that host's state (Initialize,
    // CheckConnection), outside every lock of the stand-ins: lets the state come from somewhere
    // else (another process) into the plant first. Set it while no proxy is in use.
    void SetHostStateRefresher(std::function<void(std::wstring_view host)> refresher);
    void RefreshHostState(std::wstring_view host);

    // Used by the proxies.
    DWORD NextCookie() { return m_nextCookie.fetch_add(1); }
    void Register(std::shared_ptr<ProxyConnection> connection);
    void Unregister(const ProxyConnection* connection);

  private:
    std::shared_ptr<SimulatedPlant> m_plant;
    mutable comkit::Mutex m_mutex;
    std::map<std::pair<int, std::wstring>, HRESULT> m_forced;  // (method, upper-cased host)
    std::map<std::wstring, ObjectPtr<FakeTagTableServer>, NameLess> m_servers;
    std::vector<std::shared_ptr<ProxyConnection>> m_live;
    std::atomic<LONG> m_created{0};
    std::atomic<DWORD> m_nextCookie{1};
    std::function<void()> m_proxyDestroyedHook;
    std::function<void(std::wstring_view)> m_hostStateRefresher;
    std::atomic<bool> m_serversAnswerHostTag{false};
};

class FakeGenericProxy;
template <>
struct ObjectTypeOf<FakeGenericProxy> : HookedObjectType<FakeGenericProxy> {};

class FakeGenericProxy : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                         public IQvGenericProxy {
  public:
    BEGIN_COM_MAP(FakeGenericProxy)
    COM_INTERFACE_ENTRY(IQvGenericProxy)
    END_COM_MAP()

    // A new proxy registered with `hub`, with one reference held by *out.
    static HRESULT Create(std::shared_ptr<GenericProxyHub> hub, ObjectPtr<FakeGenericProxy>* out);
    void FinalRelease();

    const std::shared_ptr<ProxyConnection>& Connection() const { return m_connection; }

    // The proxy's answers to interface requests that its map does not fix: the server's
    // interfaces, and failures forced on either kind of request. Returns S_FALSE when the request
    // is left to the map.
    HRESULT QueryBeforeMap(REFIID riid, void** ppv);

    // IQvGenericProxy
    STDMETHODIMP Initialize(BSTR bstrHostPC, BSTR bstrProgID) override;
    STDMETHODIMP GetHostPC(BSTR* pbstrHostPC) override;
    STDMETHODIMP CheckConnection(LONG* plConnectionState) override;
    STDMETHODIMP Advise(LONG lReserved, IUnknown* pSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(LONG lReserved, DWORD dwCookie) override;

  private:
    bool Forced(ProxyMethod method, std::wstring_view host, HRESULT* hr) const;

    std::shared_ptr<GenericProxyHub> m_hub;
    std::shared_ptr<ProxyConnection> m_connection = std::make_shared<ProxyConnection>();
};

}  // namespace ttmx::standins
