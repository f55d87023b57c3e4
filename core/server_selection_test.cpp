/*
 * Tests which server text a core settles on for a given prefix, and what callers see when it
 * settles on none. A table of cases crosses the kind of computer, the local-server setting, the
 * default server and the prefix, and each row runs on a newly configured core while its trace
 * lines are captured. A second group sends unusable prefixes through GetInterfaceForServer and
 * expects E_FAIL with the lines in order. The last test resets a configured core and checks that
 * its strings, its sink link and a later decision behave as for empty settings.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "comkit/object.h"
#include "core/lto_mx_base.h"
#include "notify/event_sinks.h"
#include "tests/support/core_settings.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using test::TraceCapture;

// Configure turns this into two flags, isClient and isMultiClient. Server is the kind with neither
// set, which is why the decision reaches it only in its last branches.
enum class Kind { Server, Client, MultiClient };

const wchar_t* KindName(Kind kind) {
    return kind == Kind::Server ? L"server" : kind == Kind::Client ? L"client" : L"multi-client";
}

// "TTMx" fills the first %s of the format, the core's own name, so these expected lines hold only
// for a core that carries that name.
constexpr const wchar_t* kNoPrefixLine =
    L"TTMx - CLtoMxBase::DetermineServerToUse() ERROR: default server not defined, can't use calls without server-prefix\n";
constexpr const wchar_t* kNoDefaultLine =
    L"TTMx - CLtoMxBase::DetermineServerToUse() ERROR: default server not defined, can't use '@default::'\n";

// The prefix is traced in the caller's spelling, not in that of the keyword: "@LOCAL::" must come
// back as '@LOCAL::'.
std::wstring NoLocalLine(const std::wstring& prefix) {
    return L"TTMx - CLtoMxBase::DetermineServerToUse() ERROR: prefix '" + prefix +
           L"' can't be used (no local server may be used on clients in this multiplexer)\n";
}

// A core configured as one kind of computer; own prefix "Plant7::" except on a multi-client.
void Configure(CLtoMxBase& core, Kind kind, bool localOnClients, const wchar_t* defaultServer) {
    test::ConfigureCore(core, {.ownPrefix = kind != Kind::MultiClient ? L"Plant7::" : nullptr,
                               .defaultServer = defaultServer,
                               .isClient = kind == Kind::Client,
                               .isMultiClient = kind == Kind::MultiClient,
                               .localServerOnClients = localOnClients});
}

// One row of the decision table. `expected` and `expectedLine` go together: a row with an expected
// server must trace nothing, and a row with a null one must trace exactly this line.
struct SelectionCase {
    Kind kind;
    bool localOnClients;
    const wchar_t* defaultServer;  // null: none defined
    const wchar_t* prefix;         // null: no prefix at all
    const wchar_t* expected;       // null: the prefix cannot be used
    std::wstring expectedLine;     // the decision's trace line when it fails
};

// Every row is built for both values of the local-server setting. Where the result depends on it,
// the row picks its expectation with `l`; a row that does not mention `l` there states that the
// setting must make no difference.
std::vector<SelectionCase> SelectionCases() {
    const wchar_t* local = L"localhost::";
    std::vector<SelectionCase> cases;
    for (bool l : {false, true}) {
        // Server: everything local apart from named servers and the default server.
        cases.push_back({Kind::Server, l, nullptr, nullptr, local, L""});
        // A null and an empty prefix both have length 0, so they must take the same branch.
        cases.push_back({Kind::Server, l, nullptr, L"", local, L""});
        cases.push_back({Kind::Server, l, L"Dflt::", L"@default::", L"Dflt::", L""});
        // Keywords are matched without regard to the case of A to Z, but the configured default
        // server comes back exactly as it was set.
        cases.push_back({Kind::Server, l, L"Dflt::", L"@DEFAULT::", L"Dflt::", L""});
        cases.push_back({Kind::Server, l, nullptr, L"@default::", nullptr, kNoDefaultLine});
        cases.push_back({Kind::Server, l, nullptr, L"@local::", local, L""});
        cases.push_back({Kind::Server, l, nullptr, L"LocalHost::", local, L""});
        // The computer's own prefix is not a remote server here, so "Plant7::" becomes
        // "localhost::", in either case of its letters. "Plant9::" below belongs to another server
        // and is passed on unchanged.
        cases.push_back({Kind::Server, l, nullptr, L"Plant7::", local, L""});
        cases.push_back({Kind::Server, l, nullptr, L"pLANT7::", local, L""});
        cases.push_back({Kind::Server, l, nullptr, L"Plant9::", L"Plant9::", L""});
        // Client station: its server's prefix, or local when allowed; named prefixes go through.
        const wchar_t* ownOrLocal = l ? local : L"Plant7::";
        cases.push_back({Kind::Client, l, L"Dflt::", nullptr, ownOrLocal, L""});
        // A client asking for the default gets its own server's prefix. The configured "Dflt::" is
        // there to show that it is not used.
        cases.push_back({Kind::Client, l, L"Dflt::", L"@Default::", L"Plant7::", L""});
        cases.push_back({Kind::Client, l, nullptr, L"@local::", ownOrLocal, L""});
        cases.push_back({Kind::Client, l, nullptr, L"localhost::", ownOrLocal, L""});
        // On a client the own prefix names a remote server. The answer keeps the caller's
        // "plant7::" and does not switch to the configured "Plant7::".
        cases.push_back({Kind::Client, l, nullptr, L"plant7::", L"plant7::", L""});
        cases.push_back({Kind::Client, l, nullptr, L"Plant9::", L"Plant9::", L""});
        // Multi-client: no server of its own.
        cases.push_back({Kind::MultiClient, l, L"Dflt::", nullptr, l ? local : L"Dflt::", L""});
        // With local servers allowed, a missing default server does not matter, since the decision
        // never reads it. Without them the default is the only choice left, and the call fails.
        cases.push_back({Kind::MultiClient, l, nullptr, L"", l ? local : nullptr, l ? L"" : kNoPrefixLine});
        cases.push_back({Kind::MultiClient, l, L"Dflt::", L"@default::", L"Dflt::", L""});
        // "@default::" never falls back to the local server, so this fails even when local servers
        // are allowed.
        cases.push_back({Kind::MultiClient, l, nullptr, L"@default::", nullptr, kNoDefaultLine});
        cases.push_back({Kind::MultiClient, l, nullptr, L"@LOCAL::", l ? local : nullptr,
                         l ? L"" : NoLocalLine(L"@LOCAL::")});
        cases.push_back({Kind::MultiClient, l, nullptr, L"localhost::", l ? local : nullptr,
                         l ? L"" : NoLocalLine(L"localhost::")});
        cases.push_back({Kind::MultiClient, l, nullptr, L"Plant7::", L"Plant7::", L""});
    }
    return cases;
}

TEST(DetermineServerToUse, ChoosesTheEffectiveServerForEveryKindOfComputer) {
    for (const SelectionCase& c : SelectionCases()) {
        SCOPED_TRACE(testing::Message() << "kind " << KindName(c.kind) << " L=" << c.localOnClients
                                        << " default " << (c.defaultServer ? c.defaultServer : L"(none)")
                                        << " prefix '" << (c.prefix ? c.prefix : L"(null)") << "'");
        // A new core for each row keeps the settings of one row from leaking into the next.
        CLtoMxBase core;
        Configure(core, c.kind, c.localOnClients, c.defaultServer);
        comkit::CComBSTR prefix(c.prefix);
        comkit::CComBSTR server;
        TraceCapture capture;
        core.DetermineServerToUse(prefix, server.put());
        if (c.expected) {
            // TextOf turns a null result into empty text, so a decision that wrongly fails shows
            // up as a mismatch instead of building a string from a null pointer.
            EXPECT_EQ(std::wstring(TextOf(server)), c.expected);
            EXPECT_TRUE(capture.Lines().empty());
        } else {
            EXPECT_EQ(server.Get(), nullptr) << "a failed decision leaves the output untouched";
            EXPECT_EQ(capture.Lines(), std::vector<std::wstring>{c.expectedLine});
        }
    }
}

// Follows a failed decision out through the caller. The selection traces its reason first, leaves
// the chosen text empty, and GetInterfaceForServer then adds its own line because the length is 0.
TEST(GetInterfaceForServer, FailedDecisionTracesBothLinesAndFails) {
    struct Case {
        Kind kind;
        const wchar_t* ownPrefix;
        const wchar_t* prefix;
        std::vector<std::wstring> lines;
    };
    const std::wstring cantUse = L"TTMx - CLtoMxBase::GetInterfaceForServer() ERROR: can't use the prefix '";
    const Case cases[] = {
        {Kind::Server, L"Plant7::", L"@default::", {kNoDefaultLine, cantUse + L"@default::'!\n"}},
        {Kind::MultiClient, L"", L"", {kNoPrefixLine, cantUse + L"'!\n"}},
        {Kind::MultiClient, L"", L"@local::", {NoLocalLine(L"@local::"), cantUse + L"@local::'!\n"}},
        // A client station whose own prefix is not known: only the selection's own line.
        {Kind::Client, L"", L"", {cantUse + L"'!\n"}},
        {Kind::Client, L"", L"@default::", {cantUse + L"@default::'!\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << KindName(c.kind) << " prefix '" << c.prefix << "'");
        CLtoMxBase core;
        // Both arguments matter: with local servers allowed or a default server defined, some of
        // these prefixes would be usable and the call would not fail.
        Configure(core, c.kind, false, nullptr);
        // Replaces the own prefix that Configure has set. The kind of computer has to survive this
        // second call, or the client rows would fail with a different line.
        test::ConfigureCore(core, {.ownPrefix = c.ownPrefix});
        comkit::CComBSTR prefix(c.prefix);
        IUnknown* server = nullptr;
        comkit::CComBSTR host;
        TraceCapture capture;
        // The empty own prefix of a client is chosen without any complaint from the decision, so
        // only the length check afterwards stops the call.
        EXPECT_EQ(core.GetInterfaceForServer(prefix, &server, host.put()), E_FAIL);
        EXPECT_EQ(server, nullptr);
        EXPECT_EQ(capture.Lines(), c.lines);
        // A prefix that cannot be used must not leave an entry behind in the server table.
        EXPECT_EQ(CLtoMxBaseTestPeer::TableSize(core), 0u);
    }
}

// Resets a core that has both strings and a sink, then uses it again. The sink is linked in both
// directions, core to sink and sink to core, and the reset has to cut both.
TEST(ResetSettings, LeavesStringsEmptyNotMissing) {
    CLtoMxBase core;
    test::ConfigureCore(core, {.ownPrefix = L"Plant7::", .defaultServer = L"Dflt::"});
    comkit::CComObject<CRedStateSink>* created = nullptr;
    ASSERT_EQ(comkit::CComObject<CRedStateSink>::CreateInstance(&created), S_OK);
    comkit::CComPtr<CRedStateSink> sink(created);  // as a service that still holds the sink
    CLtoMxBaseTestPeer::SetRedundancySink(core, sink.Get());
    sink->m_pLtoMx.Set(&core);
    {
        comkit::StartupScope startup;  // as Initialize calls it
        core.ResetSettings();
    }
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancySink, nullptr);
    EXPECT_EQ(sink->m_pLtoMx.Peek(), nullptr) << "the sink the core let go no longer reaches it";
    const CLtoMxBaseTestPeer::Settings seen = CLtoMxBaseTestPeer::SettingsOf(core);
    for (const auto& text : {seen.ownPrefix, seen.defaultServer, seen.defaultServerKey, seen.proxyProgId}) {
        // The optional tells a missing string from an empty one, so presence is checked before the
        // size is read.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->size(), 0u);
    }
    EXPECT_EQ(core.Name()[0], L'\0');
    // A multi-client's empty own prefix never equals a named prefix.
    test::ConfigureCore(core, {.name = nullptr, .isMultiClient = true});  // the name stays empty
    comkit::CComBSTR server;
    comkit::CComBSTR prefix(L"Plant7::");
    // If the empty own prefix were taken as equal to "Plant7::", the decision would end in its
    // last branch and answer "localhost::".
    core.DetermineServerToUse(prefix, server.put());
    EXPECT_EQ(std::wstring(TextOf(server)), L"Plant7::");
}

}  // namespace
}  // namespace ttmx
