// The host program's status table, the same over the in-process stand-ins and over a real plant:
// one row per server of the plant with its hosts, the pair's states as the redundancy state service
// reports them at the moment, the host that answered last, whether a generic proxy to one of its
// hosts is connected, the calls answered and failed, and the last switch-over. What the states'
// codes are called and where the call figures come from is the mode's (a StatusSource); the
// states are asked of whichever redundancy state service is registered, as the object asks it
// ("no answer" when none is, or it fails).
//
// Contract: call on a thread in the multithreaded apartment.
#pragma once

#include <span>
#include <string>

#include "platform/win32.h"
#include "services/redundancy.h"
#include "standins/simulated_plant.h"

namespace ttmx::host {

// What the table calls a state code of the service behind it ("master").
struct StateWord {
    LONG state;
    const wchar_t* word;
};

// The states of a server's pair, by one QueryMasterSync2.
struct PairStates {
    HRESULT hr = E_FAIL;
    LONG pc1 = kRedundancyStateNone;
    LONG pc2 = kRedundancyStateNone;
};

// Asks the registered redundancy state service (CLSID_RedundancyState2) once for the states of the
// server's hosts; the creation's or the query's failure in hr.
PairStates QueryPairStates(const standins::ServerRecord& server);

// The word of `state` in `words`; "-" for kRedundancyStateNone, the number for a code without one.
std::wstring StateText(LONG state, std::span<const StateWord> words);

// What a mode has seen of the calls to one server.
struct ServerCallFigures {
    long answered = 0;  // answered by a tag-table server, whatever the call's result
    long failed = 0;    // the call reached no tag-table server
    // The host that answered last; empty before the first answer.
    std::wstring lastHost;
    // When another host than the one before answered, in the mode's own notation of time; empty
    // when that never happened.
    std::wstring lastSwitchOver;
};

// Where the table's figures come from.
class StatusSource {
  public:
    virtual ~StatusSource() = default;
    virtual ServerCallFigures CallsTo(const std::wstring& server) = 0;
    // Whether a generic proxy to `host` is connected now.
    virtual bool ProxyConnectedTo(const std::wstring& host) = 0;
};

// The header line, then a line per server of `plant` in the plant's order, joined by newlines.
std::wstring StatusTable(const standins::SimulatedPlant& plant, StatusSource& source,
                         std::span<const StateWord> words);

}  // namespace ttmx::host
