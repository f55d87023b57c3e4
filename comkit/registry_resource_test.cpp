// Registration scripts as resources of a module (Windows): this test program carries one,
// resource 101 (registry_resource_test.rc).
#include "comkit/registry_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comkit/object.h"
#include "tests/support/comkit_test_objects.h"
#include "tests/support/memory_registry.h"

namespace comkit {
namespace {

using Lines = std::vector<std::wstring>;
using ttmx::test::MemoryRegistryTarget;

// A null module stands for the running program, the same module that GetModuleHandleW(nullptr)
// gives the tests.
std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

TEST(RegistryResourceTest, RunsTheScriptResourceOfAModuleWithItsPath) {
    std::wstring script;
    ASSERT_EQ(LoadRegistryScript(GetModuleHandleW(nullptr), 101, &script), S_OK);
    // Searching backwards from position 0 can match only at the start, so this also shows that no
    // byte-order mark was left in the text.
    EXPECT_EQ(script.rfind(L"HKCR", 0), 0u);
    // Loading leaves replacements alone; they are expanded when the script is run.
    EXPECT_NE(script.find(L"%MODULE%"), std::wstring::npos);
    EXPECT_EQ(LoadRegistryScript(GetModuleHandleW(nullptr), 999, &script),
              HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));

    MemoryRegistryTarget registry;
    ASSERT_EQ(UpdateRegistryFromResource(GetModuleHandleW(nullptr), 101, TRUE, registry), S_OK);
    // The default value must equal the plain path, which covers the way from the resource through
    // the replacement to the target.
    EXPECT_EQ(registry.GetValue(L"CLSID\\{6A2C1F10-3B41-4C8E-9D01-527E11A03C20}\\InprocServer32", L""),
              OwnPath());
    ASSERT_EQ(UpdateRegistryFromResource(GetModuleHandleW(nullptr), 101, FALSE, registry), S_OK);
    EXPECT_EQ(registry.Lines(), (Lines{L"CLSID"}));
}

// A class whose registry entries are script resource 101 of this program.
class CRegisteredWidget : public test::CWidget {
  public:
    // Gives the class a static UpdateRegistry that writes through Win32RegistryTarget, so the test
    // below works on the real registry and not on one in memory.
    DECLARE_REGISTRY_RESOURCEID(101)
};

BEGIN_OBJECT_MAP(g_registeredMap)
OBJECT_ENTRY(CLSID_TestWidget, CRegisteredWidget)
END_OBJECT_MAP()

TEST(RegistryResourceTest, ModuleRegistersItsClassesBeneathTheClassesRoot) {
    // Init has to come before RegisterServer: UpdateRegistry asks GetModule() for the instance
    // whose resource and path it uses.
    ASSERT_EQ(GetModule().Init(g_registeredMap, GetModuleHandleW(nullptr)), S_OK);
    Win32RegistryTarget classes;
    const std::wstring key = L"CLSID\\{6A2C1F10-3B41-4C8E-9D01-527E11A03C20}";
    ASSERT_EQ(GetModule().RegisterServer(), S_OK);
    wchar_t value[MAX_PATH] = {};
    // RegGetValueW takes the buffer size in bytes, not in characters.
    DWORD bytes = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (key + L"\\InprocServer32").c_str(), nullptr, RRF_RT_REG_SZ,
                           nullptr, value, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), OwnPath());
    bool exists = false;
    EXPECT_EQ(classes.KeyExists(L"ComkitTest.Thing.1\\CLSID", &exists), S_OK);
    EXPECT_TRUE(exists);

    // Also removes what this test wrote to the real registry.
    ASSERT_EQ(GetModule().UnregisterServer(), S_OK);
    EXPECT_EQ(classes.KeyExists(key, &exists), S_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(classes.KeyExists(L"ComkitTest.Thing.1", &exists), S_OK);
    EXPECT_FALSE(exists);
    // The shared CLSID key must outlive the class, since other classes are registered beneath it.
    EXPECT_EQ(classes.KeyExists(L"CLSID", &exists), S_OK);
    EXPECT_TRUE(exists);
    // Ends what Init began on the module object that GetModule() returns to every caller.
    GetModule().Term();
}

}  // namespace
}  // namespace comkit
