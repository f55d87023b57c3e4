// The class object through which the stand-in services are created by class identifier: a class
// factory bound to a creation function, which may make a new object per call or hand out one
// shared service object. Aggregation is not supported (CLASS_E_NOAGGREGATION).
// ScopedStandinClass registers one such class object for a scope.
//
// Thread safety: free-threaded; the creation function must be safe to call on many threads.
#pragma once

#include <atomic>
#include <functional>

#include "comkit/class_registration.h"
#include "comkit/object_root.h"
#include "platform/win32.h"
#include "standins/object_ptr.h"

namespace ttmx::standins {

class StandinClassFactory : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                            public IClassFactory {
  public:
    using Creator = std::function<HRESULT(REFIID riid, void** ppv)>;

    BEGIN_COM_MAP(StandinClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    static HRESULT Create(Creator creator, ObjectPtr<StandinClassFactory>* out);

    // Calls made to CreateInstance, and the current balance of LockServer(TRUE/FALSE).
    LONG CreateCount() const { return m_createCount; }
    LONG LockCount() const { return m_lockCount; }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

  private:
    Creator m_creator;
    std::atomic<LONG> m_createCount{0};
    std::atomic<LONG> m_lockCount{0};
};

// A StandinClassFactory bound to `creator`, registered for `clsid` (REGCLS_MULTIPLEUSE) from
// construction to destruction or Revoke(). Construct and destroy on a thread in an apartment.
class ScopedStandinClass {
  public:
    ScopedStandinClass(REFCLSID clsid, DWORD context, StandinClassFactory::Creator creator);

    // S_OK when the class object was made and registered, else the first failure.
    HRESULT Result() const { return FAILED(m_made) ? m_made : m_registration.Result(); }
    const CLSID& Clsid() const { return m_clsid; }
    // The class object (null when it could not be made); it outlives the registration.
    StandinClassFactory* Factory() const { return m_factory.Get(); }
    LONG CreateCount() const { return m_factory ? m_factory->CreateCount() : 0; }
    // Ends the registration now: creations by class identifier fail as for an unregistered class.
    void Revoke() { m_registration.Revoke(); }

  private:
    CLSID m_clsid;
    ObjectPtr<StandinClassFactory> m_factory;
    HRESULT m_made = E_UNEXPECTED;
    comkit::ScopedClassRegistration m_registration;
};

}  // namespace ttmx::standins
