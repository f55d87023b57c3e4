#include "winrt/client_runtime.h"

#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/object_root.h"
#include "comkit/variant.h"
#include "services/guids.h"
#include "services/project.h"
#include "standins/object_ptr.h"
#include "standins/oltrix50_standin.h"
#include "standins/program_text.h"

namespace ttmx::winrt {
namespace {

using standins::ObjectPtr;
using standins::ServerRecord;
using standins::SimulatedPlant;

// The in-process classes of the runtime library.
const CLSID* const kInprocClasses[] = {&CLSID_CGenericProxy, &CLSID_QvTTServer, &CLSID_ProjectManager,
                                       &CLSID_MCInfo};

// Receives the control's package and host state changes for the process's runtime.
class ServiceEvents : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                      public IStandinRuntimeEvents {
  public:
    BEGIN_COM_MAP(ServiceEvents)
    COM_INTERFACE_ENTRY(IStandinRuntimeEvents)
    END_COM_MAP()

    ClientRuntime* m_runtime = nullptr;  // lives as long as the process

    STDMETHODIMP PackageChanged(BSTR bstrServer, VARIANT_BOOL bLoaded) override {
        m_runtime->ChangePackage(standins::StringOf(bstrServer), bLoaded != VARIANT_FALSE);
        return S_OK;
    }
    STDMETHODIMP HostStateChanged(BSTR bstrHost, VARIANT_BOOL bUp, LONG lDownCount) override {
        m_runtime->ChangeHostState(standins::StringOf(bstrHost), bUp != VARIANT_FALSE, lDownCount);
        return S_OK;
    }
};

// Gets a fresh pointer on each call, so none has to outlive a restart of the service process; COM
// starts the service when it is not running.
HRESULT ConnectToControl(comkit::CComPtr<IStandinRuntimeControl>* control) {
    return CoCreateInstance(CLSID_StandinRuntime, nullptr, CLSCTX_LOCAL_SERVER, IID_IStandinRuntimeControl,
                            control->put_void());
}

// Keeps the process's multi-threaded apartment alive for the rest of the process, so the events
// object that lives there stays reachable after the thread that subscribed it has ended.
// CoIncrementMTAUsage exists from Windows 8 on (and in Wine); the library targets Windows 7, so
// it is looked up.
HRESULT KeepMultiThreadedApartment() {
    using IncrementMtaUsage = HRESULT(WINAPI*)(void** cookie);
    const HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
    const auto increment =
        ole32 ? reinterpret_cast<IncrementMtaUsage>(
                    reinterpret_cast<void*>(GetProcAddress(ole32, "CoIncrementMTAUsage")))
              : nullptr;
    void* cookie = nullptr;  // never given back: the apartment stays as long as the process
    return increment ? increment(&cookie) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// Copies a server with everything it has from one plant into another.
void CopyServer(const ServerRecord& server, SimulatedPlant& into) {
    into.AddServer(server.name, server.pc1, server.pc2);
    for (const auto& [name, tag] : server.tags) {
        into.SetTag(server.name, name, tag);
    }
    for (const std::wstring& prefix : server.areaPrefixes) {
        into.AddAreaPrefix(server.name, prefix);
    }
    for (const std::wstring& type : server.types) {
        into.AddType(server.name, type);
    }
    for (const standins::TagStateDefinition& state : server.tagStates) {
        into.AddTagState(server.name, state.id, state.name);
    }
}

std::shared_ptr<SimulatedPlant> LoadPlant(const Installation& installation) {
    std::string error;
    return standins::LoadPlantFile(standins::ToUtf8(installation.plantFile), &error);
}

}  // namespace

// The static's initialiser runs once, even with several first callers at the same time. A failure
// is kept too: null then stays the answer until the process ends.
ClientRuntime* ClientRuntime::Instance() {
    static ClientRuntime* const runtime = []() -> ClientRuntime* {
        Installation installation;
        if (FAILED(ReadInstallation(&installation))) {
            return nullptr;
        }
        auto* made = new ClientRuntime();
        if (FAILED(made->Make(installation))) {
            delete made;
            return nullptr;
        }
        return made;
    }();
    return runtime;
}

HRESULT ClientRuntime::Make(const Installation& installation) {
    m_installation = installation;
    std::shared_ptr<SimulatedPlant> plant = LoadPlant(installation);
    if (!plant) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    HRESULT hr = m_objects.Make(std::move(plant), installation.localHost);
    if (FAILED(hr)) {
        return hr;
    }
    m_objects.proxyHub->ServersAnswerHostTag(true);
    m_hostStates = std::make_unique<HostStateMirror>(m_objects.plant);
    standins::Oltrix50Settings& settings = standins::Oltrix50Settings::Instance();
    settings.SetOwnPrefix(m_objects.localServer->ServerName());
    settings.SetDistConfObject(static_cast<IDistConfPreferredServer2*>(m_objects.distConf.Get()));
    ConnectToService();
    return S_OK;
}

HRESULT ClientRuntime::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    bool ours = false;
    for (const CLSID* inproc : kInprocClasses) {
        ours = ours || IsEqualCLSID(*inproc, clsid);
    }
    if (!ours) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // A new factory serves each call: QueryInterface takes the caller's reference, and the local
    // one is released on return.
    ObjectPtr<standins::StandinClassFactory> factory;
    HRESULT hr = standins::StandinClassFactory::Create(m_objects.CreatorFor(clsid), &factory);
    return FAILED(hr) ? hr : factory->QueryInterface(riid, ppv);
}

// The first caller may be in a single-threaded apartment, which would own the events object's
// stub and the control's proxy: the service's calls would then wait for that apartment's message
// loop, or fail once it has gone. So the subscription is made on a thread of the multi-threaded
// apartment, joined here, with that apartment kept for the process.
void ClientRuntime::ConnectToService() {
    std::thread subscriber([this] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            return;
        }
        if (SUCCEEDED(KeepMultiThreadedApartment())) {
            SubscribeToService();
        }
        CoUninitialize();
    });
    subscriber.join();
}

void ClientRuntime::SubscribeToService() {
    ObjectPtr<ServiceEvents> events;
    if (FAILED(standins::CreateObject(&events))) {
        return;
    }
    comkit::CComPtr<IStandinRuntimeControl> control;
    const HRESULT hr = ConnectToControl(&control);
    if (IsRegisteredButGone(hr)) {
        OutputDebugStringW(
            L"Oltrix50 - ClientRuntime::SubscribeToService() ERROR: the redundancy service has gone but its classes are still registered (0x800706BA RPC server unavailable): under Wine end the prefix (wineserver -k) and start again\n");
    }
    if (FAILED(hr)) {
        return;
    }
    events->m_runtime = this;
    comkit::CComVariant unloaded;
    LONG cookie = 0;
    if (FAILED(control->Subscribe(events.Get(), unloaded.put(), &cookie))) {
        return;
    }
    // The changes made before this process subscribed: every host's state, once (a change pushed
    // meanwhile is newer, and stays), and the packages unloaded so far.
    for (const std::wstring& host : m_objects.plant->Hosts()) {
        VARIANT_BOOL up = VARIANT_TRUE;
        LONG downCount = 0;
        if (SUCCEEDED(control->HostState(comkit::CComBSTR(host.c_str()), &up, &downCount))) {
            ChangeHostState(host, up != VARIANT_FALSE, downCount);
        }
    }
    const VARIANT& list = unloaded.Get();
    if (list.vt != (VT_ARRAY | VT_BSTR) || SafeArrayGetDim(list.parray) != 1) {
        return;
    }
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(list.parray, 1, &lower);
    SafeArrayGetUBound(list.parray, 1, &upper);
    comkit::MutexLock lock(m_packagesMutex);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR server = nullptr;
        if (SUCCEEDED(SafeArrayGetElement(list.parray, &i, &server))) {
            m_objects.plant->RemoveServer(standins::StringOf(server));
            m_unloaded.insert(standins::StringOf(server));
            SysFreeString(server);
        }
    }
    m_objects.LoadEveryPlantPackage();
}

void ClientRuntime::ChangeHostState(std::wstring_view host, bool up, LONG downCount) {
    m_hostStates->Apply(host, up, downCount);
}

void ClientRuntime::ChangePackage(std::wstring_view server, bool loaded) {
    {
        comkit::MutexLock lock(m_packagesMutex);
        const bool isUnloaded = m_unloaded.count(server) != 0;
        if (loaded != isUnloaded) {
            return;
        }
        if (loaded) {
            std::shared_ptr<SimulatedPlant> fromFile = LoadPlant(m_installation);
            const std::optional<ServerRecord> record =
                fromFile ? fromFile->Server(server) : std::optional<ServerRecord>();
            if (!record) {
                return;
            }
            CopyServer(*record, *m_objects.plant);
            m_unloaded.erase(m_unloaded.find(server));
        } else {
            if (!m_objects.plant->RemoveServer(server)) {
                return;
            }
            m_unloaded.emplace(server);
        }
        m_objects.LoadEveryPlantPackage();
    }
    m_objects.projectAssociation->FirePackageChange(kProjectChangePackages, kPackageChangeShortSettle);
}

}  // namespace ttmx::winrt
