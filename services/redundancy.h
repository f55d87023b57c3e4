// The redundancy state service: which host of a redundant server pair is master. The states that
// it reports for a host are RedundancyState values, described once below.
#pragma once

#include "comkit/iid.h"
#include "platform/win32.h"
#include "services/guids.h"

struct IRedundancyNotify : public IDispatch {
    // Called by the service on its own threads when a watched pair's states change.
    virtual HRESULT STDMETHODCALLTYPE NotifyRedundancyState(DWORD dwCookie, LONG lReserved1, LONG lStatePC1,
                                                            LONG lReserved2, LONG lStatePC2) = 0;
};

struct IRedundancyState2 : public IUnknown {
    // Puts a host pair under watch; notifications carry the returned cookie.
    virtual HRESULT STDMETHODCALLTYPE QueryMaster2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication,
                                                   IRedundancyNotify* pNotify, DWORD* pdwCookie) = 0;
    // Ends a watch.
    virtual HRESULT STDMETHODCALLTYPE CancelQueryMaster2(DWORD dwCookie) = 0;
    // Current states of both hosts; only a result of exactly S_OK delivers them.
    virtual HRESULT STDMETHODCALLTYPE QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication,
                                                       LONG* plStatePC1, LONG* plStatePC2) = 0;
};

COMKIT_DECLARE_INTERFACE(IRedundancyNotify, IID_IRedundancyNotify)
COMKIT_DECLARE_INTERFACE(IRedundancyState2, IID_IRedundancyState2)

namespace ttmx {
// The application name under which the runtime's redundancy states are kept.
inline constexpr const wchar_t* kRedundancyApplication = L"OltrixRT";

// The redundancy state of one host as the service reports it, a LONG (by notification only its low
// 16 bits travel on). The host choice reads only 1 to 3: any value outside this table is an unusable
// host too.
enum RedundancyState : LONG {
    kRedundancyStateNone = 0,          // no state: what a query's outputs hold before the service answers
    kRedundancyStateFirstRank = 1,     // usable, chosen first
    kRedundancyStateFirstRankAlt = 2,  // usable, chosen first: of the same rank as 1
    kRedundancyStateLowerRank = 3,     // usable, chosen only when neither host is of the first rank
    kRedundancyStateUnknown = 4,       // unusable; a notification with both hosts in it is dropped
};

// Whether a state marks a usable host of the first rank.
inline bool IsFirstRankState(LONG state) {
    return state == kRedundancyStateFirstRank || state == kRedundancyStateFirstRankAlt;
}
// Whether a state marks a usable host of the lower rank.
inline bool IsLowerRankState(LONG state) {
    return state == kRedundancyStateLowerRank;
}
// Whether a state marks a usable host of either rank.
inline bool IsUsableState(LONG state) {
    return IsFirstRankState(state) || IsLowerRankState(state);
}
}  // namespace ttmx
