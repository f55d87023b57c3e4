/*
 * Hands service callbacks to the owner through the sink's back pointer, casting the signed
 * arguments to the DWORDs the core takes; the caller gets S_OK whether or not an owner was there.
 */
#include "notify/event_sinks.h"

#include "core/lto_mx_base.h"

namespace ttmx {

HRESULT CRedStateSink::NotifyRedundancyState(DWORD dwCookie, LONG, LONG lStatePC1, LONG, LONG lStatePC2) {
    m_pLtoMx.CallIfSet([&](CLtoMxBase& core) {
        core.OnRedundancyStateChanged(dwCookie, static_cast<DWORD>(lStatePC1), static_cast<DWORD>(lStatePC2));
    });
    return S_OK;
}

HRESULT CPackageSink::NotifyProjectChange(LONG lKind, LONG lChangeCode, LONG, BSTR) {
    // The kind is checked before the back pointer is touched, so an ignored kind never waits for
    // its lock.
    if (lKind != kProjectChangePackages) {
        return S_OK;
    }
    m_pLtoMx.CallIfSet([&](CLtoMxBase& core) { core.OnPackagesChanged(static_cast<DWORD>(lChangeCode)); });
    return S_OK;
}

HRESULT CGenericProxySink::Notify(LONG lReserved, VARIANT* pvarInfo) {
    m_pServerEntry.CallIfSet([&](CServerEntryMx& entry) { entry.ProxyNotification(lReserved, pvarInfo); });
    return S_OK;
}

}  // namespace ttmx
