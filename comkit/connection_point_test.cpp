/*
 * Exercises COM event connections from both ends: a source takes sinks through AtlAdvise, calls
 * them from Fire, and drops them through AtlUnadvise or its own destruction. The fixture gives
 * each test a fresh source, kept alive by one counted pointer. Sinks are either CountingUnknown
 * fakes, whose counts reveal what the source holds, or CEventSink objects, which total what they
 * receive. The cookie from AtlAdvise ties the steps together, since unadvising needs it.
 */
#include "comkit/connection_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "comkit/com_ptr.h"
#include "comkit/object.h"
#include "tests/support/com_fakes.h"
#include "tests/support/comkit_test_objects.h"

namespace comkit {
namespace {

using ttmx::test::CountingUnknown;
using ttmx::test::RefCountOf;

// A source object of the kit that is a connection-point container for ITestEvents.
class CEventSource : public CComObjectRootEx<CComMultiThreadModel>,
                     public ITestWidget,
                     public ConnectionPointSource {
  public:
    // The source serves this one interface; advising it for another, such as ITestWidget, is
    // expected to fail with CONNECT_E_NOCONNECTION.
    CEventSource() : ConnectionPointSource(IID_ITestEvents) {}

    // Container and connection point are entries of the same object, so both share its identity.
    // The IsEqualObject checks below depend on that.
    BEGIN_COM_MAP(CEventSource)
    COM_INTERFACE_ENTRY(ITestWidget)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IConnectionPoint)
    END_COM_MAP()

    void FinalRelease() { UnadviseAll(); }

    LONG STDMETHODCALLTYPE Twist() override { return 0; }

    // The HRESULT of OnEvent is dropped, so a failing sink has no way to report back through Fire.
    void Fire(LONG value) {
        ForEachSink<ITestEvents>([value](ITestEvents* sink) { sink->OnEvent(value); });
    }
};

// A sink that records its events; optionally unadvises itself from within an event.
class CEventSink : public CComObjectRootEx<CComMultiThreadModel>, public ITestEvents {
  public:
    BEGIN_COM_MAP(CEventSink)
    COM_INTERFACE_ENTRY(ITestEvents)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE OnEvent(LONG value) override {
        m_sum += value;
        ++m_events;
        // Counting comes first, so the event during which the sink disconnects still shows in its
        // totals.
        if (m_unadviseFrom) {
            AtlUnadvise(m_unadviseFrom, IID_ITestEvents, m_cookie);
        }
        return S_OK;
    }

    // Atomic because in the threaded test several threads fire at once and may be inside the same
    // sink together.
    std::atomic<LONG> m_sum{0};
    std::atomic<int> m_events{0};
    // Not counted: the source already holds the sink, and a reference back would form a cycle that
    // keeps both alive. It is valid only while the source lives.
    IUnknown* m_unadviseFrom = nullptr;
    DWORD m_cookie = 0;
};

class ConnectionPointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CComObject<CEventSource>* source = nullptr;
        ASSERT_EQ(CComObject<CEventSource>::CreateInstance(&source), S_OK);
        m_sourceObject = source;
        m_source = source->GetUnknown();
    }
    CComPtr<CEventSink> NewSink() {
        CComObject<CEventSink>* sink = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
        // function that returns a value.
        EXPECT_EQ(CComObject<CEventSink>::CreateInstance(&sink), S_OK);
        return CComPtr<CEventSink>(sink);
    }

    // Uncounted access to Fire and SinkCount, which IUnknown does not offer. It dangles once
    // m_source lets go of the last reference.
    CComObject<CEventSource>* m_sourceObject = nullptr;
    CComPtr<IUnknown> m_source;
};

TEST_F(ConnectionPointTest, AdviseKeepsTheSinkUnderANonZeroCookieUntilUnadvise) {
    CountingUnknown first{IID_ITestEvents};
    CountingUnknown second{IID_ITestEvents};
    // The baseline is read before any advise, so the later comparisons show whether connecting or
    // disconnecting left a reference on the source.
    const ULONG sourceRefs = RefCountOf(m_source.Get());

    DWORD cookie1 = 0;
    DWORD cookie2 = 0;
    ASSERT_EQ(AtlAdvise(m_source.Get(), &first, IID_ITestEvents, &cookie1), S_OK);
    ASSERT_EQ(AtlAdvise(m_source.Get(), &second, IID_ITestEvents, &cookie2), S_OK);
    EXPECT_NE(cookie1, 0u);
    EXPECT_NE(cookie2, 0u);
    EXPECT_NE(cookie1, cookie2);
    // The test itself adds no reference to the fakes, so a count of 1 is the source's own, with
    // nothing left over from the advise call.
    EXPECT_EQ(first.RefCount(), 1);
    EXPECT_EQ(second.RefCount(), 1);
    EXPECT_EQ(m_sourceObject->SinkCount(), 2u);
    EXPECT_EQ(RefCountOf(m_source.Get()), sourceRefs) << "advising keeps no reference to the source";

    EXPECT_EQ(AtlUnadvise(m_source.Get(), IID_ITestEvents, cookie1), S_OK);
    EXPECT_EQ(first.RefCount(), 0);
    EXPECT_EQ(second.RefCount(), 1);
    // A spent cookie, zero and a number not handed out are all refused alike, and the remaining
    // sink stays connected throughout.
    EXPECT_EQ(AtlUnadvise(m_source.Get(), IID_ITestEvents, cookie1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(AtlUnadvise(m_source.Get(), IID_ITestEvents, 0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(AtlUnadvise(m_source.Get(), IID_ITestEvents, cookie2 + 100), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(AtlUnadvise(m_source.Get(), IID_ITestEvents, cookie2), S_OK);
    EXPECT_EQ(second.RefCount(), 0);
    EXPECT_EQ(RefCountOf(m_source.Get()), sourceRefs);
    EXPECT_FALSE(first.Overreleased() || second.Overreleased());
}

TEST_F(ConnectionPointTest, AdviseFailures) {
    CountingUnknown noEvents;
    CountingUnknown sink{IID_ITestEvents};
    CountingUnknown notASource;
    struct Case {
        const char* name;
        IUnknown* source;
        IUnknown* sink;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"sink without the interface", m_source.Get(), &noEvents, &IID_ITestEvents, CONNECT_E_CANNOTCONNECT},
        {"no sink", m_source.Get(), nullptr, &IID_ITestEvents, E_POINTER},
        {"another interface", m_source.Get(), &sink, &IID_ITestWidget, CONNECT_E_NOCONNECTION},
        {"no source", nullptr, &sink, &IID_ITestEvents, E_INVALIDARG},
        {"not a container", &notASource, &sink, &IID_ITestEvents, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-zero so that the check for 0 proves a failed advise overwrites the caller's
        // cookie, even when there is no source.
        DWORD cookie = 99;
        EXPECT_EQ(AtlAdvise(c.source, c.sink, *c.iid, &cookie), c.expected);
        EXPECT_EQ(cookie, 0u);
    }
    EXPECT_EQ(AtlAdvise(m_source.Get(), &sink, IID_ITestEvents, nullptr), E_POINTER);
    EXPECT_EQ(AtlUnadvise(nullptr, IID_ITestEvents, 1), E_INVALIDARG);
    EXPECT_EQ(AtlUnadvise(&notASource, IID_ITestEvents, 1), E_NOINTERFACE);
    // After all the failures no sink is connected and no fake is still referenced, so each error
    // path gave back what it took.
    EXPECT_EQ(m_sourceObject->SinkCount(), 0u);
    EXPECT_EQ(noEvents.RefCount(), 0);
    EXPECT_EQ(sink.RefCount(), 0);
    EXPECT_EQ(notASource.RefCount(), 0);
}

TEST_F(ConnectionPointTest, ConnectionPointKnowsItsInterfaceAndContainer) {
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_source.QueryInterface(container.put()), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ITestEvents, point.put()), S_OK);
    IID iid = IID_NULL;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_ITestEvents));
    CComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
    EXPECT_TRUE(back.IsEqualObject(m_source.Get()));
    EXPECT_TRUE(point.IsEqualObject(m_source.Get()));

    // A non-null filler that is never dereferenced; it makes visible that the call nulls its out
    // pointer even though it returns E_NOTIMPL.
    IEnumConnections* connections = reinterpret_cast<IEnumConnections*>(&iid);
    EXPECT_EQ(point->EnumConnections(&connections), E_NOTIMPL);
    EXPECT_EQ(connections, nullptr);
    IEnumConnectionPoints* points = reinterpret_cast<IEnumConnectionPoints*>(&iid);
    EXPECT_EQ(container->EnumConnectionPoints(&points), E_NOTIMPL);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(IID_ITestEvents, nullptr), E_POINTER);
}

TEST_F(ConnectionPointTest, EventsReachEverySinkAndASinkMayUnadviseDuringOne) {
    CComPtr<CEventSink> a = NewSink();
    CComPtr<CEventSink> b = NewSink();
    ASSERT_EQ(AtlAdvise(m_source.Get(), a->GetUnknown(), IID_ITestEvents, &a->m_cookie), S_OK);
    ASSERT_EQ(AtlAdvise(m_source.Get(), b->GetUnknown(), IID_ITestEvents, &b->m_cookie), S_OK);
    a->m_unadviseFrom = m_source.Get();  // the source's lock is not held while it fires

    // Both sinks receive 5, and a disconnects while handling it, leaving one connection. The next
    // event, 7, therefore reaches b alone: b totals 5 + 7 = 12 while a stays at one event.
    m_sourceObject->Fire(5);
    EXPECT_EQ(a->m_sum, 5);
    EXPECT_EQ(b->m_sum, 5);
    EXPECT_EQ(m_sourceObject->SinkCount(), 1u);
    m_sourceObject->Fire(7);
    EXPECT_EQ(a->m_events, 1);
    EXPECT_EQ(b->m_sum, 12);
    // Only the test's pointer still holds a, whereas b is held by the test and by the source.
    EXPECT_EQ(RefCountOf(a->GetUnknown()), 1u);
    EXPECT_EQ(RefCountOf(b->GetUnknown()), 2u);
    m_source.Reset();  // the source's destruction releases the sink still connected
    EXPECT_EQ(RefCountOf(b->GetUnknown()), 1u);
}

TEST_F(ConnectionPointTest, ThreadsAdviseUnadviseAndFireAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<CComPtr<CEventSink>> sinks;
    for (int t = 0; t < kThreads; ++t) {
        sinks.push_back(NewSink());
    }
    // One set per thread, sized before the threads start, so each thread inserts into its own
    // element without a lock.
    std::vector<std::set<DWORD>> cookies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                DWORD cookie = 0;
                EXPECT_EQ(AtlAdvise(m_source.Get(), sinks[t]->GetUnknown(), IID_ITestEvents, &cookie), S_OK);
                m_sourceObject->Fire(1);
                EXPECT_EQ(AtlUnadvise(m_source.Get(), IID_ITestEvents, cookie), S_OK);
                cookies[t].insert(cookie);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(m_sourceObject->SinkCount(), 0u);
    for (int t = 0; t < kThreads; ++t) {
        // A lower bound: a sink gets its own thread's 200 events, plus those other threads fire
        // while it happens to be connected.
        EXPECT_GE(sinks[t]->m_events, kRounds) << "each sink is connected while its own thread fires";
        EXPECT_EQ(RefCountOf(sinks[t]->GetUnknown()), 1u);
        EXPECT_EQ(cookies[t].count(0), 0u);
    }
}

}  // namespace
}  // namespace comkit
