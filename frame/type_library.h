// Registration of the type library that a module (a library or a program) carries as a TYPELIB
// resource (1 unless said otherwise), under the module's own path (followed by "\<n>" for
// another resource n), the way COM servers register theirs. Windows only.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx {

// The full path of the module's file.
HRESULT GetModulePath(HMODULE module, std::wstring* path);
// Loads the type library resource from the module's file and registers it under that path; no
// help directory is given, since the type libraries name no help file. A library built for a
// locale is registered under the neutral locale as well (Wine's marshaler looks only there).
HRESULT RegisterModuleTypeLibrary(HMODULE module, UINT resource = 1);
// Unregisters the type library by the identifier, version, locale and system kind that the type
// library resource of the module's file names.
HRESULT UnregisterModuleTypeLibrary(HMODULE module, UINT resource = 1);

}  // namespace ttmx
