// Registration of the real QvTTMxServer library in the system registry (Windows; under Wine the
// prefix that the test programs share): the keys and values its script writes, the type library,
// creation by ProgID, and what unregistration removes. Each test leaves the registry as it found
// it: the class is unregistered at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "frame/server_resources.h"
#include "platform/ascii_case.h"
#include "platform/win32.h"
#include "services/guids.h"
#include "services/tagtable.h"
#include "standins/standin_services.h"
#include "tests/support/loaded_server.h"
#include "tests/support/scoped_progid.h"
#include "tests/support/trace_capture.h"
#include "ttmx_version.h"

namespace ttmx {
namespace {

using test::LoadedServer;

// Registers and unregisters the library through its own entry points or regsvr32, and compares the
// registry with what is expected as lists of text lines. Describe turns a key tree into sorted
// lines, Entries joins those of the three keys the script owns, and ExpectedEntries builds the
// same list for a given library path. The type library's registration is checked apart from these,
// through the system's own lookup. The tests share HKEY_CLASSES_ROOT, so runs at the same time
// would disturb each other. The LibraryResources tests need no registration and read the type
// library, strings and version data straight from the library.
constexpr const wchar_t* kClassKey = L"CLSID\\{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}";

// One line per key ("A\B") and per value ("A\B: name = text", "@" for the default value, the type
// noted when it is not a string), values before subkeys, both in case-insensitive order. Nothing
// when the key does not exist.
void DescribeKey(HKEY parent, const std::wstring& name, const std::wstring& path,
                 std::vector<std::wstring>* lines) {
    HKEY key = nullptr;
    // A missing key adds no line, so an empty list after unregistration means that the key is
    // gone.
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    lines->push_back(path);
    std::vector<std::wstring> values;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        // Set anew in each round, because the call replaces the buffer size with the length of the
        // name it found.
        DWORD nameLength = 256;
        DWORD type = 0;
        BYTE data[2048];
        // Leaves room for one wide character: up to 2046 of the 2048 bytes are offered for the
        // data.
        DWORD dataSize = sizeof(data) - sizeof(wchar_t);
        if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        // Registry strings may be stored without a terminator. Two zero bytes make one wide null,
        // so 10 bytes of data get theirs at bytes 10 and 11.
        data[dataSize] = 0;
        data[dataSize + 1] = 0;
        std::wstring line = path + L": " + (nameLength == 0 ? L"@" : valueName) + L" = ";
        // A value stored with another type shows its type number in place of its text, so a path
        // written as REG_EXPAND_SZ (2) gives "(type 2)" and fails the comparison.
        if (type == REG_SZ) {
            line += reinterpret_cast<const wchar_t*>(data);
        } else {
            line += L"(type " + std::to_wstring(type) + L")";
        }
        values.push_back(line);
    }
    // The registry promises no order of enumeration, so sorting is what makes two lists
    // comparable.
    std::sort(values.begin(), values.end(), AsciiCaseLess{});
    lines->insert(lines->end(), values.begin(), values.end());
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        // A key name has at most 255 characters, so this buffer holds it with its terminator.
        wchar_t subkey[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(subkey);
    }
    std::sort(subkeys.begin(), subkeys.end(), AsciiCaseLess{});
    for (const std::wstring& subkey : subkeys) {
        // The subkey is opened relative to this key, which therefore stays open until the loop is
        // done. The path grows by one part per level: "Oltrix.QvTTMx" and "CurVer" give
        // "Oltrix.QvTTMx\CurVer".
        DescribeKey(key, subkey, path + L"\\" + subkey, lines);
    }
    RegCloseKey(key);
}

// The path serves twice: as the key to open below HKEY_CLASSES_ROOT and as the prefix of each
// line.
std::vector<std::wstring> Describe(const std::wstring& path) {
    std::vector<std::wstring> lines;
    DescribeKey(HKEY_CLASSES_ROOT, path, path, &lines);
    return lines;
}

// Everything the registration script writes for a library at `path`.
std::vector<std::wstring> ExpectedEntries(const std::wstring& path) {
    const std::wstring c = kClassKey;
    // The order has to match what Entries gives: the three keys in its order, and in each key the
    // values before the subkeys. "@" sorts before letters, so the path comes before
    // ThreadingModel. Programmable has no value and so has just its key line. An entry added to
    // the script needs its line here.
    return {
        L"Oltrix.QvTTMx.1",
        L"Oltrix.QvTTMx.1: @ = QvTTMx Class",
        L"Oltrix.QvTTMx.1\\CLSID",
        L"Oltrix.QvTTMx.1\\CLSID: @ = {27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}",
        L"Oltrix.QvTTMx",
        L"Oltrix.QvTTMx: @ = QvTTMx Class",
        L"Oltrix.QvTTMx\\CurVer",
        L"Oltrix.QvTTMx\\CurVer: @ = Oltrix.QvTTMx.1",
        c,
        c + L": @ = QvTTMx Class",
        c + L"\\InprocServer32",
        c + L"\\InprocServer32: @ = " + path,
        c + L"\\InprocServer32: ThreadingModel = Free",
        c + L"\\ProgID",
        c + L"\\ProgID: @ = Oltrix.QvTTMx.1",
        c + L"\\Programmable",
        c + L"\\VersionIndependentProgID",
        c + L"\\VersionIndependentProgID: @ = Oltrix.QvTTMx",
    };
}

// Looks at these three keys and no others; the type library's key is not among them.
std::vector<std::wstring> Entries() {
    std::vector<std::wstring> lines;
    for (const wchar_t* key : {L"Oltrix.QvTTMx.1", L"Oltrix.QvTTMx", kClassKey}) {
        std::vector<std::wstring> part = Describe(key);
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

// Used to see that unregistration removed the type library; its presence is tested by
// ExpectTypeLibraryRegisteredAt.
constexpr const wchar_t* kTypeLibraryKey = L"TypeLib\\{1E38B2BE-1816-4282-8EF5-B96F8A5D60F2}";

// The library is registered under its own locale and under the neutral one (where Wine's
// marshaler looks), both naming the library's file.
void ExpectTypeLibraryRegisteredAt(const std::wstring& path) {
    for (LCID lcid : {LCID{0x409}, LCID{LOCALE_NEUTRAL}}) {
        SCOPED_TRACE(lcid);
        comkit::CComBSTR registeredPath;
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on.
        ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_QvTTMXSERVERLib, 1, 0, lcid, registeredPath.put()), S_OK);
        // Windows file names ignore case, so the registered path may differ from the loaded one in
        // case alone.
        EXPECT_EQ(_wcsicmp(registeredPath.Get(), path.c_str()), 0) << std::wstring(registeredPath.View());
        comkit::CComPtr<ITypeLib> library;
        // Beyond the path being recorded, the file must load as a type library.
        EXPECT_EQ(LoadRegTypeLib(LIBID_QvTTMXSERVERLib, 1, 0, lcid, library.put()), S_OK);
    }
}

// Gives each test the loaded library and a registry without the class. When an ASSERT in SetUp
// fails, googletest skips the test body, so no test compares entries on top of a registration that
// was there before.
class RegistrationTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server = LoadedServer::Get(&error);
        ASSERT_NE(server, nullptr) << error;
        ASSERT_FALSE(test::ClassesRootHasKey(kClassKey)) << "the class is registered already";
    }
    void TearDown() override {
        // TearDown also runs after SetUp has failed, and then the pointer may still be null.
        if (server) {
            // The result is not checked: many of the tests have unregistered by now, and this call
            // covers those that stopped early.
            server->unregisterServer();
        }
    }

    const LoadedServer* server = nullptr;
};

TEST_F(RegistrationTest, WritesExactlyTheScriptsEntriesAndTheTypeLibrary) {
    // A stale class key from elsewhere is replaced as a whole.
    HKEY stale = nullptr;
    // Creating the subkey creates the class key above it as well. If registration merged into the
    // key instead of replacing it, Entries would show an extra "Stale" line.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::wstring(kClassKey) + L"\\Stale").c_str(), 0, nullptr,
                              0, KEY_WRITE, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);

    // The first round meets the stale key, the second a complete registration; both must end with
    // the same entries.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(server->registerServer(), S_OK);
        EXPECT_EQ(Entries(), ExpectedEntries(server->path));
        ExpectTypeLibraryRegisteredAt(server->path);
    }

    ASSERT_EQ(server->unregisterServer(), S_OK);
    EXPECT_EQ(Entries(), std::vector<std::wstring>{});
    // The shared parent key has to survive: unregistration may remove the class's own key below
    // it, not CLSID itself.
    EXPECT_TRUE(test::ClassesRootHasKey(L"CLSID"));
    EXPECT_FALSE(test::ClassesRootHasKey(kTypeLibraryKey));
}

TEST_F(RegistrationTest, CreationByProgIdReachesTheLibrary) {
    // Creating the object starts its core, which needs these services. They are declared before
    // the object's pointer, so they outlive it.
    standins::StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;
    ASSERT_EQ(server->registerServer(), S_OK);

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"Oltrix.QvTTMx.1", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QvTTMx));
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_QvTTMx, &progId), S_OK);
    EXPECT_EQ(std::wstring(progId), L"Oltrix.QvTTMx.1");
    // ProgIDFromCLSID allocates the text with the COM task allocator and leaves it to the caller
    // to free.
    CoTaskMemFree(progId);

    comkit::CComPtr<IQvTTMx> mx;
    // Uses the identifier read from the registry, so the whole chain is tested: ProgID to class,
    // class to library file, file to working object.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, mx.put_void()), S_OK);
    comkit::CComBSTR prefixes;
    EXPECT_EQ(mx->GetAllServerPrefixes(0, 0, prefixes.put()), S_OK);
    EXPECT_EQ(std::wstring(prefixes.View()),
              std::wstring(L"Plant7::") + L'\x3' + L"Plant8::" + L'\x3' + L"Plant9::");
    // Gives the object up before unregistration and empties the pointer for the second creation
    // below.
    mx.Reset();

    ASSERT_EQ(server->unregisterServer(), S_OK);
    EXPECT_EQ(CLSIDFromProgID(L"Oltrix.QvTTMx.1", &clsid), CO_E_CLASSSTRING);
    // Takes the constant, since the failed lookup above may have changed clsid.
    EXPECT_EQ(CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, mx.put_void()),
              REGDB_E_CLASSNOTREG);
}

// A copy of the library in a folder whose name holds a single quote, built beside the tests.
TEST_F(RegistrationTest, PathWithASingleQuoteIsWrittenUnchanged) {
    // The + 1 keeps the separator: for "C:\t\a.dll" it is found at 4, and the first 5 characters
    // are "C:\t\".
    std::wstring folder = server->path.substr(0, server->path.find_last_of(L"\\/") + 1);
    LoadedServer copy;
    std::string error;
    ASSERT_TRUE(LoadedServer::Load(folder + L"it's\\QvTTMxServer.dll", &copy, &error)) << error;
    // If both paths were the same, the test would prove nothing about the quote.
    ASSERT_NE(copy.path, server->path);
    ASSERT_EQ(copy.registerServer(), S_OK);
    // The entries are read while the copy is registered and compared after it is unregistered. The
    // quote must arrive in InprocServer32 as it is, neither doubled nor cut off.
    const std::vector<std::wstring> entries = Entries();
    copy.unregisterServer();
    EXPECT_EQ(entries, ExpectedEntries(copy.path));
    EXPECT_FALSE(test::ClassesRootHasKey(kClassKey));
}

// The system's own registration tool, which loads the library and calls its exports.
DWORD RunRegsvr32(const std::wstring& arguments) {
    std::wstring commandLine = L"regsvr32.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer,
    // not a constant.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // A start that fails returns its error code, so the callers' comparison with 0 fails for
        // this too.
        return GetLastError();
    }
    // Stays the result if the wait of 120000 ms (two minutes) runs out. STILL_ACTIVE is 259, not
    // 0, so a hanging tool counts as a failure.
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &exitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

TEST_F(RegistrationTest, Regsvr32RegistersAndUnregisters) {
    const std::wstring quotedPath = L"\"" + server->path + L"\"";
    // With /s the tool shows no message box, which would otherwise wait for a click until the time
    // runs out. The quotes keep a path with spaces in one argument.
    ASSERT_EQ(RunRegsvr32(L"/s " + quotedPath), 0u);
    EXPECT_EQ(Entries(), ExpectedEntries(server->path));
    ExpectTypeLibraryRegisteredAt(server->path);
    ASSERT_EQ(RunRegsvr32(L"/u /s " + quotedPath), 0u);
    EXPECT_EQ(Entries(), std::vector<std::wstring>{});
    EXPECT_FALSE(test::ClassesRootHasKey(kTypeLibraryKey));
}

// The library's resources, read from its file without registering anything.
TEST(LibraryResources, TypeLibraryDescribesTheInterfaceAndTheClass) {
    std::string error;
    const LoadedServer* server = LoadedServer::Get(&error);
    ASSERT_NE(server, nullptr) << error;
    comkit::CComPtr<ITypeLib> library;
    // REGKIND_NONE keeps the load from registering the type library as a side effect.
    ASSERT_EQ(LoadTypeLibEx(server->path.c_str(), REGKIND_NONE, library.put()), S_OK);

    TLIBATTR* libraryAttributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(libraryAttributes->guid, LIBID_QvTTMXSERVERLib));
    EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
    EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
    EXPECT_EQ(libraryAttributes->lcid, 0x409u);
    EXPECT_EQ(libraryAttributes->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);  // the build's Windows
    // The attributes belong to the library object and are handed back to it; the pointer must not
    // be used after this.
    library->ReleaseTLibAttr(libraryAttributes);

    // One expected name and help text, with the place to ask for them. MEMBERID_NIL asks about the
    // type itself, another number about that member of it.
    struct Documented {
        MEMBERID member;
        ITypeInfo* info;  // null: the library itself
        const wchar_t* name;
        const wchar_t* help;
    };
    comkit::CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_QvTTMx, coclass.put()), S_OK);
    comkit::CComPtr<ITypeInfo> dispatch;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IQvTTMx, dispatch.put()), S_OK);
    HREFTYPE vtableRef = 0;
    // The lookup by GUID gave the dispatch description of the dual interface. Index -1 asks for
    // its other description, the vtable interface, which holds the real signature checked below.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableRef),
              S_OK);  // dual: its vtable face
    comkit::CComPtr<ITypeInfo> vtable;
    ASSERT_EQ(dispatch->GetRefTypeInfo(vtableRef, vtable.put()), S_OK);

    const Documented documented[] = {
        {MEMBERID_NIL, nullptr, L"QvTTMXSERVERLib", L"QvTTMxServer 1.0 Type Library"},
        {MEMBERID_NIL, coclass.Get(), L"QvTTMx", L"CTTMx Class"},
        {MEMBERID_NIL, dispatch.Get(), L"IQvTTMx", L"IQvTTMx Interface"},
        {1, vtable.Get(), L"GetAllServerPrefixes", L"method GetAllServerPrefixes"},
    };
    for (const Documented& d : documented) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(d.name)));
        comkit::CComBSTR name;
        comkit::CComBSTR help;
        const HRESULT hr = d.info
                               ? d.info->GetDocumentation(d.member, name.put(), help.put(), nullptr, nullptr)
                               : library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(std::wstring(name.View()), d.name);
        EXPECT_EQ(std::wstring(help.View()), d.help);
    }

    // Reused for three types in turn. Each block goes back to the type that gave it before the
    // pointer is overwritten.
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE, 0);
    EXPECT_EQ(attributes->cImplTypes, 1);
    coclass->ReleaseTypeAttr(attributes);
    INT implFlags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
    // Equality, not a bit test: a source or restricted flag beside the default one would fail.
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);

    ASSERT_EQ(dispatch->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
    dispatch->ReleaseTypeAttr(attributes);

    ASSERT_EQ(vtable->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, 0);
    EXPECT_EQ(attributes->cFuncs, 1);  // its own method; IDispatch's are inherited
    vtable->ReleaseTypeAttr(attributes);
    FUNCDESC* function = nullptr;
    // Here 0 is the position in the interface, while the memid checked next is the dispatch
    // identifier, 1.
    ASSERT_EQ(vtable->GetFuncDesc(0, &function), S_OK);
    EXPECT_EQ(function->memid, 1);
    EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
    // An ASSERT, because the lines below index three parameters.
    ASSERT_EQ(function->cParams, 3);
    const ELEMDESC* params = function->lprgelemdescParam;
    EXPECT_EQ(params[0].tdesc.vt, VT_I4);
    EXPECT_EQ(params[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
    EXPECT_EQ(params[1].tdesc.vt, VT_I4);
    EXPECT_EQ(params[1].paramdesc.wParamFlags, PARAMFLAG_FIN);
    // Also an ASSERT: lptdesc may be followed only when the type is VT_PTR.
    ASSERT_EQ(params[2].tdesc.vt, VT_PTR);
    EXPECT_EQ(params[2].tdesc.lptdesc->vt, VT_BSTR);
    EXPECT_EQ(params[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    // params points into this description, so the release comes after its last use.
    vtable->ReleaseFuncDesc(function);
    BSTR names[4] = {};
    UINT count = 0;
    // The method's name comes first and its parameters follow in order: 1 + 3 = 4 names.
    ASSERT_EQ(vtable->GetNames(1, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    const wchar_t* expectedNames[] = {L"GetAllServerPrefixes", L"bOnlyRunningServers", L"bParanoidMode",
                                      L"pbstrServerPrefixes"};
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(std::wstring(names[i]), expectedNames[i]);
        // Each returned name is a BSTR that the caller owns.
        SysFreeString(names[i]);
    }
}

TEST(LibraryResources, ScriptProjectNameAndVersionInformation) {
    std::string error;
    const LoadedServer* server = LoadedServer::Get(&error);
    ASSERT_NE(server, nullptr) << error;
    HMODULE module = GetModuleHandleW(server->path.c_str());
    ASSERT_NE(module, nullptr);

    wchar_t projectName[64] = {};
    // LoadStringW returns the length without the terminator; "QvTTMxServer" has 12 characters.
    EXPECT_EQ(LoadStringW(module, IDS_PROJNAME, projectName, 64), 12);
    EXPECT_EQ(std::wstring(projectName), L"QvTTMxServer");
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(IDR_QvTTMx), L"REGISTRY"), nullptr);
    // LoadTypeLibEx looks for the type library in resource 1 of this kind when the path names no
    // other.
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(server->path.c_str(), &ignored);
    ASSERT_NE(size, 0u);
    // Later queries return pointers into this block, so it must outlive them and nothing they
    // return is freed.
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(server->path.c_str(), 0, size, block.data()));
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileDescription", L"TagTable Multiplexer for RT"},
        {L"InternalName", L"TTMxServer"},
        {L"OriginalFilename", L"QvTTMxServer.DLL"},
    };
    for (const auto& [field, expected] : strings) {
        void* text = nullptr;
        UINT length = 0;
        // The version block's strings are grouped by language and code page in hexadecimal: 0409
        // is US English, 04B0 is 1200, Unicode.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &text, &length))
            << testing::PrintToString(query);
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), expected);
    }
    // The project's one version number, in the fixed part and as text.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    // The macro has to expand to at least four numbers separated by commas, as the indexes 0 to 3
    // below are read.
    const WORD version[] = {TTMX_VERSION_NUMBERS};
    // Two 16-bit numbers share one DWORD, the first in the upper half: version 1,2,3,4 gives
    // 0x00010002 here and 0x00030004 in the next check.
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(version[0] << 16 | version[1]));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(version[2] << 16 | version[3]));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    void* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileVersion", &text, &length));
    const std::string expectedText = TTMX_VERSION_TEXT;
    // Widens the narrow text character by character, which is enough for a version text in ASCII.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), std::wstring(expectedText.begin(), expectedText.end()));
}

}  // namespace
}  // namespace ttmx
