// For tests and benchmarks only: a simulated plant of any size for the demo host's reads.
#pragma once

#include <memory>
#include <string>

#include "comkit/variant.h"
#include "standins/simulated_plant.h"

namespace ttmx::test {

// Redundant servers Scale0 ... on the pairs Scale0A/Scale0B ..., each with the tags Tag0 ... (the
// value of TagN is N); and this computer's server Office on WS1 with the tag Lamp.
inline std::shared_ptr<standins::SimulatedPlant> MakeScalePlant(int servers, int tagsPerServer) {
    auto plant = std::make_shared<standins::SimulatedPlant>();
    for (int s = 0; s < servers; ++s) {
        const std::wstring name = L"Scale" + std::to_wstring(s);
        plant->AddServer(name, name + L"A", name + L"B");
        for (int t = 0; t < tagsPerServer; ++t) {
            standins::TagRecord tag;
            tag.value = comkit::CComVariant(static_cast<double>(t));
            plant->SetTag(name, L"Tag" + std::to_wstring(t), tag);
        }
    }
    plant->AddServer(L"Office", L"WS1");
    plant->SetTag(L"Office", L"Lamp", standins::TagRecord{});
    return plant;
}

}  // namespace ttmx::test
