/*
 * Reads the plant's command line into PlantOptions and then turns those options into a loaded
 * plant and its address map. A caller first runs TakePlantOption over the arguments, then hands
 * the result to LoadAddressMap.
 */
#include "plant/plant_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standins/plant_file.h"
#include "standins/program_text.h"

namespace ttmx::plant {

bool TakePlantOption(int argc, char** argv, int* i, PlantOptions* options, std::string* error) {
    const char* option = argv[*i];
    const bool known = !std::strcmp(option, "--plant") || !std::strcmp(option, "--network") ||
                       !std::strcmp(option, "--port");
    if (!known) {
        return false;
    }
    // Still true, since the option was recognised: the caller learns of the failure from *error,
    // which a good value does not clear.
    if (*i + 1 >= argc) {
        *error = std::string(option) + " needs a value";
        return true;
    }
    const std::string value = argv[++*i];
    if (!std::strcmp(option, "--plant")) {
        options->plantFile = value;
    } else if (!std::strcmp(option, "--network")) {
        options->network = value;
    } else {
        char* end = nullptr;
        const long port = std::strtol(value.c_str(), &end, 10);
        // The first test catches text without a number, the second a tail: "80x" stops at the x
        // and is refused.
        if (end == value.c_str() || *end || port < 1 || port > 65535) {
            *error = "--port needs a number in 1..65535, not '" + value + "'";
        }
        options->port = static_cast<int>(port);
    }
    return true;
}

std::optional<AddressMap> LoadAddressMap(const PlantOptions& options,
                                         std::shared_ptr<standins::SimulatedPlant>* plant,
                                         std::string* error) {
    if (options.plantFile.empty()) {
        *error = "no plant file (--plant FILE)";
        return std::nullopt;
    }
    *plant = standins::LoadPlantFile(options.plantFile, error);
    // *error then already holds the loader's reason.
    if (!*plant) {
        return std::nullopt;
    }
    return AddressMap::Make(**plant, options.network, options.port, error);
}

}  // namespace ttmx::plant
