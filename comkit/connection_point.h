// Connection points: advising a sink at a source (AtlAdvise/AtlUnadvise), and a reusable source
// for one sink interface (ConnectionPointSource).
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "comkit/com_ptr.h"
#include "comkit/object_root.h"
#include "platform/win32.h"

namespace comkit {

// Advises pUnk at pUnkCP's connection point for iid: QueryInterface for
// IConnectionPointContainer, FindConnectionPoint(iid), Advise. E_INVALIDARG for a null source,
// E_POINTER for a null pdw (*pdw is 0 on failure); any other failure is the source's.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, DWORD* pdw) noexcept;
// Ends the connection `dw` at pUnkCP's connection point for iid. E_INVALIDARG for a null source.
HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw) noexcept;

// A connection-point container with one connection point, for sinks of one interface. Used as a
// base of a COM object of the kit, which lists both interfaces in its map:
//
//   class CSource : public CComObjectRootEx<CComMultiThreadModel>, public ISource,
//                   public comkit::ConnectionPointSource {
//   public:
//       CSource() : ConnectionPointSource(IID_ISourceEvents) {}
//       BEGIN_COM_MAP(CSource)
//       COM_INTERFACE_ENTRY(ISource)
//       COM_INTERFACE_ENTRY(IConnectionPointContainer)
//       COM_INTERFACE_ENTRY(IConnectionPoint)
//       END_COM_MAP()
//   };
//
// Both faces count on the owning object (their IUnknown methods are the wrapper's).
// - FindConnectionPoint answers only the sink IID (CONNECT_E_NOCONNECTION otherwise).
// - Advise asks the sink for the sink IID (CONNECT_E_CANNOTCONNECT when it does not offer it),
//   keeps that reference and returns a cookie, never 0, unique among the live connections.
// - Unadvise of a cookie that is not connected: CONNECT_E_NOCONNECTION.
// - EnumConnections and EnumConnectionPoints: E_NOTIMPL.
// Threads: all methods may be called from any thread. The list has its own lock, held only
// while it is read or changed: sinks are asked for their interface before it is taken and
// released after it is given up, and events are fired over a Sinks() snapshot without it.
class ConnectionPointSource : public IConnectionPointContainer, public IConnectionPoint {
  public:
    explicit ConnectionPointSource(const IID& sinkIid) noexcept : m_sinkIid(sinkIid) {}
    ConnectionPointSource(const ConnectionPointSource&) = delete;
    ConnectionPointSource& operator=(const ConnectionPointSource&) = delete;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IConnectionPoint
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

    const IID& SinkIid() const noexcept { return m_sinkIid; }
    // The connected sinks, in advise order: each is the sink's m_sinkIid interface held as
    // IUnknown (static_cast it to the sink interface). Taken under the lock, used without it.
    std::vector<CComPtr<IUnknown>> Sinks() const;
    size_t SinkCount() const;
    // Calls fire(Sink*) for each sink of the snapshot, outside the lock.
    template <class Sink, class Fire>
    void ForEachSink(Fire&& fire) const {
        for (const CComPtr<IUnknown>& sink : Sinks()) {
            fire(static_cast<Sink*>(sink.Get()));
        }
    }
    // Drops every connection (the sinks are released outside the lock).
    void UnadviseAll();

  protected:
    ~ConnectionPointSource() = default;

  private:
    const IID m_sinkIid;
    mutable std::mutex m_mutex;
    DWORD m_lastCookie = 0;
    std::vector<std::pair<DWORD, CComPtr<IUnknown>>> m_connections;
};

}  // namespace comkit
