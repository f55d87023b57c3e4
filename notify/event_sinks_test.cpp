/*
 * Checks the three sinks from the outside: which interfaces they answer, how their references and
 * module locks balance, and what reaches the owner when a service calls them. The forwarding tests
 * use a real CLtoMxBase whose notification thread id is that of a recording queue, so a forwarded
 * call shows up as a posted message, a trace line or a change in the core's package-update state.
 * Each forwarding test also notifies a sink whose back pointer has been emptied, by Clear or by
 * the entry's destruction, and expects S_OK with no effect.
 */
#include "notify/event_sinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comkit/critical_section.h"
#include "comkit/module.h"
#include "comkit/object.h"
#include "core/lto_mx_base.h"
#include "notify/notification_messages.h"
#include "platform/recording_clock.h"
#include "tests/support/core_settings.h"
#include "tests/support/recording_queue.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using test::RecordingQueue;
using test::TraceCapture;

struct NamedIid {
    const char* name;
    const IID* iid;
};

// One list serves all three sinks, so an interface that one sink supports is a negative probe for
// the others. The last two belong to none of them.
const NamedIid kProbedInterfaces[] = {
    {"IUnknown", &IID_IUnknown},
    {"IDispatch", &IID_IDispatch},
    {"IRedundancyNotify", &IID_IRedundancyNotify},
    {"IQvProjectAsoNotifySink", &IID_IQvProjectAsoNotifySink},
    {"IQvGenericInfo", &IID_IQvGenericInfo},
    {"IConnectionPoint", &IID_IConnectionPoint},
    {"IClassFactory", &IID_IClassFactory},
};

// Creates a sink as its owners do, checks what QueryInterface answers for every probed interface
// (the first map entry is the identity), and that every reference taken is given back: the count
// starts at 0 and the object goes away with its last reference, returning its module lock.
template <class Sink>
void CheckInterfaceMap(const std::vector<const IID*>& supported) {
    // Taken as a baseline because other live objects may hold module locks too; later checks
    // compare against it, not against zero.
    const LONG moduleLocks = comkit::GetModule().GetLockCount();
    comkit::CComObject<Sink>* sink = nullptr;
    ASSERT_EQ(comkit::CComObject<Sink>::CreateInstance(&sink), S_OK);
    ASSERT_NE(sink, nullptr);
    // CreateInstance hands the object over with no reference, so the explicit AddRef below is what
    // keeps it alive through the queries.
    EXPECT_EQ(sink->m_dwRef.load(), 0);
    EXPECT_EQ(comkit::GetModule().GetLockCount(), moduleLocks + 1);
    EXPECT_EQ(sink->AddRef(), 1u);

    IUnknown* identity = nullptr;
    // Asks for the first map entry, not IUnknown, to get the pointer that IUnknown must later
    // equal. This second reference is held across the loop, which is why the count rests at 2
    // there.
    ASSERT_EQ(sink->QueryInterface(*supported.front(), reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(sink->m_dwRef.load(), 2);
    for (const NamedIid& probe : kProbedInterfaces) {
        SCOPED_TRACE(probe.name);
        // IUnknown is supported by every COM object but is not in the callers' lists, so it is
        // added here.
        bool expected = IsEqualIID(*probe.iid, IID_IUnknown);
        for (const IID* iid : supported) {
            expected = expected || IsEqualIID(*probe.iid, *iid);
        }
        // A non-null marker: finding null after a refused query proves that QueryInterface cleared
        // the output itself.
        void* answer = reinterpret_cast<void*>(1);
        HRESULT hr = sink->QueryInterface(*probe.iid, &answer);
        if (!expected) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(sink->m_dwRef.load(), 2);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(sink->m_dwRef.load(), 3);
        if (IsEqualIID(*probe.iid, IID_IUnknown)) {
            EXPECT_EQ(answer, identity);
        }
        // The cast from void* works for any probed interface because each COM interface starts
        // with IUnknown's methods. Dropping the reference here brings the count from 3 back to 2
        // for the next probe.
        EXPECT_EQ(static_cast<IUnknown*>(answer)->Release(), 2u);
    }
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(identity->Release(), 1u);
    // The sink is destroyed by this call, so only the module's count may be read afterwards.
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(comkit::GetModule().GetLockCount(), moduleLocks);
}

// The order in each list matters: its first element must be the first entry of that sink's COM
// map, since CheckInterfaceMap takes the identity pointer from it. That is why IDispatch leads for
// CPackageSink but not for CRedStateSink.
TEST(EventSinks, AnswerExactlyTheirInterfaces) {
    {
        SCOPED_TRACE("CRedStateSink");
        CheckInterfaceMap<CRedStateSink>({&IID_IRedundancyNotify, &IID_IDispatch});
    }
    {
        SCOPED_TRACE("CPackageSink");
        CheckInterfaceMap<CPackageSink>({&IID_IDispatch, &IID_IQvProjectAsoNotifySink});
    }
    {
        SCOPED_TRACE("CGenericProxySink");
        CheckInterfaceMap<CGenericProxySink>({&IID_IQvGenericInfo});
    }
}

// A sink held the way its owner holds it, with the back pointer set.
template <class Sink>
comkit::CComPtr<Sink> MakeSink() {
    // Comes back with a count of 0; the returned CComPtr adds the only reference. The tests set
    // the back pointer themselves.
    comkit::CComObject<Sink>* sink = nullptr;
    EXPECT_EQ(comkit::CComObject<Sink>::CreateInstance(&sink), S_OK);
    return comkit::CComPtr<Sink>(sink);
}

class SinkForwarding : public testing::Test {
  protected:
    SinkForwarding() {
        test::ConfigureCore(m_core, {.name = test::kTestCoreName});
        CLtoMxBaseTestPeer::SetNotificationThreadId(m_core, m_queue.ThreadId());
        SetClock(&m_clock);  // OnPackagesChanged pauses; this clock lets it return at once
    }
    // The core is shut down while the recording clock is still installed, and the clock is
    // uninstalled before m_clock is destroyed, so no pointer to a dead clock stays behind.
    ~SinkForwarding() override {
        CLtoMxBaseTestPeer::SetNotificationThreadId(m_core, 0);
        m_core.Uninitialize();
        SetClock(nullptr);
    }

    // Declared before the core, so the clock and the queue are destroyed after it.
    RecordingClock m_clock;
    RecordingQueue m_queue;
    CLtoMxBase m_core;
};

TEST_F(SinkForwarding, RedundancySinkPassesCookieAndBothStates) {
    comkit::CComPtr<CRedStateSink> sink = MakeSink<CRedStateSink>();
    sink->m_pLtoMx.Set(&m_core);
    IRedundancyNotify* service = sink.Get();  // as the redundancy service calls it
    TraceCapture trace;
    EXPECT_EQ(
        service->NotifyRedundancyState(5, 111, kRedundancyStateFirstRank, 222, kRedundancyStateFirstRankAlt),
        S_OK);
    // Both hosts unknown: nothing to post.
    EXPECT_EQ(service->NotifyRedundancyState(6, -1, kRedundancyStateUnknown, -1, kRedundancyStateUnknown),
              S_OK);
    // 65539 on the wire: only its low 16 bits (3) travel on.
    EXPECT_EQ(service->NotifyRedundancyState(7, 0, 65539, 0, kRedundancyStateUnknown), S_OK);
    sink->m_pLtoMx.Clear();
    // No owner any more.
    EXPECT_EQ(service->NotifyRedundancyState(8, 0, kRedundancyStateFirstRank, 0, kRedundancyStateFirstRank),
              S_OK);
    // Four calls leave two messages. The cookie travels in wParam; lParam has PC1's state in its
    // low word and PC2's in its high word. For cookie 7, 65539 is 0x10003 and is cut to 3, and the
    // unknown state gives 4, hence 0x00040003. The reserved arguments 111 and 222 appear nowhere.
    auto messages = m_queue.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, MSG_REDUNDANCY_NOTIFICATION);
    EXPECT_EQ(messages[0].wParam, 5u);
    EXPECT_EQ(messages[0].lParam, 0x00020001);
    EXPECT_EQ(messages[1].message, MSG_REDUNDANCY_NOTIFICATION);
    EXPECT_EQ(messages[1].wParam, 7u);
    EXPECT_EQ(messages[1].lParam, 0x00040003);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(SinkForwarding, PackageSinkPassesOnlyKindOneWithItsChangeCode) {
    comkit::CComPtr<CPackageSink> sink = MakeSink<CPackageSink>();
    sink->m_pLtoMx.Set(&m_core);
    IQvProjectAsoNotifySink* service = sink.Get();
    TraceCapture trace;
    comkit::CComBSTR unused(L"ignored");
    // The first three calls vary the kind, which the sink filters; the last has the handled kind
    // with a code that the core itself ignores. Neither filter may start the thread or set a
    // delay.
    struct Call {
        LONG kind;
        LONG code;
    };
    // Kinds 0, 2 and -1 are raw values outside the kinds the sink handles.
    for (Call call :
         {Call{0, kPackageChangeShortSettle}, Call{2, kPackageChangeShortSettle},
          Call{-1, kPackageChangeLongSettle}, Call{kProjectChangePackages, kPackageChangeIgnored}}) {
        EXPECT_EQ(service->NotifyProjectChange(call.kind, call.code, 9, unused), S_OK);
    }
    EXPECT_TRUE(trace.Lines().empty());
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(m_core), nullptr);
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateDelay(m_core), 0u);

    EXPECT_EQ(service->NotifyProjectChange(kProjectChangePackages, kPackageChangeLongSettleAlt, 9, unused),
              S_OK);
    EXPECT_NE(CLtoMxBaseTestPeer::PackageUpdateThread(m_core), nullptr);
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateDelay(m_core), 180000u);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_NE(trace.Lines()[0].find(L"Starting the package-update thread"), std::wstring::npos);

    sink->m_pLtoMx.Clear();
    EXPECT_EQ(service->NotifyProjectChange(kProjectChangePackages, kPackageChangeShortSettle, 0, nullptr),
              S_OK);
    // Delay and trace count are still those of the one accepted call, so the call after Clear
    // never reached the core.
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateDelay(m_core), 180000u);
    EXPECT_EQ(trace.Lines().size(), 1u);
    // A single pause of 20 is recorded for all six calls of this test.
    EXPECT_EQ(m_clock.Sleeps(), std::vector<DWORD>{20});
    // The fixture's destructor calls Uninitialize again, so it has to tolerate being repeated.
    m_core.Uninitialize();  // the waiting thread ends without a reload
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(m_core), nullptr);
}

TEST_F(SinkForwarding, ProxySinkPassesTheNotificationToItsEntry) {
    comkit::CComBSTR prefix(L"Plant7::"), pc1(L"PC7A"), pc2(L""), preferred(L"");
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
    CServerEntryMx& entry = m_core.InsertServer(prefix, pc1, pc2, preferred);
    // An arbitrary value that must come back as wParam of the posted message.
    entry.m_dwProxySinkCookie = 9;
    lock.Unlock();
    comkit::CComPtr<CGenericProxySink> sink = MakeSink<CGenericProxySink>();
    sink->m_pServerEntry.Set(&entry);
    IQvGenericInfo* proxy = sink.Get();  // as the generic proxy calls it
    const std::wstring notI4 =
        L"TTMx - CServerEntryMx::ProxyNotification() ERROR: GenericProxy->Notify delivered Variant that is not VT_I4, ignoring it!\n";

    // Only VT_I4 with value 1 posts. Other VT_I4 values are dropped silently, while a wrong type
    // or a missing variant is traced. The VT_BSTR and VT_I2 cases also carry 1, which shows that
    // the entry does not convert types.
    struct Case {
        const char* name;
        VARTYPE vt;  // VT_EMPTY here: no variant at all
        LONG value;
        bool posted;
        bool traced;
    };
    const Case cases[] = {
        {"release request", VT_I4, 1, true, false}, {"VT_I4 0", VT_I4, 0, false, false},
        {"VT_I4 2", VT_I4, 2, false, false},        {"VT_BSTR", VT_BSTR, 1, false, true},
        {"VT_I2 1", VT_I2, 1, false, true},         {"no variant", VT_EMPTY, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        comkit::CComBSTR text(L"1");
        VARIANT value;
        VariantInit(&value);
        value.vt = c.vt;
        if (c.vt == VT_BSTR) {
            // Borrowed from text, which frees the string at the end of the iteration; calling
            // VariantClear on value would free it twice.
            value.bstrVal = text;
        } else if (c.vt == VT_I2) {
            value.iVal = static_cast<SHORT>(c.value);
        } else {
            value.lVal = c.value;
        }
        // The queue keeps its messages across iterations, so each case is judged by the growth
        // from this count.
        const size_t before = m_queue.Messages().size();
        EXPECT_EQ(proxy->Notify(123, c.vt == VT_EMPTY ? nullptr : &value), S_OK);
        auto messages = m_queue.Messages();
        ASSERT_EQ(messages.size(), before + (c.posted ? 1 : 0));
        if (c.posted) {
            EXPECT_EQ(messages.back().message, MSG_RELEASEPROXY_NOTIFICATION);
            EXPECT_EQ(messages.back().wParam, 9u);
            EXPECT_EQ(messages.back().lParam, reinterpret_cast<LPARAM>(&entry));
        }
        EXPECT_EQ(trace.Lines(), c.traced ? std::vector<std::wstring>{notI4} : std::vector<std::wstring>{});
    }

    // Both calls below would leave a mark if they got through: the release request a message, the
    // null variant a trace line.
    sink->m_pServerEntry.Clear();
    TraceCapture trace;
    VARIANT release;
    VariantInit(&release);
    release.vt = VT_I4;
    release.lVal = 1;
    const size_t before = m_queue.Messages().size();
    EXPECT_EQ(proxy->Notify(0, &release), S_OK);
    EXPECT_EQ(proxy->Notify(0, nullptr), S_OK);
    EXPECT_EQ(m_queue.Messages().size(), before);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(SinkForwarding, ProxySinkOutlivingItsEntryIgnoresLateNotifications) {
    const LONG moduleLocks = comkit::GetModule().GetLockCount();
    comkit::CComPtr<CGenericProxySink> heldByProxy;
    {
        CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
        comkit::CComBSTR prefix(L"Plant7::"), pc1(L"PC7A"), pc2(L""), preferred(L"");
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        CServerEntryMx& entry = m_core.InsertServer(prefix, pc1, pc2, preferred);
        entry.m_pProxySink = MakeSink<CGenericProxySink>();
        entry.m_pProxySink->m_pServerEntry.Set(&entry);
        heldByProxy = entry.m_pProxySink;  // a proxy that still holds the sink
        // One reference is the entry's, the other is heldByProxy's.
        EXPECT_EQ(heldByProxy->m_dwRef.load(), 2);
        // Extraction only moves the entry out of the table; it lives on in removed until the block
        // ends. Its destruction then drops one sink reference, taking the count from 2 to 1.
        removed = m_core.ExtractServer(prefix);
        ASSERT_FALSE(removed.empty());
    }
    EXPECT_EQ(heldByProxy->m_dwRef.load(), 1);
    // The test never calls Clear here: the entry's own teardown empties the back pointer.
    // Otherwise the late Notify below would call into a destroyed entry.
    EXPECT_EQ(heldByProxy->m_pServerEntry.Peek(), nullptr);
    VARIANT release;
    VariantInit(&release);
    release.vt = VT_I4;
    release.lVal = 1;
    EXPECT_EQ(static_cast<IQvGenericInfo*>(heldByProxy.Get())->Notify(0, &release), S_OK);
    EXPECT_TRUE(m_queue.Messages().empty());
    // The one extra module lock is the surviving sink's; it goes with the last reference below.
    EXPECT_EQ(comkit::GetModule().GetLockCount(), moduleLocks + 1);
    heldByProxy.Release();
    EXPECT_EQ(comkit::GetModule().GetLockCount(), moduleLocks);
}

}  // namespace
}  // namespace ttmx
