// CComClassFactory: the class object (IClassFactory) of a class, bound to that class's object
// creator (a CreatorFunc, see comkit/module.h).
//
//  - CreateInstance(outer, riid, ppv): E_POINTER for a null ppv (cleared first otherwise);
//    CLASS_E_NOAGGREGATION when an outer object is given and riid is not IUnknown; otherwise
//    the creator's result (E_OUTOFMEMORY when the object cannot be allocated, E_NOINTERFACE when
//    it does not offer riid, FinalConstruct's failure...). E_UNEXPECTED when no creator is bound.
//  - LockServer(TRUE) adds one to GetModule()'s lock count, LockServer(FALSE) takes one away.
// Free-threaded: the creator is bound once, before the factory is handed out.
#pragma once

#include "comkit/module.h"
#include "comkit/object.h"
#include "comkit/object_root.h"
#include "platform/win32.h"

namespace comkit {

class CComClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
  public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    void SetCreator(CreatorFunc creator) noexcept { m_creator = creator; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown)) {
            return CLASS_E_NOAGGREGATION;
        }
        if (!m_creator) {
            return E_UNEXPECTED;
        }
        return m_creator(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock) {
            GetModule().Lock();
        } else {
            GetModule().Unlock();
        }
        return S_OK;
    }

  private:
    CreatorFunc m_creator = nullptr;
};

// The class-object creator of the object map (a ClassObjectCreatorFunc): a Factory in a
// CComObjectCached wrapper, bound to objectCreator, as riid.
template <class Factory>
class CComClassFactoryCreator {
  public:
    static HRESULT CreateInstance(CreatorFunc objectCreator, REFIID riid, void** ppv) noexcept {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        CComObjectCached<Factory>* factory = nullptr;
        HRESULT hr = CComObjectCached<Factory>::CreateInstance(&factory);
        if (FAILED(hr)) {
            return hr;
        }
        factory->SetCreator(objectCreator);
        hr = factory->QueryInterface(riid, ppv);
        if (FAILED(hr)) {
            delete factory;  // count still 0
        }
        return hr;
    }
};

}  // namespace comkit
