/*
 * Runs one in-memory registry through creating, overwriting, querying and deleting keys, with
 * paths in mixed letter case. The steps share that registry, so each relies on what the earlier
 * ones left behind and their order matters.
 */
#include "tests/support/memory_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ttmx::test {
namespace {

using Lines = std::vector<std::wstring>;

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
    // Beta still holds Gamma, so the plain delete is refused with error 5, access denied. The tree
    // delete below removes both.
    EXPECT_EQ(registry.DeleteKey(L"Alpha\\Beta"), HRESULT_FROM_WIN32(5)) << "a key with subkeys stays";
    EXPECT_EQ(registry.DeleteValue(L"Alpha", L"Missing"), S_FALSE);
    EXPECT_EQ(registry.DeleteKeyTree(L"Alpha\\Missing"), S_FALSE);
    EXPECT_EQ(registry.SetStringValue(L"Missing", L"", L"x"), HRESULT_FROM_WIN32(2));
    EXPECT_EQ(registry.DeleteKeyTree(L"alpha\\beta"), S_OK);
    EXPECT_EQ(registry.KeyExists(L"Alpha\\Beta\\Gamma", &flag), S_OK);
    EXPECT_FALSE(flag);
    // Alpha still holds its value here: a value does not block DeleteKey, and the subkey is
    // already gone.
    EXPECT_EQ(registry.DeleteKey(L"Alpha"), S_OK);
    EXPECT_TRUE(registry.Lines().empty());
}

}  // namespace
}  // namespace ttmx::test
