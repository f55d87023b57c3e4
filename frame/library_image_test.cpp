// The component library as a file (Windows): it exports its four entry points and nothing else,
// and imports the runtime library's three functions from Oltrix50.dll; beside that only system
// libraries. So no stand-in code or test entry is in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tests/support/loaded_server.h"
#include "platform/ascii_case.h"
#include "platform/win32.h"

namespace ttmx {
namespace {

// Checks a library by reading the PE headers of the copy that the loader has mapped into this
// process, not the bytes on disk. Mapped finds the headers from the module handle, Exports and
// Imports walk the two directories into sorted sets of names, and the test compares those sets
// with fixed lists. Positions in the headers are offsets from the load address (RVAs), which At
// turns into pointers. These point into the mapped module, so an Image is valid while the module
// stays loaded.
struct Image {
    const BYTE* base;
    const IMAGE_NT_HEADERS* headers;  // the build's own width (32 or 64 bits)

    template <class T>
    const T* At(DWORD rva) const {
        return reinterpret_cast<const T*>(base + rva);
    }
    const IMAGE_DATA_DIRECTORY& Directory(int entry) const {
        return headers->OptionalHeader.DataDirectory[entry];
    }
};

// A module handle is the address the module is mapped at, where the DOS header lies; its e_lfanew
// gives the offset of the NT headers.
Image Mapped(HMODULE module) {
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return Image{base, reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew)};
}

std::set<std::string> Exports(const Image& image) {
    std::set<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (directory.Size == 0) {
        return names;
    }
    const auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    // An array of RVAs, one per name, so each entry needs a second At to reach its text.
    const auto* nameRvas = image.At<DWORD>(exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.insert(image.At<char>(nameRvas[i]));
    }
    // An export by ordinal alone has no text to collect and would be missing from the set. It
    // still counts as a function, so five functions with four names fail here.
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames) << "every export has a name";
    return names;
}

// Library name (small letters) -> the names imported from it.
std::map<std::string, std::set<std::string>> Imports(const Image& image) {
    std::map<std::string, std::set<std::string>> imports;
    const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (const auto* entry = image.At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); entry->Name;
         ++entry) {
        std::string library = image.At<char>(entry->Name);
        // The case of a library name in the import table is up to the linker; folding makes
        // "KERNEL32.dll" equal the "kernel32.dll" in the expected list.
        std::transform(library.begin(), library.end(), library.begin(),
                       [](char c) { return static_cast<char>(FoldAsciiCase(static_cast<wchar_t>(c))); });
        std::set<std::string>& names = imports[library];
        // OriginalFirstThunk still holds the names, while the loader has overwritten the
        // FirstThunk table with function addresses. A zero entry ends the list.
        for (const auto* thunk = image.At<IMAGE_THUNK_DATA>(entry->OriginalFirstThunk);
             thunk->u1.AddressOfData; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) {
                // An import by ordinal 12 is listed as "#12", so it still counts in the set.
                names.insert("#" + std::to_string(IMAGE_ORDINAL(thunk->u1.Ordinal)));
            } else {
                names.insert(
                    image.At<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(thunk->u1.AddressOfData))->Name);
            }
        }
    }
    return imports;
}

TEST(LibraryImage, ExportsTheEntryPointsAndImportsTheRuntimeLibrary) {
    std::string error;
    const test::LoadedServer* server = test::LoadedServer::Get(&error);
    ASSERT_NE(server, nullptr) << error;
    // Finds a module that is already loaded and adds no reference, so LoadedServer::Get comes
    // first and nothing is freed here.
    const HMODULE module = GetModuleHandleW(server->path.c_str());
    ASSERT_NE(module, nullptr);
    const Image image = Mapped(module);
    ASSERT_EQ(image.headers->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));

    EXPECT_EQ(Exports(image), (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                                     "DllRegisterServer", "DllUnregisterServer"}));

    const std::map<std::string, std::set<std::string>> imports = Imports(image);
    std::set<std::string> libraries;
    for (const auto& [library, names] : imports) {
        libraries.insert(library);
    }
    EXPECT_EQ(libraries, (std::set<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                                                "oleaut32.dll", "user32.dll", "oltrix50.dll"}));
    ASSERT_EQ(imports.count("oltrix50.dll"), 1u);
    const std::set<std::string>& runtime = imports.at("oltrix50.dll");
    ASSERT_EQ(runtime.size(), 3u);
    // A substring search also accepts decorated C++ names. The size check above catches a fourth
    // import, which this loop would not notice.
    for (const char* function : {"GetOwnServerPrefix", "QvBindToDistConfObject", "QvGetPathMCP"}) {
        EXPECT_EQ(
            std::count_if(runtime.begin(), runtime.end(),
                          [&](const std::string& name) { return name.find(function) != std::string::npos; }),
            1)
            << function;
    }
}

}  // namespace
}  // namespace ttmx
