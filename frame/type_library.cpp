#include "frame/type_library.h"

#include <cwchar>
#include <utility>
#include <vector>

#include "comkit/com_ptr.h"
#include "platform/ascii_case.h"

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

// The library's registry entries beneath HKEY_CLASSES_ROOT, as RegisterTypeLib writes them:
// "TypeLib\{libid}\<major>.<minor>" (hexadecimal) holds a key per locale (hexadecimal), each with
// a key per system kind ("win32", "win64") that names the file. On 64-bit Windows both registry
// views share that key, so the 32-bit and the 64-bit library of one type library meet in it.
struct LibraryKeys {
    std::wstring version;
    std::wstring locale;         // the library's own locale
    std::wstring neutralLocale;  // locale 0
    const wchar_t* systemKind;
    const wchar_t* otherSystemKind;  // the other bitness's
};
HRESULT KeysOf(const TLIBATTR& library, LibraryKeys* keys) {
    wchar_t libid[40] = {};
    if (StringFromGUID2(library.guid, libid, 40) == 0) {
        return E_UNEXPECTED;
    }
    wchar_t version[16] = {};
    std::swprintf(version, 16, L"%x.%x", library.wMajorVerNum, library.wMinorVerNum);
    wchar_t locale[16] = {};
    std::swprintf(locale, 16, L"%lx", static_cast<unsigned long>(library.lcid));
    keys->version = std::wstring(L"TypeLib\\") + libid + L"\\" + version;
    keys->locale = keys->version + L"\\" + locale;
    keys->neutralLocale = keys->version + L"\\0";
    const bool win64 = library.syskind == SYS_WIN64;
    keys->systemKind = win64 ? L"win64" : L"win32";
    keys->otherSystemKind = win64 ? L"win32" : L"win64";
    return S_OK;
}

bool ClassesRootHas(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Deletes a locale's key of the system kind, then the locale's key once no other kind is left in
// it. Nothing there is no error.
HRESULT DeleteSystemKindEntry(const std::wstring& localeKey, const wchar_t* systemKind) {
    const LSTATUS status = RegDeleteKeyW(HKEY_CLASSES_ROOT, (localeKey + L"\\" + systemKind).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return HRESULT_FROM_WIN32(status);
    }
    RegDeleteKeyW(HKEY_CLASSES_ROOT, localeKey.c_str());  // fails while another kind is left
    return S_OK;
}

// Writes a locale's entry of a system kind, naming the file.
HRESULT WriteSystemKindEntry(const std::wstring& localeKey, const wchar_t* systemKind, const std::wstring& path) {
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CLASSES_ROOT, (localeKey + L"\\" + systemKind).c_str(), nullptr, REG_SZ,
                        path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(status);
}

// The file that a locale's entry of a system kind names; empty when there is no such entry.
std::wstring RegisteredFile(const std::wstring& localeKey, const wchar_t* systemKind) {
    const std::wstring entry = localeKey + L"\\" + systemKind;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, entry.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring file(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, entry.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, file.data(), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    file.resize(wcsnlen(file.c_str(), file.size()));
    return file;
}

// Wine's automation marshaler (the proxy a single-threaded apartment gets for a free-threaded
// object) loads an interface's type library under the neutral locale, whatever locale the library
// was built for, and finds no library registered under 0x409 only. A library of another locale is
// therefore registered under the neutral one as well, with the same path.
HRESULT RegisterUnderNeutralLocale(const TLIBATTR& library, const LibraryKeys& keys, const std::wstring& path) {
    if (library.lcid == LOCALE_NEUTRAL) {
        return S_OK;
    }
    return WriteSystemKindEntry(keys.neutralLocale, keys.systemKind, path);
}

// A module's type library resource as the registration needs it.
struct ModuleLibrary {
    std::wstring path;
    comkit::CComPtr<ITypeLib> typeLibrary;
    TLIBATTR attributes{};
    LibraryKeys keys;
};
HRESULT LoadModuleLibrary(HMODULE module, UINT resource, ModuleLibrary* library) {
    HRESULT hr = LoadModuleTypeLibrary(module, resource, &library->path, library->typeLibrary.put());
    if (SUCCEEDED(hr)) {
        hr = LibraryAttributes(library->typeLibrary.Get(), &library->attributes);
    }
    return FAILED(hr) ? hr : KeysOf(library->attributes, &library->keys);
}

// The locales' keys that the registration writes: the library's own and the neutral one (one key
// when they are the same).
std::vector<std::wstring> WrittenLocaleKeys(const ModuleLibrary& library) {
    std::vector<std::wstring> localeKeys{library.keys.locale};
    if (library.attributes.lcid != LOCALE_NEUTRAL) {
        localeKeys.push_back(library.keys.neutralLocale);
    }
    return localeKeys;
}

// A local server's library for the callers of the other bitness: the other system kind's entries
// beside its own, where no other file holds them.
HRESULT RegisterForTheOtherBitness(const ModuleLibrary& library) {
    for (const std::wstring& localeKey : WrittenLocaleKeys(library)) {
        if (!RegisteredFile(localeKey, library.keys.otherSystemKind).empty()) {
            continue;  // another module's registration of that bitness, or ours from before
        }
        const HRESULT hr = WriteSystemKindEntry(localeKey, library.keys.otherSystemKind, library.path);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Removes the other system kind's entries that name this module's file.
HRESULT UnregisterForTheOtherBitness(const ModuleLibrary& library) {
    for (const std::wstring& localeKey : WrittenLocaleKeys(library)) {
        if (!EqualsIgnoringAsciiCase(RegisteredFile(localeKey, library.keys.otherSystemKind), library.path)) {
            continue;
        }
        const HRESULT hr = DeleteSystemKindEntry(localeKey, library.keys.otherSystemKind);
        if (FAILED(hr)) {
            return hr;
        }
    }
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

HRESULT RegisterModuleTypeLibrary(HMODULE module, UINT resource, TypeLibraryCallers callers) {
    ModuleLibrary library;
    HRESULT hr = LoadModuleLibrary(module, resource, &library);
    if (SUCCEEDED(hr)) {
        hr = RegisterTypeLib(library.typeLibrary.Get(), library.path.data(), nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = RegisterUnderNeutralLocale(library.attributes, library.keys, library.path);
    }
    if (SUCCEEDED(hr) && callers == TypeLibraryCallers::kEitherBitness) {
        hr = RegisterForTheOtherBitness(library);
    }
    return hr;
}

HRESULT UnregisterModuleTypeLibrary(HMODULE module, UINT resource, TypeLibraryCallers callers) {
    ModuleLibrary loaded;
    HRESULT hr = LoadModuleLibrary(module, resource, &loaded);
    if (SUCCEEDED(hr) && callers == TypeLibraryCallers::kEitherBitness) {
        hr = UnregisterForTheOtherBitness(loaded);  // then it no longer counts as the other's below
    }
    if (FAILED(hr)) {
        return hr;
    }
    const TLIBATTR& library = loaded.attributes;
    const LibraryKeys& keys = loaded.keys;
    // The neutral entry first: UnRegisterTypeLib removes the version's key only when no other
    // locale is left in it.
    if (library.lcid != LOCALE_NEUTRAL) {
        hr = DeleteSystemKindEntry(keys.neutralLocale, keys.systemKind);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // While the other bitness's library is registered, only this bitness's entries go:
    // UnRegisterTypeLib would also remove the interfaces' keys, which that library's callers need
    // (Wine removes them from both registry views).
    if (ClassesRootHas(keys.locale + L"\\" + keys.otherSystemKind) ||
        ClassesRootHas(keys.neutralLocale + L"\\" + keys.otherSystemKind)) {
        return DeleteSystemKindEntry(keys.locale, keys.systemKind);
    }
    return UnRegisterTypeLib(library.guid, library.wMajorVerNum, library.wMinorVerNum, library.lcid,
                             library.syskind);
}

}  // namespace ttmx
