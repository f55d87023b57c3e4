#include "frame/type_library.h"

#include <cwchar>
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
    if (resource != 1) {
        *path += L"\\" + std::to_wstring(resource);
    }
    return LoadTypeLibEx(path->c_str(), REGKIND_NONE, typeLibrary);
}

// The attributes of a loaded type library.
HRESULT LibraryAttributes(ITypeLib* typeLibrary, TLIBATTR* library) {
    TLIBATTR* attributes = nullptr;
    const HRESULT hr = typeLibrary->GetLibAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    *library = *attributes;
    typeLibrary->ReleaseTLibAttr(attributes);
    return S_OK;
}

// "TypeLib\{libid}\<major>.<minor>\0" (hexadecimal version, as RegisterTypeLib writes it):
// the library's entry under the neutral locale, and the name of its system kind's subkey.
struct NeutralLocaleEntry {
    std::wstring localeKey;
    const wchar_t* systemKind;
};
HRESULT NeutralEntryOf(const TLIBATTR& library, NeutralLocaleEntry* entry) {
    wchar_t libid[40] = {};
    if (StringFromGUID2(library.guid, libid, 40) == 0) {
        return E_UNEXPECTED;
    }
    wchar_t version[16] = {};
    std::swprintf(version, 16, L"%x.%x", library.wMajorVerNum, library.wMinorVerNum);
    entry->localeKey = std::wstring(L"TypeLib\\") + libid + L"\\" + version + L"\\0";
    entry->systemKind = library.syskind == SYS_WIN64 ? L"win64" : L"win32";
    return S_OK;
}

// Wine's automation marshaler (the proxy a single-threaded apartment gets for a free-threaded
// object) loads an interface's type library under the neutral locale, whatever locale the library
// was built for, and finds no library registered under 0x409 only. A library of another locale is
// therefore registered under the neutral one as well, with the same path.
HRESULT RegisterUnderNeutralLocale(const TLIBATTR& library, const std::wstring& path) {
    if (library.lcid == LOCALE_NEUTRAL) {
        return S_OK;
    }
    NeutralLocaleEntry entry;
    HRESULT hr = NeutralEntryOf(library, &entry);
    if (FAILED(hr)) {
        return hr;
    }
    const LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, (entry.localeKey + L"\\" + entry.systemKind).c_str(),
                                           nullptr, REG_SZ, path.c_str(),
                                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(status);
}

// Removes what RegisterUnderNeutralLocale wrote; the locale's key goes when no other system kind
// is left in it. Nothing there is no error.
HRESULT UnregisterUnderNeutralLocale(const TLIBATTR& library) {
    if (library.lcid == LOCALE_NEUTRAL) {
        return S_OK;
    }
    NeutralLocaleEntry entry;
    HRESULT hr = NeutralEntryOf(library, &entry);
    if (FAILED(hr)) {
        return hr;
    }
    const LSTATUS status = RegDeleteKeyW(HKEY_CLASSES_ROOT, (entry.localeKey + L"\\" + entry.systemKind).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return HRESULT_FROM_WIN32(status);
    }
    RegDeleteKeyW(HKEY_CLASSES_ROOT, entry.localeKey.c_str());  // fails while another kind is left
    return S_OK;
}

}  // namespace

HRESULT GetModulePath(HMODULE module, std::wstring* path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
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
    TLIBATTR library{};
    hr = LibraryAttributes(typeLibrary.Get(), &library);
    if (FAILED(hr)) {
        return hr;
    }
    hr = RegisterTypeLib(typeLibrary.Get(), path.data(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    return RegisterUnderNeutralLocale(library, path);
}

HRESULT UnregisterModuleTypeLibrary(HMODULE module, UINT resource) {
    std::wstring path;
    comkit::CComPtr<ITypeLib> typeLibrary;
    HRESULT hr = LoadModuleTypeLibrary(module, resource, &path, typeLibrary.put());
    if (FAILED(hr)) {
        return hr;
    }
    TLIBATTR library{};
    hr = LibraryAttributes(typeLibrary.Get(), &library);
    if (FAILED(hr)) {
        return hr;
    }
    // The neutral entry first: the library's own unregistration removes the version's key only
    // when no other locale is left in it.
    hr = UnregisterUnderNeutralLocale(library);
    if (FAILED(hr)) {
        return hr;
    }
    return UnRegisterTypeLib(library.guid, library.wMajorVerNum, library.wMinorVerNum, library.lcid,
                             library.syskind);
}

}  // namespace ttmx
