// The multi-client information service (the server data table) and the distributed configuration
// (preferred host of a pair, default server).
#pragma once

#include "comkit/iid.h"
#include "platform/win32.h"
#include "services/guids.h"

struct IQvMCInfo : public IUnknown {
    // The server data table: a VARIANT holding a 2-D SAFEARRAY of VARIANT, dimension 1 the columns
    // (0 PC1, 1 server name, 2 unused, 3 PC2), dimension 2 the rows, one per server.
    virtual HRESULT STDMETHODCALLTYPE GetAllServerEx(BSTR bstrProjectPath, LONG lReserved, LONG lMode,
                                                     VARIANT* pvarServers) = 0;
};

struct IDistConfPreferredServer2 : public IUnknown {
    // The host of the pair (PC1, PC2) that computer bstrComputer prefers.
    virtual HRESULT STDMETHODCALLTYPE GetPreferredServer2(BSTR bstrComputer, BSTR bstrPC1, BSTR bstrPC2,
                                                          BSTR* pbstrPreferredPC) = 0;
};

struct IDistConfAdmin : public IUnknown {
    // The default server for bstrKey as dotted text (the last part is the server name) in
    // pbstrServer; the other two outputs are the service's own.
    virtual HRESULT STDMETHODCALLTYPE GetDefaultServer(BSTR bstrKey, BSTR* pbstrServer, BSTR* pbstrReserved1,
                                                       BSTR* pbstrReserved2) = 0;
};

COMKIT_DECLARE_INTERFACE(IQvMCInfo, IID_IQvMCInfo)
COMKIT_DECLARE_INTERFACE(IDistConfPreferredServer2, IID_IDistConfPreferredServer2)
COMKIT_DECLARE_INTERFACE(IDistConfAdmin, IID_IDistConfAdmin)

namespace ttmx {
// Modes of GetAllServerEx: the table as a server or a multi-client sees it, or as a client station does.
inline constexpr LONG kServerListModeServer = 2;
inline constexpr LONG kServerListModeClient = 3;
}  // namespace ttmx
