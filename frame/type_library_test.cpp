// The registered type libraries and the late-binding descriptions of the three interfaces say
// the same: names, dispatch identifiers, parameter names, types and directions (Windows). The
// tag-table server's library is carried by this program as its TYPELIB resource and registered
// the way the tag-table server registers its own; the QvTTMxServer library registers its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/dispatch.h"
#include "tests/support/loaded_server.h"
#include "frame/type_library.h"
#include "platform/win32.h"
#include "services/guids.h"
#include "services/tagtable.h"
#include "standins/standin_services.h"
#include "tests/support/scoped_progid.h"
#include "tests/support/script_call.h"
#include "tests/support/trace_capture.h"

namespace ttmx {
namespace {

std::wstring DirectionText(comkit::ParameterDirection direction) {
    switch (direction) {
        case comkit::ParameterDirection::kIn:
            return L"in";
        case comkit::ParameterDirection::kOut:
            return L"out";
        case comkit::ParameterDirection::kInOut:
            return L"in,out";
        case comkit::ParameterDirection::kRetval:
            return L"out,retval";
    }
    return L"?";
}

std::wstring DirectionText(USHORT flags) {
    if (flags & PARAMFLAG_FRETVAL) {
        return L"out,retval";
    }
    if ((flags & PARAMFLAG_FIN) && (flags & PARAMFLAG_FOUT)) {
        return L"in,out";
    }
    return (flags & PARAMFLAG_FOUT) ? L"out" : L"in";
}

std::wstring ParameterText(const std::wstring& direction, VARTYPE type, const std::wstring& name) {
    return L"[" + direction + L"] " + std::to_wstring(type) + L" " + name;
}

// One line per member: "name id ([direction] type name, ...)".
std::vector<std::wstring> FromDescription(const comkit::DispatchInterface& description) {
    std::vector<std::wstring> lines;
    for (const comkit::DispatchMember& member : description.members) {
        std::wstring line = std::wstring(member.name) + L" " + std::to_wstring(member.id) + L" (";
        for (size_t i = 0; i < member.parameters.size(); ++i) {
            line += (i ? L", " : L"") + ParameterText(DirectionText(member.parameters[i].direction),
                                                      member.types[i], member.parameters[i].name);
        }
        lines.push_back(line + L")");
    }
    return lines;
}

// The same lines from the vtable face of an interface, its bases' members first (up to IDispatch).
void FromTypeInfo(ITypeInfo* info, std::vector<std::wstring>* lines) {
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    const TYPEATTR type = *attributes;
    info->ReleaseTypeAttr(attributes);
    if (IsEqualIID(type.guid, IID_IDispatch)) {
        return;
    }
    if (type.cImplTypes > 0) {
        HREFTYPE baseRef = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(0, &baseRef), S_OK);
        comkit::CComPtr<ITypeInfo> base;
        ASSERT_EQ(info->GetRefTypeInfo(baseRef, base.put()), S_OK);
        FromTypeInfo(base.Get(), lines);
    }
    for (UINT f = 0; f < type.cFuncs; ++f) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(f, &function), S_OK);
        BSTR names[16] = {};
        UINT named = 0;
        EXPECT_EQ(info->GetNames(function->memid, names, 16, &named), S_OK);
        std::wstring line =
            std::wstring(names[0] ? names[0] : L"?") + L" " + std::to_wstring(function->memid) + L" (";
        for (SHORT p = 0; p < function->cParams; ++p) {
            const ELEMDESC& element = function->lprgelemdescParam[p];
            const VARTYPE vt = element.tdesc.vt == VT_PTR
                                   ? static_cast<VARTYPE>(element.tdesc.lptdesc->vt | VT_BYREF)
                                   : element.tdesc.vt;
            const std::wstring name = static_cast<UINT>(p + 1) < named && names[p + 1] ? names[p + 1] : L"?";
            line += (p ? L", " : L"") + ParameterText(DirectionText(element.paramdesc.wParamFlags), vt, name);
        }
        lines->push_back(line + L")");
        for (BSTR name : names) {
            SysFreeString(name);
        }
        info->ReleaseFuncDesc(function);
    }
}

class TypeLibraryAgreement : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server = test::LoadedServer::Get(&error);
        ASSERT_NE(server, nullptr) << error;
        ASSERT_EQ(RegisterModuleTypeLibrary(GetModuleHandleW(nullptr)), S_OK);
        ASSERT_EQ(server->registerServer(), S_OK);
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->unregisterServer(), S_OK);
        }
        EXPECT_EQ(UnregisterModuleTypeLibrary(GetModuleHandleW(nullptr)), S_OK);
    }

    const test::LoadedServer* server = nullptr;
};

TEST_F(TypeLibraryAgreement, RegisteredLibrariesSayWhatTheDescriptionsSay) {
    struct Case {
        const comkit::DispatchInterface* description;
        const GUID* library;
    };
    const Case cases[] = {
        {&DispatchDescriptionOf(static_cast<const IQvTTRTServer*>(nullptr)), &LIBID_QvTTRTSERVERLib},
        {&DispatchDescriptionOf(static_cast<const IQvTTForLTORTApplications*>(nullptr)),
         &LIBID_QvTTRTSERVERLib},
        {&DispatchDescriptionOf(static_cast<const IQvTTMx*>(nullptr)), &LIBID_QvTTMXSERVERLib},
    };
    // An English caller, and one that names no locale (the QvTTMxServer library is registered for
    // English only).
    for (const Case& c : cases) {
        for (LCID lcid : {LCID{0x409}, LCID{LOCALE_NEUTRAL}}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.description->name)) + " locale " +
                         std::to_string(lcid));
            comkit::CComPtr<ITypeInfo> dispatchFace;
            ASSERT_EQ(comkit::LoadRegisteredTypeInfo(*c.library, 1, 0, lcid, *c.description->iid,
                                                     dispatchFace.put()),
                      S_OK);
            HREFTYPE vtableRef = 0;
            ASSERT_EQ(dispatchFace->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableRef), S_OK);  // dual
            comkit::CComPtr<ITypeInfo> vtable;
            ASSERT_EQ(dispatchFace->GetRefTypeInfo(vtableRef, vtable.put()), S_OK);
            std::vector<std::wstring> registered;
            FromTypeInfo(vtable.Get(), &registered);
            EXPECT_EQ(registered, FromDescription(*c.description));
        }
    }
}

// The automation marshaler of Wine looks a library up under the neutral locale: the tag-table
// server's library is registered there.
TEST_F(TypeLibraryAgreement, TagTableLibraryIsFoundUnderTheNeutralLocale) {
    comkit::CComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvTTRTSERVERLib, 1, 0, LOCALE_NEUTRAL, library.put()), S_OK);
}

// A caller in a single-threaded apartment gets a proxy to the free-threaded object, made by the
// automation marshaler from the registered type libraries; early- and late-bound calls reach the
// object. Wine's marshaler looks a library up under the neutral locale, where the QvTTMxServer
// library's registration puts it beside its own locale (English).
TEST_F(TypeLibraryAgreement, SingleThreadedApartmentCallerUsesTheObjectThroughItsProxy) {
    standins::StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;

    HRESULT created = E_UNEXPECTED, early = E_UNEXPECTED, late = E_UNEXPECTED, tagTable = E_UNEXPECTED;
    HRESULT earlyRead = E_UNEXPECTED, lateRead = E_UNEXPECTED;
    bool proxied = false;
    std::wstring earlyPrefixes, latePrefixes, earlyUnit, lateUnit;
    std::thread caller([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            return;
        }
        {
            comkit::CComPtr<IQvTTMx> mx;
            created =
                CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, mx.put_void());
            if (SUCCEEDED(created)) {
                comkit::CComPtr<IUnknown> proxyManager;  // only a proxy answers IClientSecurity
                proxied = SUCCEEDED(mx->QueryInterface(IID_IClientSecurity, proxyManager.put_void()));
                comkit::CComBSTR prefixes;
                early = mx->GetAllServerPrefixes(0, 0, prefixes.put());
                earlyPrefixes = prefixes.View();
                VARIANT flags[2];
                for (VARIANT& flag : flags) {
                    VariantInit(&flag);
                    flag.vt = VT_I4;
                    flag.lVal = 0;
                }
                DISPPARAMS two = {flags, nullptr, 2, 0};
                VARIANT result;
                VariantInit(&result);
                late = mx->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &two, &result, nullptr, nullptr);
                if (result.vt == VT_BSTR) {
                    latePrefixes = result.bstrVal;
                }
                VariantClear(&result);
                comkit::CComPtr<IQvTTForLTORTApplications> tags;
                tagTable = mx->QueryInterface(IID_IQvTTForLTORTApplications, tags.put_void());
                comkit::CComPtr<IDispatch> dispatch;
                if (SUCCEEDED(tagTable) &&
                    SUCCEEDED(mx->QueryInterface(IID_IDispatch, dispatch.put_void()))) {
                    // The same read early-bound and late-bound, with its outputs by reference.
                    comkit::CComBSTR tag(L"Plant7::Motor1.Speed");
                    VARIANT value;
                    VariantInit(&value);
                    LONG quality = 0;
                    DATE stamp = 0;
                    comkit::CComBSTR unit;
                    earlyRead = tags->ReadTagData(tag, &value, &quality, &stamp, unit.put());
                    earlyUnit = unit.Get() ? unit.Get() : L"";
                    VariantClear(&value);
                    test::LateBoundReadTagData late(tag.Get());
                    late.Invoke(dispatch.Get());
                    lateRead = late.MethodResult();
                    lateUnit = late.Unit() ? late.Unit() : L"";
                }
            }
        }
        CoUninitialize();
    });
    caller.join();

    ASSERT_EQ(created, S_OK);
    EXPECT_TRUE(proxied) << "the apartment caller holds a proxy";
    EXPECT_EQ(early, S_OK);
    EXPECT_EQ(late, S_OK);
    EXPECT_FALSE(earlyPrefixes.empty());
    EXPECT_EQ(latePrefixes, earlyPrefixes);
    EXPECT_EQ(tagTable, S_OK);
    // Whether the read succeeds depends on how far the core has come with the hosts' states; the
    // late-bound read through the proxy gets what the early-bound one got.
    EXPECT_NE(earlyRead, E_UNEXPECTED);
    EXPECT_EQ(lateRead, earlyRead);
    EXPECT_EQ(lateUnit, earlyUnit);
}

// The registry key of this program's type library (the tag-table server's), beneath
// HKEY_CLASSES_ROOT.
std::wstring TagTableLibraryKey() {
    wchar_t libid[40] = {};
    StringFromGUID2(LIBID_QvTTRTSERVERLib, libid, 40);
    return std::wstring(L"TypeLib\\") + libid;
}

// The file that the library's entry for a system kind names (version 1.0, the neutral locale it
// is built for); empty when there is none.
std::wstring TagTableLibraryEntry(const wchar_t* systemKind) {
    const std::wstring entry = TagTableLibraryKey() + L"\\1.0\\0\\" + systemKind;
    wchar_t file[MAX_PATH + 16] = {};
    DWORD size = sizeof(file) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, entry.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, file, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return file;
}

// A local server's library is registered for callers of both bitnesses (the 32-bit marshaler
// looks only for "win32"), an in-process server's for its own; the other bitness's entry of
// another file is neither taken over nor removed, and unregistration leaves no key of the library.
TEST(TypeLibraryCallersTest, SystemKindsRegisteredAndRemoved) {
    const bool win64 = sizeof(void*) == 8;
    const wchar_t* const own = win64 ? L"win64" : L"win32";
    const wchar_t* const other = win64 ? L"win32" : L"win64";
    const std::wstring elsewhere = L"C:\\elsewhere\\QvTTRTServer.tlb";
    const std::wstring libraryKey = TagTableLibraryKey();
    const HMODULE program = GetModuleHandleW(nullptr);
    std::wstring self;
    ASSERT_EQ(GetModulePath(program, &self), S_OK);

    struct Case {
        const char* name;
        TypeLibraryCallers callers;
        bool otherFileRegistered;  // the other bitness's entry names another file beforehand
        std::wstring otherWhileRegistered;
    };
    const Case cases[] = {
        {"in-process server", TypeLibraryCallers::kOwnBitness, false, L""},
        {"local server", TypeLibraryCallers::kEitherBitness, false, self},
        {"local server, the other bitness's file registered", TypeLibraryCallers::kEitherBitness, true, elsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(test::ClassesRootHasKey(libraryKey)) << "registered already";
        if (c.otherFileRegistered) {
            ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (libraryKey + L"\\1.0\\0\\" + other).c_str(), nullptr,
                                      REG_SZ, elsewhere.c_str(),
                                      static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }
        ASSERT_EQ(RegisterModuleTypeLibrary(program, 1, c.callers), S_OK);
        EXPECT_EQ(TagTableLibraryEntry(own), self);
        EXPECT_EQ(TagTableLibraryEntry(other), c.otherWhileRegistered);

        EXPECT_EQ(UnregisterModuleTypeLibrary(program, 1, c.callers), S_OK);
        EXPECT_EQ(TagTableLibraryEntry(own), L"");
        if (!c.otherFileRegistered) {
            EXPECT_FALSE(test::ClassesRootHasKey(libraryKey)) << "a key of the library is left";
            continue;
        }
        EXPECT_EQ(TagTableLibraryEntry(other), elsewhere);
        // Without the other file's entry, this program's registration comes and goes whole (its
        // interfaces' keys as well).
        ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, libraryKey.c_str()), ERROR_SUCCESS);
        ASSERT_EQ(RegisterModuleTypeLibrary(program), S_OK);
        EXPECT_EQ(UnregisterModuleTypeLibrary(program), S_OK);
        EXPECT_FALSE(test::ClassesRootHasKey(libraryKey));
    }
}

}  // namespace
}  // namespace ttmx
