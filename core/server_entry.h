// One row of the server table: a server, its host computers, the host in use and the generic
// proxy through which it is reached.
//
// Where it is defined: the entry's life, its proxy and the proxy sink's notification in
// core/server_entry.cpp; the host choice (the synchronous redundancy query, UpdateActiveHostPC,
// ApplyNotifiedStates) in core/host_resolution.cpp, beside the core's GetHostPCName that uses it.
//
// Lifetime: an entry lives in its owner's table at a fixed address from insertion to removal and
// is never copied or moved.
//
// Locking: the owner's m_csServers (core/lto_mx_base.h) guards the entry; each member says beside
// it how it is kept. Members that are "constant" are set by the constructor (or, for m_pOwner, by
// the insertion, before any other thread can reach the entry) and stay until destruction, so they
// are read with or without the lock. Methods say whether the caller holds the owner's lock. The
// analysis (comkit/thread_annotations.h) cannot check these members: their lock is reached
// through m_pOwner, which to the analysis is another lock than the core's own m_csServers. It
// checks the way to them instead: the table is GUARDED_BY(m_csServers), so an entry is found
// (FindServer, a walk of the table) only with the lock held.
//
// Calls out under the lock: the generic proxy's Advise (InitializeGenericProxy) and Unadvise
// (DetachProxy) of the entry's sink are made with m_csServers held, deliberately. The entry has
// one sink for all its successive proxies, and ProxyNotification posts the entry's current sink
// cookie: a registration that outlived the detach of its proxy, or began after another caller
// had replaced that proxy, would let the old proxy's release request name, and release, the new
// one. So the registration changes in the same hold of the lock as the proxy it belongs to. Both
// are calls into the in-process proxy object. Every other proxy call, and the release of the
// proxy's last reference, comes after the lock (DetachedProxy).
#pragma once

#include <atomic>
#include <cstddef>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "core/proxy_turn.h"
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
    // Ends the pair's registration (CancelQueryMaster2, a service call) and, through ReleaseProxy,
    // the proxy; then clears the sink's back pointer, which waits for a Notify under way. Run it
    // after the entry has left the table and the lock is gone (an extracted node), so that none of
    // this happens under the table lock (the builds with lock contracts report a destruction under
    // it).
    virtual ~CServerEntryMx();
    CServerEntryMx(const CServerEntryMx&) = delete;
    CServerEntryMx& operator=(const CServerEntryMx&) = delete;

    // True when PC1, PC2 and the preferred PC each have the entry's length and, where not empty,
    // equal the entry's value ignoring case. Reads constant members only.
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
    // server interface. Caller holds the owner's m_csServers, across the proxy's Unadvise (see
    // above). The sink and the active host stay.
    [[nodiscard]] DetachedProxy DetachProxy();
    // Takes the owner's m_csServers for DetachProxy, then drops what it gave up once the lock is
    // released. A caller that already holds the lock gets no such benefit (the lock is taken again
    // and the proxy ends under the caller's hold): use DetachProxy.
    void ReleaseProxy();

    // Called by the entry's CGenericProxySink on the proxy's thread, under the sink's back pointer
    // lock; a VT_I4 of 1 posts MSG_RELEASEPROXY_NOTIFICATION. Takes no lock of the core (reads
    // m_dwProxySinkCookie whole, and the constant m_pOwner), touches no proxy. Always S_OK.
    HRESULT ProxyNotification(LONG lReserved, VARIANT* pvarInfo);

    // What a synchronous redundancy query of this entry needs, copied under m_csServers so that
    // the query itself can run without the lock, and how many notifications the entry had then.
    struct RedundancyQuery {
        comkit::CComBSTR bstrPC1;
        comkit::CComBSTR bstrPC2;
        comkit::CComPtr<IRedundancyState2> spService;
        const wchar_t* pszOwnerName = L"";
        unsigned notificationsBefore = 0;
        // QueryMasterSync2 for the pair; traces a result other than S_OK. Call without the lock:
        // it calls the redundancy service, another process.
        HRESULT Run(LONG* plStatePC1, LONG* plStatePC2) const;
    };
    // Caller holds m_csServers (for the count of notifications).
    RedundancyQuery MakeRedundancyQuery() const;
    // Whether the answer to `query` may still choose the entry's host: the entry names the pair
    // asked for, has no active host, and no redundancy notification reached it since the query
    // was made (a notification is newer news than the answer, whatever host it chose, none
    // included). Caller holds m_csServers.
    bool QueryAnswerStillApplies(const RedundancyQuery& query) const;

    // A redundancy notification for the entry's pair: counted (see QueryAnswerStillApplies), then
    // UpdateActiveHostPC. Caller holds m_csServers.
    [[nodiscard]] DetachedProxy ApplyNotifiedStates(LONG lStatePC1, LONG lStatePC2);

    // Chooses the active host from the two hosts' states; a changed choice detaches the proxy
    // (returned, for the caller to drop after the lock) and posts MSG_CONNECTIONSTATE_NOTIFICATION.
    // Caller holds m_csServers, across the Unadvise of DetachProxy and the post.
    [[nodiscard]] DetachedProxy UpdateActiveHostPC(LONG lStatePC1, LONG lStatePC2);

    // The host name the entry's choice names (a copy), or null for none. Caller holds m_csServers.
    BSTR CopyActiveHostName() const;
    // The name of the core that owns the entry, for trace lines. No lock: the name is a start-up
    // member of the core.
    const wchar_t* OwnerName() const;

    comkit::CComBSTR m_bstrPrefix;                           // constant; equal to the entry's key
    comkit::CComBSTR m_bstrPC1;                              // constant
    comkit::CComBSTR m_bstrPC2;                              // constant
    comkit::CComBSTR m_bstrPreferredPC;                      // constant
    LONG m_nActiveHostPC = kNoActiveHost;                    // owner's m_csServers
    CLtoMxBase* m_pOwner = nullptr;                          // constant from the insertion on
    LONG m_nReloadMark = kReloadMarkStale;                   // owner's m_csServers
    comkit::CComPtr<IRedundancyState2> m_spRedundancyState;  // constant
    comkit::CComPtr<IUnknown> m_spServerUnk;                 // owner's m_csServers
    comkit::CComBSTR m_bstrProxyHostPC;                      // owner's m_csServers
    // Owner's m_csServers; once set it stays until the destructor, which clears its back pointer.
    comkit::CComPtr<CGenericProxySink> m_pProxySink;
    // The generic proxy object of the current proxy, held by its IQvGenericProxy interface, through
    // which it is checked, advised and unadvised. Owner's m_csServers.
    comkit::CComPtr<IQvGenericProxy> m_spGenProxyUnk;
    // Written under the owner's m_csServers; ProxyNotification reads it without the lock, whole.
    std::atomic<DWORD> m_dwProxySinkCookie{0};
    // Constant; the entry's reference on the turn its callers take at its proxy (core/proxy_turn.h),
    // tried and joined under the owner's m_csServers, held after it.
    ProxyTurn* const m_pProxyTurn = ProxyTurn::Create();

    // The pair's registration at the redundancy service (0: none). Owner's m_csServers.
    DWORD RedundancyCookie() const { return m_dwRedundancyCookie; }

  private:
    // The methods whose caller holds the owner's m_csServers call this first: with lock contracts
    // (comkit/lock_contract.h) it reports a caller that does not. An entry outside a table has no
    // owner and no lock.
    void AssertOwnerLockHeld() const;

    friend class CServerTable;  // sets it and indexes it together (SetRedundancyCookie)
    DWORD m_dwRedundancyCookie = 0;
    // The row of the table's load records that names the entry (kNoLoadRow: none); the table's
    // own, under the owner's m_csServers.
    static constexpr std::size_t kNoLoadRow = static_cast<std::size_t>(-1);
    std::size_t m_nLoadRow = kNoLoadRow;
    // Redundancy notifications applied to the entry so far. Owner's m_csServers.
    unsigned m_nNotifications = 0;
};

}  // namespace ttmx
