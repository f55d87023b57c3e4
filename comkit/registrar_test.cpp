#include "comkit/registrar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include "comkit/object.h"
#include "comkit/test_interfaces.h"
#endif

namespace comkit {
namespace {

using Lines = std::vector<std::wstring>;

// A class registration in the shape the component uses.
const wchar_t kClassScript[] =
    L"HKCR\r\n"
    L"{\r\n"
    L"\tTest.Thing.1 = s 'Thing Class'\r\n"
    L"\t{\r\n"
    L"\t\tCLSID = s '{11111111-2222-3333-4444-555555555555}'\r\n"
    L"\t}\r\n"
    L"\tTest.Thing = s 'Thing Class'\r\n"
    L"\t{\r\n"
    L"\t\tCurVer = s 'Test.Thing.1'\r\n"
    L"\t}\r\n"
    L"\tNoRemove CLSID\r\n"
    L"\t{\r\n"
    L"\t\tForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'\r\n"
    L"\t\t{\r\n"
    L"\t\t\tProgID = s 'Test.Thing.1'\r\n"
    L"\t\t\tVersionIndependentProgID = s 'Test.Thing'\r\n"
    L"\t\t\tForceRemove 'Programmable'\r\n"
    L"\t\t\tInprocServer32 = s '%MODULE%'\r\n"
    L"\t\t\t{\r\n"
    L"\t\t\t\tval ThreadingModel = s 'Free'\r\n"
    L"\t\t\t}\r\n"
    L"\t\t}\r\n"
    L"\t}\r\n"
    L"}\r\n";

const wchar_t kClassKey[] = L"CLSID\\{11111111-2222-3333-4444-555555555555}";
const wchar_t kModule[] = L"C:\\Program Files\\Test\\thing.dll";

Lines RegisteredClass(const std::wstring& module) {
    const std::wstring key = kClassKey;
    return {
        L"CLSID",
        key,
        key + L": @ = Thing Class",
        key + L"\\InprocServer32",
        key + L"\\InprocServer32: @ = " + module,
        key + L"\\InprocServer32: ThreadingModel = Free",
        key + L"\\ProgID",
        key + L"\\ProgID: @ = Test.Thing.1",
        key + L"\\Programmable",
        key + L"\\VersionIndependentProgID",
        key + L"\\VersionIndependentProgID: @ = Test.Thing",
        L"Test.Thing",
        L"Test.Thing: @ = Thing Class",
        L"Test.Thing\\CurVer",
        L"Test.Thing\\CurVer: @ = Test.Thing.1",
        L"Test.Thing.1",
        L"Test.Thing.1: @ = Thing Class",
        L"Test.Thing.1\\CLSID",
        L"Test.Thing.1\\CLSID: @ = {11111111-2222-3333-4444-555555555555}",
    };
}

HRESULT Register(RegistryTarget& target, const wchar_t* module = kModule) {
    return UpdateRegistryFromScript(kClassScript, module, TRUE, target);
}
HRESULT Unregister(RegistryTarget& target) {
    return UpdateRegistryFromScript(kClassScript, kModule, FALSE, target);
}

TEST(RegistrarTest, RegisterWritesEveryKeyAndValueOfTheScript) {
    MemoryRegistryTarget registry;
    ASSERT_EQ(Register(registry), S_OK);
    EXPECT_EQ(registry.Lines(), RegisteredClass(kModule));
}

TEST(RegistrarTest, RegisteringAgainRewritesTheForceRemoveClassKey) {
    MemoryRegistryTarget registry;
    ASSERT_EQ(Register(registry, L"C:\\old\\thing.dll"), S_OK);
    // Left over from elsewhere beneath the class key, and a class of its own beside it.
    ASSERT_EQ(registry.CreateKey(std::wstring(kClassKey) + L"\\Stale"), S_OK);
    ASSERT_EQ(registry.SetStringValue(kClassKey, L"Extra", L"x"), S_OK);
    ASSERT_EQ(registry.CreateKey(L"CLSID\\{Other}"), S_OK);

    ASSERT_EQ(Register(registry), S_OK);
    Lines expected = RegisteredClass(kModule);
    // The other class sorts after the class key's subtree ('1' before 'o').
    expected.insert(expected.begin() + 11, L"CLSID\\{Other}");
    EXPECT_EQ(registry.Lines(), expected);
}

TEST(RegistrarTest, UnregisterRemovesTheClassAndItsProgIdsButNotTheClsidKey) {
    MemoryRegistryTarget registry;
    ASSERT_EQ(Register(registry), S_OK);
    ASSERT_EQ(Unregister(registry), S_OK);
    EXPECT_EQ(registry.Lines(), (Lines{L"CLSID"}));
    ASSERT_EQ(Unregister(registry), S_OK) << "nothing left to remove is no failure";
    EXPECT_EQ(registry.Lines(), (Lines{L"CLSID"}));
}

TEST(RegistrarTest, UnregisterKeepsAKeyThatGainedSubkeysFromElsewhere) {
    MemoryRegistryTarget registry;
    ASSERT_EQ(Register(registry), S_OK);
    ASSERT_EQ(registry.CreateKey(L"Test.Thing.1\\Foreign"), S_OK);
    ASSERT_EQ(registry.CreateKey(L"CLSID\\{Other}"), S_OK);
    ASSERT_EQ(Unregister(registry), S_OK);
    EXPECT_EQ(registry.Lines(), (Lines{L"CLSID", L"CLSID\\{Other}", L"Test.Thing.1",
                                       L"Test.Thing.1: @ = Thing Class", L"Test.Thing.1\\Foreign"}));
}

TEST(RegistrarTest, UnregisterRemovesNamedValuesButKeepsThoseOfNoRemoveKeys) {
    const wchar_t script[] =
        L"HKCR { NoRemove Kept = s 'default' { val Mine = s 'x' Sub { val Named = s 'y' } } }";
    MemoryRegistryTarget registry;
    CRegObject registrar(registry);
    ASSERT_EQ(registrar.StringRegister(script), S_OK);
    ASSERT_EQ(registry.CreateKey(L"Kept\\Sub\\Foreign"), S_OK);
    ASSERT_EQ(registry.SetStringValue(L"Kept\\Sub", L"Other", L"z"), S_OK);
    ASSERT_EQ(registrar.StringUnregister(script), S_OK);
    EXPECT_EQ(registry.Lines(), (Lines{L"Kept", L"Kept: @ = default", L"Kept: Mine = x", L"Kept\\Sub",
                                       L"Kept\\Sub: Other = z", L"Kept\\Sub\\Foreign"}));
}

TEST(RegistrarTest, ModulePathWithAQuoteIsWrittenUnchanged) {
    const std::wstring module = L"C:\\It's here\\thing.dll";
    MemoryRegistryTarget registry;
    ASSERT_EQ(Register(registry, module.c_str()), S_OK);
    EXPECT_EQ(registry.GetValue(std::wstring(kClassKey) + L"\\InprocServer32", L""), module);
    EXPECT_EQ(QuoteForScript(L"a'b''c"), L"a''b''''c");

    // The raw form is for unquoted places; inside quotes it must be doubled by whoever adds it.
    CRegObject registrar(registry);
    ASSERT_EQ(registrar.AddReplacement(L"Path", QuoteForScript(module).c_str()), S_OK);
    ASSERT_EQ(registrar.StringRegister(L"HKCR { Quoted = s '%PATH%' }"), S_OK);
    EXPECT_EQ(registry.GetValue(L"Quoted", L""), module);
    ASSERT_EQ(registrar.AddReplacement(L"PATH", module.c_str()), S_OK);  // replaces the value
    EXPECT_EQ(registrar.StringRegister(L"HKCR { Broken = s '%Path%' }"), DISP_E_EXCEPTION)
        << "an undoubled quote ends the text early";
}

TEST(RegistrarTest, ScriptSyntax) {
    struct Case {
        const char* name;
        const wchar_t* script;
        Lines expected;
    };
    const Case cases[] = {
        {"quoted names, doubled quotes, any keyword case",
         L"HKEY_CLASSES_ROOT { 'A Key' = s 'it''s' { VAL 'my value' = s '' } noremove 'NoRemove' { } }",
         {L"A Key", L"A Key: @ = it's", L"A Key: my value = ", L"NoRemove"}},
        {"percent signs", L"HKCR { Pct = s '100%% of %name%' }", {L"Pct", L"Pct: @ = 100% of value"}},
        {"several root blocks and braces without spaces before",
         L"HKCR {\nA {}\n}\nhkcr\n{\nB\n}\n",
         {L"A", L"B"}},
        {"Delete removes a key tree", L"HKCR { Old { Sub } } HKCR { Delete Old }", {}},
        {"empty script", L"  \r\n ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistryTarget registry;
        CRegObject registrar(registry);
        ASSERT_EQ(registrar.AddReplacement(L"NAME", L"value"), S_OK);
        EXPECT_EQ(registrar.StringRegister(c.script), S_OK);
        EXPECT_EQ(registry.Lines(), c.expected);
    }
}

TEST(RegistrarTest, ScriptsThatCannotBeReadWriteNothing) {
    const struct {
        const char* name;
        const wchar_t* script;
    } cases[] = {
        {"unterminated quote", L"HKCR { A = s 'text }"},
        {"missing closing brace", L"HKCR { A { B }"},
        {"another root key", L"HKLM { Software }"},
        {"no root key", L"{ A }"},
        {"value type other than s", L"HKCR { A = d '1' }"},
        {"value without quotes", L"HKCR { A = s text }"},
        {"unknown replacement", L"HKCR { A = s '%NOSUCH%' }"},
        {"unpaired percent", L"HKCR { A = s '50%' }"},
        {"val in a root block", L"HKCR { val A = s 'x' }"},
        {"Delete with a value", L"HKCR { Delete A = s 'x' }"},
        {"empty key name", L"HKCR { '' = s 'x' }"},
        {"key name of a backslash only", L"HKCR { NoRemove A { ForceRemove '\\' = s 'x' } }"},
        {"key name with an empty part", L"HKCR { NoRemove A { ForceRemove 'B\\\\C' } }"},
        {"key name ending in a backslash", L"HKCR { A\\ = s 'x' }"},
        {"error after valid keys", L"HKCR { A = s 'x' { B } } HKCR { C = s 'y' } }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistryTarget registry;
        ASSERT_EQ(registry.CreateKey(L"A"), S_OK);
        CRegObject registrar(registry);
        EXPECT_EQ(registrar.StringRegister(c.script), DISP_E_EXCEPTION);
        EXPECT_EQ(registrar.StringUnregister(c.script), DISP_E_EXCEPTION);
        EXPECT_EQ(registry.Lines(), (Lines{L"A"}));
    }
    MemoryRegistryTarget registry;
    CRegObject registrar(registry);
    EXPECT_EQ(registrar.StringRegister(nullptr), E_INVALIDARG);
    EXPECT_EQ(registrar.AddReplacement(L"", L"x"), E_INVALIDARG);
    EXPECT_EQ(registrar.AddReplacement(L"X", nullptr), E_INVALIDARG);
}

// A registry whose writes of one value fail.
class FailingRegistry : public MemoryRegistryTarget {
  public:
    HRESULT SetStringValue(const std::wstring& path, const std::wstring& name,
                           const std::wstring& value) override {
        if (name == L"ThreadingModel") {
            return E_ACCESSDENIED;
        }
        return MemoryRegistryTarget::SetStringValue(path, name, value);
    }
};

TEST(RegistrarTest, TargetFailureStopsTheRunAndKeepsWhatWasWritten) {
    FailingRegistry registry;
    EXPECT_EQ(Register(registry), E_ACCESSDENIED);
    const std::wstring key = kClassKey;
    EXPECT_TRUE(registry.HasKey(key + L"\\InprocServer32"));
    EXPECT_TRUE(registry.HasKey(L"Test.Thing.1\\CLSID"));
    EXPECT_FALSE(registry.GetValue(key + L"\\InprocServer32", L"ThreadingModel"));
}

TEST(MemoryRegistryTargetTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
    MemoryRegistryTarget registry;
    ASSERT_EQ(registry.CreateKey(L"Alpha\\Beta"), S_OK);
    ASSERT_EQ(registry.CreateKey(L"ALPHA\\beta\\Gamma"), S_OK);
    ASSERT_EQ(registry.SetStringValue(L"alpha", L"Value", L"1"), S_OK);
    ASSERT_EQ(registry.SetStringValue(L"ALPHA", L"VALUE", L"2"), S_OK);
    EXPECT_EQ(registry.Lines(),
              (Lines{L"Alpha", L"Alpha: Value = 2", L"Alpha\\Beta", L"Alpha\\Beta\\Gamma"}));

    bool flag = false;
    EXPECT_EQ(registry.HasSubkeys(L"alpha\\BETA", &flag), S_OK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(registry.DeleteKey(L"Alpha\\Beta"), HRESULT_FROM_WIN32(5)) << "a key with subkeys stays";
    EXPECT_EQ(registry.DeleteValue(L"Alpha", L"Missing"), S_FALSE);
    EXPECT_EQ(registry.DeleteKeyTree(L"Alpha\\Missing"), S_FALSE);
    EXPECT_EQ(registry.SetStringValue(L"Missing", L"", L"x"), HRESULT_FROM_WIN32(2));
    EXPECT_EQ(registry.DeleteKeyTree(L"alpha\\beta"), S_OK);
    EXPECT_EQ(registry.KeyExists(L"Alpha\\Beta\\Gamma", &flag), S_OK);
    EXPECT_FALSE(flag);
    EXPECT_EQ(registry.DeleteKey(L"Alpha"), S_OK);
    EXPECT_TRUE(registry.Lines().empty());
}

#if defined(_WIN32)

// A key of the test's own beneath HKEY_CURRENT_USER, deleted with everything in it afterwards.
class Win32RegistryTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_base = L"Software\\ttmx-comkit-test-" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str()); }

    std::wstring ReadValue(const std::wstring& path, const wchar_t* name) const {
        wchar_t buffer[512] = {};
        DWORD bytes = sizeof buffer;
        const std::wstring full = m_base + L"\\" + path;
        LONG status =
            RegGetValueW(HKEY_CURRENT_USER, full.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
        return status == ERROR_SUCCESS ? std::wstring(buffer) : L"<" + std::to_wstring(status) + L">";
    }
    bool Exists(const std::wstring& path) const {
        HKEY key = nullptr;
        const std::wstring full = m_base + L"\\" + path;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    std::wstring m_base;
};

TEST_F(Win32RegistryTargetTest, RegistersAndUnregistersInTheSystemRegistry) {
    Win32RegistryTarget registry(HKEY_CURRENT_USER, m_base);
    const std::wstring module = L"C:\\It's here\\thing.dll";
    const std::wstring key = kClassKey;
    ASSERT_EQ(Register(registry, module.c_str()), S_OK);
    ASSERT_EQ(registry.SetStringValue(key, L"Stale", L"x"), S_OK);
    ASSERT_EQ(Register(registry, module.c_str()), S_OK);
    EXPECT_EQ(ReadValue(key, nullptr), L"Thing Class");
    EXPECT_EQ(ReadValue(key, L"Stale"), L"<2>") << "the class key was written anew";
    EXPECT_EQ(ReadValue(key + L"\\InprocServer32", nullptr), module);
    EXPECT_EQ(ReadValue(key + L"\\InprocServer32", L"ThreadingModel"), L"Free");
    EXPECT_TRUE(Exists(key + L"\\Programmable"));
    EXPECT_EQ(ReadValue(L"Test.Thing\\CurVer", nullptr), L"Test.Thing.1");

    ASSERT_EQ(registry.CreateKey(L"Test.Thing.1\\Foreign"), S_OK);
    ASSERT_EQ(Unregister(registry), S_OK);
    EXPECT_TRUE(Exists(L"CLSID"));
    EXPECT_FALSE(Exists(key));
    EXPECT_FALSE(Exists(L"Test.Thing"));
    EXPECT_TRUE(Exists(L"Test.Thing.1\\Foreign"));
    EXPECT_FALSE(Exists(L"Test.Thing.1\\CLSID"));

    bool flag = true;
    EXPECT_EQ(registry.KeyExists(L"Missing", &flag), S_OK);
    EXPECT_FALSE(flag);
    EXPECT_EQ(registry.DeleteKeyTree(L"Missing"), S_FALSE);
    EXPECT_EQ(registry.DeleteValue(L"CLSID", L"Missing"), S_FALSE);
    EXPECT_EQ(registry.HasSubkeys(L"Test.Thing.1", &flag), S_OK);
    EXPECT_TRUE(flag);
}

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

TEST(RegistrarResourceTest, RunsTheScriptResourceOfAModuleWithItsPath) {
    std::wstring script;
    ASSERT_EQ(LoadRegistryScript(GetModuleHandleW(nullptr), 101, &script), S_OK);
    EXPECT_EQ(script.rfind(L"HKCR", 0), 0u);
    EXPECT_NE(script.find(L"%MODULE%"), std::wstring::npos);
    EXPECT_EQ(LoadRegistryScript(GetModuleHandleW(nullptr), 999, &script),
              HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));

    MemoryRegistryTarget registry;
    ASSERT_EQ(UpdateRegistryFromResource(GetModuleHandleW(nullptr), 101, TRUE, registry), S_OK);
    EXPECT_EQ(registry.GetValue(L"CLSID\\{6A2C1F10-3B41-4C8E-9D01-527E11A03C20}\\InprocServer32", L""),
              OwnPath());
    ASSERT_EQ(UpdateRegistryFromResource(GetModuleHandleW(nullptr), 101, FALSE, registry), S_OK);
    EXPECT_EQ(registry.Lines(), (Lines{L"CLSID"}));
}

// A class whose registry entries are script resource 101 of this program.
class CRegisteredWidget : public test::CWidget {
  public:
    DECLARE_REGISTRY_RESOURCEID(101)
};

BEGIN_OBJECT_MAP(g_registeredMap)
OBJECT_ENTRY(CLSID_TestWidget, CRegisteredWidget)
END_OBJECT_MAP()

TEST(RegistrarResourceTest, ModuleRegistersItsClassesBeneathTheClassesRoot) {
    ASSERT_EQ(GetModule().Init(g_registeredMap, GetModuleHandleW(nullptr)), S_OK);
    Win32RegistryTarget classes;
    const std::wstring key = L"CLSID\\{6A2C1F10-3B41-4C8E-9D01-527E11A03C20}";
    ASSERT_EQ(GetModule().RegisterServer(), S_OK);
    wchar_t value[MAX_PATH] = {};
    DWORD bytes = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (key + L"\\InprocServer32").c_str(), nullptr, RRF_RT_REG_SZ,
                           nullptr, value, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), OwnPath());
    bool exists = false;
    EXPECT_EQ(classes.KeyExists(L"ComkitTest.Thing.1\\CLSID", &exists), S_OK);
    EXPECT_TRUE(exists);

    ASSERT_EQ(GetModule().UnregisterServer(), S_OK);
    EXPECT_EQ(classes.KeyExists(key, &exists), S_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(classes.KeyExists(L"ComkitTest.Thing.1", &exists), S_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(classes.KeyExists(L"CLSID", &exists), S_OK);
    EXPECT_TRUE(exists);
    GetModule().Term();
}

#endif

}  // namespace
}  // namespace comkit
