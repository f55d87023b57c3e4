#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "comkit/variant.h"
#include "notify/event_sinks.h"
#include "tests/support/core_fixture.h"
#include "tests/support/hresult_text.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using standins::DistConfMethod;
using standins::MCInfoMethod;
using standins::Oltrix50Function;
using standins::RedundancyMethod;
using test::EntryView;
using test::HexOf;
using test::TraceCapture;
using Rows = std::vector<std::vector<std::wstring>>;

// The buffer holds the longest NetBIOS computer name, 15 characters, and its terminating null. A
// failed call gives an empty text, which then takes part in the comparison like a name.
std::wstring ComputerName() {
    wchar_t name[16] = {};
    DWORD size = 16;
    return GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
}

class ServerList : public test::CoreTest {
  public:
    ServerList() : CoreTest({.core = {.projectPath = test::kTestProjectPath}}) {}

    // Two redundant servers with a preferred host, and the default server "Plant8::".
    void LoadStartTable() {
        // The key must be set before the load: without one, ReadHosts() does not ask for a default
        // server and leaves it empty.
        test::ConfigureCore(Core(), {.defaultServerKey = L"TTMx"});
        DistConf().SetPreferred(L"PC7A", L"PC7B", L"PC7B");
        DistConf().SetDefaultServer(L"Cfg.Plant8");
        MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7B"}, {L"PC8A", L"Plant8", L"", L"PC8B"}});
        // ASSERT_* needs a function returning void, and a failure here ends this helper only, not
        // the test that called it.
        ASSERT_EQ(Core().ReadHosts(), S_OK);
        // An entry reads as prefix, PC1, PC2 and preferred host, joined by blanks. Plant8's text
        // ends in a blank because no preferred host is set for the pair PC8A/PC8B.
        ASSERT_EQ(TableText(),
                  (std::vector<std::wstring>{L"Plant7:: PC7A PC7B PC7B", L"Plant8:: PC8A PC8B "}));
        ASSERT_EQ(DefaultServer(), L"Plant8::");
        Redundancy().Log().Clear();
        DistConf().Log().Clear();
    }
    // Takes the first argument of each logged CancelQueryMaster2 call, in log order, so that a
    // test can tell which registrations were ended and not just how many.
    std::vector<DWORD> CancelledCookies() {
        std::vector<DWORD> cookies;
        for (const auto& call : Redundancy().Log().CallsOf(L"CancelQueryMaster2")) {
            cookies.push_back(static_cast<DWORD>(call.Number(0)));
        }
        return cookies;
    }
    // Gives the sink as the interface pointer that a registration holds, so that the two can be
    // compared by address.
    IRedundancyNotify* CoreSink() { return static_cast<IRedundancyNotify*>(CLtoMxBaseTestPeer::ConnectionsOf(Core()).redundancySink); }
};

TEST_F(ServerList, LoadsEveryRowWithItsHostsPreferenceAndRegistration) {
    // The preferred host differs from PC2 only in letter case, and the table text below shows that
    // the entry keeps the spelling of the answer.
    DistConf().SetPreferred(L"PC7A", L"PC7B", L"pc7b");
    MCInfo().SetTextRows({
        {L"PC7A", L"Plant7", L"ignored", L"PC7B"},
        {L"PC9", L"Plant9", L"", L""},
        {L"pc8a", L"plant8", L"", L"PC8B"},
        {L"PC6", L"Plant6::", L"", L""},  // a name ending in "::" still gets "::"
    });
    TraceCapture capture;
    ASSERT_EQ(Core().ReadHosts(), S_OK);
    // The order is that of the prefixes without regard to letter case, not that of the rows: by
    // plain character codes "plant8::" would come after "Plant9::".
    EXPECT_EQ(TableText(), (std::vector<std::wstring>{L"Plant6:::: PC6  ", L"Plant7:: PC7A PC7B pc7b",
                                                      L"plant8:: pc8a PC8B ", L"Plant9:: PC9  "}));
    // No preferred host is defined for Plant8's pair: its failure is traced, the row goes on.
    EXPECT_EQ(
        capture.Lines(),
        std::vector<std::wstring>{
            L"TTMx - CLtoMxBase::ReadHosts() WARNING: PrefServer2->GetPreferredServer2 failed (or preferred server not defined), hr=0x80004005. Ignoring the preferred server...\n"});

    // The list was asked for the project as a server computer.
    auto listCalls = MCInfo().Log().CallsOf(L"GetAllServerEx");
    ASSERT_EQ(listCalls.size(), 1u);
    EXPECT_EQ(listCalls[0].Text(0), test::kTestProjectPath);
    EXPECT_EQ(listCalls[0].Number(1), 0);
    EXPECT_EQ(listCalls[0].Number(2), kServerListModeServer);

    // Only redundant pairs are asked for a preferred host, with this computer's name.
    auto preferredCalls = DistConf().Log().CallsOf(L"GetPreferredServer2");
    // Four rows give two calls, since Plant6 and Plant9 have an empty PC2. The calls follow the
    // order of the rows, so Plant7's pair comes first.
    ASSERT_EQ(preferredCalls.size(), 2u);
    EXPECT_EQ(preferredCalls[0].Text(0), ComputerName());
    EXPECT_EQ(preferredCalls[0].Text(1), L"PC7A");
    EXPECT_EQ(preferredCalls[0].Text(2), L"PC7B");
    EXPECT_EQ(preferredCalls[1].Text(1), L"pc8a");

    // Every pair is registered with the core's one sink, and each entry keeps its cookie.
    ASSERT_TRUE(CLtoMxBaseTestPeer::ConnectionsOf(Core()).redundancySink);
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(Core()).redundancySink->m_pLtoMx.Peek(), &Core());
    // Registrations follow their own order and the table follows its prefixes, so the loop pairs
    // them by cookie and not by position.
    auto registrations = Redundancy().Registrations();
    ASSERT_EQ(registrations.size(), 4u);
    for (const EntryView& entry : Table()) {
        SCOPED_TRACE(testing::Message() << "entry " << entry.prefix);
        EXPECT_EQ(entry.reloadMark, kReloadMarkNew);
        // Loading does not tell which host is active; the entry starts without one, whatever its
        // preferred host.
        EXPECT_EQ(entry.activeHost, kNoActiveHost);
        auto registration = std::find_if(registrations.begin(), registrations.end(),
                                         [&](const auto& r) { return r.cookie == entry.cookie; });
        ASSERT_NE(registration, registrations.end());
        EXPECT_EQ(registration->pc1, entry.pc1);
        EXPECT_EQ(registration->pc2, entry.pc2);
        EXPECT_EQ(registration->application, L"OltrixRT");
        EXPECT_EQ(registration->sink, CoreSink());
    }

    // A client station asks for its list in the client mode; the sink stays the same.
    IRedundancyNotify* sink = CoreSink();
    test::ConfigureCore(Core(), {.isClient = true});
    ASSERT_EQ(Core().ReadHosts(), S_OK);
    // MCInfo()'s log still holds the first load's call, so the second load's call is at index 1.
    EXPECT_EQ(MCInfo().Log().CallsOf(L"GetAllServerEx").at(1).Number(2), kServerListModeClient);
    EXPECT_EQ(CoreSink(), sink);
}

// An empty list is a success that changes nothing: the stale entries are not swept and the default
// server is not derived again, unlike a list with at least one good row.
TEST_F(ServerList, EmptyListLeavesTableMarksAndDefaultServerAlone) {
    for (ULONG columns : {standins::kServerTableColumns, ULONG{0}}) {  // an empty list of any width
        SCOPED_TRACE(columns);
        LoadStartTable();
        // Taken anew in each pass, because the marks differ: the first pass loads new entries,
        // while the second loads the same rows over them and so marks them as kept.
        const std::vector<EntryView> before = Table();
        MCInfo().SetRows({}, columns);
        // Another name is configured so that a fresh look-up would show: it would turn "Plant8::"
        // into "Plant7::".
        DistConf().SetDefaultServer(L"Cfg.Plant7");
        TraceCapture capture;
        EXPECT_EQ(Core().ReadHosts(), S_OK);
        const std::vector<EntryView> after = Table();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].address, before[i].address);
            EXPECT_EQ(after[i].reloadMark, before[i].reloadMark);
            EXPECT_EQ(after[i].cookie, before[i].cookie);
        }
        EXPECT_EQ(DefaultServer(), L"Plant8::");
        EXPECT_EQ(Redundancy().Log().Size(), 0u);
        EXPECT_EQ(DistConf().Log().Size(), 0u);
        EXPECT_TRUE(capture.Lines().empty());
    }
}

// Each case changes one thing after the start table is loaded and states the full outcome. A
// failed list or a malformed table leaves everything as it was, a bad row stops the load midway, a
// failed registration still lets the sweep and the default server run, and a missing configuration
// interface only costs what it would have supplied.
TEST_F(ServerList, EveryFailureIsTracedAndLeavesItsState) {
    const std::wstring pcNames = L"TTMx - CLtoMxBase::ReadHosts() ERROR: can't establish the PC-names\n";
    const std::wstring noPreference =
        L"TTMx - CLtoMxBase::ReadHosts() WARNING: PrefServer2->GetPreferredServer2 failed (or preferred server not defined), hr=0x80004005. Ignoring the preferred server...\n";
    // The code in the text is the one GetAllServerEx returned, and ReadHosts() returns it too. A
    // malformed table that came with S_OK is therefore traced as an error while the load reports
    // success.
    auto invalidFormat = [](HRESULT hr) {
        return L"TTMx - CLtoMxBase::ReadHosts() ERROR: Invalid format of the variant with server data (from IQvMCInfo->GetAllServerEx), hr= " +
               HexOf(hr) + L"\n";
    };
    auto rawTable = [](ServerList& t, const VARIANT& value) { t.MCInfo().SetRawTable(value); };
    // A table whose array is made as given but is labelled an array of variants, as a faulty or
    // hostile service might send it: {lower bound, count} of the columns, then of the rows.
    auto labelledTable = [](ServerList& t, VARTYPE elementType, SAFEARRAYBOUND columns, SAFEARRAYBOUND rows) {
        // SAFEARRAYBOUND holds the count first and the lower bound second, so the arguments {4,
        // 0}, {2, 0} mean four columns and two rows, both counted from 0.
        SAFEARRAYBOUND bounds[2] = {columns, rows};
        VARIANT table;
        VariantInit(&table);
        table.parray = SafeArrayCreate(elementType, 2, bounds);
        ASSERT_NE(table.parray, nullptr);
        // The label is set apart from the array's real element type, so only a check of the array
        // itself can tell that the two disagree.
        table.vt = VT_ARRAY | VT_VARIANT;
        t.MCInfo().SetRawTable(table);
        // The array is gone before ReadHosts() runs, so the case relies on SetRawTable having
        // taken its own copy by now.
        ASSERT_EQ(SafeArrayDestroy(table.parray), S_OK);
    };
    const std::vector<std::wstring> untouched = {L"Plant7:: PC7A PC7B PC7B", L"Plant8:: PC8A PC8B "};
    struct Case {
        const char* name;
        // Runs after LoadStartTable(), so the failure meets the reload of a filled table and not
        // the first load.
        std::function<void(ServerList&)> provoke;
        HRESULT hr;
        // Compared as a whole and in order, so one extra warning fails the case just as a missing
        // line does.
        std::vector<std::wstring> trace;
        std::vector<std::wstring> table;
        std::wstring defaultServer;
    };
    const Case cases[] = {
        {"list fails",
         [](ServerList& t) { t.MCInfo().SetResult(MCInfoMethod::GetAllServerEx, E_ACCESSDENIED); },
         E_ACCESSDENIED,
         {L"TTMx - CLtoMxBase::ReadHosts() ERROR: IQvMCInfo->GetAllServerEx failed, hr=0x80070005\n"},
         untouched,
         L"Plant8::"},
        {"not an array",
         [&](ServerList& t) { rawTable(t, comkit::CComVariant(LONG{4}).Get()); },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        {"one dimension, with the list's own success code",
         [&](ServerList& t) {
             comkit::CComVariant list;
             comkit::MakeTextList({L"PC7A", L"Plant7", L"", L"PC7B"}, list.put());
             rawTable(t, list.Get());
             // S_FALSE is a success code other than S_OK. It must come back both as the result and
             // in the text, which shows that neither is a fixed value.
             t.MCInfo().SetResult(MCInfoMethod::GetAllServerEx, S_FALSE);
         },
         S_FALSE,
         {invalidFormat(S_FALSE)},
         untouched,
         L"Plant8::"},
        // Elements that are not variants are never read as variants.
        {"array of 4-byte numbers labelled as variants",
         [&](ServerList& t) {
             // Eight numbers take 32 bytes, while a VARIANT takes at least 16 bytes, so reading
             // the eight cells as variants would run far past the end of the data.
             labelledTable(t, VT_I4, {4, 0}, {2, 0});
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        {"array of strings labelled as variants",
         [&](ServerList& t) {
             labelledTable(t, VT_BSTR, {4, 0}, {1, 0});
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        // Counts at the limit of the bounds: 2^31 rows of no cells, and no row from the lowest
        // bound, whose upper bound wraps to the highest.
        {"2^31 rows",
         [&](ServerList& t) {
             // Without columns the array needs no cell storage, yet its row bounds are 0 to
             // 2147483647. The count, upper minus lower plus 1, is 2147483648 and does not fit a
             // LONG.
             labelledTable(t, VT_VARIANT, {0, 0}, {0x80000000u, 0});
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        {"rows from the lowest bound",
         [&](ServerList& t) {
             // Taken at face value, the bounds -2147483648 to 2147483647 give 2^32 rows, although
             // the array has none.
             labelledTable(t, VT_VARIANT, {4, 0}, {0, std::numeric_limits<LONG>::min()});
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        // A lower bound other than 0 would shift every row's cells.
        {"columns from -1",
         [&](ServerList& t) {
             // Five columns from -1 end at index 3, just as four columns from 0 do, so a check of
             // the upper bound alone would let this table through.
             labelledTable(t, VT_VARIANT, {5, -1}, {1, 0});
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        {"rows from -1",
         [&](ServerList& t) {
             // The rows have the indices -1 and 0. Counting from the upper bound alone would find
             // one row and miss the other.
             labelledTable(t, VT_VARIANT, {4, 0}, {2, -1});
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        {"three columns",
         [](ServerList& t) {
             // PC2 is read from the fourth cell, which a table of three columns does not have.
             t.MCInfo().SetTextRows({{L"PC6", L"Plant6", L""}}, 3);
         },
         S_OK,
         {invalidFormat(S_OK)},
         untouched,
         L"Plant8::"},
        // A bad row stops at once: rows before it stay applied, stale entries stay, the default
        // server is not touched.
        {"empty PC1",
         [](ServerList& t) {
             // The first row is applied in full: PC7A/PC7C has no preferred host, hence the
             // warning before the error, and Plant7 is replaced. The second row stops the load, so
             // PC6 is not reached and Plant8 stays although no row named it.
             t.MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7C"},
                                     {L"", L"Plant5", L"", L""},
                                     {L"PC6", L"Plant6", L"", L""}});
         },
         E_FAIL,
         {noPreference, pcNames},
         {L"Plant7:: PC7A PC7C ", L"Plant8:: PC8A PC8B "},
         L"Plant8::"},
        {"empty server name",
         [](ServerList& t) {
             // Plant6 has a single host, so no preferred host is asked for and the error is the
             // only traced line. The new entry stays beside the two old ones.
             t.MCInfo().SetTextRows({{L"PC6", L"Plant6", L"", L""}, {L"PC5", L"", L"", L""}});
         },
         E_FAIL,
         {pcNames},
         {L"Plant6:: PC6  ", L"Plant7:: PC7A PC7B PC7B", L"Plant8:: PC8A PC8B "},
         L"Plant8::"},
        {"PC1 that is no string",
         [](ServerList& t) {
             // The number 7 is not turned into the text "7"; a cell of another type counts as a
             // missing name.
             t.MCInfo().SetRows({{comkit::CComVariant(LONG{7}), comkit::CComVariant(L"Plant6"),
                                  comkit::CComVariant(), comkit::CComVariant(L"")}});
         },
         E_FAIL,
         {pcNames},
         untouched,
         L"Plant8::"},
        // A failed registration drops its row's entry and ends the rows, but the stale entries
        // are still swept and the default server still derived.
        {"registration fails",
         [](ServerList& t) {
             // Plant7 is kept by the first row, PC6 fails and PC5 is not reached. Plant8 was not
             // named before the stop, so the sweep drops it and Plant7 alone is left.
             t.Redundancy().FailQueryMasterFor(L"PC6", E_ACCESSDENIED);
             t.MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7B"},
                                     {L"PC6", L"Plant6", L"", L""},
                                     {L"PC5", L"Plant5", L"", L""}});
             // Differs from the start table's default, so that "Plant7::" in the result proves the
             // name was derived again after the failure.
             t.DistConf().SetDefaultServer(L"Cfg.Plant7");
         },
         E_ACCESSDENIED,
         {L"TTMx - CLtoMxBase::ReadHosts() ERROR: IQvRedundancyState2->QueryMaster2(PC1='PC6', PC2='') failed, hr=0x80070005. Exiting the function...\n"},
         {L"Plant7:: PC7A PC7B PC7B"},
         L"Plant7::"},
        {"no preferred-server interface",
         [](ServerList& t) {
             // Plant7 loses its preferred host, and the default server is still looked up through
             // the admin interface. It becomes "Plant8::" although the sweep has dropped that
             // entry: the name is not checked against the table.
             t.DistConf().SetResult(DistConfMethod::QueryPreferredServerInterface, E_NOINTERFACE);
             t.MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7B"}});
         },
         S_OK,
         {L"TTMx - CLtoMxBase::ReadHosts() WARNING: can't get IDistConfPreferredServer2 from moniker, hr=0x80004002. Ignoring the preferred server...\n"},
         {L"Plant7:: PC7A PC7B "},
         L"Plant8::"},
        {"no admin interface",
         [](ServerList& t) {
             // The preferred host still comes through its own interface, but the old default
             // server is cleared and not kept.
             t.DistConf().SetResult(DistConfMethod::QueryAdminInterface, E_NOINTERFACE);
             t.MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7B"}});
         },
         S_OK,
         {L"TTMx - CLtoMxBase::ReadHosts() WARNING: can't get IDistConfAdmin from moniker, hr=0x80004002. Not able to find out default servers...\n"},
         {L"Plant7:: PC7A PC7B PC7B"},
         L""},
        {"no distributed configuration",
         [](ServerList& t) {
             standins::Oltrix50Settings::Instance().SetResult(Oltrix50Function::QvBindToDistConfObject,
                                                              E_FAIL);
             t.MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7B"}});
         },
         S_OK,
         {},  // nothing of it is used, and nothing is traced
         {L"Plant7:: PC7A PC7B "},
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        LoadStartTable();
        c.provoke(*this);
        // Begins after the start load, whose own warning about Plant8's missing preferred host
        // must not be counted.
        TraceCapture capture;
        EXPECT_EQ(Core().ReadHosts(), c.hr);
        EXPECT_EQ(capture.Lines(), c.trace);
        EXPECT_EQ(TableText(), c.table);
        EXPECT_EQ(DefaultServer(), c.defaultServer);
        // Every entry still in the table is registered, and only those are.
        for (const EntryView& entry : Table()) {
            EXPECT_NE(entry.cookie, 0u) << "entry " << entry.prefix;
        }
        // The count catches a registration left behind by a dropped entry, which looking through
        // the remaining entries could not show.
        EXPECT_EQ(Redundancy().RegistrationCount(), Table().size());
    }
}

TEST_F(ServerList, WithoutMultiClientServiceNothingChanges) {
    standins::StandinOptions options;
    options.registerMCInfo = false;
    Start(options);
    // Put in directly, since without the service no load can fill the table.
    AddServer(L"Plant7::", L"PC7A", L"PC7B");
    TraceCapture capture;
    // The exact failure code is left open: the test asks only that it is a failure and that the
    // same code is traced.
    const HRESULT hr = Core().ReadHosts();
    ASSERT_TRUE(FAILED(hr));
    EXPECT_EQ(
        capture.Lines(),
        std::vector<std::wstring>{
            L"TTMx - CLtoMxBase::ReadHosts() ERROR: can't get IQvMCInfo interface, hr=" + HexOf(hr) + L"\n"});
    EXPECT_EQ(TableText(), std::vector<std::wstring>{L"Plant7:: PC7A PC7B "});
    // The missing service ends the load before the sink is made.
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(Core()).redundancySink);
}

TEST_F(ServerList, ReloadKeepsUnchangedEntriesWithTheirProxyAndHost) {
    LoadStartTable();
    // Plant7 is in use through a proxy on its second host.
    comkit::CComPtr<IUnknown> remote =
        static_cast<IUnknown*>(static_cast<IQvProjectAso*>(&Services().ProjectAssociation()));
    const std::vector<EntryView> before = Table();
    {
        // Guards the table while the entry is changed by hand; the braces release the lock before
        // ReadHosts() runs.
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
        CServerEntryMx* plant7 = Entry(L"Plant7::");
        plant7->m_nActiveHostPC = kActiveHostPC2;
        plant7->m_spServerUnk = remote;
    }
    // The same rows, with host names in other letter case.
    MCInfo().SetTextRows({{L"pc7a", L"PLANT7", L"", L"pc7b"}, {L"PC8A", L"Plant8", L"", L"PC8B"}});
    DistConf().SetPreferred(L"PC7A", L"PC7B", L"Pc7B");
    EXPECT_EQ(Core().ReadHosts(), S_OK);
    EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMaster2"), 0u);
    EXPECT_EQ(Redundancy().Log().CountOf(L"CancelQueryMaster2"), 0u);
    const std::vector<EntryView> after = Table();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << after[i].prefix);
        // The same address shows that the entry itself was kept and not rebuilt with equal
        // contents, which would lose its proxy and active host.
        EXPECT_EQ(after[i].address, before[i].address);
        EXPECT_EQ(after[i].prefix, before[i].prefix);  // the key keeps its first spelling
        EXPECT_EQ(after[i].cookie, before[i].cookie);
        EXPECT_EQ(after[i].reloadMark, kReloadMarkKept);
    }
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
    CServerEntryMx* plant7 = Entry(L"Plant7::");
    EXPECT_EQ(plant7->m_nActiveHostPC, kActiveHostPC2);
    EXPECT_EQ(plant7->m_spServerUnk.Get(), remote.Get());
}

// The steps share one table without a Start() between them, so each reload is measured against
// what the step before left.
TEST_F(ServerList, ReloadsOfTheSameRowsKeepEntriesInAnyOrderUntilTheServiceAnswersOtherwise) {
    LoadStartTable();
    const Rows inOrder = {{L"PC7A", L"Plant7", L"", L"PC7B"}, {L"PC8A", L"Plant8", L"", L"PC8B"}};
    const Rows swapped = {inOrder[1], inOrder[0]};
    struct Step {
        const char* name;
        Rows rows;
        const wchar_t* preferred7;  // the preferred host of PC7A/PC7B from now on
        bool plant7Replaced;
    };
    // The fifth step has the same cells as the fourth but must still replace Plant7, so unchanged
    // rows alone do not allow a load to skip asking for the preferred host. The sixth repeats that
    // answer and keeps the new entry.
    const Step steps[] = {
        {"the same rows", inOrder, L"PC7B", false},
        {"the rows in another order", swapped, L"PC7B", false},
        {"that order again", swapped, L"PC7B", false},
        {"the first order again", inOrder, L"PC7B", false},
        {"the same cells, another preferred host", inOrder, L"PC7A", true},
        {"and again", inOrder, L"PC7A", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::vector<EntryView> before = Table();
        Redundancy().Log().Clear();
        MCInfo().SetTextRows(step.rows);
        DistConf().SetPreferred(L"PC7A", L"PC7B", step.preferred7);
        ASSERT_EQ(Core().ReadHosts(), S_OK);
        const std::vector<EntryView> after = Table();
        ASSERT_EQ(after.size(), 2u);
        // Index 0 is Plant7 and index 1 is Plant8 in every step, since the table is ordered by
        // prefix even when the rows are swapped.
        EXPECT_EQ(after[0].preferred, step.preferred7);
        EXPECT_EQ(after[0].address == before[0].address, !step.plant7Replaced);
        EXPECT_EQ(after[0].reloadMark, step.plant7Replaced ? kReloadMarkNew : kReloadMarkKept);
        EXPECT_EQ(after[1].address, before[1].address);
        EXPECT_EQ(after[1].cookie, before[1].cookie);
        EXPECT_EQ(after[1].reloadMark, kReloadMarkKept);
        EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMaster2"), step.plant7Replaced ? 1u : 0u);
        // The cookie is the one from before the step: the old entry's registration is ended, not
        // the replacement's.
        EXPECT_EQ(CancelledCookies(),
                  step.plant7Replaced ? std::vector<DWORD>{before[0].cookie} : std::vector<DWORD>{});
    }
}

// A change of PC1, PC2 or preferred host is enough to replace an entry. Nothing is carried over:
// the new entry has its own registration and no active host.
TEST_F(ServerList, ChangedHostsReplaceTheEntry) {
    struct Case {
        const char* name;
        Rows rows;
        const wchar_t* preferred;  // preferred host of the pair PC7A/PC7B from now on
        std::wstring plant7;
    };
    // In the first three cases the pair is no longer PC7A/PC7B, so the preferred host set for that
    // pair no longer applies and the text ends without one.
    const Case cases[] = {
        {"other PC2", {{L"PC7A", L"Plant7", L"", L"PC7C"}}, L"PC7B", L"Plant7:: PC7A PC7C "},
        {"no PC2", {{L"PC7A", L"Plant7", L"", L""}}, L"PC7B", L"Plant7:: PC7A  "},
        {"other PC1", {{L"PC7X", L"Plant7", L"", L"PC7B"}}, L"PC7B", L"Plant7:: PC7X PC7B "},
        {"other preferred host", {{L"PC7A", L"Plant7", L"", L"PC7B"}}, L"PC7A", L"Plant7:: PC7A PC7B PC7A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        LoadStartTable();
        const DWORD oldCookie = Entry(L"Plant7::")->RedundancyCookie();
        {
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(Core()));
            // Gives the old entry an active host, so that the check for none below shows a reset
            // and not just the value it had from the start.
            Entry(L"Plant7::")->m_nActiveHostPC = kActiveHostPC1;
        }
        Rows rows = c.rows;
        // Without this row Plant8 would be stale and swept, and its cookie would appear among the
        // cancelled ones.
        rows.push_back({L"PC8A", L"Plant8", L"", L"PC8B"});
        MCInfo().SetTextRows(rows);
        DistConf().SetPreferred(L"PC7A", L"PC7B", c.preferred);
        EXPECT_EQ(Core().ReadHosts(), S_OK);
        EXPECT_EQ(TableText().at(0), c.plant7);
        EXPECT_EQ(CancelledCookies(), std::vector<DWORD>{oldCookie});
        ASSERT_EQ(Redundancy().Log().CountOf(L"QueryMaster2"), 1u);
        EntryView plant7 = Table().at(0);
        EXPECT_NE(plant7.cookie, 0u);
        EXPECT_NE(plant7.cookie, oldCookie);
        EXPECT_EQ(plant7.activeHost, kNoActiveHost);  // until notified
        EXPECT_EQ(plant7.reloadMark, kReloadMarkNew);
        EXPECT_EQ(Table().at(1).reloadMark, kReloadMarkKept);
    }
}

// A load that stops at a row without host names keeps what the rows before it did, marks every
// entry that they did not name stale and leaves those entries, with their registrations, in the
// table.
TEST_F(ServerList, LoadThatStopsEarlyMarksTheEntriesItDidNotNameStale) {
    LoadStartTable();
    // Plant7 does have a row, but behind the one that stops the load. Only rows reached count as
    // naming an entry, so it is marked stale.
    MCInfo().SetTextRows({{L"PC8A", L"Plant8", L"", L"PC8B"}, {L"", L"Plant5", L"", L""},
                          {L"PC7A", L"Plant7", L"", L"PC7B"}});
    EXPECT_EQ(Core().ReadHosts(), E_FAIL);
    const std::vector<EntryView> after = Table();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].prefix, L"Plant7::");
    EXPECT_EQ(after[0].reloadMark, kReloadMarkStale);
    EXPECT_NE(after[0].cookie, 0u);
    EXPECT_EQ(after[1].prefix, L"Plant8::");
    EXPECT_EQ(after[1].reloadMark, kReloadMarkKept);
    EXPECT_EQ(Redundancy().Log().CountOf(L"CancelQueryMaster2"), 0u);
}

TEST_F(ServerList, StaleEntriesAreDroppedWithTheirRegistration) {
    LoadStartTable();
    const DWORD plant7Cookie = Entry(L"Plant7::")->RedundancyCookie();
    // No row fails here, so the load gets to its sweep: Plant7 goes, Plant8 is kept and Plant9 is
    // added, which leaves two registrations.
    MCInfo().SetTextRows({{L"PC8A", L"Plant8", L"", L"PC8B"}, {L"PC9", L"Plant9", L"", L""}});
    EXPECT_EQ(Core().ReadHosts(), S_OK);
    EXPECT_EQ(TableText(), (std::vector<std::wstring>{L"Plant8:: PC8A PC8B ", L"Plant9:: PC9  "}));
    EXPECT_EQ(CancelledCookies(), std::vector<DWORD>{plant7Cookie});
    EXPECT_EQ(Redundancy().RegistrationCount(), 2u);
}

// Within one load a later row meets the entry of an earlier one just as a reload does. Other hosts
// replace it, with the new spelling of the name; equal hosts keep it with the old. Either way one
// registration remains: 2 made less 1 ended, or 1 made.
TEST_F(ServerList, RowsOfOneNameInOtherLetterCaseNameOneServer) {
    struct Case {
        const char* name;
        Rows rows;
        std::wstring entry;
        size_t registrationsMade;
        size_t registrationsEnded;
    };
    const Case cases[] = {
        {"the later row differs: it replaces the earlier",
         {{L"PC7A", L"Plant7", L"", L"PC7B"}, {L"PC7C", L"PLANT7", L"", L""}},
         L"PLANT7:: PC7C  ",
         2,
         1},
        {"the same hosts: the earlier entry stays",
         {{L"PC7A", L"Plant7", L"", L"PC7B"}, {L"pc7a", L"PLANT7", L"", L"pc7b"}},
         L"Plant7:: PC7A PC7B ",
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        MCInfo().SetTextRows(c.rows);
        EXPECT_EQ(Core().ReadHosts(), S_OK);
        EXPECT_EQ(TableText(), std::vector<std::wstring>{c.entry});
        EXPECT_EQ(Redundancy().Log().CountOf(L"QueryMaster2"), c.registrationsMade);
        EXPECT_EQ(Redundancy().Log().CountOf(L"CancelQueryMaster2"), c.registrationsEnded);
        EXPECT_EQ(Redundancy().RegistrationCount(), 1u);
    }
}

TEST_F(ServerList, DefaultServerIsTheLastPartOfTheConfiguredName) {
    struct Case {
        const wchar_t* configured;
        const wchar_t* defaultServer;
    };
    // The name is what follows the last dot, and a text without a dot, or with nothing after it,
    // gives an empty one. "::" is added unless the part is longer than one character and ends in a
    // colon: "Plant7" becomes "Plant7::", "Plant7:" stays, and ":" becomes ":::".
    const Case cases[] = {
        {L"Project.Plant7", L"Plant7::"},
        {L"Site.Project.Plant8", L"Plant8::"},
        {L"P.X", L"X::"},
        {L"P.:", L":::"},  // one character always gets "::"
        {L"P.Plant7::", L"Plant7::"},
        {L"P.Plant7:", L"Plant7:"},
        {L".Plant7", L"Plant7::"},
        {L"Plant7", L""},
        {L"Project.", L""},
        {L"", L""},
    };
    test::ConfigureCore(Core(), {.defaultServerKey = L"TTMx"});
    // A server with one host causes no request for a preferred host and so no warning, which lets
    // the end of the test expect an empty trace.
    MCInfo().SetTextRows({{L"PC9", L"Plant9", L"", L""}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "configured '" << c.configured << "'");
        // Puts an old name in place, so that an empty result proves it was overwritten. The key
        // set above stays in force, as the check of the look-up's argument shows.
        test::ConfigureCore(Core(), {.defaultServer = L"Before::"});
        DistConf().SetDefaultServer(c.configured);
        EXPECT_EQ(Core().ReadHosts(), S_OK);
        EXPECT_EQ(DefaultServer(), c.defaultServer);
        // Even an empty name is stored as a value, which differs from a setting that was not
        // given.
        EXPECT_TRUE(CLtoMxBaseTestPeer::SettingsOf(Core()).defaultServer.has_value());
        EXPECT_EQ(DistConf().Log().CallsOf(L"GetDefaultServer").back().Text(0), L"TTMx");
    }

    // A failed look-up leaves no default server, and is not traced.
    DistConf().SetDefaultServer(L"Project.Plant7");
    DistConf().SetResult(DistConfMethod::GetDefaultServer, E_FAIL);
    TraceCapture capture;
    EXPECT_EQ(Core().ReadHosts(), S_OK);
    EXPECT_EQ(DefaultServer(), L"");
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(ServerList, WithoutDefaultServerKeyTheAdminIsNeverAsked) {
    // Were it asked, its interface request would fail with a warning.
    DistConf().SetResult(DistConfMethod::QueryAdminInterface, E_NOINTERFACE);
    DistConf().SetDefaultServer(L"Project.Plant7");
    MCInfo().SetTextRows({{L"PC7A", L"Plant7", L"", L"PC7B"}});
    // No key is given here, yet the old name must still go: the load clears the default server
    // even when it has nothing to ask for.
    test::ConfigureCore(Core(), {.defaultServer = L"Before::"});
    TraceCapture capture;
    EXPECT_EQ(Core().ReadHosts(), S_OK);
    EXPECT_EQ(DefaultServer(), L"");
    EXPECT_EQ(DistConf().Log().CountOf(L"GetDefaultServer"), 0u);
    // The trace is searched and not expected to be empty, because PC7A/PC7B has no preferred host
    // here and that is traced as a warning of its own.
    for (const std::wstring& line : capture.Lines()) {
        EXPECT_EQ(line.find(L"IDistConfAdmin"), std::wstring::npos) << line;
    }
}

}  // namespace
}  // namespace ttmx
