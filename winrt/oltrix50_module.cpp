// The COM entry points of Oltrix50.dll, the stand-in runtime library: the class objects of the
// runtime's in-process classes (from the process's ClientRuntime), and their registration (the
// registration script resource IDR_Oltrix50, and the tag-table server's type library, resource 1,
// as the runtime's tag-table server registers it). The runtime library's three functions
// (standins/oltrix50_standin.cpp) make the process's runtime on their first call.
#include "comkit/registry_resource.h"
#include "comkit/win32_registry.h"
#include "frame/type_library.h"
#include "standins/oltrix50_standin.h"
#include "winrt/client_runtime.h"
#include "winrt/runtime_resources.h"

namespace {

HMODULE g_module = nullptr;

void MakeInstalledRuntime() {
    ttmx::winrt::ClientRuntime::Instance();
}

HRESULT UpdateRegistration(bool registering) {
    comkit::Win32RegistryTarget target;
    HRESULT hr =
        comkit::UpdateRegistryFromResource(g_module, IDR_Oltrix50, registering ? TRUE : FALSE, target);
    if (FAILED(hr)) {
        return hr;
    }
    return registering ? ttmx::RegisterModuleTypeLibrary(g_module)
                       : ttmx::UnregisterModuleTypeLibrary(g_module);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        g_module = hinstDLL;
        DisableThreadLibraryCalls(hinstDLL);
        ttmx::standins::Oltrix50Settings::Instance().SetFirstUse(&MakeInstalledRuntime);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    ttmx::winrt::ClientRuntime* runtime = ttmx::winrt::ClientRuntime::Instance();
    return runtime ? runtime->GetClassObject(rclsid, riid, ppv) : CLASS_E_CLASSNOTAVAILABLE;
}

// The library stays: the component imports its functions, and the process's runtime lives as
// long as the process.
STDAPI DllCanUnloadNow() {
    return S_FALSE;
}

STDAPI DllRegisterServer() {
    return UpdateRegistration(true);
}

STDAPI DllUnregisterServer() {
    return UpdateRegistration(false);
}
