#include "host/server_status.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/demo_host.h"
#include "host/scenario.h"
#include "standins/standin_services.h"
#include "tests/support/trace_capture.h"

namespace ttmx::host {
namespace {

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The default plant seen from PC9 (which runs Plant9): Plant7 on the pair PC7A/PC7B, Plant8's
// pair not started. Reads through a proxy, the local server and a server without a host that is
// up; then the pair switches over at virtual tick 1500 and Plant7 is read from its new master.
TEST(ServerStatusTest, InProcessTableShowsEachServersStatesHostsProxiesAndCalls) {
    test::TraceCapture quiet;  // start-up traces what the stand-ins do not define
    DemoHost host(standins::SimulatedPlant::MakeDefault(), L"PC9");
    ASSERT_EQ(host.Start(), S_OK);
    host.Plant().SetHostUp(L"PC8A", false);
    host.Plant().SetHostUp(L"PC8B", false);
    SetRedundancyStatesFromHosts(host);
    for (const wchar_t* name : {L"Plant7::Motor1.Speed", L"Plant7::Motor1.Current", L"Tank1.Level"}) {
        EXPECT_EQ(host.Read(name).hr, S_OK) << name;
    }
    EXPECT_EQ(host.Read(L"Plant8::Boiler1.Pressure").hr, RPC_E_DISCONNECTED);
    EXPECT_EQ(host.Read(L"NoSuchServer::Tag").servedBy, kServedByNobody);  // no row to count it in

    ASSERT_TRUE(host.AdvanceClock(500, 10000));
    host.SetRedundancyState(L"PC7A", kRedundancyStateNone);
    host.SetRedundancyState(L"PC7B", kRedundancyStateFirstRank);
    ASSERT_EQ(host.NotifyPair(L"PC7A", L"PC7B"), 1u);
    ASSERT_TRUE(host.AwaitNoProxyTo(L"PC7A", 10000));
    EXPECT_EQ(host.Read(L"Plant7::Motor1.Speed").servedBy, L"PC7B");

    const std::vector<std::wstring> expected = {
        L"server      hosts          states            active  proxy      answered  failed  last switch-over",
        L"Plant7      PC7A/PC7B      -/master          PC7B    connected         3       0  tick 1500",
        L"Plant8      PC8A/PC8B      -/-               -       none              0       1  -",
        L"Plant9      PC9            master/-          PC9     none              1       0  -",
    };
    EXPECT_EQ(Lines(StatusTable(host)), expected);
}

// Figures given by the test; a host counts as connected when it is in `connected`.
class FixedSource final : public StatusSource {
  public:
    std::map<std::wstring, ServerCallFigures> calls;
    std::set<std::wstring> connected;

    ServerCallFigures CallsTo(const std::wstring& server) override {
        const auto found = calls.find(server);
        return found == calls.end() ? ServerCallFigures{} : found->second;
    }
    bool ProxyConnectedTo(const std::wstring& host) override { return connected.count(host) > 0; }
};

// The table over any mode's words and figures: codes with and without a word, a proxy to the
// second host only, a server of one host (whose missing second host is never asked about), a
// name longer than its column (kept whole), and a service that cannot be asked.
TEST(ServerStatusTest, TableTakesTheModesWordsAndFiguresAndShowsAServiceThatCannotBeAsked) {
    auto plant = std::make_shared<standins::SimulatedPlant>();
    plant->AddServer(L"LongServerName12", L"HOSTA", L"HOSTB");
    plant->AddServer(L"S2", L"H2");
    FixedSource source;
    source.calls[L"LongServerName12"] = {12, 3, L"HOSTB", L"09:15:02"};
    source.connected = {L"HOSTB", L""};  // the empty name would make S2's proxy "connected"
    const StateWord words[] = {{1, L"master"}, {5, L"standby"}};
    const std::wstring header =
        L"server      hosts          states            active  proxy      answered  failed  last switch-over";
    const struct {
        bool serviceRegistered;
        std::vector<std::wstring> lines;
    } cases[] = {
        {true,
         {header,
          L"LongServerName12 HOSTA/HOSTB    standby/master    HOSTB   connected        12       3  09:15:02",
          L"S2          H2             7/-               -       none              0       0  -"}},
        {false,
         {header,
          L"LongServerName12 HOSTA/HOSTB    no answer         HOSTB   connected        12       3  09:15:02",
          L"S2          H2             no answer         -       none              0       0  -"}},
    };
    for (const auto& c : cases) {
        standins::StandinOptions options;
        options.registerRedundancyState = c.serviceRegistered;
        standins::StandinServices services(plant, options);
        services.RedundancyState().SetHostState(L"HOSTA", 5);
        services.RedundancyState().SetHostState(L"HOSTB", 1);
        services.RedundancyState().SetHostState(L"H2", 7);
        EXPECT_EQ(Lines(StatusTable(*plant, source, words)), c.lines)
            << "service registered: " << c.serviceRegistered;
    }
}

}  // namespace
}  // namespace ttmx::host
