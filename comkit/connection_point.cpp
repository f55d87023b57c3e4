/*
 * Both ends of COM event wiring: two free functions that connect and disconnect a sink at a source
 * they reach only through IUnknown, and a source that is its own container and its only connection
 * point. The free functions look the point up afresh on each call, so the caller has to keep just
 * the cookie and the interface identifier. On the source side, Advise, Unadvise and the snapshot
 * methods share one mutex-guarded list of cookie and sink pairs.
 */
#include "comkit/connection_point.h"

#include <new>

namespace comkit {
namespace {

HRESULT FindPoint(IUnknown* pUnkCP, const IID& iid, CComPtr<IConnectionPoint>* point) noexcept {
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    // A source may report success yet hand out nothing; this keeps the call below from going
    // through a null pointer.
    if (!container) {
        return E_UNEXPECTED;
    }
    hr = container->FindConnectionPoint(iid, point->put());
    return InterfaceResult(hr, point->Get(), E_UNEXPECTED);
}

}  // namespace

HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, DWORD* pdw) noexcept {
    if (!pdw) {
        return E_POINTER;
    }
    *pdw = 0;
    if (!pUnkCP) {
        return E_INVALIDARG;
    }
    CComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(pUnkCP, iid, &point);
    if (FAILED(hr)) {
        return hr;
    }
    hr = point->Advise(pUnk, pdw);
    if (FAILED(hr)) {
        *pdw = 0;
    }
    return hr;
}

HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw) noexcept {
    if (!pUnkCP) {
        return E_INVALIDARG;
    }
    CComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(pUnkCP, iid, &point);
    if (FAILED(hr)) {
        return hr;
    }
    return point->Unadvise(dw);
}

HRESULT STDMETHODCALLTYPE ConnectionPointSource::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ConnectionPointSource::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) {
        return E_POINTER;
    }
    *ppCP = nullptr;
    if (!IsEqualIID(riid, m_sinkIid)) {
        return CONNECT_E_NOCONNECTION;
    }
    // Container and point are two bases of one object, so this AddRef keeps the whole source
    // alive, not a separate point.
    IConnectionPoint* point = this;
    point->AddRef();
    *ppCP = point;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPointSource::GetConnectionInterface(IID* pIID) {
    if (!pIID) {
        return E_POINTER;
    }
    *pIID = m_sinkIid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
ConnectionPointSource::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) {
        return E_POINTER;
    }
    IConnectionPointContainer* container = this;
    container->AddRef();
    *ppCPC = container;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPointSource::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) {
        return E_POINTER;
    }
    *pdwCookie = 0;
    if (!pUnkSink) {
        return E_POINTER;
    }
    // Asked before the lock is taken: the sink is another object.
    CComPtr<IUnknown> sink;
    // The pointer kept is the sink's m_sinkIid interface, only typed as IUnknown; ForEachSink's
    // static_cast relies on that.
    if (FAILED(pUnkSink->QueryInterface(m_sinkIid, sink.put_void())) || !sink) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    DWORD cookie = m_lastCookie;
    bool inUse = true;
    while (inUse) {
        // Skips 0 on wrap-around: after 0xFFFFFFFF comes 1, and if 1 is still connected the next
        // pass tries 2.
        cookie = cookie + 1 == 0 ? 1 : cookie + 1;
        inUse = false;
        for (const auto& connection : m_connections) {
            inUse = inUse || connection.first == cookie;
        }
    }
    // m_lastCookie moves on only after the insert, so a failed allocation leaves both list and
    // counter as they were.
    try {
        m_connections.emplace_back(cookie, sink);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;  // the sink's reference goes with `sink`, after the lock
    }
    m_lastCookie = cookie;
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPointSource::Unadvise(DWORD dwCookie) {
    CComPtr<IUnknown> released;  // released after the lock is given up
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            // Cookie 0 matches nothing, as Advise never issues it.
            if (it->first == dwCookie && dwCookie != 0) {
                // Moved out before the erase, which would otherwise drop the reference under the
                // lock and could run the sink's code there.
                released = std::move(it->second);
                m_connections.erase(it);
                return S_OK;
            }
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT STDMETHODCALLTYPE ConnectionPointSource::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

std::vector<CComPtr<IUnknown>> ConnectionPointSource::Sinks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CComPtr<IUnknown>> sinks;
    sinks.reserve(m_connections.size());
    for (const auto& connection : m_connections) {
        // The copy takes its own reference, so a sink unadvised during firing stays alive until
        // the snapshot goes.
        sinks.push_back(connection.second);
    }
    return sinks;
}

size_t ConnectionPointSource::SinkCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

void ConnectionPointSource::UnadviseAll() {
    std::vector<std::pair<DWORD, CComPtr<IUnknown>>> released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_lastCookie is kept: if 3 was the last cookie, the next is 4, so a late Unadvise(3)
        // finds nothing instead of ending a newer connection.
        released.swap(m_connections);
    }
}

}  // namespace comkit
