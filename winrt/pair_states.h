// The redundancy states that the stand-in runtime's redundancy service reports, decided from the
// plant's hosts: which host of each redundant pair is master, and what each host's state is.
//  - At the start PC1 is master when it is up, else PC2 when that is up; a pair with both hosts
//    down has no master.
//  - A master that goes down hands over to its partner if that is up; a host that comes up is
//    standby, or master when its pair has none.
//  - SwitchOver makes the standby master; it needs both hosts up.
//  - States: the master kRedundancyStateFirstRank, an up standby kRedundancyStateLowerRank, a
//    host that is down kRedundancyStateNone; the host of a single server is first rank while it
//    is up.
// Host up or down is kept in the plant (SimulatedPlant::SetHostUp), so its down count follows.
//
// Thread safety: none; the owner serialises every call (the service holds one lock around it).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"
#include "standins/names.h"
#include "standins/simulated_plant.h"

namespace ttmx::winrt {

// What SwitchOver answers while a host of the pair is down (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)).
inline const HRESULT kSwitchOverNeedsBothHosts = static_cast<HRESULT>(0x8007139FL);

// The hosts of one watched pair, as the service's watchers name them (PC2 empty for a single
// server).
struct HostPair {
    std::wstring pc1;
    std::wstring pc2;
    bool operator==(const HostPair& other) const { return pc1 == other.pc1 && pc2 == other.pc2; }
};

class PairStates {
  public:
    explicit PairStates(std::shared_ptr<standins::SimulatedPlant> plant);

    // The master of a redundant server's pair, or the host of a single server (even when down);
    // empty for a pair without master. E_INVALIDARG for a server the plant does not know.
    HRESULT Master(std::wstring_view server, std::wstring* host) const;
    // The state the service reports for a host (kRedundancyStateNone for an unknown one).
    LONG HostState(std::wstring_view host) const;
    std::vector<std::wstring> Hosts() const { return m_plant->Hosts(); }

    // E_INVALIDARG for an unknown or single server; kSwitchOverNeedsBothHosts while
    // either host is down. On success *pair is the pair whose states changed.
    HRESULT SwitchOver(std::wstring_view server, HostPair* pair, std::wstring* newMaster);
    // The pairs (and single servers) of the host whose states changed; none when the host was
    // in that state already. An unknown host is added to the plant.
    std::vector<HostPair> SetHostUp(std::wstring_view host, bool up);

  private:
    struct Pair {
        HostPair hosts;
        std::wstring master;  // empty: none
    };

    std::shared_ptr<standins::SimulatedPlant> m_plant;
    std::map<std::wstring, Pair, standins::NameLess> m_pairs;  // by server name, redundant only
};

}  // namespace ttmx::winrt
