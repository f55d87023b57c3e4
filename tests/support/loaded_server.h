// For tests: the real QvTTMxServer library, loaded by its built path (LoadLibraryW / dlopen)
// once per test program and kept loaded, with its four entry points.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx::test {

struct LoadedServer {
    // Where the library was loaded from (the path its registration writes on Windows).
    std::wstring path;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;

    // The first call loads the library; null when it or one of its entry points cannot be had
    // (the reason in *error).
    static const LoadedServer* Get(std::string* error);
    // Loads a copy of the library from `path` (kept loaded); false with the reason in *error.
    static bool Load(const std::wstring& path, LoadedServer* server, std::string* error);
};

}  // namespace ttmx::test
