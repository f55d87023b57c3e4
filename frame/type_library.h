// Registration of the type library that a module (a library or a program) carries as a TYPELIB
// resource (1 unless said otherwise), under the module's own path (followed by "\<n>" for
// another resource n), the way COM servers register theirs, for the callers of the module's own
// bitness or, for a local server, for callers of either bitness. Windows only.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx {

// The full path of the module's file.
HRESULT GetModulePath(HMODULE module, std::wstring* path);

// Whose calls the type library describes, which decides the system kinds ("win32", "win64") it is
// registered for.
enum class TypeLibraryCallers {
    // An in-process server: only processes of its own bitness load it, and the library of the
    // other bitness (if any) registers itself for its own.
    kOwnBitness,
    // A local server: processes of either bitness marshal calls to it from its one type library,
    // so the library is registered for the other system kind too, under the same path (the
    // marshaler of a 32-bit process looks only for "win32").
    kEitherBitness,
};

// Loads the type library resource from the module's file and registers it under that path; no
// help directory is given, since the type libraries name no help file. A library built for a
// locale is registered under the neutral locale as well (Wine's marshaler looks only there).
// kEitherBitness adds the other system kind's entries where none is registered; one that names
// another file stays.
HRESULT RegisterModuleTypeLibrary(HMODULE module, UINT resource = 1,
                                  TypeLibraryCallers callers = TypeLibraryCallers::kOwnBitness);
// Unregisters the type library by the identifier, version, locale and system kind that the type
// library resource of the module's file names. kEitherBitness also removes the other system
// kind's entries that name this module's file, and only those.
HRESULT UnregisterModuleTypeLibrary(HMODULE module, UINT resource = 1,
                                    TypeLibraryCallers callers = TypeLibraryCallers::kOwnBitness);

}  // namespace ttmx
