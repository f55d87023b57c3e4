// The redundancy state service: which host of a redundant server pair is master.
// States as the system reads them: 1 and 2 a usable host (preferred rank), 3 usable (lower rank),
// anything else unusable.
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
}  // namespace ttmx
