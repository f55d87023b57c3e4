// One row of the server table: a server, its host computers, the host in use and the generic
// proxy through which it is reached.
//
// Lifetime and locking: an entry lives in its owner's table at a fixed address from insertion to
// removal and is never copied or moved. Every member is read and written under the owner's
// m_csServers, except m_dwProxySinkCookie, which ProxyNotification reads without the lock (it is
// an atomic 32-bit value for that reason).
#pragma once

#include <atomic>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "notify/event_sinks.h"
#include "platform/win32.h"
#include "services/generic_proxy.h"
#include "services/redundancy.h"

namespace ttmx {

class CLtoMxBase;

// Values of m_nActiveHostPC.
inline constexpr LONG kNoActiveHost = 0;
inline constexpr LONG kActiveHostPC1 = 1;
inline constexpr LONG kActiveHostPC2 = 2;

// Values of m_nReloadMark.
inline constexpr LONG kReloadMarkStale = 0;
inline constexpr LONG kReloadMarkNew = 1;
inline constexpr LONG kReloadMarkKept = 2;

class CServerEntryMx {
  public:
    CServerEntryMx(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC,
                   IRedundancyState2* pRedundancyState);
    virtual ~CServerEntryMx();
    CServerEntryMx(const CServerEntryMx&) = delete;
    CServerEntryMx& operator=(const CServerEntryMx&) = delete;

    // True when PC1, PC2 and the preferred PC each have the entry's length and, where not empty,
    // equal the entry's value ignoring case.
    bool IsSameHostConfig(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC) const;

    // The proxy object and server interface that an entry gave up. Their last references go when
    // this is destroyed, which for a real proxy ends its connection to another computer: callers
    // that hold m_csServers keep it until the lock is gone, so that teardown holds up no caller
    // of another server.
    struct DetachedProxy {
        comkit::CComPtr<IUnknown> spServerUnk;
        comkit::CComPtr<IQvGenericProxy> spGenProxyUnk;
        // Whether the entry gave up anything.
        bool Holds() const { return spServerUnk || spGenProxyUnk; }
    };

    // Withdraws the proxy sink's advise, empties the proxy host and hands over the proxy and the
    // server interface. Caller holds m_csServers. The sink and the active host stay. Unadvise is
    // the one proxy call made under the lock: the sink is shared with the entry's next proxy, so
    // the old registration must end before another caller can build that proxy.
    [[nodiscard]] DetachedProxy DetachProxy();
    // DetachProxy under the owner's m_csServers, then drops what it gave up once the lock is
    // released. A caller that already holds the lock gets no such benefit: use DetachProxy.
    void ReleaseProxy();

    // Called by the entry's CGenericProxySink on the proxy's thread; a VT_I4 of 1 posts
    // MSG_RELEASEPROXY_NOTIFICATION. Takes no lock, touches no proxy. Always S_OK.
    HRESULT ProxyNotification(LONG lReserved, VARIANT* pvarInfo);

    // What a synchronous redundancy query of this entry needs, copied under m_csServers so that
    // the query itself can run without the lock.
    struct RedundancyQuery {
        comkit::CComBSTR bstrPC1;
        comkit::CComBSTR bstrPC2;
        comkit::CComPtr<IRedundancyState2> spService;
        const wchar_t* pszOwnerName = L"";
        // QueryMasterSync2 for the pair; traces a result other than S_OK. Call without the lock.
        HRESULT Run(LONG* plStatePC1, LONG* plStatePC2) const;
    };
    RedundancyQuery MakeRedundancyQuery() const;
    // Whether the entry still names the pair that `query` asked for.
    bool HasPair(const RedundancyQuery& query) const;

    // QueryMasterSync2 for the pair; on exactly S_OK applies the states. Caller holds m_csServers
    // and so holds it across the service call and a proxy's release: prefer MakeRedundancyQuery
    // and UpdateActiveHostPC where the lock can go.
    HRESULT QueryRedundancyState();
    // Chooses the active host from the two hosts' states; a changed choice detaches the proxy
    // (returned, for the caller to drop after the lock) and posts MSG_CONNECTIONSTATE_NOTIFICATION.
    // Caller holds m_csServers.
    [[nodiscard]] DetachedProxy UpdateActiveHostPC(LONG lStatePC1, LONG lStatePC2);

    // The host name the entry's choice names (a copy), or null for none.
    BSTR CopyActiveHostName() const;
    // The name of the core that owns the entry, for trace lines.
    const wchar_t* OwnerName() const;

    comkit::CComBSTR m_bstrPrefix;
    comkit::CComBSTR m_bstrPC1;
    comkit::CComBSTR m_bstrPC2;
    comkit::CComBSTR m_bstrPreferredPC;
    DWORD m_dwRedundancyCookie = 0;
    LONG m_nActiveHostPC = kNoActiveHost;
    CLtoMxBase* m_pOwner = nullptr;
    LONG m_nReloadMark = kReloadMarkStale;
    comkit::CComPtr<IRedundancyState2> m_spRedundancyState;
    comkit::CComPtr<IUnknown> m_spServerUnk;
    comkit::CComBSTR m_bstrProxyHostPC;
    comkit::CComPtr<CGenericProxySink> m_pProxySink;
    // The generic proxy object of the current proxy, held by its IQvGenericProxy interface, through
    // which it is checked, advised and unadvised.
    comkit::CComPtr<IQvGenericProxy> m_spGenProxyUnk;
    std::atomic<DWORD> m_dwProxySinkCookie{0};
};

}  // namespace ttmx
