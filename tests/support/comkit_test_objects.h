// For tests: interfaces and objects that the kit's tests implement and call.
#pragma once

#include <atomic>
#include <new>

#include "comkit/dispatch.h"
#include "comkit/iid.h"
#include "comkit/object.h"
#include "comkit/object_root.h"
#include "platform/win32.h"

struct ITestWidget : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Twist() = 0;
};
struct ITestGadget : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Turn() = 0;
};
// Two dual interfaces: an object that has both reaches IDispatch on two paths.
struct ITestDualA : public IDispatch {
    virtual LONG STDMETHODCALLTYPE Alpha() = 0;
};
struct ITestDualB : public IDispatch {
    virtual LONG STDMETHODCALLTYPE Beta() = 0;
};
struct ITestEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnEvent(LONG value) = 0;
};

inline const IID IID_ITestWidget = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x01}};
inline const IID IID_ITestGadget = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x02}};
inline const IID IID_ITestDualA = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x03}};
inline const IID IID_ITestDualB = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x04}};
inline const IID IID_ITestEvents = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x05}};
inline const IID IID_ITestUnanswered = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x06}};
inline const IID IID_ITestOnlyByIid = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x07}};
inline const GUID LIBID_TestLib = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x10}};
inline const CLSID CLSID_TestWidget = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x20}};
inline const CLSID CLSID_TestOther = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x21}};

COMKIT_DECLARE_INTERFACE(ITestWidget, IID_ITestWidget)
COMKIT_DECLARE_INTERFACE(ITestGadget, IID_ITestGadget)
COMKIT_DECLARE_INTERFACE(ITestDualA, IID_ITestDualA)
COMKIT_DECLARE_INTERFACE(ITestDualB, IID_ITestDualB)
COMKIT_DECLARE_INTERFACE(ITestEvents, IID_ITestEvents)

namespace comkit::test {

// What the widgets of a test did; reset by each test's fixture.
struct WidgetLog {
    std::atomic<int> constructed{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> finalConstructs{0};
    std::atomic<int> finalReleases{0};
    std::atomic<LONG> countSeenInFinalRelease{0};
    // FinalConstruct's result.
    std::atomic<HRESULT> finalConstructResult{S_OK};
    // FinalRelease takes and drops a reference to its own object.
    std::atomic<bool> touchSelfInFinalRelease{false};
    // The next allocation of a widget fails.
    std::atomic<bool> failAllocation{false};
    // The next widget's constructor throws std::bad_alloc.
    std::atomic<bool> throwInConstructor{false};

    void Reset() {
        constructed = 0;
        destroyed = 0;
        finalConstructs = 0;
        finalReleases = 0;
        countSeenInFinalRelease = 0;
        finalConstructResult = S_OK;
        touchSelfInFinalRelease = false;
        failAllocation = false;
        throwInConstructor = false;
    }
};
inline WidgetLog g_widgetLog;

// A creatable object with two plain interfaces; records its life in g_widgetLog.
class CWidget : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CWidget, &CLSID_TestWidget>,
                public ITestWidget,
                public ITestGadget {
  public:
    BEGIN_COM_MAP(CWidget)
    COM_INTERFACE_ENTRY(ITestWidget)
    COM_INTERFACE_ENTRY(ITestGadget)
    COM_INTERFACE_ENTRY_IID(IID_ITestOnlyByIid, ITestGadget)
    END_COM_MAP()
    DECLARE_NO_REGISTRY()

    CWidget() {
        if (g_widgetLog.throwInConstructor.exchange(false)) {
            throw std::bad_alloc();
        }
        ++g_widgetLog.constructed;
    }
    ~CWidget() { ++g_widgetLog.destroyed; }

    HRESULT FinalConstruct() {
        ++g_widgetLog.finalConstructs;
        return g_widgetLog.finalConstructResult.load();
    }
    void FinalRelease() {
        ++g_widgetLog.finalReleases;
        g_widgetLog.countSeenInFinalRelease = m_dwRef.load();
        if (g_widgetLog.touchSelfInFinalRelease) {
            GetUnknown()->AddRef();
            GetUnknown()->Release();
        }
    }

    LONG STDMETHODCALLTYPE Twist() override { return 1; }
    LONG STDMETHODCALLTYPE Turn() override { return 2; }

    // Allocation that can be made to fail (the wrappers allocate with the nothrow form).
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        if (g_widgetLog.failAllocation.exchange(false)) {
            return nullptr;
        }
        return ::operator new(size, std::nothrow);
    }
    static void operator delete(void* p) noexcept { ::operator delete(p); }
    // Frees the memory when a constructor throws during the nothrow new above.
    static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
};

// An object with two dual interfaces; IDispatch and IUnknown are answered through ITestDualA.
class CDualWidget : public CComObjectRootEx<CComMultiThreadModel>,
                    public IDispatchImpl<ITestDualA, &IID_ITestDualA, &LIBID_TestLib>,
                    public IDispatchImpl<ITestDualB, &IID_ITestDualB, &LIBID_TestLib, 2, 1> {
  public:
    BEGIN_COM_MAP(CDualWidget)
    COM_INTERFACE_ENTRY(ITestDualA)
    COM_INTERFACE_ENTRY(ITestDualB)
    COM_INTERFACE_ENTRY2(IDispatch, ITestDualA)
    END_COM_MAP()

    LONG STDMETHODCALLTYPE Alpha() override { return 1; }
    LONG STDMETHODCALLTYPE Beta() override { return 2; }
};

}  // namespace comkit::test
