#include "core/server_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "comkit/bstr.h"

namespace ttmx {
namespace {

class ServerTableTest : public ::testing::Test {
  protected:
    CServerEntryMx& Add(CServerTable& table, const wchar_t* prefix) {
        comkit::CComBSTR key(prefix), pc1(L"PC1"), none(L"");
        return table.emplace(key, pc1, none, none, nullptr);
    }
    // The prefix of the entry found for `prefix`, or "-" for none; "mismatch" when the look-ups by
    // BSTR and by counted text disagree.
    static std::wstring Found(CServerTable& table, const wchar_t* prefix) {
        comkit::CComBSTR key(prefix);
        auto it = table.find(key);
        if (it != table.find(std::wstring_view(prefix))) {
            return L"mismatch";
        }
        return it == table.end() ? L"-" : std::wstring(it->second.m_bstrPrefix.View());
    }
};

TEST_F(ServerTableTest, FindsWhatTheTableOrderCallsEqual) {
    CServerTable table;
    for (const wchar_t* prefix : {L"Plant7::", L"plant10::", L"\u00C4hre::", L"Boiler-1::"}) {
        Add(table, prefix);
    }
    struct Case {
        const wchar_t* asked;
        const wchar_t* found;
    };
    const Case cases[] = {
        {L"Plant7::", L"Plant7::"},
        {L"PLANT7::", L"Plant7::"},
        {L"pLaNt10::", L"plant10::"},
        {L"\u00E4HRE::", L"\u00C4hre::"},  // another letter than A-Z in another case
        {L"Boiler1::", L"-"},
        {L"Plant7:", L"-"},
        {L"Plant7::x", L"-"},
        {L"", L"-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Found(table, c.asked), c.found) << "asked for '" << std::wstring(c.asked) << "'";
    }
    EXPECT_TRUE(table.find(nullptr) == table.end());
}

TEST_F(ServerTableTest, ExtractedEntryLeavesEveryIndexAndKeepsItsAddress) {
    CServerTable table;
    CServerEntryMx& plant7 = Add(table, L"Plant7::");
    CServerEntryMx& plant8 = Add(table, L"Plant8::");
    table.SetRedundancyCookie(plant7, 7);
    table.SetRedundancyCookie(plant8, 8);
    const auto address7 = reinterpret_cast<std::uintptr_t>(&plant7);
    ASSERT_EQ(table.FindByRedundancyCookie(7), &plant7);
    ASSERT_EQ(table.FindByAddress(address7), &plant7);

    comkit::CComBSTR key(L"plant7::");
    CServerTable::node_type node = table.extract(table.find(key));
    EXPECT_EQ(&node.mapped(), &plant7);
    EXPECT_EQ(node.mapped().RedundancyCookie(), 7u);  // still registered: its destructor ends that
    EXPECT_EQ(Found(table, L"Plant7::"), L"-");
    EXPECT_EQ(table.FindByRedundancyCookie(7), nullptr);
    EXPECT_EQ(table.FindByAddress(address7), nullptr);
    EXPECT_EQ(table.FindByRedundancyCookie(8), &plant8);
    EXPECT_EQ(table.FindByAddress(reinterpret_cast<std::uintptr_t>(&plant8)), &plant8);
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(ServerTableTest, NewCookieReplacesTheOldAndZeroIsNone) {
    CServerTable table;
    CServerEntryMx& entry = Add(table, L"Plant7::");
    EXPECT_EQ(table.FindByRedundancyCookie(0), nullptr);
    table.SetRedundancyCookie(entry, 7);
    table.SetRedundancyCookie(entry, 17);
    EXPECT_EQ(table.FindByRedundancyCookie(7), nullptr);
    EXPECT_EQ(table.FindByRedundancyCookie(17), &entry);
    EXPECT_EQ(entry.RedundancyCookie(), 17u);
    table.SetRedundancyCookie(entry, 0);
    EXPECT_EQ(table.FindByRedundancyCookie(17), nullptr);
    EXPECT_EQ(table.FindByRedundancyCookie(0), nullptr);
}

TEST_F(ServerTableTest, SwapAndClearCarryTheIndexesWithTheEntries) {
    CServerTable table;
    CServerEntryMx& entry = Add(table, L"Plant7::");
    table.SetRedundancyCookie(entry, 7);
    CServerTable other;
    other.swap(table);
    EXPECT_EQ(Found(table, L"Plant7::"), L"-");
    EXPECT_EQ(table.FindByRedundancyCookie(7), nullptr);
    EXPECT_EQ(Found(other, L"PLANT7::"), L"Plant7::");
    EXPECT_EQ(other.FindByRedundancyCookie(7), &entry);
    EXPECT_EQ(other.FindByAddress(reinterpret_cast<std::uintptr_t>(&entry)), &entry);

    other.clear();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(Found(other, L"Plant7::"), L"-");
    EXPECT_EQ(other.FindByRedundancyCookie(7), nullptr);
    Add(other, L"Plant7::");  // the prefix is free again
    EXPECT_EQ(Found(other, L"plant7::"), L"Plant7::");
}

}  // namespace
}  // namespace ttmx
