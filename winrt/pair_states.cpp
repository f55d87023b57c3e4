/*
 * Keeps one master for each redundant pair and derives every host's reported state from it. The
 * constructor picks the masters from the plant's servers; SwitchOver and SetHostUp move them, and
 * Master and HostState read them. Whether a host is up is asked of the plant at each call, so only
 * the master is stored here. The set of pairs is fixed at construction.
 */
#include "winrt/pair_states.h"

#include "services/redundancy.h"

namespace ttmx::winrt {

using standins::SameName;
using standins::ServerRecord;

PairStates::PairStates(std::shared_ptr<standins::SimulatedPlant> plant) : m_plant(std::move(plant)) {
    for (const ServerRecord& server : m_plant->Servers()) {
        if (server.pc2.empty()) {
            continue;
        }
        Pair pair{{server.pc1, server.pc2}, {}};
        if (m_plant->IsHostUp(server.pc1)) {
            pair.master = server.pc1;
        } else if (m_plant->IsHostUp(server.pc2)) {
            pair.master = server.pc2;
        }
        m_pairs.emplace(server.name, std::move(pair));
    }
}

HRESULT PairStates::Master(std::wstring_view server, std::wstring* host) const {
    auto pair = m_pairs.find(server);
    if (pair != m_pairs.end()) {
        *host = pair->second.master;
        return S_OK;
    }
    const std::optional<ServerRecord> single = m_plant->Server(server);
    if (!single) {
        return E_INVALIDARG;
    }
    *host = single->pc1;
    return S_OK;
}

LONG PairStates::HostState(std::wstring_view host) const {
    if (!m_plant->IsHostUp(host)) {
        return kRedundancyStateNone;
    }
    bool inPair = false;
    // One mastered pair is enough for first rank, so a host shared by several pairs is lower rank
    // only when it masters none of them.
    for (const auto& [name, pair] : m_pairs) {
        if (SameName(pair.master, host)) {
            return kRedundancyStateFirstRank;
        }
        inPair = inPair || SameName(pair.hosts.pc1, host) || SameName(pair.hosts.pc2, host);
    }
    // An up host outside every pair is first rank, whether it serves a single server or none.
    return inPair ? kRedundancyStateLowerRank : kRedundancyStateFirstRank;
}

HRESULT PairStates::SwitchOver(std::wstring_view server, HostPair* changed, std::wstring* newMaster) {
    auto found = m_pairs.find(server);
    if (found == m_pairs.end()) {
        return E_INVALIDARG;
    }
    Pair& pair = found->second;
    if (!m_plant->IsHostUp(pair.hosts.pc1) || !m_plant->IsHostUp(pair.hosts.pc2)) {
        return kSwitchOverNeedsBothHosts;
    }
    pair.master = SameName(pair.master, pair.hosts.pc1) ? pair.hosts.pc2 : pair.hosts.pc1;
    *changed = pair.hosts;
    *newMaster = pair.master;
    return S_OK;
}

std::vector<HostPair> PairStates::SetHostUp(std::wstring_view host, bool up) {
    // The HasHost test lets an unknown host reported down through, so the plant still learns of
    // it.
    if (m_plant->HasHost(host) && m_plant->IsHostUp(host) == up) {
        return {};
    }
    m_plant->SetHostUp(host, up);
    std::vector<HostPair> changed;
    for (auto& [name, pair] : m_pairs) {
        const bool isPc1 = SameName(pair.hosts.pc1, host);
        if (!isPc1 && !SameName(pair.hosts.pc2, host)) {
            continue;
        }
        const std::wstring& partner = isPc1 ? pair.hosts.pc2 : pair.hosts.pc1;
        if (!up && SameName(pair.master, host)) {
            pair.master = m_plant->IsHostUp(partner) ? partner : std::wstring();
        } else if (up && pair.master.empty()) {
            // The pair's own spelling is stored, not the caller's: "pc7b" coming up makes "PC7B"
            // master.
            pair.master = isPc1 ? pair.hosts.pc1 : pair.hosts.pc2;
        }
        // The pair is reported even if its master stays, because the host's own state has changed.
        changed.push_back(pair.hosts);
    }
    for (const ServerRecord& server : m_plant->Servers()) {
        if (server.pc2.empty() && SameName(server.pc1, host)) {
            changed.push_back({server.pc1, {}});
        }
    }
    return changed;
}

}  // namespace ttmx::winrt
