// The entry points of the QvTTMxServer library: its module with the object map (one class, the
// multiplexer CTTMx), class object requests, the unload check, and the registration of the class
// and of the type library.
//
// Windows: a COM in-process server. DllMain initialises the module; the class's registry entries
// come from the registration script resource IDR_QvTTMx, the type library from resource 1.
//
// Linux (no system registry): the library's load and unload hooks do what DllMain does.
// Registration records, through the platform layer, the class's class-object entry point (this
// library's DllGetClassObject, which stands for the library path: the host's COM runtime calls
// it directly) and both ProgIDs; unregistration forgets them again. The platform layer has one
// threading model, the free-threaded one the class asks for, so none is recorded. There is no
// type library to register. A host keeps the library loaded while its class is registered, and
// provides the platform layer and the runtime library's functions itself (it exports them), as
// the system's libraries do on Windows.
#include "comkit/module.h"
#include "comkit/object.h"
#include "frame/server_resources.h"
#include "mx/QvTTMx.h"
#include "platform/win32.h"
#include "services/guids.h"

#if defined(_WIN32)
#include <string>

#include "comkit/registry_resource.h"
#include "frame/type_library.h"
#else
#include <dlfcn.h>
#endif

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();

namespace {

constexpr const wchar_t* kProgId = L"Oltrix.QvTTMx.1";
constexpr const wchar_t* kVersionIndependentProgId = L"Oltrix.QvTTMx";

#if defined(_WIN32)

constexpr const wchar_t* kClassKey = L"CLSID\\{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}";

// Whether the other bitness's library is registered too: on 64-bit Windows each registry view has
// a class key of its own, while the ProgIDs are one key that both views share.
bool ClassRegisteredInOtherView() {
#if defined(_WIN64)
    const REGSAM otherView = KEY_WOW64_32KEY;
#else
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) {
        return false;  // 32-bit Windows: one view
    }
    const REGSAM otherView = KEY_WOW64_64KEY;
#endif
    HKEY key = nullptr;
    const std::wstring path = std::wstring(L"Software\\Classes\\") + kClassKey + L"\\InprocServer32";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | otherView, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

HRESULT UpdateRegistryQvTTMx(BOOL bRegister) {
    if (!bRegister && ClassRegisteredInOtherView()) {
        // The other view's library still needs the shared ProgIDs: only this view's class goes.
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
    }
    comkit::Win32RegistryTarget target;
    return comkit::UpdateRegistryFromResource(comkit::GetModule().GetModuleInstance(), IDR_QvTTMx, bRegister,
                                              target);
}

#else  // no system registry: the platform layer's class and ProgID tables

HRESULT ForgetQvTTMx() {
    HRESULT hr = PlatformUnregisterProgId(kProgId);
    if (SUCCEEDED(hr)) {
        hr = PlatformUnregisterProgId(kVersionIndependentProgId);
    }
    if (SUCCEEDED(hr)) {
        hr = PlatformUnregisterInprocServer(CLSID_QvTTMx);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT UpdateRegistryQvTTMx(BOOL bRegister) {
    // Registering anew starts from nothing, so the versioned ProgID stays the class's first name.
    HRESULT hr = ForgetQvTTMx();
    if (FAILED(hr) || !bRegister) {
        return hr;
    }
    hr = PlatformRegisterInprocServer(CLSID_QvTTMx, &DllGetClassObject);
    if (SUCCEEDED(hr)) {
        hr = PlatformRegisterProgId(CLSID_QvTTMx, kProgId);
    }
    if (SUCCEEDED(hr)) {
        hr = PlatformRegisterProgId(CLSID_QvTTMx, kVersionIndependentProgId);
    }
    return FAILED(hr) ? hr : S_OK;
}

#endif

// One class: plain or aggregated multiplexer objects, made by a cached CComClassFactory.
comkit::ObjectMapEntry g_objectMap[] = {
    {&CLSID_QvTTMx, &UpdateRegistryQvTTMx, &ttmx::CTTMx::_ClassFactoryCreatorClass::CreateInstance,
     &ttmx::CTTMx::_CreatorClass::CreateInstance, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void AttachModule(HINSTANCE instance) {
    comkit::GetModule().Init(g_objectMap, instance);
}

// Releases the cached class object.
void DetachModule() {
    comkit::GetModule().Term();
}

#if !defined(_WIN32)
__attribute__((constructor)) void OnLibraryLoad() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&OnLibraryLoad), &info);
    AttachModule(static_cast<HINSTANCE>(info.dli_fbase));
}
__attribute__((destructor)) void OnLibraryUnload() {
    DetachModule();
}
#endif

}  // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        AttachModule(hinstDLL);
        DisableThreadLibraryCalls(hinstDLL);
    } else if (fdwReason == DLL_PROCESS_DETACH) {
        DetachModule();
    }
    return TRUE;
}
#endif

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return comkit::GetModule().GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return comkit::GetModule().CanUnloadNow();
}

STDAPI DllRegisterServer() {
    HRESULT hr = comkit::GetModule().RegisterServer();
    if (FAILED(hr)) {
        return hr;
    }
#if defined(_WIN32)
    return ttmx::RegisterModuleTypeLibrary(comkit::GetModule().GetModuleInstance());
#else
    return S_OK;
#endif
}

STDAPI DllUnregisterServer() {
    HRESULT hr = comkit::GetModule().UnregisterServer();
    if (FAILED(hr)) {
        return hr;
    }
#if defined(_WIN32)
    return ttmx::UnregisterModuleTypeLibrary(comkit::GetModule().GetModuleInstance());
#else
    return S_OK;
#endif
}
