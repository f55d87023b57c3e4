// Registration of the type library that a module (a library or a program) carries as its
// TYPELIB resource 1, under the module's own path, the way in-process servers register theirs.
// Windows only.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx {

// The full path of the module's file.
HRESULT GetModulePath(HMODULE module, std::wstring* path);
// Loads type library resource 1 from the module's file and registers it under that path; no
// help directory is given, since the type libraries name no help file.
HRESULT RegisterModuleTypeLibrary(HMODULE module);
// Unregisters the type library by the identifier, version, locale and system kind that type
// library resource 1 of the module's file names.
HRESULT UnregisterModuleTypeLibrary(HMODULE module);

}  // namespace ttmx
