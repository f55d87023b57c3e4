/*
 * Registers and unregisters a module's embedded type library. Both operations first build the
 * module's path and load the library from it; registration then passes on that same path, while
 * unregistration uses the identity read from the library's attributes. The first failing call's
 * HRESULT is returned.
 */
#include "frame/type_library.h"

#include <utility>

#include "comkit/com_ptr.h"

namespace ttmx {
namespace {

// The type library of a resource, loaded from the module's file without registering it; *path
// names the resource as the registry is to name it.
HRESULT LoadModuleTypeLibrary(HMODULE module, UINT resource, std::wstring* path, ITypeLib** typeLibrary) {
    HRESULT hr = GetModulePath(module, path);
    if (FAILED(hr)) {
        return hr;
    }
    // Resource 1 is what the loader takes from a bare path; resource 2 of C:\x.dll becomes
    // C:\x.dll\2.
    if (resource != 1) {
        *path += L"\\" + std::to_wstring(resource);
    }
    return LoadTypeLibEx(path->c_str(), REGKIND_NONE, typeLibrary);
}

}  // namespace

HRESULT GetModulePath(HMODULE module, std::wstring* path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        // A truncated result returns the full buffer size, so only a smaller length proves the
        // path complete. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < buffer.size()) {
            buffer.resize(length);
            *path = std::move(buffer);
            return S_OK;
        }
        buffer.resize(buffer.size() * 2);
    }
}

HRESULT RegisterModuleTypeLibrary(HMODULE module, UINT resource) {
    std::wstring path;
    comkit::CComPtr<ITypeLib> typeLibrary;
    HRESULT hr = LoadModuleTypeLibrary(module, resource, &path, typeLibrary.put());
    if (FAILED(hr)) {
        return hr;
    }
    return RegisterTypeLib(typeLibrary.Get(), path.data(), nullptr);
}

HRESULT UnregisterModuleTypeLibrary(HMODULE module, UINT resource) {
    std::wstring path;
    comkit::CComPtr<ITypeLib> typeLibrary;
    HRESULT hr = LoadModuleTypeLibrary(module, resource, &path, typeLibrary.put());
    if (FAILED(hr)) {
        return hr;
    }
    TLIBATTR* attributes = nullptr;
    hr = typeLibrary->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    // Copied because ReleaseTLibAttr frees the structure, and its fields are still needed
    // afterwards.
    const TLIBATTR library = *attributes;
    typeLibrary->ReleaseTLibAttr(attributes);
    return UnRegisterTypeLib(library.guid, library.wMajorVerNum, library.wMinorVerNum, library.lcid,
                             library.syskind);
}

}  // namespace ttmx
