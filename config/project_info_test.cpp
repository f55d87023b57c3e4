#include "config/project_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/core_fixture.h"
#include "tests/support/hresult_text.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using standins::Oltrix50Function;
using standins::ProjectAssociationMethod;
using standins::ProjectManagerMethod;
using standins::ProjectStorageMethod;
using test::HexOf;
using test::TraceCapture;

// --- The tag reader ---------------------------------------------------------------------------

TEST(XmlTagValue, ReadsTheFirstItemBetweenItsTags) {
    // Longer than the buffer: of 300 characters, 259 fit in front of the terminator, hence
    // substr(0, 259) in the expected value.
    const std::wstring longValue(300, L'v');
    // Longer than the 99-character tag limit. The opening tag becomes '<' and 98 t's, so the value
    // starts at the 99th t and keeps the remaining 120 - 98 = 22 of them plus ">X". The closing
    // tag becomes "</" and 97 t's, which still matches where the full closing tag begins.
    const std::wstring longTag(120, L't');
    struct Case {
        std::wstring text;
        std::wstring tag;
        bool found;
        std::wstring value;
    };
    // Found and empty are different results: an item without content gives true with an empty
    // value, a missing or unclosed one gives false.
    const Case cases[] = {
        {L"<Type>Multi Client</Type><PMRole>Client</PMRole>", L"PMRole", true, L"Client"},
        {L"<Type>Multi Client</Type>", L"PMRole", false, L""},                    // missing
        {L"<PMRole>Client", L"PMRole", false, L""},                               // never closed
        {L"<PMRole>Client</PMRole", L"PMRole", false, L""},                       // closing tag cut
        {L"</PMRole><PMRole>Client", L"PMRole", false, L""},                      // closing only before
        {L"<PMRole></PMRole>", L"PMRole", true, L""},                             // empty
        {L"<PMRole>A</PMRole><PMRole>B</PMRole>", L"PMRole", true, L"A"},         // repeated: first wins
        {L"<PMRole><PMRole>A</PMRole></PMRole>", L"PMRole", true, L"<PMRole>A"},  // nesting not understood
        {L"<pmrole>Client</pmrole>", L"PMRole", false, L""},                      // tags in exact case
        {L"<Type>" + longValue + L"</Type>", L"Type", true, longValue.substr(0, 259)},
        // Tags are cut to 99 characters: the opening tag loses its '>', the closing tag its end.
        {L"<" + longTag + L">X</" + longTag + L">", longTag, true, std::wstring(22, L't') + L">X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "text '" << c.text.substr(0, 60) << "' tag '" << c.tag.substr(0, 20) << "'");
        wchar_t buffer[kTagValueCapacity];
        // A buffer full of '#' makes leftovers visible, both when a miss should have emptied it
        // and when a short value should have zeros behind it.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        EXPECT_EQ(GetXmlTagValue(c.text.c_str(), c.tag.c_str(), buffer, kTagValueCapacity), c.found);
        EXPECT_EQ(std::wstring(buffer), c.value);
        // Only a hit promises zeros to the end of the buffer; a miss promises just an empty
        // string, which the comparison above has checked.
        if (c.found) {
            // Everything behind the value is zero, so no earlier content shows through.
            for (size_t i = c.value.size(); i < kTagValueCapacity; ++i) {
                // ASSERT ends the test at the first wrong character, instead of reporting up to
                // 260 of them.
                ASSERT_EQ(buffer[i], L'\0') << "at " << i;
            }
        }
    }
}

// --- Project manager data ---------------------------------------------------------------------

class ProjectInfo : public test::CoreTest {
  public:
    standins::FakeProjectManager& Manager() { return Services().ProjectManager(); }
    standins::FakeProjectStorage& Storage() { return Services().ProjectStorage(); }

    // The settings that GetProject writes, read as selection reads them.
    struct Settings {
        std::wstring path;
        BOOL multiClient;
        BOOL client;
        std::wstring ownPrefix;
        // Kept apart from the text, because a null string and an empty one look the same once
        // copied into a std::wstring.
        bool ownPrefixNull;
    };
    Settings Read() {
        const CLtoMxBaseTestPeer::Settings seen = CLtoMxBaseTestPeer::SettingsOf(Core());
        return Settings{seen.projectPath.value_or(L""), seen.isMultiClient, seen.isClient,
                        seen.ownPrefix.value_or(L""), !seen.ownPrefix.has_value()};
    }
};

TEST_F(ProjectInfo, LearnsPathRoleOwnPrefixAndAssociation) {
    Oltrix50().SetOwnPrefix(L"Plant9");
    Manager().SetStateReply(
        L"<Type>Single Server</Type><PMRole>Client</PMRole><ProjectState>Run Time</ProjectState>");
    TraceCapture capture;
    ASSERT_EQ(Core().GetProject(), S_OK);
    Settings settings = Read();
    EXPECT_EQ(settings.path, standins::kDefaultProjectFilePath);
    EXPECT_EQ(settings.multiClient, FALSE);
    EXPECT_EQ(settings.client, TRUE);
    EXPECT_EQ(settings.ownPrefix, L"Plant9::");
    EXPECT_TRUE(
        comkit::CComPtr<IQvProjectAso>(CLtoMxBaseTestPeer::ConnectionsOf(Core()).projectAssociation).IsEqualObject(static_cast<IQvProjectAso*>(&Services().ProjectAssociation())));
    EXPECT_TRUE(capture.Lines().empty());

    // The calls as the project manager, its storage and the runtime library received them.
    auto storageCalls = Manager().Log().CallsOf(L"GetStorageDispatch");
    ASSERT_EQ(storageCalls.size(), 1u);
    EXPECT_EQ(storageCalls[0].Text(0), L"");
    auto stateCalls = Manager().Log().CallsOf(L"GetStateOfProjectManager");
    ASSERT_EQ(stateCalls.size(), 1u);
    EXPECT_EQ(stateCalls[0].Text(0), L"<GetStateOfProjectManager></GetStateOfProjectManager>");
    auto prefixCalls = Oltrix50().Log().CallsOf(L"GetOwnServerPrefix");
    ASSERT_EQ(prefixCalls.size(), 1u);
    EXPECT_EQ(prefixCalls[0].Text(0), standins::kDefaultProjectFilePath);
    auto associationCalls = Storage().Log().CallsOf(L"GetAssociationObject");
    ASSERT_EQ(associationCalls.size(), 1u);
    EXPECT_EQ(associationCalls[0].Text(0), L"Oltrix.QvProjectRDPAso.1");
}

TEST_F(ProjectInfo, StateReplyDecidesRoleAndWhetherTheOwnPrefixIsAsked) {
    const std::wstring noRole = L"<Type>Single Server</Type><ProjectState>Run Time</ProjectState>";
    const std::wstring noType = L"<PMRole>Client</PMRole>";
    struct Case {
        std::wstring reply;
        BOOL oldClient;
        BOOL multiClient;
        BOOL client;
        std::wstring ownPrefix;
        std::vector<std::wstring> trace;
    };
    const Case cases[] = {
        // A multi-client project: never a client, and the own prefix is left as it was.
        {L"<Type>mULTI cLIENT</Type><PMRole>Client</PMRole>", FALSE, TRUE, FALSE, L"Before::", {}},
        {L"<Type>Multi Client</Type><PMRole>CLIENT</PMRole>", TRUE, TRUE, FALSE, L"Before::", {}},
        {L"<Type>Multi Clients</Type><PMRole>client</PMRole>", FALSE, FALSE, TRUE, L"Plant9::", {}},
        {L"<Type>Single Server</Type><PMRole>Server</PMRole>", TRUE, FALSE, FALSE, L"Plant9::", {}},
        // A missing item is traced with the whole reply; its flag keeps the old value.
        {noRole,
         TRUE,
         FALSE,
         TRUE,
         L"Plant9::",
         {L"TTMx - GetBasicOltrixData() ERROR: can't get machine-type, IIQvPMTalk->GetStateOfProjectManager returned '" +
          noRole + L"'\n"}},
        {noRole,
         FALSE,
         FALSE,
         FALSE,
         L"Plant9::",
         {L"TTMx - GetBasicOltrixData() ERROR: can't get machine-type, IIQvPMTalk->GetStateOfProjectManager returned '" +
          noRole + L"'\n"}},
        {L"<Type>Single Server</Type><PMRole></PMRole>",
         TRUE,
         FALSE,
         TRUE,
         L"Plant9::",
         {L"TTMx - GetBasicOltrixData() ERROR: can't get machine-type, IIQvPMTalk->GetStateOfProjectManager returned '<Type>Single Server</Type><PMRole></PMRole>'\n"}},
        {noType,
         FALSE,
         FALSE,
         TRUE,
         L"Plant9::",
         {L"TTMx - GetBasicOltrixData() ERROR: can't get project's type, IIQvPMTalk->GetStateOfProjectManager returned '<PMRole>Client</PMRole>'\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reply '" << c.reply << "' old client " << c.oldClient);
        Start();
        Oltrix50().SetOwnPrefix(L"Plant9");
        Manager().SetStateReply(c.reply);
        test::ConfigureCore(Core(), {.ownPrefix = L"Before::", .isClient = c.oldClient != FALSE});
        TraceCapture capture;
        EXPECT_EQ(Core().GetProject(), S_OK);
        Settings settings = Read();
        EXPECT_EQ(settings.multiClient, c.multiClient);
        EXPECT_EQ(settings.client, c.client);
        EXPECT_EQ(settings.ownPrefix, c.ownPrefix);
        EXPECT_EQ(Oltrix50().Log().CountOf(L"GetOwnServerPrefix"), c.multiClient ? 0u : 1u);
        EXPECT_EQ(capture.Lines(), c.trace);
        EXPECT_TRUE(CLtoMxBaseTestPeer::ConnectionsOf(Core()).projectAssociation);  // a missing item does not stop the rest
    }
}

// The separator "::" is looked for anywhere in the reported text, not just at its end, so "A::B"
// stays as it is. A single colon does not count: "Plant9:" becomes "Plant9:::". Empty text gets no
// separator.
TEST_F(ProjectInfo, OwnPrefixGetsTheSeparatorOnlyWhenItHasNoneAnywhere) {
    struct Case {
        const wchar_t* reported;
        const wchar_t* stored;
    };
    const Case cases[] = {
        {L"Plant9", L"Plant9::"}, {L"Plant9::", L"Plant9::"}, {L"A::B", L"A::B"},
        {L"::", L"::"},           {L"Plant9:", L"Plant9:::"}, {L"", L""},
    };
    // No restart between the rows: each GetProject has to overwrite the own prefix stored by the
    // row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reported '" << c.reported << "'");
        Oltrix50().SetOwnPrefix(c.reported);
        ASSERT_EQ(Core().GetProject(), S_OK);
        Settings settings = Read();
        EXPECT_EQ(settings.ownPrefix, c.stored);
        EXPECT_FALSE(settings.ownPrefixNull);  // empty, never missing
    }
}

TEST_F(ProjectInfo, EveryFailureIsTracedAndLeavesItsState) {
    struct Case {
        const char* name;
        void (*provoke)(ProjectInfo&, HRESULT);
        HRESULT hr;
        std::vector<std::wstring> trace;
        bool pathKnown;  // the project path (and with it the role) was stored
        const wchar_t* ownPrefix;
        bool association;
    };
    const std::wstring noManager =
        L"TTMx - GetBasicOltrixData() ERROR: can't get basic project's data (can't get IIQvPMTalk interface from ProjectManager, failed with hr=";
    const std::wstring basicFailed =
        L"TTMx - CLtoMxBase::GetProject() ERROR: GetBasicOltrixData failed with hr=";
    const HRESULT hrDenied = E_ACCESSDENIED;
    const std::wstring denied = HexOf(hrDenied);
    const Case cases[] = {
        {"storage dispatch",
         [](ProjectInfo& t, HRESULT hr) {
             t.Manager().SetResult(ProjectManagerMethod::GetStorageDispatch, hr);
         },
         hrDenied,
         {L"TTMx - GetBasicOltrixData() ERROR: can't get the project's storage interface, IPMTalk->GetStorageDispatch returned hr=" +
              denied + L"\n",
          basicFailed + denied + L")\n"},
         false,
         L"",
         false},
        {"storage interface",
         [](ProjectInfo& t, HRESULT hr) {
             t.Storage().SetResult(ProjectStorageMethod::QueryStorageInterface, hr);
         },
         E_NOINTERFACE,
         {L"TTMx - GetBasicOltrixData() ERROR: IDispStorage->QueryInterface(IID_IQvProjectStorage) returned hr=0x80004002\n",
          basicFailed + L"0x80004002)\n"},
         false,
         L"",
         false},
        {"state query",
         [](ProjectInfo& t, HRESULT hr) {
             t.Manager().SetResult(ProjectManagerMethod::GetStateOfProjectManager, hr);
         },
         hrDenied,
         {noManager + denied + L")\n", basicFailed + denied + L")\n"},
         false,
         L"",
         false},
        {"own prefix",
         [](ProjectInfo&, HRESULT hr) {
             standins::Oltrix50Settings::Instance().SetResult(Oltrix50Function::GetOwnServerPrefix, hr);
         },
         hrDenied,
         {L"TTMx - CLtoMxBase::GetProject() ERROR: GetOwnServerPrefix (Oltrix50.dll) failed with hr=" +
          denied + L")\n"},
         true,
         L"",
         false},
        {"association object",
         [](ProjectInfo& t, HRESULT hr) {
             t.Storage().SetResult(ProjectStorageMethod::GetAssociationObject, hr);
         },
         hrDenied,
         {L"TTMx - CLtoMxBase::GetProject() ERROR: IProjectAsoUnk->QueryInterface(IID_IQvProjectAso) failed with hr=" +
          denied + L")\n"},
         true,
         L"Plant9::",
         false},
        {"association interface",
         [](ProjectInfo& t, HRESULT hr) {
             t.Services().ProjectAssociation().SetResult(ProjectAssociationMethod::QueryAssociationInterface,
                                                         hr);
         },
         E_NOINTERFACE,
         {},  // the interface request is not traced
         true,
         L"Plant9::",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Oltrix50().SetOwnPrefix(L"Plant9");
        Manager().SetStateReply(L"<Type>Single Server</Type><PMRole>Client</PMRole>");
        c.provoke(*this, c.hr);
        TraceCapture capture;
        EXPECT_EQ(Core().GetProject(), c.hr);
        EXPECT_EQ(capture.Lines(), c.trace);
        Settings settings = Read();
        EXPECT_EQ(settings.path, c.pathKnown ? standins::kDefaultProjectFilePath : L"");
        EXPECT_EQ(settings.client, c.pathKnown ? TRUE : FALSE);
        EXPECT_EQ(settings.ownPrefix, c.ownPrefix);
        EXPECT_EQ(static_cast<bool>(CLtoMxBaseTestPeer::ConnectionsOf(Core()).projectAssociation), c.association);
    }
}

TEST_F(ProjectInfo, WithoutProjectManagerNothingIsLearned) {
    standins::StandinOptions options;
    options.registerProjectManager = false;
    Start(options);
    TraceCapture capture;
    const HRESULT hr = Core().GetProject();
    // The exact code comes from the failed attempt to reach the project manager, so the test
    // requires only a failure and then expects that same code in both trace lines.
    ASSERT_TRUE(FAILED(hr));
    EXPECT_EQ(
        capture.Lines(),
        (std::vector<std::wstring>{
            L"TTMx - GetBasicOltrixData() ERROR: can't get basic project's data (can't get IIQvPMTalk interface from ProjectManager, failed with hr=" +
                HexOf(hr) + L")\n",
            L"TTMx - CLtoMxBase::GetProject() ERROR: GetBasicOltrixData failed with hr=" + HexOf(hr) +
                L")\n"}));
    EXPECT_EQ(Read().path, L"");
    // Without a project path GetProject gives up before it asks the runtime library for anything.
    EXPECT_EQ(Oltrix50().Log().Size(), 0u);
}

// An empty project path is what makes a later remote call learn the project again. A failed
// GetProject therefore has to clear an old path; if it stayed, the core would go on with outdated
// data and not ask.
TEST_F(ProjectInfo, FailedStateQueryMakesTheNextRemoteCallAskAgain) {
    test::ConfigureCore(Core(), {.projectPath = L"C:\\Old\\Old.mcp"});
    Manager().SetResult(ProjectManagerMethod::GetStateOfProjectManager, RPC_E_DISCONNECTED);
    EXPECT_EQ(Core().GetProject(), RPC_E_DISCONNECTED);
    EXPECT_EQ(Read().path, L"");

    // The project manager is back: a call for a remote server learns the project first.
    Manager().ClearResult(ProjectManagerMethod::GetStateOfProjectManager);
    comkit::CComBSTR prefix(L"Plant7::");
    comkit::CComPtr<IUnknown> server;
    // E_FAIL concerns the look-up in the empty server table; the project was learned before that,
    // as the second state query and the path show.
    EXPECT_EQ(Core().GetInterfaceForServer(prefix, server.put(), nullptr), E_FAIL);  // the table is empty
    EXPECT_EQ(Manager().Log().CountOf(L"GetStateOfProjectManager"), 2u);
    EXPECT_EQ(Read().path, standins::kDefaultProjectFilePath);

    // Once the path is known, remote calls no longer ask.
    EXPECT_EQ(Core().GetInterfaceForServer(prefix, server.put(), nullptr), E_FAIL);
    // Still two, one failed and one successful query: the second remote call found the path set.
    EXPECT_EQ(Manager().Log().CountOf(L"GetStateOfProjectManager"), 2u);
}

TEST_F(ProjectInfo, BasicDataReadsOnlyWhatIsAskedFor) {
    struct Case {
        std::wstring reply;
        // Expected flag after the call; the 7 of the last row is the value set before it.
        BOOL runtime;
        HRESULT hr;
        std::vector<std::wstring> trace;
    };
    const Case cases[] = {
        {L"<ProjectState>run TIME</ProjectState>", TRUE, S_OK, {}},
        {L"<ProjectState>Run Time </ProjectState>", FALSE, S_OK, {}},
        {L"<Type>Multi Client</Type>",
         7,  // kept
         S_FALSE,
         {L"Caller - GetBasicOltrixData() ERROR: can't get project's runtime status, IIQvPMTalk->GetStateOfProjectManager returned '<Type>Multi Client</Type>'\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reply '" << c.reply << "'");
        Manager().SetStateReply(c.reply);
        // The fixture is not restarted per row, so the log is cleared to keep the storage count
        // below to this row.
        Manager().Log().Clear();
        // Neither TRUE nor FALSE, so a flag left alone differs from one written either way. "Run
        // Time " with its trailing blank does write FALSE, and the call still returns S_OK.
        BOOL runtime = 7;
        TraceCapture capture;
        // The last argument names the caller and opens the trace line, hence "Caller - " in the
        // expected text.
        EXPECT_EQ(GetBasicOltrixData(nullptr, nullptr, nullptr, &runtime, nullptr, L"Caller"), c.hr);
        EXPECT_EQ(runtime, c.runtime);
        EXPECT_EQ(capture.Lines(), c.trace);
        // Neither the path nor the storage was asked for, so the storage is not fetched.
        EXPECT_EQ(Manager().Log().CountOf(L"GetStorageDispatch"), 0u);
    }

    // The storage alone: a reference already in the out-argument is released first.
    comkit::CComPtr<IQvProjectStorage> storage;
    ASSERT_EQ(GetBasicOltrixData(nullptr, nullptr, nullptr, nullptr, storage.put(), L"Caller"), S_OK);
    IQvProjectStorage* first = storage.Get();
    // Reference count with exactly one reference held by this test, the baseline for the check at
    // the end.
    const LONG refsWithOne = Services().ProjectStorage().RefCount();
    // Detach hands over the pointer with its reference still counted, so the next call receives an
    // out-argument that really owns something.
    IQvProjectStorage* held = storage.Detach();
    ASSERT_EQ(GetBasicOltrixData(nullptr, nullptr, nullptr, nullptr, &held, L"Caller"), S_OK);
    // Takes the reference back without adding one, so the smart pointer releases it at the end of
    // the test.
    storage.Attach(held);
    EXPECT_EQ(storage.Get(), first);
    // One reference released and one added leaves the count unchanged; without the release it
    // would be one higher.
    EXPECT_EQ(Services().ProjectStorage().RefCount(), refsWithOne);
}

TEST_F(ProjectInfo, OverlappingCallsStoreWholeConsistentSettings) {
    // Several callers run GetProject while the runtime library answers two different own prefixes
    // and readers look at the settings as selection does: every read sees one finished result.
    Oltrix50().SetOwnPrefix(L"Alpha");
    std::atomic<bool> stop{false};
    // Bad reads are only counted in the reader thread and checked after it has been joined.
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            // Stored as "Alpha::" or "Beta::", since only the first lacks the separator. The last
            // round, i = 199, leaves "Alpha" set.
            Oltrix50().SetOwnPrefix(i % 2 ? L"Alpha" : L"Beta::");
        }
    });
    // Three threads with 40 calls each, so results that finish in any order replace each other.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                Core().GetProject();
            }
        });
    }
    // Kept out of the vector because it runs until it is told to stop; joining it along with the
    // others would wait forever.
    std::thread reader([&] {
        while (!stop) {
            Settings settings = Read();
            // Accepts either complete prefix, or no prefix together with no path, the state before
            // the first result is stored. A path without its prefix counts as bad, so both have to
            // be stored under one hold of the lock.
            const bool consistent = settings.ownPrefix == L"Alpha::" || settings.ownPrefix == L"Beta::" ||
                                    (settings.ownPrefix.empty() && settings.path.empty());
            if (!consistent) {
                ++badReads;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after the other threads have ended, so the reader overlaps all of their calls.
    stop = true;
    reader.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(Read().path, standins::kDefaultProjectFilePath);
}

}  // namespace
}  // namespace ttmx
