/*
 * Loads a registration script from a module's REGISTRY resource and runs it with that module's
 * path as replacement. LoadRegistryScript finds the resource and converts its bytes to UTF-16,
 * choosing the encoding by the byte-order mark. UpdateRegistryFromResource first obtains the full
 * module path, then loads the text and passes both to UpdateRegistryFromScript. Each step returns
 * its error before the registry target is touched.
 */
#include "comkit/registry_resource.h"

#include <new>

#include "comkit/registrar.h"

namespace comkit {

HRESULT LoadRegistryScript(HMODULE module, UINT resourceId, std::wstring* script) noexcept {
    if (!script) {
        return E_POINTER;
    }
    script->clear();
    // A failure that left no error code still fails: an empty script must not pass for success.
    auto lastError = [] {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    };
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
    if (!found) {
        return lastError();
    }
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(module, found);
    if (!data) {
        return lastError();
    }
    try {
        auto* bytes = static_cast<const unsigned char*>(data);
        if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            // Skips the two mark bytes; the division drops an odd last byte, so 2 + 7 bytes give 3
            // characters.
            script->assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
        } else {
            if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
                bytes += 3;
                size -= 3;
            }
            // This first call only measures. It returns 0 for an empty resource as well as for an
            // error, so the size check lets an empty one through as an empty script.
            int chars = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes),
                                            static_cast<int>(size), nullptr, 0);
            if (size && chars <= 0) {
                return lastError();
            }
            script->resize(static_cast<size_t>(chars));
            MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size),
                                script->data(), chars);
        }
        // Null characters at the end of the resource would otherwise count as part of the string.
        while (!script->empty() && script->back() == L'\0') {
            script->pop_back();
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, BOOL bRegister,
                                   RegistryTarget& target) noexcept {
    try {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                return HRESULT_FROM_WIN32(GetLastError());
            }
            // A truncated path returns the buffer size itself, while a complete one returns its
            // length without the terminator, which is smaller. The buffer therefore grows from 260
            // to 520 and so on until the path fits.
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        std::wstring script;
        HRESULT hr = LoadRegistryScript(module, resourceId, &script);
        if (FAILED(hr)) {
            return hr;
        }
        return UpdateRegistryFromScript(script.c_str(), path.c_str(), bRegister, target);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace comkit
