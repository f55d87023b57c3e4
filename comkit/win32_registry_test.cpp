// The system registry as the registrar's target (Windows; under Wine the prefix's registry).
#include "comkit/win32_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/class_script.h"

namespace comkit {
namespace {

using ttmx::test::kClassScriptKey;
using ttmx::test::RegisterClassScript;
using ttmx::test::UnregisterClassScript;

// A key of the test's own beneath HKEY_CURRENT_USER, deleted with everything in it afterwards.
class Win32RegistryTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart; the delete that follows removes what an
        // aborted run with the same id left behind.
        m_base = L"Software\\ttmx-comkit-test-" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str()); }

    // Reads through the Win32 API directly, so the target's writes are checked independently of
    // the target. A failure comes back as its status in angle brackets: a missing value reads as
    // "<2>". A null name reads the default value.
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
    const std::wstring key = kClassScriptKey;
    ASSERT_EQ(RegisterClassScript(registry, module.c_str()), S_OK);
    // Plants a value of the test's own: it disappears only if the second registration deletes the
    // key before filling it.
    ASSERT_EQ(registry.SetStringValue(key, L"Stale", L"x"), S_OK);
    ASSERT_EQ(RegisterClassScript(registry, module.c_str()), S_OK);
    EXPECT_EQ(ReadValue(key, nullptr), L"Thing Class");
    EXPECT_EQ(ReadValue(key, L"Stale"), L"<2>") << "the class key was written anew";
    EXPECT_EQ(ReadValue(key + L"\\InprocServer32", nullptr), module);
    EXPECT_EQ(ReadValue(key + L"\\InprocServer32", L"ThreadingModel"), L"Free");
    EXPECT_TRUE(Exists(key + L"\\Programmable"));
    EXPECT_EQ(ReadValue(L"Test.Thing\\CurVer", nullptr), L"Test.Thing.1");

    // A subkey added from outside the script must survive the unregistration, and its parent key
    // with it.
    ASSERT_EQ(registry.CreateKey(L"Test.Thing.1\\Foreign"), S_OK);
    ASSERT_EQ(UnregisterClassScript(registry, module.c_str()), S_OK);
    EXPECT_TRUE(Exists(L"CLSID"));
    EXPECT_FALSE(Exists(key));
    EXPECT_FALSE(Exists(L"Test.Thing"));
    EXPECT_TRUE(Exists(L"Test.Thing.1\\Foreign"));
    EXPECT_FALSE(Exists(L"Test.Thing.1\\CLSID"));

    // Starts true, so the false checked below must have been written by KeyExists. HasSubkeys then
    // finds it false and has to set it to true.
    bool flag = true;
    EXPECT_EQ(registry.KeyExists(L"Missing", &flag), S_OK);
    EXPECT_FALSE(flag);
    // Deleting something absent succeeds with S_FALSE. For DeleteValue the key CLSID still exists
    // and only the value is missing.
    EXPECT_EQ(registry.DeleteKeyTree(L"Missing"), S_FALSE);
    EXPECT_EQ(registry.DeleteValue(L"CLSID", L"Missing"), S_FALSE);
    // The subkey found here is Foreign, the one that outlived the unregistration.
    EXPECT_EQ(registry.HasSubkeys(L"Test.Thing.1", &flag), S_OK);
    EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace comkit
