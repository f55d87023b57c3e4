/*
 * Checks registering and unregistering against an in-memory registry whose Lines() lists its keys
 * and values as text. Most state checks compare that whole listing, so an entry too many fails as
 * surely as a missing one. The class script comes from the shared test support; tests of a single
 * mark or replacement run small scripts of their own through CRegObject. A target that refuses one
 * value shows where a run stops.
 */
#include "comkit/registrar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/class_script.h"
#include "tests/support/memory_registry.h"

namespace comkit {
namespace {

using Lines = std::vector<std::wstring>;
using ttmx::test::kClassScriptKey;
using ttmx::test::MemoryRegistryTarget;

const wchar_t kModule[] = L"C:\\Program Files\\Test\\thing.dll";

// The listing expected after the class script has run: each key, its values as "path: name = text"
// with @ for the default value, then the keys beneath it. Only the InprocServer32 default depends
// on the module path. The order has to match that of Lines(), because the vectors are compared
// element by element.
Lines RegisteredClass(const std::wstring& module) {
    const std::wstring key = kClassScriptKey;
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
    return ttmx::test::RegisterClassScript(target, module);
}
HRESULT Unregister(RegistryTarget& target) {
    return ttmx::test::UnregisterClassScript(target, kModule);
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
    ASSERT_EQ(registry.CreateKey(std::wstring(kClassScriptKey) + L"\\Stale"), S_OK);
    ASSERT_EQ(registry.SetStringValue(kClassScriptKey, L"Extra", L"x"), S_OK);
    ASSERT_EQ(registry.CreateKey(L"CLSID\\{Other}"), S_OK);

    // The second run deletes the class key's tree first, so Stale, Extra and the old module path
    // go. {Other} lies outside that tree and stays.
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
    // CLSID stays although it has no subkeys left, which is the effect of a NoRemove mark. In the
    // second run the other keys no longer exist and are skipped.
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
    // Foreign keeps Test.Thing.1 from being deleted. Its default value stays too, because
    // unregistering deletes only values listed by name, while the script's own CLSID subkey
    // beneath it is gone.
    EXPECT_EQ(registry.Lines(), (Lines{L"CLSID", L"CLSID\\{Other}", L"Test.Thing.1",
                                       L"Test.Thing.1: @ = Thing Class", L"Test.Thing.1\\Foreign"}));
}

// Kept is NoRemove, so its default and Mine both stay. Sub has no mark: Named is deleted, Other is
// not in the script and stays, and Foreign prevents the deletion of Sub itself.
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

TEST(RegistrarTest, DeleteRemovesAKeyTree) {
    MemoryRegistryTarget registry;
    CRegObject registrar(registry);
    // Root blocks run in script order, so the second one deletes the Old tree that the first has
    // just created and leaves Kept.
    ASSERT_EQ(registrar.StringRegister(L"HKCR { Old { Sub } Kept } HKCR { Delete Old }"), S_OK);
    EXPECT_EQ(registry.Lines(), (Lines{L"Kept"}));
    ASSERT_EQ(registrar.StringUnregister(L"HKCR { Delete Kept }"), S_OK) << "unregistering skips it";
    EXPECT_EQ(registry.Lines(), (Lines{L"Kept"}));
}

TEST(RegistrarTest, ModulePathWithAQuoteIsWrittenUnchanged) {
    const std::wstring module = L"C:\\It's here\\thing.dll";
    MemoryRegistryTarget registry;
    ASSERT_EQ(Register(registry, module.c_str()), S_OK);
    // The path comes back with its single quote: the doubling done for "Module" is undone when the
    // quoted text is read.
    EXPECT_EQ(registry.GetValue(std::wstring(kClassScriptKey) + L"\\InprocServer32", L""), module);

    // The raw form is for unquoted places; inside quotes it must be doubled by whoever adds it.
    CRegObject registrar(registry);
    ASSERT_EQ(registrar.AddReplacement(L"Path", QuoteForScript(module).c_str()), S_OK);
    ASSERT_EQ(registrar.StringRegister(L"HKCR { Quoted = s '%PATH%' }"), S_OK);
    EXPECT_EQ(registry.GetValue(L"Quoted", L""), module);
    ASSERT_EQ(registrar.AddReplacement(L"PATH", module.c_str()), S_OK);  // replaces the value
    // The text now ends after C:\It, and the quote behind thing.dll opens a new text that never
    // closes, so the script fails before parsing.
    EXPECT_EQ(registrar.StringRegister(L"HKCR { Broken = s '%Path%' }"), DISP_E_EXCEPTION)
        << "an undoubled quote ends the text early";
    registrar.ClearReplacements();
    // The same script ran earlier; with the replacements cleared, %PATH% is an unknown name.
    EXPECT_EQ(registrar.StringRegister(L"HKCR { Quoted = s '%PATH%' }"), DISP_E_EXCEPTION);
}

// The whole script is read before anything is written, in either mode; every kind of script that
// cannot be read is in the parser's tests.
TEST(RegistrarTest, ScriptsThatCannotBeReadWriteNothing) {
    // The errors sit late in the scripts on purpose. In the second, the block for B is complete
    // before the unknown name turns up; in the third, the last brace stands where a root name is
    // expected. Writing while reading would leave traces of the earlier keys.
    const struct {
        const char* name;
        const wchar_t* script;
    } cases[] = {
        {"missing closing brace", L"HKCR { A { B }"},
        {"unknown replacement", L"HKCR { B = s 'x' } HKCR { A = s '%NOSUCH%' }"},
        {"error after valid keys", L"HKCR { A = s 'x' { B } } HKCR { C = s 'y' } }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistryTarget registry;
        // Gives the unregister call something to lose: a partial run of the scripts that name A
        // could delete this key.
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
    EXPECT_EQ(UpdateRegistryFromScript(nullptr, kModule, TRUE, registry), E_INVALIDARG);
    EXPECT_EQ(UpdateRegistryFromScript(L"HKCR { }", nullptr, TRUE, registry), E_INVALIDARG);
}

// A registry whose writes of one value fail.
class FailingRegistry : public MemoryRegistryTarget {
  public:
    HRESULT SetStringValue(const std::wstring& path, const std::wstring& name,
                           const std::wstring& value) override {
        // Keys and the other values still pass through, so the failure falls in the middle of the
        // class key's subtree.
        if (name == L"ThreadingModel") {
            return E_ACCESSDENIED;
        }
        return MemoryRegistryTarget::SetStringValue(path, name, value);
    }
};

TEST(RegistrarTest, TargetFailureStopsTheRunAndKeepsWhatWasWritten) {
    FailingRegistry registry;
    EXPECT_EQ(Register(registry), E_ACCESSDENIED);
    const std::wstring key = kClassScriptKey;
    // InprocServer32 exists because a key is created before its values are written.
    // Test.Thing.1\CLSID exists because it comes earlier in the script; nothing is rolled back.
    EXPECT_TRUE(registry.HasKey(key + L"\\InprocServer32"));
    EXPECT_TRUE(registry.HasKey(L"Test.Thing.1\\CLSID"));
    EXPECT_FALSE(registry.GetValue(key + L"\\InprocServer32", L"ThreadingModel"));
}

}  // namespace
}  // namespace comkit
