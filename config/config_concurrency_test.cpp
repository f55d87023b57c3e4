// Reloads of the server table while callers choose servers, reach them and enumerate prefixes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/tagtable.h"
#include "tests/support/core_fixture.h"
#include "tests/support/trace_capture.h"

namespace ttmx {
namespace {

using Rows = std::vector<std::vector<std::wstring>>;

// The prefixes of an enumeration, split at the separator.
std::vector<std::wstring> Split(const std::wstring& list) {
    std::vector<std::wstring> parts;
    if (list.empty()) {
        return parts;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(L'\x0003', start);
        parts.push_back(list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) {
            return parts;
        }
        start = end + 1;
    }
}

class ConfigConcurrency : public test::CoreTest {};

TEST_F(ConfigConcurrency, CallersNeverSeeAHalfReplacedDefaultServerOrARemovedEntry) {
    CLtoMxBase& core = Core();
    test::ConfigureCore(core, {.serverInterface = IID_IQvTTForLTORTApplications,
                               .proxyProgId = kTagTableProxyProgId,
                               .projectPath = test::kTestProjectPath,
                               .ownPrefix = L"Local::",
                               .defaultServerKey = L"TTMx"});
    for (const wchar_t* host : {L"PC7A", L"PC7B", L"PC8A", L"PC8B", L"PC9"}) {
        Redundancy().SetHostState(host, kRedundancyStateFirstRank);
    }
    // Two configurations that the loads alternate between: Plant8 comes and goes, Plant7's
    // preferred host changes (so its entry is replaced with its proxy), the default server moves.
    const Rows withPlant8 = {{L"PC7A", L"Plant7", L"", L"PC7B"},
                             {L"PC8A", L"Plant8", L"", L"PC8B"},
                             {L"PC9", L"Plant9", L"", L""}};
    const Rows withoutPlant8 = {{L"PC7A", L"Plant7", L"", L"PC7B"}, {L"PC9", L"Plant9", L"", L""}};
    auto configure = [&](int load) {
        const bool even = load % 2 == 0;
        MCInfo().SetTextRows(even ? withPlant8 : withoutPlant8);
        DistConf().SetPreferred(L"PC7A", L"PC7B", even ? L"PC7A" : L"PC7B");
        DistConf().SetDefaultServer(even ? L"Cfg.Plant7" : L"Cfg.Plant9");
    };
    configure(0);
    ASSERT_EQ(core.ReadHosts(), S_OK);

    test::TraceCapture quiet;  // host look-ups of new entries write their warnings
    const std::set<std::wstring> known = {L"Plant7::", L"Plant8::", L"Plant9::"};
    const std::set<std::wstring> hosts = {L"PC7A", L"PC7B", L"PC8A", L"PC8B", L"PC9"};
    std::atomic<bool> loading{true};
    std::atomic<int> failedLoads{0};
    std::atomic<int> wrongDefaults{0};
    std::atomic<int> failedCalls{0};
    std::atomic<int> wrongLists{0};
    std::atomic<int> calls{0};
    std::atomic<int> reachedDefaults{0};

    std::thread loader([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (calls.load() < 3) {
            std::this_thread::yield();  // the loads overlap the callers' work
        }
        for (int load = 1; load <= 59; ++load) {
            configure(load);
            if (core.ReadHosts() != S_OK) {
                ++failedLoads;
            }
        }
        loading = false;
        CoUninitialize();
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            comkit::CComBSTR byDefault(L"@default::");
            comkit::CComBSTR plant8(L"Plant8::");
            while (loading) {
                comkit::CComBSTR chosen;
                core.DetermineServerToUse(byDefault, chosen.put());
                if (chosen.View() != L"Plant7::" && chosen.View() != L"Plant9::") {
                    ++wrongDefaults;
                }
                // The default server is in every configuration, so it is reached, unless a load
                // replaced its entry while its proxy connected: then the call fails cleanly.
                comkit::CComPtr<IUnknown> server;
                comkit::CComBSTR host;
                HRESULT hr = core.GetInterfaceForServer(byDefault, server.put(), host.put());
                if (hr == S_OK && server && hosts.count(std::wstring(host.View()))) {
                    ++reachedDefaults;
                } else if (hr != E_FAIL || server) {
                    ++failedCalls;
                }
                // Plant8 may be gone, but a call for it either reaches it or fails cleanly.
                server.Release();
                hr = core.GetInterfaceForServer(plant8, server.put(), nullptr);
                if ((hr == S_OK) != static_cast<bool>(server)) {
                    ++failedCalls;
                }
                ++calls;
            }
            CoUninitialize();
        });
    }
    std::thread enumerator([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (loading) {
            for (LONG mode : {0, 1}) {
                comkit::CComBSTR list;
                if (!core.GetAllServerPrefixes_Int(mode, mode, list.put())) {
                    ++wrongLists;
                    continue;
                }
                const std::vector<std::wstring> parts = Split(std::wstring(list.View()));
                std::set<std::wstring> seen(parts.begin(), parts.end());
                bool good = seen.size() == parts.size();  // no prefix twice
                for (size_t i = 0; i < parts.size(); ++i) {
                    good = good && known.count(parts[i]) != 0;
                    good = good && (i == 0 || CompareNoCase(parts[i - 1].c_str(), parts[i].c_str()) < 0);
                }
                if (mode == 0) {  // Plant7 and Plant9 are in every configuration
                    good = good && seen.count(L"Plant7::") && seen.count(L"Plant9::");
                }
                if (!good) {
                    ++wrongLists;
                }
            }
        }
        CoUninitialize();
    });
    loader.join();
    for (std::thread& caller : callers) {
        caller.join();
    }
    enumerator.join();

    EXPECT_EQ(failedLoads.load(), 0);
    EXPECT_EQ(wrongDefaults.load(), 0);
    EXPECT_EQ(failedCalls.load(), 0);
    EXPECT_GT(reachedDefaults.load(), 0);
    // A failed call for the default server is one whose proxy was discarded, never one that
    // found its server missing from the table.
    for (const std::wstring& line : quiet.Lines()) {
        for (const wchar_t* server : {L"'Plant7::'", L"'Plant9::'"}) {
            EXPECT_EQ(line.find(std::wstring(L"Server ") + server + L" is unknown"), std::wstring::npos)
                << line;
        }
    }
    EXPECT_EQ(wrongLists.load(), 0);
    // After the last load (an odd one) the table holds Plant7 and Plant9, each registered once.
    EXPECT_EQ(TableText(), (std::vector<std::wstring>{L"Plant7:: PC7A PC7B PC7B", L"Plant9:: PC9  "}));
    EXPECT_EQ(Redundancy().RegistrationCount(), 2u);
}

}  // namespace
}  // namespace ttmx
