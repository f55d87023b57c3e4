// The sink objects through which the runtime's services call the system. A sink does no work of
// its own: it checks its back pointer and passes the call on. Every method answers S_OK.
//
// Back pointers are set by the owner after creating the sink and cleared before the owner drops
// its reference (or goes away); a sink whose back pointer is empty ignores every call.
//
// Locking: a sink holds its back pointer's lock (shared) while it calls its owner, and nothing
// else: CRedStateSink's and CGenericProxySink's calls only post a message; CPackageSink's call
// takes the core's m_csPackageUpdate (notify/sink_back_pointer.h has the order).
#pragma once

#include "comkit/dispatch.h"
#include "comkit/object.h"
#include "comkit/object_root.h"
#include "services/generic_proxy.h"
#include "services/project.h"
#include "services/redundancy.h"
#include "notify/sink_back_pointer.h"

namespace ttmx {

class CLtoMxBase;
class CServerEntryMx;

// Receives the redundancy state service's notifications for every server of one core.
class CRedStateSink : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                      public comkit::IDispatchImpl<IRedundancyNotify, &IID_IRedundancyNotify,
                                                   &LIBID_REDUNDANCYSTATELib, 1, 0> {
  public:
    BEGIN_COM_MAP(CRedStateSink)
    COM_INTERFACE_ENTRY(IRedundancyNotify)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // Passes arguments 1, 3 and 5 to the core's OnRedundancyStateChanged.
    HRESULT STDMETHODCALLTYPE NotifyRedundancyState(DWORD dwCookie, LONG lReserved1, LONG lStatePC1,
                                                    LONG lReserved2, LONG lStatePC2) override;

    SinkBackPointer<CLtoMxBase> m_pLtoMx;
};

// Receives the project association service's package notifications for one core.
class CPackageSink : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                     public comkit::IDispatchImpl<IQvProjectAsoNotifySink, &IID_IQvProjectAsoNotifySink,
                                                  &LIBID_QvPROJECTRDPASOLib, 1, 0> {
  public:
    BEGIN_COM_MAP(CPackageSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IQvProjectAsoNotifySink)
    END_COM_MAP()

    // kProjectChangePackages passes the change code to the core's OnPackagesChanged; other kinds are
    // ignored.
    HRESULT STDMETHODCALLTYPE NotifyProjectChange(LONG lKind, LONG lChangeCode, LONG lReserved,
                                                  BSTR bstrReserved) override;

    SinkBackPointer<CLtoMxBase> m_pLtoMx;
};

// Receives one generic proxy's notifications for one server entry; kept by the entry for its
// whole life and advised again at every proxy it builds.
class CGenericProxySink : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                          public IQvGenericInfo {
  public:
    BEGIN_COM_MAP(CGenericProxySink)
    COM_INTERFACE_ENTRY(IQvGenericInfo)
    END_COM_MAP()

    // Passes both arguments to the entry's ProxyNotification.
    HRESULT STDMETHODCALLTYPE Notify(LONG lReserved, VARIANT* pvarInfo) override;

    SinkBackPointer<CServerEntryMx> m_pServerEntry;
};

}  // namespace ttmx
