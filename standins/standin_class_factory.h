// The class object through which the stand-in services are created by class identifier: a class
// factory bound to a creation function, which may make a new object per call or hand out one
// shared service object. Aggregation is not supported (CLASS_E_NOAGGREGATION).
//
// Thread safety: free-threaded; the creation function must be safe to call on many threads.
#pragma once

#include <atomic>
#include <functional>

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

}  // namespace ttmx::standins
