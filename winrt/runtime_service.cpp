#include "winrt/runtime_service.h"

#include "comkit/bstr.h"
#include "comkit/object_root.h"
#include "frame/type_library.h"
#include "standins/text.h"
#include "winrt/refused_call.h"

namespace ttmx::winrt {

using standins::StringOf;

// Both members share one plant, so a host taken down through m_pairs is seen at once by HostState,
// which reads m_plant.
RuntimeService::RuntimeService(std::shared_ptr<standins::SimulatedPlant> plant)
    : m_plant(plant), m_pairs(plant) {}

HRESULT RuntimeService::Create(std::shared_ptr<standins::SimulatedPlant> plant,
                               std::unique_ptr<RuntimeService>* out) {
    std::unique_ptr<RuntimeService> service(new RuntimeService(std::move(plant)));
    HRESULT hr = standins::FakeRedundancyState::Create(&service->m_redundancy);
    if (FAILED(hr)) {
        return hr;
    }
    {
        comkit::MutexLock lock(service->m_mutex);
        service->PublishStatesLocked();
    }
    *out = std::move(service);
    return S_OK;
}

// The caller holds m_mutex. All hosts are published, not just the changed ones, because one change
// can alter both hosts of a pair.
void RuntimeService::PublishStatesLocked() {
    for (const std::wstring& host : m_pairs.Hosts()) {
        m_redundancy->SetHostState(host, m_pairs.HostState(host));
    }
}

void RuntimeService::NotifyWatchers(const std::vector<HostPair>& pairs) {
    for (const HostPair& pair : pairs) {
        m_redundancy->NotifyPair(pair.pc1, pair.pc2);
    }
}

template <class Call>
void RuntimeService::CallSubscribers(const Call& call) {
    std::vector<std::pair<LONG, comkit::CComPtr<IStandinRuntimeEvents>>> subscribers;
    {
        comkit::MutexLock lock(m_mutex);
        subscribers.assign(m_subscribers.begin(), m_subscribers.end());
    }
    for (const auto& [cookie, events] : subscribers) {
        IStandinRuntimeEvents* subscriber = events.Get();
        if (FAILED(CallAgainWhileRefused([&] { return call(subscriber); }))) {
            Unsubscribe(cookie);  // its process has gone
        }
    }
}

HRESULT RuntimeService::SwitchOver(std::wstring_view server, std::wstring* master) {
    HostPair pair;
    {
        comkit::MutexLock lock(m_mutex);
        HRESULT hr = m_pairs.SwitchOver(server, &pair, master);
        if (FAILED(hr)) {
            return hr;
        }
        PublishStatesLocked();
    }
    NotifyWatchers({pair});
    return S_OK;
}

void RuntimeService::SetHostUp(std::wstring_view host, bool up) {
    std::vector<HostPair> changed;
    LONG downCount = 0;
    {
        comkit::MutexLock lock(m_mutex);
        changed = m_pairs.SetHostUp(host, up);
        downCount = m_plant->HostDownCount(host);
        PublishStatesLocked();
    }
    comkit::CComBSTR name(std::wstring(host).c_str());
    CallSubscribers([&](IStandinRuntimeEvents* events) {
        return events->HostStateChanged(name, up ? VARIANT_TRUE : VARIANT_FALSE, downCount);
    });
    NotifyWatchers(changed);
}

void RuntimeService::HostState(std::wstring_view host, bool* up, LONG* downCount) const {
    comkit::MutexLock lock(m_mutex);  // both from one state
    *up = m_plant->IsHostUp(host);
    *downCount = m_plant->HostDownCount(host);
}

HRESULT RuntimeService::Master(std::wstring_view server, std::wstring* host) const {
    comkit::MutexLock lock(m_mutex);
    return m_pairs.Master(server, host);
}

HRESULT RuntimeService::SetPackageLoaded(std::wstring_view server, bool loaded) {
    if (!m_plant->Server(server)) {
        return E_INVALIDARG;
    }
    {
        comkit::MutexLock lock(m_mutex);
        if (loaded) {
            m_unloaded.erase(std::wstring(server));
        } else {
            m_unloaded.emplace(server);
        }
    }
    comkit::CComBSTR name(std::wstring(server).c_str());
    CallSubscribers([&](IStandinRuntimeEvents* events) {
        return events->PackageChanged(name, loaded ? VARIANT_TRUE : VARIANT_FALSE);
    });
    return S_OK;
}

LONG RuntimeService::Subscribe(IStandinRuntimeEvents* events, std::vector<std::wstring>* unloaded) {
    comkit::MutexLock lock(m_mutex);
    const LONG cookie = m_nextCookie++;
    m_subscribers.emplace(cookie, comkit::CComPtr<IStandinRuntimeEvents>(events));
    unloaded->assign(m_unloaded.begin(), m_unloaded.end());
    return cookie;
}

HRESULT RuntimeService::Unsubscribe(LONG cookie) {
    comkit::CComPtr<IStandinRuntimeEvents> dropped;  // released after the lock: a call to another process
    comkit::MutexLock lock(m_mutex);
    auto found = m_subscribers.find(cookie);
    if (found == m_subscribers.end()) {
        return E_INVALIDARG;
    }
    dropped.Swap(found->second);
    m_subscribers.erase(found);
    return S_OK;
}

namespace {

VARIANT_BOOL AsVariantBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Asks `ask` for a text and hands it out in *out, a new string owned by the caller.
template <class Ask>
HRESULT AnswerText(BSTR* out, Ask ask) {
    // Checked before the question is asked, so a SwitchOver with a null result pointer changes
    // nothing.
    if (!out) {
        return E_POINTER;
    }
    std::wstring text;
    HRESULT hr = ask(&text);
    if (FAILED(hr)) {
        return hr;
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // An empty text still gives a non-null BSTR of length 0, so a pair without master answers S_OK
    // with an empty string.
    return *out ? S_OK : E_OUTOFMEMORY;
}

class RuntimeControl : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                       public IStandinRuntimeControl {
  public:
    BEGIN_COM_MAP(RuntimeControl)
    COM_INTERFACE_ENTRY(IStandinRuntimeControl)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    RuntimeService* m_service = nullptr;
    // Borrowed from the creator, which closes it; Shutdown only signals it.
    HANDLE m_stop = nullptr;
    comkit::CComPtr<ITypeInfo> m_typeInfo;

    // IDispatch, from the type information.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) {
            return E_POINTER;
        }
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
        if (iTInfo != 0) {
            return DISP_E_BADINDEX;
        }
        // The caller gets a reference of its own and releases it; m_typeInfo keeps the object's.
        m_typeInfo->AddRef();
        *ppTInfo = m_typeInfo.Get();
        return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
        return DispGetIDsOfNames(m_typeInfo.Get(), rgszNames, cNames, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        // DispInvoke calls through the vtable that the type information describes, so it needs
        // exactly this interface's pointer; the call then ends in the methods below.
        return DispInvoke(static_cast<IStandinRuntimeControl*>(this), m_typeInfo.Get(), dispIdMember, wFlags,
                          pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

    // IStandinRuntimeControl
    STDMETHODIMP SwitchOver(BSTR bstrServer, BSTR* pbstrMaster) override {
        return AnswerText(pbstrMaster, [&](std::wstring* master) {
            return m_service->SwitchOver(StringOf(bstrServer), master);
        });
    }
    STDMETHODIMP SetHostUp(BSTR bstrHost, VARIANT_BOOL bUp) override {
        if (StringOf(bstrHost).empty()) {
            return E_INVALIDARG;
        }
        m_service->SetHostUp(StringOf(bstrHost), bUp != VARIANT_FALSE);
        return S_OK;
    }
    STDMETHODIMP IsHostUp(BSTR bstrHost, VARIANT_BOOL* pbUp) override {
        LONG downCount = 0;
        return HostState(bstrHost, pbUp, &downCount);
    }
    STDMETHODIMP Master(BSTR bstrServer, BSTR* pbstrHost) override {
        return AnswerText(pbstrHost,
                          [&](std::wstring* host) { return m_service->Master(StringOf(bstrServer), host); });
    }
    STDMETHODIMP SetPackageLoaded(BSTR bstrServer, VARIANT_BOOL bLoaded) override {
        return m_service->SetPackageLoaded(StringOf(bstrServer), bLoaded != VARIANT_FALSE);
    }
    STDMETHODIMP Shutdown() override { return SetEvent(m_stop) ? S_OK : HRESULT_FROM_WIN32(GetLastError()); }
    STDMETHODIMP HostState(BSTR bstrHost, VARIANT_BOOL* pbUp, LONG* plDownCount) override {
        if (!pbUp || !plDownCount) {
            return E_POINTER;
        }
        bool up = false;
        m_service->HostState(StringOf(bstrHost), &up, plDownCount);
        *pbUp = AsVariantBool(up);
        return S_OK;
    }
    STDMETHODIMP Subscribe(IStandinRuntimeEvents* pEvents, VARIANT* pvarUnloaded, LONG* plCookie) override {
        if (!pEvents || !pvarUnloaded || !plCookie) {
            return E_POINTER;
        }
        std::vector<std::wstring> unloaded;
        const LONG cookie = m_service->Subscribe(pEvents, &unloaded);
        SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(unloaded.size()));
        if (!list) {
            m_service->Unsubscribe(cookie);
            return E_OUTOFMEMORY;
        }
        for (LONG i = 0; i < static_cast<LONG>(unloaded.size()); ++i) {
            SafeArrayPutElement(list, &i, comkit::CComBSTR(unloaded[i].c_str()).Get());
        }
        VariantInit(pvarUnloaded);
        pvarUnloaded->vt = VT_ARRAY | VT_BSTR;
        pvarUnloaded->parray = list;
        *plCookie = cookie;
        return S_OK;
    }
    STDMETHODIMP Unsubscribe(LONG lCookie) override { return m_service->Unsubscribe(lCookie); }
};

// A watcher's sink as the redundancy state service holds it: each notification goes to the
// client's sink, made again while it is refused (CallAgainWhileRefused).
class PersistentNotify : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                         public IRedundancyNotify {
  public:
    BEGIN_COM_MAP(PersistentNotify)
    COM_INTERFACE_ENTRY(IRedundancyNotify)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    comkit::CComPtr<IRedundancyNotify> m_sink;  // the client's; set once, before the first call

    STDMETHODIMP NotifyRedundancyState(DWORD dwCookie, LONG lReserved1, LONG lStatePC1, LONG lReserved2,
                                       LONG lStatePC2) override {
        return CallAgainWhileRefused([&] {
            return m_sink->NotifyRedundancyState(dwCookie, lReserved1, lStatePC1, lReserved2, lStatePC2);
        });
    }
    // IDispatch: the client's sink answers.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return m_sink->GetTypeInfoCount(pctinfo); }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        return m_sink->GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
        return m_sink->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        return m_sink->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
};

// The redundancy state service as clients reach it: the service's own, with each watcher's sink
// held through a PersistentNotify.
class RedundancyFront : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                        public IRedundancyState2 {
  public:
    BEGIN_COM_MAP(RedundancyFront)
    COM_INTERFACE_ENTRY(IRedundancyState2)
    END_COM_MAP()

    RuntimeService* m_service = nullptr;  // outlives every client's object

    STDMETHODIMP QueryMaster2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication, IRedundancyNotify* pNotify,
                              DWORD* pdwCookie) override {
        standins::ObjectPtr<PersistentNotify> persistent;
        if (pNotify) {
            HRESULT hr = standins::CreateObject(&persistent);
            if (FAILED(hr)) {
                return hr;
            }
            persistent->m_sink = comkit::CComPtr<IRedundancyNotify>(pNotify);
        }
        return m_service->Redundancy().QueryMaster2(bstrPC1, bstrPC2, bstrApplication,
                                                    pNotify ? persistent.Get() : nullptr, pdwCookie);
    }
    STDMETHODIMP CancelQueryMaster2(DWORD dwCookie) override {
        return m_service->Redundancy().CancelQueryMaster2(dwCookie);
    }
    STDMETHODIMP QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication, LONG* plStatePC1,
                                  LONG* plStatePC2) override {
        return m_service->Redundancy().QueryMasterSync2(bstrPC1, bstrPC2, bstrApplication, plStatePC1, plStatePC2);
    }
};

HRESULT LoadControlTypeInfo(ITypeInfo** typeInfo) {
    std::wstring path;
    HRESULT hr = GetModulePath(nullptr, &path);
    if (FAILED(hr)) {
        return hr;
    }
    // LoadTypeLibEx takes a resource number after the file name: a number 2 would give
    // "program.exe\2". REGKIND_NONE loads the library without registering it.
    path += L"\\" + std::to_wstring(kControlTypeLibraryResource);
    comkit::CComPtr<ITypeLib> library;
    hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.put());
    return FAILED(hr) ? hr : library->GetTypeInfoOfGuid(IID_IStandinRuntimeControl, typeInfo);
}

}  // namespace

HRESULT CreateRedundancyFront(RuntimeService* service, REFIID riid, void** ppv) {
    standins::ObjectPtr<RedundancyFront> front;
    HRESULT hr = standins::CreateObject(&front);
    if (FAILED(hr)) {
        return hr;
    }
    front->m_service = service;
    return front->QueryInterface(riid, ppv);
}

HRESULT CreateRuntimeControl(RuntimeService* service, HANDLE stop, REFIID riid, void** ppv) {
    standins::ObjectPtr<RuntimeControl> control;
    HRESULT hr = standins::CreateObject(&control);
    if (SUCCEEDED(hr)) {
        hr = LoadControlTypeInfo(control->m_typeInfo.put());
    }
    if (FAILED(hr)) {
        return hr;
    }
    control->m_service = service;
    control->m_stop = stop;
    // The caller's reference comes from QueryInterface; the local one ends with `control`, so an
    // unsupported riid also frees the object.
    return control->QueryInterface(riid, ppv);
}

}  // namespace ttmx::winrt
