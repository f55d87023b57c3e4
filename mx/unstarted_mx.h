// For tests and benchmarks: a multiplexer object whose core is set up by hand instead of by
// start-up. It completes CTTMx's IUnknown on the root as the kit's CComObject does (atomic count,
// destruction when the count reaches 0, FinalRelease first) but never runs FinalConstruct, so no
// threads are started and no service is looked up. The caller fills the core's members
// (ConfigureCore below, then servers under m_csServers) before the first call.
#pragma once

#include <cwchar>

#include "comkit/com_ptr.h"
#include "comkit/object.h"
#include "mx/QvTTMx.h"

namespace ttmx {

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

// The settings that start-up would give the core of a multiplexer object, with a project path so
// that no project lookup happens and the given redundancy state service.
inline void ConfigureCore(CLtoMxBase& core, IRedundancyState2* redundancyState) {
    std::wcscpy(core.m_wszName, L"TTMx");
    core.m_clsidLocalServer = CLSID_QvTTServer;
    core.m_iidServer = IID_IQvTTForLTORTApplications;
    core.m_bstrProxyProgID = kTagTableProxyProgId;
    core.m_bstrProjectPath = L"C:\\Projects\\Plant\\Plant.mcp";
    core.m_spRedundancyState = comkit::CComPtr<IRedundancyState2>(redundancyState);
}

}  // namespace ttmx
