// The stand-in runtime as it is installed into a Windows system (a Wine prefix, for the tests):
// its control interface and callback, their identifiers, and where the installation keeps its
// settings. Windows only.
//
// The runtime's parts:
//   Oltrix50.dll                  the runtime library's functions, and the in-process classes of
//                                 the generic proxy, the local tag-table server, the project
//                                 manager and the multi-client information (DllGetClassObject);
//                                 one set of service objects per client process
//   RedundancyStateService.exe    the redundancy state service, a local server with a process of
//                                 its own, and the runtime's control (CLSID_StandinRuntime)
// Both read the plant from one plant file that the installation names.
#pragma once

#include <string>

#include "comkit/iid.h"
#include "platform/win32.h"

struct IStandinRuntimeEvents : public IUnknown {
    // The package of a server was loaded or unloaded.
    virtual HRESULT STDMETHODCALLTYPE PackageChanged(BSTR bstrServer, VARIANT_BOOL bLoaded) = 0;
    // A host's state now: up or down, and how often it went down so far.
    virtual HRESULT STDMETHODCALLTYPE HostStateChanged(BSTR bstrHost, VARIANT_BOOL bUp, LONG lDownCount) = 0;
};

// The runtime's control, answered by the redundancy service's process; dual, for scripts.
struct IStandinRuntimeControl : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE SwitchOver(BSTR bstrServer, BSTR* pbstrMaster) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHostUp(BSTR bstrHost, VARIANT_BOOL bUp) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsHostUp(BSTR bstrHost, VARIANT_BOOL* pbUp) = 0;
    virtual HRESULT STDMETHODCALLTYPE Master(BSTR bstrServer, BSTR* pbstrHost) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPackageLoaded(BSTR bstrServer, VARIANT_BOOL bLoaded) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE HostState(BSTR bstrHost, VARIANT_BOOL* pbUp, LONG* plDownCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE Subscribe(IStandinRuntimeEvents* pEvents, VARIANT* pvarUnloaded,
                                                LONG* plCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unsubscribe(LONG lCookie) = 0;
};

extern const IID IID_IStandinRuntimeEvents;
extern const IID IID_IStandinRuntimeControl;
extern const CLSID CLSID_StandinRuntime;
extern const GUID LIBID_StandinRuntimeLib;

COMKIT_DECLARE_INTERFACE(IStandinRuntimeEvents, IID_IStandinRuntimeEvents)
COMKIT_DECLARE_INTERFACE(IStandinRuntimeControl, IID_IStandinRuntimeControl)

namespace ttmx::winrt {

// The control's ProgID.
inline constexpr const wchar_t* kControlProgId = L"TTMx.StandinRuntime.1";

// The installation's settings: values of HKEY_LOCAL_MACHINE\<kInstallationKey>.
inline constexpr const wchar_t* kInstallationKey = L"Software\\TTMx\\StandinRuntime";
inline constexpr const wchar_t* kPlantFileValue = L"PlantFile";  // the plant file's path
inline constexpr const wchar_t* kLocalHostValue = L"LocalHost";  // the host that is "this computer"

struct Installation {
    std::wstring plantFile;
    std::wstring localHost;
};

// The installation's settings; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when nothing is
// installed.
HRESULT ReadInstallation(Installation* installation);

// Type library resources of the service's program.
inline constexpr UINT kRedundancyTypeLibraryResource = 1;
inline constexpr UINT kControlTypeLibraryResource = 2;

// Named objects of the running service: it holds the mutex while it runs and ends when the
// event is set.
inline constexpr const wchar_t* kServiceRunningMutex = L"TTMxStandinRuntimeServiceRunning";
inline constexpr const wchar_t* kServiceStopEvent = L"TTMxStandinRuntimeServiceStop";

// Whether `connected`, the result of connecting to the service, means a service that was ended
// without revoking its classes (killed): COM still finds them, but no process answers, and no
// service runs. Windows drops the classes of a process that ends; Wine keeps them until every
// process of the prefix has ended (wineserver -k), and every creation fails till then.
bool IsRegisteredButGone(HRESULT connected);

}  // namespace ttmx::winrt
