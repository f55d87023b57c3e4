// How the core's entries follow the notification thread's messages: release requests from a
// proxy, and switch-overs of a redundant pair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "notify/notification_messages.h"
#include "notify/notifications_thread.h"
#include "tests/support/core_fixture.h"
#include "tests/support/lock_probe.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

class NotifiedCoreTest : public test::ServerComputerTest {
  protected:
    NotifiedCoreTest() {
        unsigned threadId = 0;
        auto handle = _beginthreadex(nullptr, 0, NotificationsThread, m_core.get(), 0, &threadId);
        CLtoMxBaseTestPeer::SetNotificationThread(*m_core, reinterpret_cast<HANDLE>(handle), threadId);
        EXPECT_TRUE(AwaitNotificationQueue(threadId));
    }

    // Waits (bounded) until the notification thread has handled what makes `done` true.
    template <class Predicate>
    bool Eventually(Predicate done) {
        for (int i = 0; i < 10000; ++i) {
            {
                ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
                if (done()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(NotifiedCoreTest, LateReleaseRequestOfAnEarlierProxyLeavesTheNewOneAlone) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    server.Release();
    CServerEntryMx* entry = Entry(L"Plant7::");
    const DWORD oldCookie = entry->m_dwProxySinkCookie;

    // The proxy asks to be released: the notification thread drops it.
    comkit::CComVariant release(LONG{1});
    ASSERT_EQ(Proxies().NotifyProxiesOf(L"PC7A", release.Get()), 1u);
    // The entry gives the proxy up under the table lock; the proxy itself ends just after it.
    ASSERT_TRUE(Eventually([&] { return !entry->m_spServerUnk && Proxies().LiveProxyCount() == 0; }));

    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    ASSERT_NE(entry->m_dwProxySinkCookie.load(), oldCookie);

    // A request that still carries the old cookie arrives late; a switch-over of Plant9 queued
    // behind it shows when it has been handled.
    CServerEntryMx* plant9 = Entry(L"Plant9::");
    {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
        CLtoMxBaseTestPeer::Table(*m_core).SetRedundancyCookie(*plant9, 99);
    }
    PostThreadMessageW(m_core->NotificationThreadId(), MSG_RELEASEPROXY_NOTIFICATION, oldCookie,
                       reinterpret_cast<LPARAM>(entry));
    m_core->OnRedundancyStateChanged(99, kRedundancyStateLowerRank, kRedundancyStateNone);
    ASSERT_TRUE(Eventually([&] { return plant9->m_nActiveHostPC == kActiveHostPC1; }));
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
    EXPECT_NE(entry->m_spServerUnk.Get(), nullptr);
    EXPECT_EQ(Proxies().LiveProxyCount(), 1u);
}

// The notification thread gives up a proxy under the table lock and lets it end after the lock:
// a release request and a switch-over, each watched from the proxy's destruction.
TEST_F(NotifiedCoreTest, ProxiesDroppedByTheNotificationThreadEndOutsideTheTableLock) {
    std::atomic<int> endedWithTableFree{0};
    std::atomic<int> ended{0};
    auto& table = CLtoMxBaseTestPeer::TableLock(*m_core);
    Proxies().SetProxyDestroyedHook([&] {
        endedWithTableFree += test::FreeForOtherThreads(table) ? 1 : 0;
        ++ended;
    });
    // Waits without the table lock, which the probe must find free.
    auto endedCount = [&](int count) {
        for (int i = 0; i < 10000 && ended < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ended == count;
    };
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    ASSERT_EQ(Get(L"Plant7::", &server), S_OK);
    ASSERT_EQ(Get(L"Plant8::", &server), S_OK);
    server.Release();

    comkit::CComVariant release(LONG{1});
    ASSERT_EQ(Proxies().NotifyProxiesOf(L"PC7A", release.Get()), 1u);
    ASSERT_TRUE(endedCount(1));

    CServerEntryMx* plant8 = Entry(L"Plant8::");
    {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
        CLtoMxBaseTestPeer::Table(*m_core).SetRedundancyCookie(*plant8, 8);
    }
    m_core->OnRedundancyStateChanged(8, kRedundancyStateUnknown, kRedundancyStateFirstRank);
    ASSERT_TRUE(endedCount(2));
    EXPECT_EQ(endedWithTableFree, 2);
    Proxies().SetProxyDestroyedHook(nullptr);
}

TEST_F(NotifiedCoreTest, SwitchOverDropsTheProxySoTheNextCallReachesTheNewMaster) {
    comkit::CComPtr<IQvTTForLTORTApplications> server;
    std::wstring host;
    ASSERT_EQ(Get(L"Plant7::", &server, &host), S_OK);
    ASSERT_EQ(host, L"PC7A");
    server.Release();
    CServerEntryMx* entry = Entry(L"Plant7::");
    {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(*m_core));
        CLtoMxBaseTestPeer::Table(*m_core).SetRedundancyCookie(*entry, 7);
    }
    m_core->OnRedundancyStateChanged(7, kRedundancyStateUnknown, kRedundancyStateFirstRank);
    ASSERT_TRUE(Eventually(
        [&] { return entry->m_nActiveHostPC == kActiveHostPC2 && Proxies().ProxiesOf(L"PC7A").empty(); }));
    ASSERT_EQ(Get(L"Plant7::", &server, &host), S_OK);
    EXPECT_EQ(host, L"PC7B");
    EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMasterSync2"), 1u);  // the notification said it all
}

}  // namespace
}  // namespace ttmx
