#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "notify/notification_messages.h"
#include "tests/support/recording_queue.h"

namespace ttmx {
namespace {

using test::RecordingQueue;

class HostChoice : public testing::Test {
  protected:
    HostChoice() { std::wcscpy(m_core.m_wszName, L"TTMx"); }
    ~HostChoice() override { m_core.m_dwNotificationsThreadId = 0; }

    CServerEntryMx& Insert(const wchar_t* pc2, const wchar_t* preferred) {
        comkit::CComBSTR prefix(L"Plant7::"), pc1(L"PC7A"), second(pc2), pref(preferred);
        ServersLock lock(m_core.m_csServers);
        return m_core.InsertServer(prefix, pc1, second, pref);
    }

    // The host choice of an entry that holds no proxy, so it gives up none.
    static void Choose(CServerEntryMx& entry, LONG statePC1, LONG statePC2) {
        CServerEntryMx::DetachedProxy dropped = entry.UpdateActiveHostPC(statePC1, statePC2);
        EXPECT_FALSE(dropped.Holds());
    }

    CLtoMxBase m_core;
};

TEST_F(HostChoice, ChoosesFromTheStatesOfBothHosts) {
    struct Case {
        const wchar_t* pc2;
        const wchar_t* preferred;
        LONG s1, s2;
        LONG expected;
    };
    const Case cases[] = {
        // A single server: PC1 in state 1, 2 or 3, otherwise no host.
        {L"", L"", 1, 0, 1},
        {L"", L"", 2, 0, 1},
        {L"", L"", 3, 0, 1},
        {L"", L"", 0, 0, 0},
        {L"", L"", 4, 0, 0},
        {L"", L"", 4, 1, 0},  // no second host, whatever its state says
        // No preferred host: ranks 1 and 2 before 3, PC1 before PC2 at equal rank.
        {L"PC7B", L"", 3, 1, 2},
        {L"PC7B", L"", 3, 3, 1},
        {L"PC7B", L"", 2, 1, 1},
        {L"PC7B", L"", 1, 1, 1},
        {L"PC7B", L"", 4, 3, 2},
        {L"PC7B", L"", 5, 0, 0},
        {L"PC7B", L"", 0, 0, 0},
        // A usable preferred host wins, in any letter case.
        {L"PC7B", L"PC7B", 1, 2, 2},
        {L"PC7B", L"pc7b", 1, 3, 2},
        {L"PC7B", L"Pc7A", 3, 1, 1},
        {L"PC7B", L"PC7A", 4, 3, 2},  // preferred unusable: the ranks decide
        {L"PC7B", L"PC9", 3, 2, 2},   // a preferred host of neither name is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PC2 '" << c.pc2 << "' preferred '" << c.preferred << "' states ("
                                        << c.s1 << ", " << c.s2 << ")");
        ServersLock lock(m_core.m_csServers);
        m_core.m_mapServers.clear();
        CServerEntryMx& entry = Insert(c.pc2, c.preferred);
        Choose(entry, c.s1, c.s2);
        EXPECT_EQ(entry.m_nActiveHostPC, c.expected);
    }
}

TEST_F(HostChoice, AnnouncesEveryChangeOnceAndDropsNothingElse) {
    RecordingQueue queue;
    m_core.m_dwNotificationsThreadId = queue.ThreadId();
    ServersLock lock(m_core.m_csServers);
    CServerEntryMx& entry = Insert(L"PC7B", L"");
    Choose(entry, 3, 1);  // -> PC2
    Choose(entry, 3, 1);  // same choice: nothing
    Choose(entry, 0, 4);  // -> no host
    auto messages = queue.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, MSG_CONNECTIONSTATE_NOTIFICATION);
    EXPECT_EQ(messages[0].wParam, 2u);
    EXPECT_EQ(messages[0].text, L"Plant7::");
    EXPECT_EQ(messages[1].message, MSG_CONNECTIONSTATE_NOTIFICATION);
    EXPECT_EQ(messages[1].wParam, 0u);
    EXPECT_EQ(entry.m_nActiveHostPC, kNoActiveHost);
}

TEST_F(HostChoice, WithoutNotificationThreadTheChoiceStillChanges) {
    ServersLock lock(m_core.m_csServers);
    CServerEntryMx& entry = Insert(L"PC7B", L"");
    Choose(entry, 1, 0);
    EXPECT_EQ(entry.m_nActiveHostPC, kActiveHostPC1);
    comkit::CComBSTR host;
    host.Attach(entry.CopyActiveHostName());
    EXPECT_EQ(std::wstring(TextOf(host)), L"PC7A");
}

TEST(CompareNoCase, IgnoresCaseOrdersTotallyAndKeepsNullApart) {
    comkit::CComBSTR upper(L"PLANT7::"), lower(L"plant7::"), alpha(L"alpha::"), beta(L"Beta::"), empty(L"");
    EXPECT_EQ(CompareNoCase(upper, lower), 0);
    EXPECT_LT(CompareNoCase(alpha, beta), 0);
    EXPECT_GT(CompareNoCase(beta, alpha), 0);
    EXPECT_EQ(CompareNoCase(static_cast<BSTR>(nullptr), static_cast<BSTR>(nullptr)), 0);
    EXPECT_LT(CompareNoCase(static_cast<BSTR>(nullptr), empty.Get()), 0);
    EXPECT_NE(CompareNoCase(empty.Get(), static_cast<BSTR>(nullptr)), 0);
    EXPECT_LT(CompareNoCase(empty.Get(), alpha.Get()), 0);
}

TEST(ServerTable, OnePrefixInAnyLetterCaseIsOneEntryAndTheWalkIsInTableOrder) {
    CLtoMxBase core;
    ServersLock lock(core.m_csServers);
    for (const wchar_t* name : {L"Beta::", L"alpha::", L"ALPHA::", L"gamma::"}) {
        comkit::CComBSTR prefix(name), pc1(L"PC1"), none(L"");
        core.InsertServer(prefix, pc1, none, none);
    }
    std::wstring walk;
    for (auto& [key, entry] : core.m_mapServers) {
        walk += std::wstring(key.Get(), key.Length()) + L"|";
    }
    EXPECT_EQ(walk, L"alpha::|Beta::|gamma::|");
    comkit::CComBSTR probe(L"BETA::");
    EXPECT_NE(core.FindServer(probe), nullptr);
}

}  // namespace
}  // namespace ttmx
