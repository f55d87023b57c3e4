// Which host of each redundant pair is master, decided from which hosts' tag servers are serving:
// the master stays master until it stops serving; then its partner takes over if it serves; a host
// that comes back while its partner is master comes back as standby; with no master, the first
// host to serve again becomes master (PC1 when both do at once).
//
// The states are those the component reads: the master kPlantMaster (usable, first rank), every
// other host unusable, so the component never chooses a standby even when it prefers it.
//
// Not synchronised: the redundancy service calls it under its own lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "services/redundancy.h"
#include "standins/names.h"

namespace ttmx::plant {

inline constexpr LONG kPlantMaster = kRedundancyStateFirstRank;
// Serving, but not master: unusable for the component.
inline constexpr LONG kPlantStandby = 5;
// Not serving (down, cut off, or not yet seen).
inline constexpr LONG kPlantDown = 6;

struct PairStateValues {
    LONG pc1 = kPlantDown;
    LONG pc2 = kPlantDown;
    bool operator==(const PairStateValues&) const = default;
};

class PairArbiter {
  public:
    // Adds a pair (pc2 empty for a single host); every host starts not serving.
    void AddPair(const std::wstring& pc1, const std::wstring& pc2);
    // Records whether a host serves and, once deciding, decides every pair it belongs to again.
    // Returns the indices (into Pairs()) of the pairs whose states changed.
    std::vector<size_t> SetServing(std::wstring_view host, bool serving);
    // Until this is called, hosts are only recorded and every host stays kPlantDown: so the hosts
    // that serve at start-up are all known before the first master is chosen (PC1 when both
    // serve), whichever of them was seen first. Decides every pair.
    void StartDeciding();
    bool Deciding() const { return m_deciding; }
    // Before StartDeciding: `host` was master of its pair when the decisions were last made (by
    // the redundancy service that ran before this one); StartDeciding keeps it master when it
    // serves, whichever host of the pair it is. Ignored for a host of no pair and once deciding.
    void SetFormerMaster(std::wstring_view host);
    bool Serving(std::wstring_view host) const;
    // Whether every host has been reported at least once.
    bool AllReported() const;

    struct Pair {
        std::wstring pc1;
        std::wstring pc2;
        PairStateValues states;
    };
    const std::vector<Pair>& Pairs() const { return m_pairs; }
    // The index of the pair (PC1, PC2), names without case; -1 when unknown.
    long Find(std::wstring_view pc1, std::wstring_view pc2) const;

  private:
    PairStateValues Decide(const Pair& pair) const;

    std::vector<Pair> m_pairs;
    std::map<std::wstring, bool, standins::NameLess> m_serving;
    std::map<std::wstring, bool, standins::NameLess> m_reported;
    std::map<size_t, PairStateValues> m_formerMasters;  // pair index -> its states when last decided
    bool m_deciding = false;
};

}  // namespace ttmx::plant
