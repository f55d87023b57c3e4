// The generic proxy: reaches an object registered under a ProgID on another computer and watches
// the connection. Its first interface is IQvGenericProxy.
#pragma once

#include "comkit/iid.h"
#include "platform/win32.h"
#include "services/guids.h"

struct IQvGenericInfo : public IUnknown {
    // A VT_I4 of 1 in pvarInfo asks the client to release the proxy.
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG lReserved, VARIANT* pvarInfo) = 0;
};

struct IQvGenericProxy : public IUnknown {
    // Connects to bstrProgID on bstrHostPC; success means connected.
    virtual HRESULT STDMETHODCALLTYPE Initialize(BSTR bstrHostPC, BSTR bstrProgID) = 0;
    // The host the proxy is connected to.
    virtual HRESULT STDMETHODCALLTYPE GetHostPC(BSTR* pbstrHostPC) = 0;
    // A failure means the connection is lost.
    virtual HRESULT STDMETHODCALLTYPE CheckConnection(LONG* plConnectionState) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(LONG lReserved, IUnknown* pSink, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(LONG lReserved, DWORD dwCookie) = 0;
};

COMKIT_DECLARE_INTERFACE(IQvGenericInfo, IID_IQvGenericInfo)
COMKIT_DECLARE_INTERFACE(IQvGenericProxy, IID_IQvGenericProxy)

namespace ttmx {
// Value of the VT_I4 notification that asks for the proxy's release.
inline constexpr LONG kGenericProxyReleaseRequest = 1;
}  // namespace ttmx
