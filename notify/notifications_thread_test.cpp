#include "notify/notifications_thread.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#endif

#include <atomic>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "notify/notification_messages.h"
#include "platform/virtual_clock.h"
#include "tests/support/core_settings.h"
#include "tests/support/recording_queue.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using test::RecordingQueue;
using test::TraceCapture;

// A generic proxy that counts its references and Unadvise calls, and can be told to throw from
// Unadvise, as a failing runtime library would.
class FakeProxy : public IQvGenericProxy {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IQvGenericProxy)) {
            *ppv = static_cast<IQvGenericProxy*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_refs); }
    HRESULT STDMETHODCALLTYPE Initialize(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHostPC(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckConnection(LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Advise(LONG, IUnknown*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(LONG, DWORD) override {
        ++m_unadvises;
        if (m_throwsLeft.fetch_sub(1) > 0) {
            throw std::runtime_error("proxy failed");
        }
        return S_OK;
    }

    LONG Refs() const { return m_refs; }
    int Unadvises() const { return m_unadvises; }
    void ThrowOnNextUnadvise() { m_throwsLeft = 1; }

  private:
    std::atomic<LONG> m_refs{0};
    std::atomic<int> m_unadvises{0};
    std::atomic<int> m_throwsLeft{0};
};

// A core with its notification thread, started and stopped as start-up and shutdown do it, and
// entries that a test puts into its table with a proxy of its own.
class NotificationThread : public testing::Test {
  protected:
    NotificationThread() { test::ConfigureCore(m_core, {.name = test::kTestCoreName}); }
    ~NotificationThread() override {
        Stop();
        test::EmptyServerTable(m_core);
    }

    void Start() {
        unsigned threadId = 0;
        const auto thread = _beginthreadex(nullptr, 0, NotificationsThread, &m_core, 0, &threadId);
        CLtoMxBaseTestPeer::SetNotificationThread(m_core, reinterpret_cast<HANDLE>(thread), threadId);
        ASSERT_NE(CLtoMxBaseTestPeer::NotificationThread(m_core), nullptr);
        bool reached = false;
        for (int attempt = 0; attempt < 30 && !reached; ++attempt) {
            reached = AwaitNotificationQueue(threadId);
        }
        ASSERT_TRUE(reached);
    }

    // Posts WM_QUIT and joins the thread: every message posted before has been handled.
    void Stop() {
        if (!CLtoMxBaseTestPeer::NotificationThread(m_core)) {
            return;
        }
        PostThreadMessageW(m_core.NotificationThreadId(), WM_QUIT, 0, 0);
        WaitForSingleObject(CLtoMxBaseTestPeer::NotificationThread(m_core), INFINITE);
        CloseHandle(CLtoMxBaseTestPeer::NotificationThread(m_core));
                CLtoMxBaseTestPeer::SetNotificationThread(m_core, nullptr, 0);
    }

    // A redundant server on PC7A/PC7B (or a single one on PC7A) with a proxy advised under
    // `sinkCookie`, registered for redundancy under `redundancyCookie`, PC1 in use.
    CServerEntryMx& Insert(const wchar_t* prefix, DWORD redundancyCookie, DWORD sinkCookie, FakeProxy& proxy,
                           const wchar_t* pc2 = L"PC7B") {
        comkit::CComBSTR key(prefix), pc1(L"PC7A"), second(pc2), preferred(L"");
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        CServerEntryMx& entry = m_core.InsertServer(key, pc1, second, preferred);
        CLtoMxBaseTestPeer::Table(m_core).SetRedundancyCookie(entry, redundancyCookie);
        entry.m_nActiveHostPC = kActiveHostPC1;
        entry.m_spGenProxyUnk = &proxy;
        entry.m_spServerUnk = &proxy;
        entry.m_dwProxySinkCookie = sinkCookie;
        return entry;
    }

    // A proxy that lives as long as the fixture, so entries still in the table at its end can
    // release it.
    FakeProxy& NewProxy() { return m_proxies.emplace_back(); }

    static bool HoldsProxy(const CServerEntryMx& entry) {
        return entry.m_spGenProxyUnk && entry.m_spServerUnk;
    }

    // Whether another thread can take m_csServers (within a generous real-time safety limit; a
    // lock left held by an ended thread is never free again).
    bool ServersLockIsFree() {
        HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread other([this, taken] {
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
            SetEvent(taken);
        });
        const bool free = WaitForSingleObject(taken, 10000) == WAIT_OBJECT_0;
        if (free) {
            other.join();
            CloseHandle(taken);
        } else {
            other.detach();  // blocked for good; the test fails
        }
        return free;
    }

    std::deque<FakeProxy> m_proxies;
    CLtoMxBase m_core;
};

TEST_F(NotificationThread, RedundancyNotificationsArePostedWithSixteenBitStatesUnlessBothAreFour) {
    struct Case {
        DWORD s1, s2;
        bool posted;
        LPARAM lParam;
    };
    // Raw wire values, so that the packed lParam can be read off them: 4 is kRedundancyStateUnknown.
    const Case cases[] = {
        {1, 2, true, 0x00020001},          {4, 1, true, 0x00010004},
        {1, 4, true, 0x00040001},          {4, 4, false, 0},
        {65537, 4, true, 0x00040001},      {0x10003, 0x20001, true, 0x00010003},
        {0xFFFFFFFF, 0, true, 0x0000FFFF}, {0, 0xFFFF0004, true, 0x00040000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "states " << c.s1 << ", " << c.s2);
        RecordingQueue queue;
        CLtoMxBaseTestPeer::SetNotificationThreadId(m_core, queue.ThreadId());
        m_core.OnRedundancyStateChanged(77, c.s1, c.s2);
        auto messages = queue.Messages();
        CLtoMxBaseTestPeer::SetNotificationThread(m_core, nullptr, 0);
        if (!c.posted) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, MSG_REDUNDANCY_NOTIFICATION);
        EXPECT_EQ(messages[0].wParam, 77u);
        EXPECT_EQ(messages[0].lParam, c.lParam);
    }
}

TEST_F(NotificationThread, WithoutThreadNotificationsAreDroppedSilently) {
    TraceCapture trace;
    FakeProxy& proxy = NewProxy();
    CServerEntryMx& entry = Insert(L"Plant7::", 5, 9, proxy);
    m_core.OnRedundancyStateChanged(5, kRedundancyStateNone, kRedundancyStateFirstRank);
    VARIANT release;
    VariantInit(&release);
    release.vt = VT_I4;
    release.lVal = kGenericProxyReleaseRequest;
    EXPECT_EQ(entry.ProxyNotification(0, &release), S_OK);
    EXPECT_EQ(entry.m_nActiveHostPC, kActiveHostPC1);
    EXPECT_TRUE(HoldsProxy(entry));
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(NotificationThread, RedundancyMessageReachesTheEntryWithThatCookieOnly) {
    struct Case {
        DWORD cookie;
        DWORD s1, s2;
        LONG plant7Host;  // entry registered under 5, redundant
        LONG plant8Host;  // entry registered under 6, redundant
        LONG plant9Host;  // entry registered under 7, single server
    };
    const Case cases[] = {
        {5, kRedundancyStateLowerRank, kRedundancyStateFirstRank, kActiveHostPC2, kActiveHostPC1,
         kActiveHostPC1},
        {6, kRedundancyStateNone, kRedundancyStateFirstRankAlt, kActiveHostPC1, kActiveHostPC2,
         kActiveHostPC1},
        // Raw wire values: (3, 1) after the cut to 16 bits.
        {5, 65539, 65537, kActiveHostPC2, kActiveHostPC1, kActiveHostPC1},
        // Not posted: would choose no host.
        {5, kRedundancyStateUnknown, kRedundancyStateUnknown, kActiveHostPC1, kActiveHostPC1, kActiveHostPC1},
        {5, kRedundancyStateUnknown, kRedundancyStateNone, kNoActiveHost, kActiveHostPC1, kActiveHostPC1},
        // A single server has no second host.
        {7, kRedundancyStateNone, kRedundancyStateFirstRank, kActiveHostPC1, kActiveHostPC1, kNoActiveHost},
        // Matches no entry.
        {8, kRedundancyStateNone, kRedundancyStateFirstRank, kActiveHostPC1, kActiveHostPC1, kActiveHostPC1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cookie " << c.cookie << " states " << c.s1 << ", " << c.s2);
        FakeProxy &proxy7 = NewProxy(), &proxy8 = NewProxy(), &proxy9 = NewProxy();
        CServerEntryMx& plant7 = Insert(L"Plant7::", 5, 17, proxy7);
        CServerEntryMx& plant8 = Insert(L"Plant8::", 6, 18, proxy8);
        CServerEntryMx& plant9 = Insert(L"Plant9::", 7, 19, proxy9, L"");
        Start();
        m_core.OnRedundancyStateChanged(c.cookie, c.s1, c.s2);
        Stop();
        EXPECT_EQ(plant7.m_nActiveHostPC, c.plant7Host);
        EXPECT_EQ(plant8.m_nActiveHostPC, c.plant8Host);
        EXPECT_EQ(plant9.m_nActiveHostPC, c.plant9Host);
        // A changed host drops that entry's proxy, withdrawing its sink; the others keep theirs.
        EXPECT_EQ(HoldsProxy(plant7), c.plant7Host == kActiveHostPC1);
        EXPECT_EQ(proxy7.Unadvises(), c.plant7Host == kActiveHostPC1 ? 0 : 1);
        EXPECT_EQ(HoldsProxy(plant8), c.plant8Host == kActiveHostPC1);
        EXPECT_EQ(HoldsProxy(plant9), c.plant9Host == kActiveHostPC1);
        test::EmptyServerTable(m_core);
        EXPECT_EQ(proxy7.Refs(), 0);
        EXPECT_EQ(proxy8.Refs(), 0);
        EXPECT_EQ(proxy9.Refs(), 0);
    }
}

TEST_F(NotificationThread, ReleaseMessageDropsOnlyTheProxyStillAdvisedAtThatAddress) {
    FakeProxy &proxy7 = NewProxy(), &proxy8 = NewProxy(), &removedProxy = NewProxy();
    CServerEntryMx& plant7 = Insert(L"Plant7::", 5, 17, proxy7);
    CServerEntryMx& plant8 = Insert(L"Plant8::", 6, 18, proxy8);
    // An entry removed from the table before its message is handled: its address now names
    // freed memory, which the thread must only compare.
    const LPARAM removedAddress = reinterpret_cast<LPARAM>(&Insert(L"Gone::", 8, 20, removedProxy));
    {
        CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        comkit::CComBSTR gone(L"Gone::");
        removed = m_core.ExtractServer(gone);
        ASSERT_FALSE(removed.empty());
    }
    Start();
    const LPARAM plant7Address = reinterpret_cast<LPARAM>(&plant7);
    const LPARAM plant8Address = reinterpret_cast<LPARAM>(&plant8);
    PostNotification(m_core, MSG_RELEASEPROXY_NOTIFICATION, 20, removedAddress);
    PostNotification(m_core, MSG_RELEASEPROXY_NOTIFICATION, 18, plant7Address);  // plant8's cookie
    PostNotification(m_core, MSG_RELEASEPROXY_NOTIFICATION, 16, plant7Address);  // an earlier proxy's cookie
    PostNotification(m_core, MSG_RELEASEPROXY_NOTIFICATION, 18, plant8Address);
    Stop();
    EXPECT_TRUE(HoldsProxy(plant7));
    EXPECT_EQ(plant7.m_dwProxySinkCookie, 17u);
    EXPECT_EQ(proxy7.Unadvises(), 0);
    EXPECT_FALSE(HoldsProxy(plant8));
    EXPECT_EQ(plant8.m_dwProxySinkCookie, 0u);
    EXPECT_EQ(proxy8.Unadvises(), 1);
    EXPECT_EQ(proxy8.Refs(), 0);
    // The active host stays: only the connection is dropped.
    EXPECT_EQ(plant8.m_nActiveHostPC, kActiveHostPC1);
}

TEST_F(NotificationThread, ConnectionStateAndOtherMessagesChangeNothing) {
    FakeProxy& proxy = NewProxy();
    CServerEntryMx& plant7 = Insert(L"Plant7::", 5, 17, proxy);
    Start();
    // Each string belongs to its message and is freed by the thread once (the sanitizer builds
    // report a leak or a second free).
    for (WPARAM host : {WPARAM{0}, WPARAM{1}, WPARAM{2}, WPARAM{99}}) {
        BSTR text = SysAllocString(L"Plant7::");
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(
            PostNotification(m_core, MSG_CONNECTIONSTATE_NOTIFICATION, host, reinterpret_cast<LPARAM>(text)));
    }
    PostThreadMessageW(m_core.NotificationThreadId(), WM_NULL, 5, reinterpret_cast<LPARAM>(&plant7));
    PostThreadMessageW(m_core.NotificationThreadId(), WM_USER + 3, 17, reinterpret_cast<LPARAM>(&plant7));
    PostThreadMessageW(m_core.NotificationThreadId(), WM_USER - 1, 17, reinterpret_cast<LPARAM>(&plant7));
    Stop();
    EXPECT_TRUE(HoldsProxy(plant7));
    EXPECT_EQ(plant7.m_nActiveHostPC, kActiveHostPC1);
    EXPECT_EQ(proxy.Unadvises(), 0);
}

TEST_F(NotificationThread, StringsOfMessagesBehindTheQuitMessageAreFreed) {
    Start();
    const DWORD threadId = m_core.NotificationThreadId();
    // Hold the thread in the handling of a redundancy message, so that the quit message and a
    // connection-state message queue up behind it.
    FakeProxy& proxy = NewProxy();
    Insert(L"Plant7::", 5, 17, proxy);
    {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        m_core.OnRedundancyStateChanged(5, kRedundancyStateNone, kRedundancyStateFirstRankAlt);
        ASSERT_TRUE(PostThreadMessageW(threadId, WM_QUIT, 0, 0));
        BSTR text = SysAllocString(L"Plant7::");
        ASSERT_TRUE(PostThreadMessageW(threadId, MSG_CONNECTIONSTATE_NOTIFICATION, 2,
                                       reinterpret_cast<LPARAM>(text)));
    }
    WaitForSingleObject(CLtoMxBaseTestPeer::NotificationThread(m_core), INFINITE);
    CloseHandle(CLtoMxBaseTestPeer::NotificationThread(m_core));
        CLtoMxBaseTestPeer::SetNotificationThread(m_core, nullptr, 0);
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
    EXPECT_EQ(m_core.FindServer(comkit::CComBSTR(L"Plant7::"))->m_nActiveHostPC, kActiveHostPC2);
}

TEST_F(NotificationThread, ExceptionIsTracedAndTheNextMessageIsHandled) {
    struct Case {
        UINT message;
        const wchar_t* line;
    };
    const Case cases[] = {
        {MSG_REDUNDANCY_NOTIFICATION,
         L"TTMx - CLtoMxBase::NotificationsThread() ERROR: Exception happend during processing of MSG_REDUNDANCY_NOTIFICATION!\n"},
        {MSG_RELEASEPROXY_NOTIFICATION,
         L"TTMx - CLtoMxBase::NotificationsThread() ERROR: Exception happend during processing of MSG_RELEASEPROXY_NOTIFICATION!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeProxy &failing = NewProxy(), &healthy = NewProxy();
        CServerEntryMx& plant7 = Insert(L"Plant7::", 5, 17, failing);
        CServerEntryMx& plant8 = Insert(L"Plant8::", 6, 18, healthy);
        failing.ThrowOnNextUnadvise();
        TraceCapture trace;
        Start();
        if (c.message == MSG_REDUNDANCY_NOTIFICATION) {
            // PC2: the proxy's release throws.
            m_core.OnRedundancyStateChanged(5, kRedundancyStateNone, kRedundancyStateFirstRank);
        } else {
            PostNotification(m_core, MSG_RELEASEPROXY_NOTIFICATION, 17, reinterpret_cast<LPARAM>(&plant7));
        }
        m_core.OnRedundancyStateChanged(6, kRedundancyStateNone, kRedundancyStateFirstRankAlt);
        Stop();
        EXPECT_EQ(trace.Lines(), std::vector<std::wstring>{c.line});
        EXPECT_TRUE(ServersLockIsFree());
        EXPECT_EQ(failing.Unadvises(), 1);
        // The exception came before the new host was stored.
        EXPECT_EQ(plant7.m_nActiveHostPC, kActiveHostPC1);
        EXPECT_EQ(plant8.m_nActiveHostPC, kActiveHostPC2);
        EXPECT_FALSE(HoldsProxy(plant8));
        test::EmptyServerTable(m_core);
    }
}

TEST(NotificationQueueHandshake, EndsAtOnceWhenTheQueueExists) {
    VirtualClock clock;
    SetClock(&clock);
    RecordingQueue queue;
    EXPECT_TRUE(AwaitNotificationQueue(queue.ThreadId()));
    auto messages = queue.Messages();
    SetClock(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_NULL));
}

TEST(NotificationQueueHandshake, GivesUpAfterOneSecondOfTicksWithoutQueue) {
    // A thread that never creates a queue: posts to it fail until the handshake gives up.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> threadId{0};
    std::thread noQueue([&] {
        threadId = GetCurrentThreadId();
        WaitForSingleObject(release, INFINITE);
    });
    while (threadId == 0) {
        std::this_thread::yield();
    }

    VirtualClock clock;
    SetClock(&clock);
    std::atomic<bool> done{false};
    std::atomic<DWORD> endedAt{0};
    std::thread waiter([&] {
        EXPECT_FALSE(AwaitNotificationQueue(threadId));
        endedAt = clock.GetTickCount();
        done = true;
    });
    // Virtual time passes in steps of 100 ms while the handshake retries; it returns only once a
    // full second has passed since its first attempt.
    DWORD advanced = 0;
    while (!done) {
        clock.Advance(100);
        advanced += 100;
        std::this_thread::yield();
    }
    waiter.join();
    SetClock(nullptr);
    SetEvent(release);
    noQueue.join();
    CloseHandle(release);
    EXPECT_GE(endedAt.load(), 1000u + 1000u);
    EXPECT_LE(endedAt.load(), 1000u + advanced);
}

}  // namespace
}  // namespace ttmx
