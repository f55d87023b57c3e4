/*
 * Feeds pairs of redundancy states to server entries and checks which host each entry settles on
 * and what it posts about the change; two more tests cover the comparison without letter case and
 * the order of the server table. Entries come from Insert and get their states through Choose,
 * which calls the entry directly, so no redundancy service takes part. The entry and its host
 * choice both need the table lock, so a test takes it first and keeps it while it uses the entry.
 * Tests that look at messages point the core at a RecordingQueue before the first choice.
 */
#include <gtest/gtest.h>

#include <string>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "notify/notification_messages.h"
#include "tests/support/core_settings.h"
#include "tests/support/recording_queue.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using test::RecordingQueue;

class HostChoice : public testing::Test {
  protected:
    HostChoice() { test::ConfigureCore(m_core, {.name = test::kTestCoreName}); }
    // A RecordingQueue is a local of the test body and is gone before the fixture is destroyed.
    // Clearing the thread id keeps the core from posting to that queue's thread during teardown.
    ~HostChoice() override { CLtoMxBaseTestPeer::SetNotificationThreadId(m_core, 0); }

    // The lock taken here ends with the call, but the returned reference still points into the
    // table, so callers hold the table lock around the call and their use of the entry. The lock
    // is recursive, so taking it a second time on the same thread succeeds.
    CServerEntryMx& Insert(const wchar_t* pc2, const wchar_t* preferred) {
        comkit::CComBSTR prefix(L"Plant7::"), pc1(L"PC7A"), second(pc2), pref(preferred);
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        return m_core.InsertServer(prefix, pc1, second, pref);
    }

    // The host choice of an entry that holds no proxy, so it gives up none.
    static void Choose(CServerEntryMx& entry, LONG statePC1, LONG statePC2) {
        // UpdateActiveHostPC asserts that the caller holds the table lock. It hands back the proxy
        // an entry gives up when its host changes, which must be empty here.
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
    // s1 is the state of PC7A, the first host that Insert gives to each entry, and s2 that of pc2.
    // With PC7A preferred and the states Unknown and LowerRank, the preferred host is unusable,
    // neither host has the first rank, and the pass over the lower rank finds PC2.
    const Case cases[] = {
        // A single server: PC1 of either rank, otherwise no host.
        {L"", L"", kRedundancyStateFirstRank, kRedundancyStateNone, kActiveHostPC1},
        {L"", L"", kRedundancyStateFirstRankAlt, kRedundancyStateNone, kActiveHostPC1},
        {L"", L"", kRedundancyStateLowerRank, kRedundancyStateNone, kActiveHostPC1},
        {L"", L"", kRedundancyStateNone, kRedundancyStateNone, kNoActiveHost},
        {L"", L"", kRedundancyStateUnknown, kRedundancyStateNone, kNoActiveHost},
        // No second host, whatever its state says.
        {L"", L"", kRedundancyStateUnknown, kRedundancyStateFirstRank, kNoActiveHost},
        // No preferred host: the first rank before the lower, PC1 before PC2 at equal rank.
        {L"PC7B", L"", kRedundancyStateLowerRank, kRedundancyStateFirstRank, kActiveHostPC2},
        {L"PC7B", L"", kRedundancyStateLowerRank, kRedundancyStateLowerRank, kActiveHostPC1},
        {L"PC7B", L"", kRedundancyStateFirstRankAlt, kRedundancyStateFirstRank, kActiveHostPC1},
        {L"PC7B", L"", kRedundancyStateFirstRank, kRedundancyStateFirstRank, kActiveHostPC1},
        {L"PC7B", L"", kRedundancyStateUnknown, kRedundancyStateLowerRank, kActiveHostPC2},
        {L"PC7B", L"", 5, kRedundancyStateNone, kNoActiveHost},  // 5, outside the table: unusable
        {L"PC7B", L"", kRedundancyStateNone, kRedundancyStateNone, kNoActiveHost},
        // A usable preferred host wins, in any letter case.
        {L"PC7B", L"PC7B", kRedundancyStateFirstRank, kRedundancyStateFirstRankAlt, kActiveHostPC2},
        {L"PC7B", L"pc7b", kRedundancyStateFirstRank, kRedundancyStateLowerRank, kActiveHostPC2},
        {L"PC7B", L"Pc7A", kRedundancyStateLowerRank, kRedundancyStateFirstRank, kActiveHostPC1},
        // The preferred host unusable: the ranks decide.
        {L"PC7B", L"PC7A", kRedundancyStateUnknown, kRedundancyStateLowerRank, kActiveHostPC2},
        // A preferred host of neither name is ignored.
        {L"PC7B", L"PC9", kRedundancyStateLowerRank, kRedundancyStateFirstRankAlt, kActiveHostPC2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PC2 '" << c.pc2 << "' preferred '" << c.preferred << "' states ("
                                        << c.s1 << ", " << c.s2 << ")");
        // The cases share one prefix and the table keeps one entry per prefix, so the entry of the
        // previous case has to go first. This happens before the lock is taken because entries
        // must be destroyed without the table lock.
        test::EmptyServerTable(m_core);
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        CServerEntryMx& entry = Insert(c.pc2, c.preferred);
        Choose(entry, c.s1, c.s2);
        EXPECT_EQ(entry.m_nActiveHostPC, c.expected);
    }
}

TEST_F(HostChoice, AnnouncesEveryChangeOnceAndDropsNothingElse) {
    RecordingQueue queue;
    CLtoMxBaseTestPeer::SetNotificationThreadId(m_core, queue.ThreadId());
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
    CServerEntryMx& entry = Insert(L"PC7B", L"");
    // Three choices give two messages: no host to PC2 posts 2, PC2 to PC2 returns early, and PC2
    // to no host posts 0. Losing the host is announced just like gaining one.
    Choose(entry, kRedundancyStateLowerRank, kRedundancyStateFirstRank);  // -> PC2
    Choose(entry, kRedundancyStateLowerRank, kRedundancyStateFirstRank);  // same choice: nothing
    Choose(entry, kRedundancyStateNone, kRedundancyStateUnknown);         // -> no host
    auto messages = queue.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, MSG_CONNECTIONSTATE_NOTIFICATION);
    EXPECT_EQ(messages[0].wParam, 2u);
    EXPECT_EQ(messages[0].text, L"Plant7::");
    EXPECT_EQ(messages[1].message, MSG_CONNECTIONSTATE_NOTIFICATION);
    EXPECT_EQ(messages[1].wParam, 0u);
    EXPECT_EQ(entry.m_nActiveHostPC, kNoActiveHost);
}

// The announcement is posted: the notification thread handles it after every message queued
// before it, not in the middle of the work of whoever changed the host.
TEST_F(HostChoice, AnnouncementIsHandledAfterTheMessagesAlreadyQueued) {
    RecordingQueue queue;
    CLtoMxBaseTestPeer::SetNotificationThreadId(m_core, queue.ThreadId());
    // The values 41 and 42 only mark these two messages, so that the checks below can tell their
    // places in the queue from that of the announcement.
    ASSERT_TRUE(PostNotification(m_core, MSG_REDUNDANCY_NOTIFICATION, 41, 0));
    ASSERT_TRUE(PostNotification(m_core, MSG_RELEASEPROXY_NOTIFICATION, 42, 0));
    {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        Choose(Insert(L"PC7B", L""), kRedundancyStateNone, kRedundancyStateFirstRank);  // -> PC2
    }
    const auto messages = queue.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, MSG_REDUNDANCY_NOTIFICATION);
    EXPECT_EQ(messages[0].wParam, 41u);
    EXPECT_EQ(messages[1].message, MSG_RELEASEPROXY_NOTIFICATION);
    EXPECT_EQ(messages[1].wParam, 42u);
    EXPECT_EQ(messages[2].message, MSG_CONNECTIONSTATE_NOTIFICATION);
    EXPECT_EQ(messages[2].wParam, 2u);
    EXPECT_EQ(messages[2].text, L"Plant7::");
}

// No thread id is set here, so there is no queue to take the announcement. The entry stores its
// choice before it tries to post, so the new host must stand whatever becomes of the message.
TEST_F(HostChoice, WithoutNotificationThreadTheChoiceStillChanges) {
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
    CServerEntryMx& entry = Insert(L"PC7B", L"");
    Choose(entry, kRedundancyStateFirstRank, kRedundancyStateNone);
    EXPECT_EQ(entry.m_nActiveHostPC, kActiveHostPC1);
    comkit::CComBSTR host;
    // CopyActiveHostName gives the caller a string to free; Attach takes it over without another
    // copy.
    host.Attach(entry.CopyActiveHostName());
    EXPECT_EQ(std::wstring(TextOf(host)), L"PC7A");
}

// The order must hold for mixed case: by plain character codes 'B' (66) comes before 'a' (97), yet
// alpha:: has to sort before Beta::.
TEST(CompareNoCase, IgnoresCaseOrdersTotallyAndKeepsNullApart) {
    comkit::CComBSTR upper(L"PLANT7::"), lower(L"plant7::"), alpha(L"alpha::"), beta(L"Beta::"), empty(L"");
    EXPECT_EQ(CompareNoCase(upper, lower), 0);
    EXPECT_LT(CompareNoCase(alpha, beta), 0);
    EXPECT_GT(CompareNoCase(beta, alpha), 0);
    // Null equals null but sorts before the empty string, although BSTR users often treat the two
    // as the same. Code for which both mean "no name" must therefore check the length first, as
    // QueryAnswerStillApplies does for PC2.
    EXPECT_EQ(CompareNoCase(static_cast<BSTR>(nullptr), static_cast<BSTR>(nullptr)), 0);
    EXPECT_LT(CompareNoCase(static_cast<BSTR>(nullptr), empty.Get()), 0);
    EXPECT_NE(CompareNoCase(empty.Get(), static_cast<BSTR>(nullptr)), 0);
    EXPECT_LT(CompareNoCase(empty.Get(), alpha.Get()), 0);
}

TEST(ServerTable, OnePrefixInAnyLetterCaseIsOneEntryAndTheWalkIsInTableOrder) {
    CLtoMxBase core;
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(core));
    // Four insertions leave three entries: ALPHA:: meets the entry of alpha::, whose key keeps its
    // first spelling. Beta:: goes in first but is walked second, so the walk follows the key order
    // and not the order of insertion.
    for (const wchar_t* name : {L"Beta::", L"alpha::", L"ALPHA::", L"gamma::"}) {
        comkit::CComBSTR prefix(name), pc1(L"PC1"), none(L"");
        core.InsertServer(prefix, pc1, none, none);
    }
    std::wstring walk;
    for (auto& [key, entry] : CLtoMxBaseTestPeer::Table(core)) {
        walk += std::wstring(key.Get(), key.Length()) + L"|";
    }
    EXPECT_EQ(walk, L"alpha::|Beta::|gamma::|");
    comkit::CComBSTR probe(L"BETA::");
    EXPECT_NE(core.FindServer(probe), nullptr);
}

}  // namespace
}  // namespace ttmx
