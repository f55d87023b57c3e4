// Choice of a server's active host from the redundancy states of its pair.
#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"
#include "notify/notification_messages.h"

namespace ttmx {

// Gathers, under the table lock, what Run needs to ask the service after the lock is released. The
// notification count goes along so that QueryAnswerStillApplies can tell later whether a
// notification came in between.
CServerEntryMx::RedundancyQuery CServerEntryMx::MakeRedundancyQuery() const {
    AssertOwnerLockHeld();
    RedundancyQuery query;
    query.bstrPC1 = m_bstrPC1;
    query.bstrPC2 = m_bstrPC2;
    query.spService = m_spRedundancyState;
    query.pszOwnerName = OwnerName();
    query.notificationsBefore = m_nNotifications;
    return query;
}

// Works on the query's own members and not on the entry, so it needs no table lock. Without a
// service the result is E_POINTER and both states stay at kRedundancyStateNone. A result other
// than S_OK is traced as an error, success codes such as S_FALSE included, and GetHostPCName then
// ignores the states.
HRESULT CServerEntryMx::RedundancyQuery::Run(LONG* plStatePC1, LONG* plStatePC2) const {
    *plStatePC1 = kRedundancyStateNone;
    *plStatePC2 = kRedundancyStateNone;
    comkit::CComBSTR application(kRedundancyApplication);
    HRESULT hr = spService
                     ? spService->QueryMasterSync2(bstrPC1, bstrPC2, application, plStatePC1, plStatePC2)
                     : E_POINTER;
    if (hr != S_OK) {
        TraceMessage(
            L"%s - CServerEntryMx::QueryRedundancyState() ERROR: IRedundancyState2->QueryMasterSync2('%s', '%s', 'OltrixRT') failed with hr=0x%08x\n",
            pszOwnerName, TextOf(bstrPC1), TextOf(bstrPC2), hr);
    }
    return hr;
}

// Having no host is not enough to accept the answer: a notification may have come during the query
// and left the entry without one. If the count was 4 when the query was made and is 5 now, the
// answer may be older than that notification and is dropped.
bool CServerEntryMx::QueryAnswerStillApplies(const RedundancyQuery& query) const {
    AssertOwnerLockHeld();
    // The lengths of PC2 are compared first because a null and an empty name both mean no second
    // host, while CompareNoCase tells them apart.
    const bool samePair = CompareNoCase(m_bstrPC1, query.bstrPC1) == 0 &&
                          SysStringLen(m_bstrPC2) == query.bstrPC2.Length() &&
                          (m_bstrPC2.Length() == 0 || CompareNoCase(m_bstrPC2, query.bstrPC2) == 0);
    return samePair && m_nActiveHostPC == kNoActiveHost && m_nNotifications == query.notificationsBefore;
}

// The count goes up even when the choice stays the same, since a query still under way is outdated
// either way. States from a query go straight to UpdateActiveHostPC and are not counted.
CServerEntryMx::DetachedProxy CServerEntryMx::ApplyNotifiedStates(LONG lStatePC1, LONG lStatePC2) {
    AssertOwnerLockHeld();
    ++m_nNotifications;
    return UpdateActiveHostPC(lStatePC1, lStatePC2);
}

// Chooses in three passes, each run only if the one before found nothing: the preferred host if
// usable, then the first rank, then the lower rank, with PC1 before PC2 at equal rank. The caller
// must let the returned proxy go only after releasing the table lock.
CServerEntryMx::DetachedProxy CServerEntryMx::UpdateActiveHostPC(LONG lStatePC1, LONG lStatePC2) {
    AssertOwnerLockHeld();
    // A single server has no second host, whatever state the service reports for it.
    const bool hasPC2 = m_bstrPC2.Length() != 0;
    LONG choice = kNoActiveHost;
    if (m_bstrPreferredPC.Length() != 0) {
        if (CompareNoCase(m_bstrPreferredPC, m_bstrPC1) == 0 && IsUsableState(lStatePC1)) {
            choice = kActiveHostPC1;
        } else if (hasPC2 && CompareNoCase(m_bstrPreferredPC, m_bstrPC2) == 0 && IsUsableState(lStatePC2)) {
            choice = kActiveHostPC2;
        }
    }
    if (choice == kNoActiveHost) {
        if (IsFirstRankState(lStatePC1)) {
            choice = kActiveHostPC1;
        } else if (hasPC2 && IsFirstRankState(lStatePC2)) {
            choice = kActiveHostPC2;
        }
    }
    if (choice == kNoActiveHost) {
        if (IsLowerRankState(lStatePC1)) {
            choice = kActiveHostPC1;
        } else if (hasPC2 && IsLowerRankState(lStatePC2)) {
            choice = kActiveHostPC2;
        }
    }
    // An unchanged choice keeps the proxy and posts nothing, so repeated notifications of the same
    // states have no further effect.
    if (choice == m_nActiveHostPC) {
        return {};
    }
    DetachedProxy dropped = DetachProxy();
    m_nActiveHostPC = choice;
    if (!m_pOwner) {
        return dropped;
    }
    BSTR prefix = SysAllocStringLen(m_bstrPrefix, m_bstrPrefix.Length());
    if (!prefix) {
        return dropped;  // the announcement carries nothing else; without memory it is dropped
    }
    // The message carries its own copy of the prefix, because it is handled later, when the entry
    // may be gone. Once posted, the copy belongs to the message; if posting fails, it is freed
    // here.
    if (!m_pOwner->PostNotification(MSG_CONNECTIONSTATE_NOTIFICATION, static_cast<WPARAM>(choice),
                                    reinterpret_cast<LPARAM>(prefix))) {
        SysFreeString(prefix);
    }
    return dropped;
}

// On E_INVALIDARG and E_FAIL the output is left untouched. On RPC_E_DISCONNECTED it has been
// written, with a null or empty string.
HRESULT CLtoMxBase::GetHostPCName(BSTR bstrPrefix, BSTR* pbstrHostPC) {
    if (SysStringLen(bstrPrefix) == 0 || !pbstrHostPC) {
        return E_INVALIDARG;
    }
    auto traceUnknown = [&] {
        TraceMessage(
            L"%s - CLtoMxBase::GetHostPCName() ERROR: PC-name for the server-prefix '%s' can't be established from configuration.\n",
            m_wszName, bstrPrefix);
        return E_FAIL;
    };
    // Locals are destroyed in reverse order, so declaring this before the lock is what makes the
    // proxy's release come after the unlock on each return path.
    CServerEntryMx::DetachedProxy dropped;  // released after the lock
    ServersLock lock(m_csServers);
    CServerEntryMx* entry = FindServer(bstrPrefix);
    if (!entry) {
        return traceUnknown();
    }
    if (entry->m_nActiveHostPC == kNoActiveHost) {
        TraceMessage(
            L"%s - CServerEntryMx::GetHostPC() WARNING: no active HostPC was notified, trying with IRedundancyState2->QueryMasterSync2 (in case that notification didn't come yet)\n",
            m_wszName);
        // The service is another process: ask it without holding the table, then apply the states
        // to the entry if it still names the same pair, has no host and no notification came since.
        CServerEntryMx::RedundancyQuery query = entry->MakeRedundancyQuery();
        lock.Unlock();
        LONG statePC1 = kRedundancyStateNone;
        LONG statePC2 = kRedundancyStateNone;
        HRESULT hrQuery = query.Run(&statePC1, &statePC2);
        lock.Lock();
        // The old pointer may dangle, since the entry can be removed or replaced while the lock is
        // free. It is looked up again by prefix before use.
        entry = FindServer(bstrPrefix);
        if (!entry) {
            return traceUnknown();
        }
        // If the answer no longer applies, the entry stays as it is, and a host notified during
        // the query is the one returned below.
        if (hrQuery == S_OK && entry->QueryAnswerStillApplies(query)) {
            dropped = entry->UpdateActiveHostPC(statePC1, statePC2);
        }
    }
    *pbstrHostPC = entry->CopyActiveHostName();
    if (SysStringLen(*pbstrHostPC) == 0) {
        TraceMessage(
            L"%s - CLtoMxBase::GetHostPCName() WARNING: can't find the suitable HostPC for server '%s'\n",
            m_wszName, bstrPrefix);
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

}  // namespace ttmx
