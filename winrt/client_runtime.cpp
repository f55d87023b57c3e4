#include "winrt/client_runtime.h"

#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/object_root.h"
#include "comkit/variant.h"
#include "host/host_text.h"
#include "services/guids.h"
#include "services/project.h"
#include "standins/object_ptr.h"
#include "standins/oltrix50_standin.h"

namespace ttmx::winrt {
namespace {

using standins::ObjectPtr;
using standins::ServerRecord;
using standins::SimulatedPlant;

// The in-process classes of the runtime library.
const CLSID* const kInprocClasses[] = {&CLSID_CGenericProxy, &CLSID_QvTTServer, &CLSID_ProjectManager,
                                       &CLSID_MCInfo};

HRESULT ConnectToControl(comkit::CComPtr<IStandinRuntimeControl>* control) {
    return CoCreateInstance(CLSID_StandinRuntime, nullptr, CLSCTX_LOCAL_SERVER, IID_IStandinRuntimeControl,
                            control->put_void());
}

// Receives the control's package changes for the process's runtime.
class PackageEvents : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                      public IStandinRuntimeEvents {
  public:
    BEGIN_COM_MAP(PackageEvents)
    COM_INTERFACE_ENTRY(IStandinRuntimeEvents)
    END_COM_MAP()

    ClientRuntime* m_runtime = nullptr;  // lives as long as the process

    STDMETHODIMP PackageChanged(BSTR bstrServer, VARIANT_BOOL bLoaded) override {
        m_runtime->ChangePackage(standins::StringOf(bstrServer), bLoaded != VARIANT_FALSE);
        return S_OK;
    }
};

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
    return host::LoadPlantFile(host::ToUtf8(installation.plantFile), &error);
}

}  // namespace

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
    m_objects.proxyHub->SetHostStateRefresher([this](std::wstring_view host) { RefreshHostState(host); });
    standins::Oltrix50Settings& settings = standins::Oltrix50Settings::Instance();
    settings.SetOwnPrefix(m_objects.localServer->ServerName());
    settings.SetDistConfObject(static_cast<IDistConfPreferredServer2*>(m_objects.distConf.Get()));
    SubscribeToPackageChanges();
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
    ObjectPtr<standins::StandinClassFactory> factory;
    HRESULT hr = standins::StandinClassFactory::Create(m_objects.CreatorFor(clsid), &factory);
    return FAILED(hr) ? hr : factory->QueryInterface(riid, ppv);
}

void ClientRuntime::RefreshHostState(std::wstring_view host) {
    comkit::CComPtr<IStandinRuntimeControl> control;
    VARIANT_BOOL up = VARIANT_TRUE;
    LONG downCount = 0;
    if (FAILED(ConnectToControl(&control)) ||
        FAILED(control->HostState(comkit::CComBSTR(std::wstring(host).c_str()), &up, &downCount))) {
        return;
    }
    SimulatedPlant& plant = *m_objects.plant;
    // Each time the host went down there counts here too, so a connection made before is lost.
    while (plant.HostDownCount(host) < downCount) {
        plant.SetHostUp(host, false);
        plant.SetHostUp(host, true);
    }
    plant.SetHostUp(host, up != VARIANT_FALSE);
}

void ClientRuntime::SubscribeToPackageChanges() {
    ObjectPtr<PackageEvents> events;
    comkit::CComPtr<IStandinRuntimeControl> control;
    if (FAILED(standins::CreateObject(&events)) || FAILED(ConnectToControl(&control))) {
        return;
    }
    events->m_runtime = this;
    comkit::CComVariant unloaded;
    LONG cookie = 0;
    if (FAILED(control->Subscribe(events.Get(), unloaded.put(), &cookie))) {
        return;
    }
    // The packages unloaded before this process started are out of its plant from the start.
    const VARIANT& list = unloaded.Get();
    if (list.vt != (VT_ARRAY | VT_BSTR) || SafeArrayGetDim(list.parray) != 1) {
        return;
    }
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(list.parray, 1, &lower);
    SafeArrayGetUBound(list.parray, 1, &upper);
    std::lock_guard<std::mutex> lock(m_packagesMutex);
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

void ClientRuntime::ChangePackage(std::wstring_view server, bool loaded) {
    {
        std::lock_guard<std::mutex> lock(m_packagesMutex);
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
