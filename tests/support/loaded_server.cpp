/*
 * Finds the server library, loads it and resolves its four entry points, with the platform
 * differences confined to LibraryPath, LoadedPath, Open and Find. Get runs this once through Load
 * and shares the result; a direct call to Load fills a LoadedServer of the caller's. No handle is
 * ever closed here, which keeps the resolved function pointers valid.
 */
#include "tests/support/loaded_server.h"

#include <mutex>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace ttmx::test {
namespace {

#if defined(_WIN32)
using Handle = HMODULE;

// The library is built beside the test program.
std::wstring LibraryPath() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"QvTTMxServer.dll";
}
// The path as the loader knows it (what the library's own GetModuleFileNameW gives).
std::wstring LoadedPath(Handle handle, const std::wstring& fallback) {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(handle, path.data(), static_cast<DWORD>(path.size()));
    // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path; in
    // both cases the path used for loading is the better answer.
    if (length == 0 || length >= path.size()) {
        return fallback;
    }
    path.resize(length);
    return path;
}
Handle Open(const std::wstring& path, std::string* error) {
    Handle handle = LoadLibraryW(path.c_str());
    if (!handle) {
        *error = "LoadLibraryW failed with " + std::to_string(GetLastError());
    }
    return handle;
}
void* Find(Handle handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
}
#else
using Handle = void*;

std::wstring LibraryPath() {
    const std::string path = TTMX_SERVER_LIBRARY;
    return std::wstring(path.begin(), path.end());
}
std::wstring LoadedPath(Handle, const std::wstring& path) {
    return path;
}
Handle Open(const std::wstring& path, std::string* error) {
    // RTLD_NOW makes unresolved symbols fail here, with a reason, rather than at a later call;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    Handle handle = dlopen(std::string(path.begin(), path.end()).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = dlerror();
    }
    return handle;
}
void* Find(Handle handle, const char* name) {
    return dlsym(handle, name);
}
#endif

// Function is deduced from the member that receives the pointer, so that member's declared type
// decides the cast; nothing checks it against the library.
template <class Function>
bool Resolve(Handle handle, const char* name, Function* function, std::string* error) {
    *function = reinterpret_cast<Function>(Find(handle, name));
    if (!*function) {
        *error = std::string("no entry point ") + name;
    }
    return *function != nullptr;
}

}  // namespace

bool LoadedServer::Load(const std::wstring& path, LoadedServer* server, std::string* error) {
    Handle handle = Open(path, error);
    if (!handle) {
        return false;
    }
    server->path = LoadedPath(handle, path);
    // Stops at the first missing entry point, so *error names that one and the members after it
    // stay as they were.
    return Resolve(handle, "DllGetClassObject", &server->getClassObject, error) &&
           Resolve(handle, "DllCanUnloadNow", &server->canUnloadNow, error) &&
           Resolve(handle, "DllRegisterServer", &server->registerServer, error) &&
           Resolve(handle, "DllUnregisterServer", &server->unregisterServer, error);
}

const LoadedServer* LoadedServer::Get(std::string* error) {
    static std::once_flag once;
    static LoadedServer server;
    static bool loaded = false;
    static std::string failure;
    // A failed load is not tried again: later calls return null with the same stored reason. After
    // a success *error is set to an empty string.
    std::call_once(once, [] { loaded = Load(LibraryPath(), &server, &failure); });
    *error = failure;
    return loaded ? &server : nullptr;
}

}  // namespace ttmx::test
