#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comkit/object.h"
#include "comkit/object_root.h"
#include "standins/object_ptr.h"
#include "tests/support/core_fixture.h"
#include "tests/support/hresult_text.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using standins::RedundancyMethod;
using test::TraceCapture;

// The prefixes joined by the list's separator.
std::wstring Joined(const std::vector<std::wstring>& prefixes) {
    std::wstring text;
    for (const std::wstring& prefix : prefixes) {
        // The separator goes in only once there is text, so two prefixes give one separator and an
        // empty list gives an empty string, as in the listing itself.
        if (!text.empty()) {
            text += L'\x0003';
        }
        text += prefix;
    }
    return text;
}

// A redundancy service that answers fixed states per host and runs a test's step inside each
// synchronous query, on the querying thread.
class ScriptedRedundancyState : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                                public IRedundancyState2 {
  public:
    BEGIN_COM_MAP(ScriptedRedundancyState)
    COM_INTERFACE_ENTRY(IRedundancyState2)
    END_COM_MAP()

    STDMETHODIMP QueryMaster2(BSTR, BSTR, BSTR, IRedundancyNotify*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP CancelQueryMaster2(DWORD) override { return S_OK; }
    STDMETHODIMP QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR, LONG* plStatePC1,
                                  LONG* plStatePC2) override {
        const std::wstring pc1(TextOf(bstrPC1));
        {
            // The host is logged before the step runs, so a query whose step throws still shows up
            // in Queried.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queried.push_back(pc1);
        }
        // The step runs with m_mutex released. The mutex is not recursive, so a step that called
        // Queried while it was held would deadlock.
        if (m_step) {
            m_step(pc1);
        }
        // Indexing the map inserts 0 for a host without a set state, so this lookup writes too and
        // needs the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        *plStatePC1 = m_states[pc1];
        *plStatePC2 = m_states[std::wstring(TextOf(bstrPC2))];
        return S_OK;
    }

    // Set before the queries start.
    void SetState(const std::wstring& host, LONG state) { m_states[host] = state; }
    void SetStep(std::function<void(const std::wstring& pc1)> step) { m_step = std::move(step); }
    std::vector<std::wstring> Queried() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queried;
    }

  private:
    std::mutex m_mutex;
    std::map<std::wstring, LONG> m_states;
    std::vector<std::wstring> m_queried;
    std::function<void(const std::wstring&)> m_step;
};

class PrefixEnumeration : public test::CoreTest {
  protected:
    // The list and the call's truth value.
    std::pair<bool, std::wstring> List(LONG onlyRunning, LONG paranoid) {
        comkit::CComBSTR result;
        const bool ok = Core().GetAllServerPrefixes_Int(onlyRunning, paranoid, result.put());
        EXPECT_FALSE(result.IsNull());
        return {ok, std::wstring(TextOf(result))};
    }
    void SetActive(const wchar_t* prefix, LONG host) {
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
        Entry(prefix)->m_nActiveHostPC = host;
    }
    // Redundancy queries go to the scripted service from here on.
    ScriptedRedundancyState& UseScriptedService() {
        standins::CreateObject(&m_scripted);
        test::ConfigureCore(Core(), {.redundancyState = m_scripted.Get()});
        return *m_scripted.Get();
    }

    standins::ObjectPtr<ScriptedRedundancyState> m_scripted;
};

TEST_F(PrefixEnumeration, EmptyTableGivesEmptyListInEveryMode) {
    for (LONG onlyRunning : {0, 1}) {
        for (LONG paranoid : {0, 1}) {
            EXPECT_EQ(List(onlyRunning, paranoid), std::make_pair(true, std::wstring()));
        }
    }
}

TEST_F(PrefixEnumeration, WithoutOutputNothingIsListed) {
    AddServer(L"Plant7::", L"PC7A", L"PC7B");
    EXPECT_FALSE(Core().GetAllServerPrefixes_Int(0, 0, nullptr));
    // Even with both modes on, the null output ends the call before a query is made, so the log
    // stays empty.
    EXPECT_FALSE(Core().GetAllServerPrefixes_Int(1, 1, nullptr));
    EXPECT_EQ(Redundancy().Log().Size(), 0u);
}

TEST_F(PrefixEnumeration, ModesChooseWhichServersAreListedInTableOrder) {
    struct Case {
        LONG onlyRunning;
        LONG paranoid;
        std::vector<std::wstring> listed;
        size_t queries;
    };
    // Table order ignores case: the servers are added as Gamma, Beta, alpha, delta and expected as
    // alpha, Beta, delta, Gamma. An ordinal comparison would put both capitals first.
    const Case cases[] = {
        {0, 0, {L"alpha::", L"Beta::", L"delta::", L"Gamma::"}, 0},
        {0, 1, {L"alpha::", L"Beta::", L"delta::", L"Gamma::"}, 0},  // paranoid mode needs running servers
        {1, 0, {L"alpha::", L"delta::"}, 0},                         // only hosts already known
        {1, 1, {L"alpha::", L"Beta::", L"delta::"}, 2},              // Beta and Gamma are asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "only running " << c.onlyRunning << ", paranoid " << c.paranoid);
        // Each row builds its table again, because a paranoid listing stores the hosts it learns
        // in the entries and would change what the next row sees.
        Start();
        AddServer(L"Gamma::", L"PCG", L"");
        AddServer(L"Beta::", L"PCB1", L"PCB2");
        AddServer(L"alpha::", L"PCA", L"");
        AddServer(L"delta::", L"PCD1", L"PCD2");
        SetActive(L"alpha::", kActiveHostPC1);
        SetActive(L"delta::", kActiveHostPC2);
        Redundancy().SetHostState(L"PCB2", kRedundancyStateFirstRank);  // Beta's second host is usable
        Redundancy().SetHostState(L"PCG", kRedundancyStateUnknown);     // Gamma has none
        EXPECT_EQ(List(c.onlyRunning, c.paranoid), std::make_pair(true, Joined(c.listed)));
        EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMasterSync2"), c.queries);
        if (c.queries != 0) {
            EXPECT_EQ(Entry(L"Beta::")->m_nActiveHostPC, kActiveHostPC2);
            // Known now: a second paranoid call asks only for Gamma.
            EXPECT_EQ(List(1, 1).second, Joined(c.listed));
            // The log covers both calls: two queries from the first, for Beta and Gamma, then one
            // from the second, so index 2 is the second call's only query.
            auto calls = Redundancy().Log().CallsOf(L"QueryMasterSync2");
            ASSERT_EQ(calls.size(), 3u);
            EXPECT_EQ(calls[2].Text(0), L"PCG");
        }
    }
}

TEST_F(PrefixEnumeration, FailedQueryOnlyLeavesItsServerOut) {
    // S_FALSE is a success code, yet the walk applies an answer only when the result is exactly
    // S_OK, so both values must leave Beta out.
    for (HRESULT hr : {E_FAIL, S_FALSE}) {
        SCOPED_TRACE(testing::Message() << "query result " << std::hex << hr);
        Start();
        AddServer(L"Beta::", L"PCB1", L"PCB2");
        AddServer(L"alpha::", L"PCA", L"");
        SetActive(L"alpha::", kActiveHostPC1);
        // PCB1 has a usable state, so Beta would be listed if the answer were applied; only the
        // query's result keeps it out.
        Redundancy().SetHostState(L"PCB1", kRedundancyStateFirstRank);
        Redundancy().SetResult(RedundancyMethod::QueryMasterSync2, hr);
        TraceCapture capture;
        EXPECT_EQ(List(1, 1), std::make_pair(true, std::wstring(L"alpha::")));
        EXPECT_EQ(
            capture.Lines(),
            std::vector<std::wstring>{
                L"TTMx - CServerEntryMx::QueryRedundancyState() ERROR: IRedundancyState2->QueryMasterSync2('PCB1', 'PCB2', 'OltrixRT') failed with hr=" +
                test::HexOf(hr) + L"\n"});
        EXPECT_EQ(Entry(L"Beta::")->m_nActiveHostPC, kNoActiveHost);
    }
}

TEST_F(PrefixEnumeration, QueriesRunWithoutTheTableAndApplyOnlyToUnchangedEntries) {
    ScriptedRedundancyState& service = UseScriptedService();
    AddServer(L"alpha::", L"PCA", L"");
    AddServer(L"Beta::", L"PCB1", L"PCB2");
    service.SetState(L"PCA", kRedundancyStateFirstRank);
    service.SetState(L"PCB1", kRedundancyStateFirstRank);
    // While Beta is asked, a reload on another thread gives it another second host. That thread
    // gets the table lock, so the query does not hold it.
    service.SetStep([&](const std::wstring& pc1) {
        if (pc1 != L"PCB1") {
            return;
        }
        std::thread reload([&] {
            CLtoMxBase::ServerTable::node_type removed;  // destroyed after the lock
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
            comkit::CComBSTR prefix(L"Beta::"), a(L"PCB1"), b(L"PCB9"), none(L"");
            removed = Core().ExtractServer(prefix);
            Core().InsertServer(prefix, a, b, none);
        });
        reload.join();
    });
    EXPECT_EQ(List(1, 1), std::make_pair(true, std::wstring(L"alpha::")));
    EXPECT_EQ(service.Queried(), (std::vector<std::wstring>{L"PCA", L"PCB1"}));
    // The answer was for the old pair: the new entry has no host until it is asked for its own.
    EXPECT_EQ(Entry(L"Beta::")->m_nActiveHostPC, kNoActiveHost);
    EXPECT_EQ(std::wstring(TextOf(Entry(L"Beta::")->m_bstrPC2)), L"PCB9");
}

TEST_F(PrefixEnumeration, ExceptionEndsTheWalkWithWhatWasListed) {
    ScriptedRedundancyState& service = UseScriptedService();
    AddServer(L"alpha::", L"PCA", L"");
    AddServer(L"Beta::", L"PCT", L"");
    AddServer(L"delta::", L"PCD", L"");
    AddServer(L"Gamma::", L"PCG", L"");
    // Gamma's host is known, so it would be listed without any query; its absence from the result
    // shows that the walk itself ended at Beta.
    SetActive(L"Gamma::", kActiveHostPC1);
    service.SetState(L"PCA", kRedundancyStateFirstRank);
    service.SetState(L"PCD", kRedundancyStateFirstRank);
    service.SetStep([](const std::wstring& pc1) {
        // The queries are alpha, Beta, delta, so the throw comes at index 1. The walk lists alpha,
        // then raises the kept exception on reaching Beta; delta is never asked.
        if (pc1 == L"PCT") {
            throw std::runtime_error("service failed");
        }
    });
    TraceCapture capture;
    // The call still returns true with the partial list; the failure shows only in the trace.
    EXPECT_EQ(List(1, 1), std::make_pair(true, std::wstring(L"alpha::")));
    EXPECT_EQ(capture.Lines(),
              std::vector<std::wstring>{
                  L"TTMx - CLtoMxBase::GetAllServerPrefixes_Int() ERROR: Exception caught!\n"});
    EXPECT_EQ(service.Queried(), (std::vector<std::wstring>{L"PCA", L"PCT"}));  // the walk stopped there

    // The table lock is free again for every other thread.
    std::pair<bool, std::wstring> fromOtherThread;
    // A lock left behind would block this thread, whereas the test's own thread could enter it
    // again unnoticed. Listing with both modes off makes no query, so the throwing step is not
    // reached.
    std::thread other([&] { fromOtherThread = List(0, 0); });
    other.join();
    EXPECT_EQ(fromOtherThread, std::make_pair(true, Joined({L"alpha::", L"Beta::", L"delta::", L"Gamma::"})));
}

}  // namespace
}  // namespace ttmx
