#include "comkit/module.h"

#include "comkit/dispatch.h"

namespace comkit {

HRESULT CComModule::Init(ObjectMapEntry* objectMap, HINSTANCE instance) noexcept {
    if (!objectMap) {
        return E_INVALIDARG;
    }
    m_objectMap = objectMap;
    m_instance = instance;
    return S_OK;
}

void CComModule::Term() noexcept {
    if (m_objectMap) {
        for (ObjectMapEntry* entry = m_objectMap; entry->clsid; ++entry) {
            if (IUnknown* cached = entry->cachedClassObject.exchange(nullptr)) {
                cached->Release();
            }
        }
    }
    m_objectMap = nullptr;
#ifdef _WIN32
    if (this == &GetModule()) {
        ReleaseRegisteredTypeInfo();  // the type information that late binding loaded
    }
#endif
}

HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!m_objectMap) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    for (ObjectMapEntry* entry = m_objectMap; entry->clsid; ++entry) {
        if (!IsEqualCLSID(*entry->clsid, clsid)) {
            continue;
        }
        IUnknown* classObject = entry->cachedClassObject.load(std::memory_order_acquire);
        if (!classObject) {
            CComCritSecLock<CComAutoCriticalSection> lock(m_classObjectLock);
            classObject = entry->cachedClassObject.load(std::memory_order_acquire);
            if (!classObject) {
                if (!entry->classObjectCreator) {
                    return CLASS_E_CLASSNOTAVAILABLE;
                }
                HRESULT hr = entry->classObjectCreator(entry->objectCreator, IID_IUnknown,
                                                       reinterpret_cast<void**>(&classObject));
                if (FAILED(hr)) {
                    return hr;
                }
                if (!classObject) {
                    return E_UNEXPECTED;
                }
                entry->cachedClassObject.store(classObject, std::memory_order_release);
            }
        }
        return classObject->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CComModule::UpdateRegistry(BOOL bRegister, const CLSID* clsid) noexcept {
    if (!m_objectMap) {
        return E_UNEXPECTED;
    }
    bool found = false;
    for (ObjectMapEntry* entry = m_objectMap; entry->clsid; ++entry) {
        if (clsid && !IsEqualCLSID(*entry->clsid, *clsid)) {
            continue;
        }
        found = true;
        if (entry->updateRegistry) {
            HRESULT hr = entry->updateRegistry(bRegister);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return clsid && !found ? CLASS_E_CLASSNOTAVAILABLE : S_OK;
}

#if defined(_WIN32)
CComModule& GetModule() noexcept {
#else
// Hidden, so that every shared object that links the kit keeps a module of its own.
__attribute__((visibility("hidden"))) CComModule& GetModule() noexcept {
#endif
    static CComModule* const module = new CComModule();
    return *module;
}

}  // namespace comkit
