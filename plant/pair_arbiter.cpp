/*
 * Turns reports of serving hosts into pair states. SetServing records a report and has Decide work
 * out the next states of the host's pairs from their previous states and the serving flags. Pairs
 * are added first, reports and former masters are then collected, and StartDeciding makes the
 * first choice from them.
 */
#include "plant/pair_arbiter.h"

namespace ttmx::plant {

void PairArbiter::AddPair(const std::wstring& pc1, const std::wstring& pc2) {
    m_pairs.push_back({pc1, pc2, {}});
    m_serving.emplace(pc1, false);
    if (!pc2.empty()) {
        m_serving.emplace(pc2, false);
    }
}

bool PairArbiter::Serving(std::wstring_view host) const {
    auto found = m_serving.find(host);
    return found != m_serving.end() && found->second;
}

PairStateValues PairArbiter::Decide(const Pair& pair) const {
    const bool up1 = Serving(pair.pc1);
    const bool up2 = !pair.pc2.empty() && Serving(pair.pc2);
    const bool master1 = pair.states.pc1 == kPlantMaster;
    const bool master2 = pair.states.pc2 == kPlantMaster;
    PairStateValues next;
    // With both hosts up and states {standby, master}, the second operand is false and PC2 stays
    // master; from {down, down} it is true and PC1 wins. When neither host is up, both branches
    // are skipped and the defaults leave both down.
    if (up1 && (master1 || !(up2 && master2))) {
        // PC1 keeps being master, or takes over because PC2 is not a serving master.
        next.pc1 = kPlantMaster;
        next.pc2 = up2 ? kPlantStandby : kPlantDown;
    } else if (up2) {
        next.pc2 = kPlantMaster;
        next.pc1 = up1 ? kPlantStandby : kPlantDown;
    }
    if (pair.pc2.empty()) {
        next.pc2 = kRedundancyStateNone;
    }
    return next;
}

std::vector<size_t> PairArbiter::SetServing(std::wstring_view host, bool serving) {
    auto found = m_serving.find(host);
    if (found == m_serving.end()) {
        return {};
    }
    found->second = serving;
    // Only hosts of a pair get here, and the map holds each once whatever its case, so AllReported
    // can compare sizes.
    m_reported[found->first] = true;
    std::vector<size_t> changed;
    if (!m_deciding) {
        return changed;
    }
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        Pair& pair = m_pairs[i];
        if (!standins::SameName(pair.pc1, host) && !standins::SameName(pair.pc2, host)) {
            continue;
        }
        const PairStateValues next = Decide(pair);
        if (!(next == pair.states)) {
            pair.states = next;
            changed.push_back(i);
        }
    }
    return changed;
}

void PairArbiter::StartDeciding() {
    m_deciding = true;
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        if (auto former = m_formerMasters.find(i); former != m_formerMasters.end()) {
            // Only a seed: if that host is not serving, Decide passes over it and picks its
            // partner.
            m_pairs[i].states = former->second;  // Decide keeps a master that serves
        }
        m_pairs[i].states = Decide(m_pairs[i]);
    }
    m_formerMasters.clear();
}

void PairArbiter::SetFormerMaster(std::wstring_view host) {
    if (m_deciding) {
        return;
    }
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        if (standins::SameName(m_pairs[i].pc1, host)) {
            // A second call for the same pair replaces the first, so the last one wins.
            m_formerMasters[i] = {kPlantMaster, m_pairs[i].pc2.empty() ? kRedundancyStateNone : kPlantStandby};
        } else if (!m_pairs[i].pc2.empty() && standins::SameName(m_pairs[i].pc2, host)) {
            m_formerMasters[i] = {kPlantStandby, kPlantMaster};
        }
    }
}

bool PairArbiter::AllReported() const {
    return m_reported.size() == m_serving.size();
}

long PairArbiter::Find(std::wstring_view pc1, std::wstring_view pc2) const {
    for (size_t i = 0; i < m_pairs.size(); ++i) {
        if (standins::SameName(m_pairs[i].pc1, pc1) && standins::SameName(m_pairs[i].pc2, pc2)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

}  // namespace ttmx::plant
