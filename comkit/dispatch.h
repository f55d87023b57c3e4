// IDispatchImpl: the IDispatch part of a dual interface T (T derives from IDispatch).
//
// For now it offers no late binding, on both builds: GetTypeInfoCount reports 0 type
// descriptions (S_OK), GetTypeInfo, GetIDsOfNames and Invoke return E_NOTIMPL (clearing their
// out-arguments). Callers reach the object through its vtable interfaces. The type library
// identifier and version are kept in the type for when late binding is added.
#pragma once

#include "platform/win32.h"

namespace comkit {

template <class T, const IID* piid, const GUID* plibid, WORD major = 1, WORD minor = 0>
class IDispatchImpl : public T {
  public:
    static const IID& DispatchInterfaceId() noexcept { return *piid; }
    static const GUID& TypeLibraryId() noexcept { return *plibid; }
    static constexpr WORD kTypeLibraryMajor = major;
    static constexpr WORD kTypeLibraryMinor = minor;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) {
            return E_POINTER;
        }
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
        if (ppTInfo) {
            *ppTInfo = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/, UINT cNames,
                                            LCID /*lcid*/, DISPID* rgDispId) override {
        if (rgDispId) {
            for (UINT i = 0; i < cNames; ++i) {
                rgDispId[i] = DISPID_UNKNOWN;
            }
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID /*dispIdMember*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*wFlags*/,
                                     DISPPARAMS* /*pDispParams*/, VARIANT* /*pVarResult*/,
                                     EXCEPINFO* /*pExcepInfo*/, UINT* /*puArgErr*/) override {
        return E_NOTIMPL;
    }
};

}  // namespace comkit
