/*
 * Makes class objects that pass each unaggregated creation on to a stored function, and registers
 * one for as long as its owner lives. Registration is tried only once the class object exists, so
 * a failure to make it leaves nothing registered.
 */
#include "standins/standin_class_factory.h"
#include "core/lock_kinds.h"

namespace ttmx::standins {

HRESULT StandinClassFactory::Create(Creator creator, ObjectPtr<StandinClassFactory>* out) {
    if (!out || !creator) {
        return E_POINTER;
    }
    HRESULT hr = CreateObject(out);
    if (SUCCEEDED(hr)) {
        (*out)->m_creator = std::move(creator);
    }
    return hr;
}

STDMETHODIMP StandinClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    AssertCallOutOfCore(kAllowedAtCreation, "a stand-in's creation");
    // Counted before the argument checks, so refused calls, such as one that asks for aggregation,
    // count too.
    ++m_createCount;
    if (!ppvObject) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (pUnkOuter) {
        return CLASS_E_NOAGGREGATION;
    }
    return m_creator(riid, ppvObject);
}

STDMETHODIMP StandinClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        ++m_lockCount;
    } else {
        --m_lockCount;
    }
    return S_OK;
}

// m_factory is declared before m_made and so is constructed first, ready for Create to fill it
// here.
ScopedStandinClass::ScopedStandinClass(REFCLSID clsid, DWORD context, StandinClassFactory::Creator creator)
    : m_clsid(clsid), m_made(StandinClassFactory::Create(std::move(creator), &m_factory)) {
    if (SUCCEEDED(m_made)) {
        m_registration =
            comkit::ScopedClassRegistration(clsid, static_cast<IClassFactory*>(m_factory.Get()), context);
    }
}

}  // namespace ttmx::standins
