/*
 * Builds the status table as one text, afresh at each call. For each server of the plant,
 * StatusTable asks the redundancy service through QueryPairStates, takes the call figures and
 * proxy state from the StatusSource, and words the state codes with StateText. Left and Right pad
 * the cells so that the rows line up under the fixed header.
 */
#include "host/server_status.h"

#include <algorithm>
#include <string_view>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "services/guids.h"

namespace ttmx::host {

namespace {

// A column of at least `width` characters: the text, then spaces (a longer text is not cut).
std::wstring Left(std::wstring_view text, size_t width) {
    std::wstring column(text);
    column.resize(std::max(width, column.size()), L' ');
    return column;
}

std::wstring Right(long number, size_t width) {
    const std::wstring digits = std::to_wstring(number);
    // The sizes are unsigned, so a number wider than its column needs the test: 8 minus 9 would
    // wrap to a huge count of spaces.
    return std::wstring(width > digits.size() ? width - digits.size() : 0, L' ') + digits;
}

}  // namespace

PairStates QueryPairStates(const standins::ServerRecord& server) {
    PairStates states;
    comkit::CComPtr<IRedundancyState2> service;
    states.hr = CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_ALL, IID_IRedundancyState2,
                                 service.put_void());
    // When the creation fails, hr keeps its code and both states stay kRedundancyStateNone.
    if (SUCCEEDED(states.hr)) {
        comkit::CComBSTR pc1(server.pc1);
        comkit::CComBSTR pc2(server.pc2);
        comkit::CComBSTR application(kRedundancyApplication);
        states.hr = service->QueryMasterSync2(pc1, pc2, application, &states.pc1, &states.pc2);
    }
    return states;
}

std::wstring StateText(LONG state, std::span<const StateWord> words) {
    // The words come first, so a mode may also name kRedundancyStateNone. With words for 1 and 5,
    // state 7 becomes "7".
    for (const StateWord& word : words) {
        if (word.state == state) {
            return word.word;
        }
    }
    return state == kRedundancyStateNone ? L"-" : std::to_wstring(state);
}

std::wstring StatusTable(const standins::SimulatedPlant& plant, StatusSource& source,
                         std::span<const StateWord> words) {
    std::wstring table =
        L"server      hosts          states            active  proxy      answered  failed  last switch-over";
    for (const standins::ServerRecord& server : plant.Servers()) {
        const PairStates states = QueryPairStates(server);
        const ServerCallFigures calls = source.CallsTo(server.name);
        bool connected = false;
        for (const std::wstring& host : {server.pc1, server.pc2}) {
            // An empty pc2 means a server of one host and is never asked about; one connected host
            // is enough.
            connected = connected || (!host.empty() && source.ProxyConnectedTo(host));
        }
        const std::wstring hosts = server.pc1 + (server.pc2.empty() ? L"" : L"/" + server.pc2);
        const std::wstring stateText =
            states.hr == S_OK ? StateText(states.pc1, words) + L"/" + StateText(states.pc2, words)
                              : std::wstring(L"no answer");
        // Each width plus its gap equals the header's column, such as 11 + 1 for "server" and its
        // six spaces.
        table += L"\n" + Left(server.name, 11) + L" " + Left(hosts, 14) + L" " + Left(stateText, 17) + L" " +
                 Left(calls.lastHost.empty() ? L"-" : calls.lastHost, 7) + L" " +
                 Left(connected ? L"connected" : L"none", 10) + L" " + Right(calls.answered, 8) + L"  " +
                 Right(calls.failed, 6) + L"  " +
                 (calls.lastSwitchOver.empty() ? L"-" : calls.lastSwitchOver);
    }
    return table;
}

}  // namespace ttmx::host
