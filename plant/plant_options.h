// What every program of the plant is told on its command line: the plant file and where the
// plant listens (network and port, plant/address_map.h), and how it reads them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plant/address_map.h"
#include "standins/simulated_plant.h"

namespace ttmx::plant {

struct PlantOptions {
    std::string plantFile;
    std::string network = kDefaultNetwork;
    int port = kDefaultPort;
};

// Takes "--plant FILE", "--network 127.N" (or 10.N) and "--port P" at argv[*i] (advancing *i past the
// value); false when argv[*i] is none of them. A bad value leaves *error set.
bool TakePlantOption(int argc, char** argv, int* i, PlantOptions* options, std::string* error);

// The plant of the file (standins::LoadPlantFile) and its addresses; nullopt with the reason in *error.
std::optional<AddressMap> LoadAddressMap(const PlantOptions& options,
                                         std::shared_ptr<standins::SimulatedPlant>* plant,
                                         std::string* error);

}  // namespace ttmx::plant
