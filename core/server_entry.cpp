/*
 * Builds and ends a server table entry, gives up its proxy and turns a proxy's release request
 * into a message for the owner. Giving up a proxy takes two steps: DetachProxy withdraws the sink
 * and moves the references out under the owner's table lock, and whoever receives them drops them
 * once the lock is gone. ReleaseProxy does both for callers without the lock, the destructor among
 * them. ProxyNotification arrives on the proxy's thread without that lock, so it posts a message
 * and leaves the entry unchanged.
 */
#include "core/server_entry.h"

#include <utility>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"
#include "notify/event_sinks.h"
#include "notify/notification_messages.h"

namespace ttmx {
namespace {

// Copies by counted length, so an embedded null character does not cut the text short; a null BSTR
// counts as length 0.
comkit::CComBSTR CopyOf(BSTR text) {
    return comkit::CComBSTR(SysStringLen(text), text);
}

}  // namespace

void CServerEntryMx::AssertOwnerLockHeld() const {
    if (m_pOwner) {
        m_pOwner->AssertTableLockHeld();
    }
}

CServerEntryMx::CServerEntryMx(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC,
                               IRedundancyState2* pRedundancyState)
    : m_bstrPrefix(CopyOf(bstrPrefix)),
      m_bstrPC1(CopyOf(bstrPC1)),
      m_bstrPC2(CopyOf(bstrPC2)),
      m_bstrPreferredPC(CopyOf(bstrPreferredPC)),
      m_spRedundancyState(pRedundancyState) {}

CServerEntryMx::~CServerEntryMx() {
    if (m_pOwner) {
        m_pOwner->AssertTableLockNotHeld();  // an entry ends after the table lock (see the header)
    }
    // The registration is cancelled while the service pointer is still held.
    if (m_spRedundancyState && m_dwRedundancyCookie != 0) {
        m_spRedundancyState->CancelQueryMaster2(m_dwRedundancyCookie);
        m_dwRedundancyCookie = 0;
    }
    m_spRedundancyState.Release();
    ReleaseProxy();
    if (m_pProxySink) {
        m_pProxySink->m_pServerEntry.Clear();  // a late Notify finds no entry
        m_pProxySink.Release();
    }
    m_pProxyTurn->ReleaseFromEntry();  // a caller that holds or awaits the turn keeps it until it is done
    // Cleared last, because ReleaseProxy works through the owner and a Notify still under way
    // before the sink was cleared reads it too.
    m_pOwner = nullptr;
}

bool CServerEntryMx::IsSameHostConfig(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC) const {
    // Lengths are compared first because a linguistic comparison can call texts of different
    // lengths equal. With PC7A stored, "pc7a" matches and "PC7" fails at 3 against 4.
    auto same = [](const comkit::CComBSTR& mine, BSTR given) {
        const unsigned length = mine.Length();
        return length == SysStringLen(given) && EqualsNoCase(mine, length, given, length);
    };
    return same(m_bstrPC1, bstrPC1) && same(m_bstrPC2, bstrPC2) && same(m_bstrPreferredPC, bstrPreferredPC);
}

const wchar_t* CServerEntryMx::OwnerName() const {
    return m_pOwner ? m_pOwner->Name() : L"";
}

CServerEntryMx::DetachedProxy CServerEntryMx::DetachProxy() {
    AssertOwnerLockHeld();
    DWORD cookie = m_dwProxySinkCookie.load(std::memory_order_relaxed);
    if (m_spGenProxyUnk && cookie != 0) {
        // A failed Unadvise is only traced; the entry gives up the proxy all the same.
        HRESULT hr = m_spGenProxyUnk->Unadvise(0, cookie);
        if (FAILED(hr)) {
            TraceMessage(
                L"%s - CServerEntryMx::ReleaseProxy() WARNING: IGenProxyUnk->Unadvise failed with hr=0x%08x\n",
                OwnerName(), hr);
        }
    }
    // From here a late ProxyNotification posts 0 and not the ended registration's cookie. Relaxed
    // order is enough: the lock orders the writers, and the unlocked reader needs only a whole
    // value.
    m_dwProxySinkCookie.store(0, std::memory_order_relaxed);
    // A caller that reuses this proxy right now calls it without a reference of its own.
    m_pProxyTurn->KeepForReuse(m_spServerUnk.Get(), m_spGenProxyUnk.Get());
    DetachedProxy detached;
    // The moves must follow KeepForReuse, which reads both members.
    detached.spServerUnk = std::move(m_spServerUnk);
    detached.spGenProxyUnk = std::move(m_spGenProxyUnk);
    m_bstrProxyHostPC.Empty();
    return detached;
}

void CServerEntryMx::ReleaseProxy() {
    if (!m_pOwner) {
        return;  // never in a table, so it never held a proxy
    }
    // The local outlives the call to DetachProxyOf, so its references are dropped at the closing
    // brace.
    DetachedProxy detached = m_pOwner->DetachProxyOf(*this);
}

HRESULT CServerEntryMx::ProxyNotification(LONG, VARIANT* pvarInfo) {
    if (!pvarInfo || pvarInfo->vt != VT_I4) {
        TraceMessage(
            L"%s - CServerEntryMx::ProxyNotification() ERROR: GenericProxy->Notify delivered Variant that is not VT_I4, ignoring it!\n",
            OwnerName());
    } else if (pvarInfo->lVal == kGenericProxyReleaseRequest && m_pOwner) {
        m_pOwner->PostNotification(MSG_RELEASEPROXY_NOTIFICATION,
                                   static_cast<WPARAM>(m_dwProxySinkCookie.load(std::memory_order_relaxed)),
                                   reinterpret_cast<LPARAM>(this));
    }
    return S_OK;
}

// The caller owns the returned string and frees it with SysFreeString. Null can also mean that the
// allocation failed.
BSTR CServerEntryMx::CopyActiveHostName() const {
    AssertOwnerLockHeld();
    switch (m_nActiveHostPC) {
        case kActiveHostPC1:
            return SysAllocStringLen(m_bstrPC1, m_bstrPC1.Length());
        case kActiveHostPC2:
            return SysAllocStringLen(m_bstrPC2, m_bstrPC2.Length());
        default:
            return nullptr;
    }
}

}  // namespace ttmx
