// For tests and benchmarks: a multiplexer object whose core is set up by hand instead of by
// start-up. It completes CTTMx's IUnknown on the root as the kit's CComObject does (atomic count,
// destruction when the count reaches 0, FinalRelease first) but never runs FinalConstruct, so no
// threads are started and no service is looked up. The caller configures the core
// (ConfigureCore with MultiplexerSettings(), then servers under m_csServers) before the first
// call.
#pragma once

#include "comkit/com_ptr.h"
#include "comkit/object.h"
#include "mx/QvTTMx.h"

namespace ttmx::test {

class UnstartedMx final : public CTTMx {
  public:
    // A new object with one reference held by the result; null when its object lock cannot be
    // set up.
    static comkit::CComPtr<UnstartedMx> Create() {
        comkit::CComPtr<UnstartedMx> object;
        auto* made = new UnstartedMx();
        if (FAILED(made->InitialConstruct())) {
            delete made;
            return object;
        }
        object = comkit::CComPtr<UnstartedMx>(made);
        return object;
    }

    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InternalAddRef()); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG count = InternalRelease();
        if (count == 0) {
            // Parked far below zero, so references taken and dropped while it goes cannot
            // destroy it a second time.
            m_dwRef = comkit::kDestructionRefCount;
            FinalRelease();
            delete this;
        }
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return _InternalQueryInterface(riid, ppv);
    }

    LONG RefCount() const { return m_dwRef; }

  private:
    UnstartedMx() = default;
    ~UnstartedMx() = default;
};

}  // namespace ttmx::test
