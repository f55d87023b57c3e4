// Remote servers: one cached generic proxy per server entry, checked on every reuse.
#include <string_view>
#include <utility>

#include "comkit/critical_section.h"
#include "comkit/object.h"
#include "core/guid_text.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"
#include "notify/event_sinks.h"

namespace ttmx {
namespace {

BSTR CopyOf(BSTR text) {
    return SysAllocStringLen(text, SysStringLen(text));
}

}  // namespace

HRESULT CLtoMxBase::GetProxyInterface(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC) {
    if (!ppServer || !bstrPrefix) {
        return E_INVALIDARG;
    }
    const unsigned prefixLength = SysStringLen(bstrPrefix);
    if (prefixLength == 0) {
        TraceMessage(L"%s - CLtoMxBase::GetProxyInterface() ERROR: no server-prefix specified\n", m_wszName);
        return E_FAIL;
    }
    ProxyLookup lookup;
    {
        ServersReadLock lock(m_csServers);
        LookUpProxyHeld(std::wstring_view(bstrPrefix, prefixLength), pbstrHostPC != nullptr, false, &lookup);
    }
    return ReachRemoteServer(std::move(lookup), bstrPrefix, prefixLength, ppServer, pbstrHostPC);
}

void CLtoMxBase::LookUpProxyHeld(std::wstring_view prefix, bool bWantHost, bool bProjectKnown,
                                 ProxyLookup* pLookup) {
    AssertTableLockReaderHeld();
    ProxyLookup& lookup = *pLookup;
    if (!bProjectKnown && m_bstrProjectPath.IsEmpty()) {
        lookup.found = ProxyLookup::Found::ProjectUnknown;
        return;
    }
    auto found = m_mapServers.find(prefix);
    const CServerEntryMx* entry = found == m_mapServers.end() ? nullptr : &found->second;
    if (!entry) {
        lookup.found = ProxyLookup::Found::NoServer;
        return;
    }
    const bool reuse = entry->m_spServerUnk != nullptr;
    if (!lookup.turn.TryTake(*entry->m_pProxyTurn, reuse)) {
        lookup.found = ProxyLookup::Found::TurnTaken;
        lookup.wait.Join(*entry->m_pProxyTurn);
        return;
    }
    if (!reuse) {
        lookup.found = ProxyLookup::Found::NoProxy;
        return;
    }
    lookup.found = ProxyLookup::Found::Proxy;
    lookup.pServerUnk = entry->m_spServerUnk.Get();
    lookup.pGenProxy = entry->m_spGenProxyUnk.Get();
    if (bWantHost) {
        lookup.bstrHostPC = entry->m_nActiveHostPC == kActiveHostPC2 ? entry->m_bstrPC2 : entry->m_bstrPC1;
    }
}

HRESULT CLtoMxBase::ReachRemoteServer(ProxyLookup&& lookup, BSTR bstrPrefix, unsigned prefixLength,
                                      IUnknown** ppServer, BSTR* pbstrHostPC) {
    const std::wstring_view prefix(bstrPrefix, prefixLength);
    if (lookup.found == ProxyLookup::Found::ProjectUnknown) {
        HRESULT hr = GetProject();  // the project manager is another process
        if (hr != S_OK) {
            // Any success other than S_OK leaves the project unknown: it becomes E_FAIL, so no
            // caller is told of success without an interface.
            return SUCCEEDED(hr) ? E_FAIL : hr;
        }
        ServersReadLock lock(m_csServers);
        LookUpProxyHeld(prefix, pbstrHostPC != nullptr, true, &lookup);
    }
    *ppServer = nullptr;
    // Another caller of this server checks or replaces its proxy: wait for it, then look again.
    bool waitedForConnect = false;
    HRESULT hrWaitedConnect = S_OK;
    while (lookup.found == ProxyLookup::Found::TurnTaken) {
        if (lookup.wait.OfBiasedTurn()) {
            // The turn is biased to the thread that called this server so far: the bias ends
            // for good (callers on two threads take it by compare-exchange from now on), and its
            // holder, if it is inside, becomes one that this caller can wait for.
            ServersLock lock(m_csServers);
            AssertTableLockHeld();
            lookup.wait.EndBias();
        }
        HRESULT hrConnect = S_OK;
        if (lookup.wait.Await(&hrConnect)) {
            waitedForConnect = true;
            hrWaitedConnect = hrConnect;
        }
        ServersReadLock lock(m_csServers);
        LookUpProxyHeld(prefix, pbstrHostPC != nullptr, true, &lookup);
    }
    if (lookup.found == ProxyLookup::Found::NoServer) {
        TraceMessage(
            L"%s - CLtoMxBase::GetProxyInterface() ERROR: Server '%s' is unknown (its package is not loaded)\n",
            m_wszName, bstrPrefix);
        return E_FAIL;
    }
    if (lookup.found == ProxyLookup::Found::Proxy) {
        return ReuseProxy(lookup, bstrPrefix, ppServer, pbstrHostPC);
    }
    if (waitedForConnect && FAILED(hrWaitedConnect)) {
        // The caller whose turn this one waited for connected and failed, and nothing replaced the
        // proxy since: the same host is not tried again by every caller that waited.
        lookup.turn.Give();
        TraceMessage(
            L"%s - CLtoMxBase::GetProxyInterface() ERROR: InitializeGenericProxy failed (hr=0x%08x), Can't get GenericProxy for server '%s'\n",
            m_wszName, hrWaitedConnect, bstrPrefix);
        return hrWaitedConnect;
    }
    return ConnectProxy(lookup, bstrPrefix, ppServer, pbstrHostPC);
}

// The interface the entry held is asked for the caller's reference (answered by the proxy itself)
// and the connection is checked, both without the lock and in the server's turn (ReuseProxy), so
// a slow check holds up only the callers of this server, and a failed one is given up before any
// of them calls it again.
HRESULT CLtoMxBase::ReportFailedReuseQuery(BSTR bstrPrefix, HRESULT hr) {
    TraceMessage(
        L"%s - CLtoMxBase::GetProxyInterface() ERROR: QueryInterface(%s) for server '%s' failed, hr=0x%08x\n",
        m_wszName, GuidText(*m_iidServer).c_str(), bstrPrefix, hr);
    return hr;
}

HRESULT CLtoMxBase::ReplaceFailedProxy(ProxyLookup& lookup, comkit::CComPtr<IUnknown> server, BSTR bstrPrefix,
                                       IUnknown** ppServer, BSTR* pbstrHostPC) {
    TraceMessage(
        L"%s - CLtoMxBase::GetProxyInterface() ERROR: GenericProxy for server '%s' no longer connected, releasing it and getting a new one\n",
        m_wszName, bstrPrefix);
    server.Release();
    IQvGenericProxy* const pFailedProxy = lookup.pGenProxy;
    CServerEntryMx::DetachedProxy dropped;
    {
        ServersLock lock(m_csServers);
        CServerEntryMx* entry = FindServer(bstrPrefix);
        // Only the proxy that failed is dropped: a notification may have dropped it meanwhile
        // and a reload may have replaced the entry.
        if (entry && entry->m_spGenProxyUnk == pFailedProxy) {
            dropped = entry->DetachProxy();
            entry->m_nActiveHostPC = kNoActiveHost;  // establish the host afresh
        }
    }
    // The lost proxy ends here, outside the lock and before its successor is built.
    lookup.turn.EndReuse();
    dropped = {};
    return ConnectProxy(lookup, bstrPrefix, ppServer, pbstrHostPC);
}

HRESULT CLtoMxBase::ConnectProxy(ProxyLookup& lookup, BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC) {
    HRESULT hr = InitializeGenericProxy(bstrPrefix, ppServer, pbstrHostPC);
    lookup.turn.RecordConnect(hr);
    lookup.turn.Give();
    if (FAILED(hr)) {
        TraceMessage(
            L"%s - CLtoMxBase::GetProxyInterface() ERROR: InitializeGenericProxy failed (hr=0x%08x), Can't get GenericProxy for server '%s'\n",
            m_wszName, hr, bstrPrefix);
    }
    return hr;
}

HRESULT CLtoMxBase::InitializeGenericProxy(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC) {
    comkit::CComBSTR host;
    HRESULT hr = GetHostPCName(bstrPrefix, host.put());
    if (FAILED(hr)) {
        return hr;
    }
    if (host.Length() == 0) {
        return E_FAIL;
    }

    comkit::CComPtr<IUnknown> proxyUnk;
    hr = CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          proxyUnk.put_void());
    hr = comkit::InterfaceResult(hr, proxyUnk.Get(), E_FAIL);
    if (FAILED(hr)) {
        TraceMessage(
            L"%s - CLtoMxBase::InitializeGenericProxy() ERROR: Can't initialize proxy for '%s', CoCreateInstance(CLSID_CGenericProxy) failed with hr=0x%08x\n",
            m_wszName, bstrPrefix, hr);
        return hr;
    }
    comkit::CComPtr<IQvGenericProxy> proxy;
    comkit::CComPtr<IUnknown> server;
    hr = proxyUnk->QueryInterface(IID_IQvGenericProxy, proxy.put_void());
    hr = comkit::InterfaceResult(hr, proxy.Get(), E_FAIL);
    if (FAILED(hr)) {
        TraceMessage(
            L"%s - CLtoMxBase::InitializeGenericProxy() ERROR: Can't initialize proxy for '%s', QueryInterface(IID_IQvGenericProxy) failed with hr=0x%08x\n",
            m_wszName, bstrPrefix, hr);
    } else if (FAILED(hr = proxy->Initialize(host, *m_bstrProxyProgID))) {
        TraceMessage(
            L"%s - CLtoMxBase::InitializeGenericProxy() ERROR: Can't initialize proxy for '%s', IQvGenericProxy->Initialize('%s', '%s') failed with hr=0x%08x\n",
            m_wszName, bstrPrefix, static_cast<BSTR>(host), TextOf(*m_bstrProxyProgID), hr);
    } else {
        hr = proxy->QueryInterface(*m_iidServer, server.put_void());
        hr = comkit::InterfaceResult(hr, server.Get(), E_FAIL);
        if (FAILED(hr)) {
            TraceMessage(
                L"%s - CLtoMxBase::InitializeGenericProxy() ERROR: Can't initialize proxy for '%s', IQvGenericProxy->QueryInterface(%s) failed with hr=0x%08x\n",
                m_wszName, bstrPrefix, GuidText(*m_iidServer).c_str(), hr);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }

    ServersLock lock(m_csServers);
    CServerEntryMx* entry = FindServer(bstrPrefix);
    if (!entry) {
        // A reload dropped the server meanwhile. The server interface is valid only while its
        // proxy lives, and nothing would keep the proxy: the call fails instead of handing out
        // an interface whose proxy is released on return.
        return E_FAIL;
    }
    if (entry->m_spServerUnk) {
        // Another call for this server stored its proxy first: keep that one (with its sink
        // registration) and discard ours once the lock is gone.
        comkit::CComPtr<IUnknown> stored = entry->m_spServerUnk;
        BSTR storedHost = pbstrHostPC ? CopyOf(entry->m_bstrProxyHostPC) : nullptr;
        lock.Unlock();
        if (pbstrHostPC) {
            *pbstrHostPC = storedHost;
        }
        *ppServer = stored.Detach();
        return S_OK;
    }
    comkit::CComBSTR activeHost;
    activeHost.Attach(entry->CopyActiveHostName());
    if (activeHost.Length() == 0 || CompareNoCase(activeHost, host) != 0) {
        // While the proxy connected, the pair switched over, lost every host, or a reload
        // replaced the entry with other hosts: a proxy to this host would keep later calls on a
        // computer that is no longer the server's active one. It is discarded once the lock is
        // gone; the next call connects to the host that is current then.
        return E_FAIL;
    }
    entry->m_spServerUnk = server;
    entry->m_spGenProxyUnk = proxy;
    if (!entry->m_pProxySink) {
        comkit::CComObject<CGenericProxySink>* sink = nullptr;
        HRESULT hrSink = comkit::CComObject<CGenericProxySink>::CreateInstance(&sink);
        if (FAILED(hrSink)) {
            TraceMessage(
                L"%s - CLtoMxBase::InitializeGenericProxy() ERROR: Can't create the GenericProxy notification sink for server '%s', hr=0x%08x\n",
                m_wszName, bstrPrefix, hrSink);
            hr = hrSink;
        } else {
            entry->m_pProxySink = sink;
        }
    }
    if (entry->m_pProxySink) {
        entry->m_pProxySink->m_pServerEntry.Set(entry);
        DWORD cookie = 0;
        HRESULT hrAdvise = proxy->Advise(0, static_cast<IQvGenericInfo*>(entry->m_pProxySink.Get()), &cookie);
        if (FAILED(hrAdvise)) {
            TraceMessage(
                L"%s - CLtoMxBase::InitializeGenericProxy() ERROR: IGenProxy->Advise failed for server '%s', hr=0x%08x\n",
                m_wszName, bstrPrefix, hrAdvise);
            hr = hrAdvise;
        } else {
            entry->m_dwProxySinkCookie.store(cookie, std::memory_order_relaxed);
        }
    }
    entry->m_bstrProxyHostPC = host;
    lock.Unlock();
    if (pbstrHostPC) {
        *pbstrHostPC = host.Detach();
    }
    if (SUCCEEDED(hr)) {
        *ppServer = server.Detach();
    }
    return hr;
}

}  // namespace ttmx
