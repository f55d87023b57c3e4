/*
 * Tests the server table through its public calls: look-up by prefix, cookie and address, then
 * repeated loads of the server list. Most tests fill a table with Add and keep the returned
 * references, which works because an entry does not move while it lives. The load tests play the
 * caller's part: BeginLoad, naming calls for the rows, EndLoad, then another pass to see what the
 * records remember.
 */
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
        // Both overloads of find are asked and their iterators compared, so each use of this
        // helper also checks that they agree, on a miss as well, where both must give end().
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
    // The prefixes mix upper and lower case, and one starts with a letter outside A to Z, which
    // the index does not fold.
    for (const wchar_t* prefix : {L"Plant7::", L"plant10::", L"\u00C4hre::", L"Boiler-1::"}) {
        Add(table, prefix);
    }
    struct Case {
        const wchar_t* asked;
        const wchar_t* found;
    };
    // The misses are near ones: a missing hyphen, one character too few, one too many, and empty
    // text. Each would be found by a comparison that skipped punctuation or stopped at the shorter
    // text.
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

TEST_F(ServerTableTest, ALookUpThatMissesTellsWhereThePrefixGoes) {
    CServerTable table;
    const wchar_t* const prefixes[] = {L"Plant7::", L"Boiler-1::", L"plant10::", L"\u00C4hre::",
                                       L"Area::",   L"Zone9::",    L"Plant1::"};
    for (const wchar_t* prefix : prefixes) {
        // Starts as an iterator of no container; the miss asserted below is what gives it a usable
        // value, end() for the first prefix because the table is still empty. It is used at once,
        // before the table changes again.
        CServerTable::iterator hint;
        ASSERT_TRUE(table.find(std::wstring_view(prefix), &hint) == table.end());
        comkit::CComBSTR key(prefix), pc1(L"PC1"), none(L"");
        table.emplace(hint, key, pc1, none, none, nullptr);
    }
    // The walk is in the order of the prefixes, and every entry is found by its index.
    std::wstring previous;
    for (auto& [key, entry] : table) {
        // The first key has no predecessor. After that, each key must be strictly greater than the
        // one before, so a wrong hint that broke the order or let in a duplicate would show.
        if (!previous.empty()) {
            comkit::CComBSTR before(previous.c_str());
            EXPECT_LT(CompareNoCase(before, key), 0) << previous << " / " << std::wstring(key.View());
        }
        previous = std::wstring(key.View());
        EXPECT_EQ(Found(table, previous.c_str()), previous);
    }
    EXPECT_EQ(table.size(), std::size(prefixes));
    // A prefix equal only in the order (another letter in another case) is found, not placed.
    CServerTable::iterator untouched = table.begin();
    EXPECT_EQ(table.find(std::wstring_view(L"\u00E4HRE::"), &untouched)->first.View(), L"\u00C4hre::");
    EXPECT_TRUE(untouched == table.begin());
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
    // The node owns the entry from here on. It is kept in a variable because plant7 is still used
    // below and would dangle once the node was destroyed.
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
    // Setting 17 must also remove the index entry for 7, or the old cookie would go on finding
    // this entry.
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
    // The target starts empty, so after the swap the first table must find nothing while the
    // second answers every kind of look-up with the same entry at the same address.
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

// A row of the server data table as a load reads it.
CServerTable::LoadRow Row(const wchar_t* name, const wchar_t* pc1 = L"PC1", const wchar_t* pc2 = L"",
                          const wchar_t* preferred = L"") {
    // The row only views the texts, so they must outlive its use. NameInLoad copies the
    // characters, so they may go after that call.
    return {name, pc1, pc2, preferred};
}

TEST_F(ServerTableTest, ReloadFindsARowsEntryOnlyForTheSameTextsInTheSameRow) {
    CServerTable table;
    CServerEntryMx& plant7 = Add(table, L"Plant7::");
    CServerEntryMx& plant8 = Add(table, L"Plant8::");
    table.BeginLoad(2);
    // The caller chooses the entry: the table does not compare the row's name "Plant7" with the
    // prefix "Plant7::".
    table.NameInLoad(0, plant7, Row(L"Plant7", L"PC7A", L"PC7B", L"PC7B"));
    table.NameInLoad(1, plant8, Row(L"Plant8"));
    table.EndLoad(2);

    table.BeginLoad(2);
    struct Case {
        const char* name;
        std::size_t row;
        CServerTable::LoadRow texts;
    };
    // Each case departs from what row 0 recorded in one respect. In the last, the joined
    // characters are identical and only the field lengths differ, 7 and 3 instead of 6 and 4.
    const Case misses[] = {
        {"another row", 1, Row(L"Plant7", L"PC7A", L"PC7B", L"PC7B")},
        {"past the last row", 2, Row(L"Plant7", L"PC7A", L"PC7B", L"PC7B")},
        {"name in another case", 0, Row(L"PLANT7", L"PC7A", L"PC7B", L"PC7B")},
        {"other PC1", 0, Row(L"Plant7", L"PC7X", L"PC7B", L"PC7B")},
        {"other PC2", 0, Row(L"Plant7", L"PC7A", L"", L"PC7B")},
        {"other preferred host", 0, Row(L"Plant7", L"PC7A", L"PC7B", L"PC7A")},
        {"texts shifted between fields", 0, Row(L"Plant7P", L"C7A", L"PC7B", L"PC7B")},
    };
    for (const Case& c : misses) {
        EXPECT_EQ(table.NameSameRowAsLastLoad(c.row, c.texts), nullptr) << c.name;
    }
    // The failed calls must not have counted or marked anything. The two hits that follow then
    // raise the count to 1 and 2 of 2 entries.
    EXPECT_FALSE(table.NamedInLoad(plant7));
    EXPECT_EQ(table.NameSameRowAsLastLoad(0, Row(L"Plant7", L"PC7A", L"PC7B", L"PC7B")), &plant7);
    EXPECT_TRUE(table.NamedInLoad(plant7));
    EXPECT_FALSE(table.AllNamedInLoad());
    EXPECT_EQ(table.NameSameRowAsLastLoad(1, Row(L"Plant8")), &plant8);
    EXPECT_TRUE(table.AllNamedInLoad());

    // A new pass has named nothing yet; an entry that leaves the table leaves its row and its count.
    table.BeginLoad(2);
    EXPECT_FALSE(table.NamedInLoad(plant7));
    EXPECT_EQ(table.NameSameRowAsLastLoad(1, Row(L"Plant8")), &plant8);
    // Plant7 was not named in this pass, so its removal leaves the count at 1 while the table
    // shrinks to one entry, and the two are equal.
    CServerTable::node_type node = table.extract(table.find(std::wstring_view(L"Plant7::")));
    EXPECT_TRUE(table.AllNamedInLoad());
    EXPECT_EQ(table.NameSameRowAsLastLoad(0, Row(L"Plant7", L"PC7A", L"PC7B", L"PC7B")), nullptr);
    // Plant8 was named, so its removal lowers the count along with the size: 0 of 0 counts as all
    // named.
    table.extract(table.find(std::wstring_view(L"Plant8::")));
    EXPECT_TRUE(table.AllNamedInLoad());
    EXPECT_TRUE(table.empty());
}

TEST_F(ServerTableTest, AnEntryIsNamedByOneRowAndARowNamesOneEntry) {
    CServerTable table;
    CServerEntryMx& plant7 = Add(table, L"Plant7::");
    CServerEntryMx& plant8 = Add(table, L"Plant8::");
    table.BeginLoad(3);
    table.NameInLoad(0, plant7, Row(L"Plant7"));
    table.NameInLoad(1, plant7, Row(L"plant7"));  // the same server twice: the later row names it
    table.NameInLoad(2, plant8, Row(L"Plant8"));
    // Row 2 drops Plant8 and Plant7 drops row 1, so the count goes from 2 to 0 and back to 1,
    // against two entries.
    table.NameInLoad(2, plant7, Row(L"Plant7"));  // the row names another entry: Plant8 loses it
    EXPECT_TRUE(table.NamedInLoad(plant7));
    EXPECT_FALSE(table.NamedInLoad(plant8));
    EXPECT_FALSE(table.AllNamedInLoad());
    table.NameInLoad(1, plant8, Row(L"Plant8"));  // and takes Plant7's earlier row
    EXPECT_TRUE(table.AllNamedInLoad());          // each entry counted once
    // Takes row 1 from Plant8 and frees row 2, which leaves row 1 as the only row with an entry.
    table.NameInLoad(1, plant7, Row(L"plant7"));
    EXPECT_FALSE(table.AllNamedInLoad());
    table.EndLoad(3);

    // Only the latest row of each entry is left.
    table.BeginLoad(3);
    // Rows 0 and 2 were last given exactly these texts, but their entry is gone, and that alone
    // makes them miss. Row 1 has an entry and misses on its text.
    EXPECT_EQ(table.NameSameRowAsLastLoad(0, Row(L"Plant7")), nullptr);
    EXPECT_EQ(table.NameSameRowAsLastLoad(1, Row(L"Plant8")), nullptr);
    EXPECT_EQ(table.NameSameRowAsLastLoad(2, Row(L"Plant7")), nullptr);
    EXPECT_EQ(table.NameSameRowAsLastLoad(1, Row(L"plant7")), &plant7);

    // A shorter list forgets the rows past its end.
    table.BeginLoad(1);
    table.NameInLoad(0, plant8, Row(L"Plant8"));
    // Row 1 still names Plant7 from the earlier pass until this call cuts the records down to one.
    table.EndLoad(1);
    table.BeginLoad(3);
    EXPECT_EQ(table.NameSameRowAsLastLoad(1, Row(L"plant7")), nullptr);
    EXPECT_EQ(table.NameSameRowAsLastLoad(0, Row(L"Plant8")), &plant8);
}

TEST_F(ServerTableTest, RowsKeepTheirTextsAcrossManyChangedLoads) {
    // Every pass changes every row's texts, so most of what the rows once held is left behind
    // and the texts are compacted on the way; each row must still match its latest texts.
    CServerTable table;
    CServerEntryMx& plant7 = Add(table, L"Plant7::");
    CServerEntryMx& plant8 = Add(table, L"Plant8::");
    // Long texts reach the compaction limit soon. A pass with a one-digit number stores 509 + 512
    // = 1021 characters, so the limit is 2 * 1021 + 4096 = 6138: six passes hold 6126, and the
    // seventh, with 7147, triggers the rewrite.
    const std::wstring filler(500, L'x');
    for (int pass = 0; pass < 40; ++pass) {
        const std::wstring pc = L"PC" + std::to_wstring(pass) + filler;
        table.BeginLoad(2);
        if (pass > 0) {
            const std::wstring before = L"PC" + std::to_wstring(pass - 1) + filler;
            // Asks with the previous pass's texts before this pass replaces them, so the look-up
            // right after a compaction reads through the moved offsets.
            ASSERT_EQ(table.NameSameRowAsLastLoad(0, Row(L"Plant7", before.c_str())), &plant7) << pass;
            ASSERT_EQ(table.NameSameRowAsLastLoad(1, Row(L"Plant8", L"PC8", before.c_str())), &plant8)
                << pass;
        }
        table.NameInLoad(0, plant7, Row(L"Plant7", pc.c_str()));
        // The long text sits in the second host here and in the first host in row 0, so the two
        // rows differ in how their stored lengths are split.
        table.NameInLoad(1, plant8, Row(L"Plant8", L"PC8", pc.c_str()));
        table.EndLoad(2);
    }
}

}  // namespace
}  // namespace ttmx
