// For tests and benchmarks only: a plant of real processes for the time of one test. One
// ttmx-tagserver per host of a plant file (and, when asked, ttmx-redundancyd), on loopback
// addresses of a network and port chosen from this process's PID so that tests running at once do
// not meet. Every process is started and ended here by its PID: the destructor kills what still
// runs, so a failing test leaves nothing behind.
//
// Not synchronised: one thread drives a RunningPlant.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "plant/address_map.h"
#include "plant/child_process.h"
#include "plant/plant_options.h"
#include "standins/names.h"

namespace ttmx::test {

// How long a plant program may take to answer its first health check after it was started.
inline constexpr std::chrono::milliseconds kPlantStartTimeout{10000};

class RunningPlant {
  public:
    RunningPlant();
    ~RunningPlant();
    RunningPlant(const RunningPlant&) = delete;
    RunningPlant& operator=(const RunningPlant&) = delete;

    // Starts every host of `plantFile` that has a runtime server (and the redundancy service when
    // `withRedundancy`) and waits until each serves. False with the reason in *error.
    bool Start(const std::string& plantFile, bool withRedundancy, std::string* error);

    const plant::PlantOptions& Options() const { return m_options; }
    const plant::AddressMap& Addresses() const { return *m_addresses; }
    // The arguments that point a plant program at this plant (--plant, --network, --port).
    std::vector<std::string> PlantArguments() const;

    // SIGKILL to the host's tag server (reaped); false for a host not running.
    bool Kill(std::wstring_view host);
    // Starts the host's tag server again and waits until it serves.
    bool Restart(std::wstring_view host, std::string* error);
    bool IsRunning(std::wstring_view host) const;
    // Ends every process (SIGTERM, then SIGKILL after a short grace), each by its PID.
    void StopAll();

  private:
    bool StartHost(const std::wstring& host, std::string* error);

    plant::PlantOptions m_options;
    std::shared_ptr<standins::SimulatedPlant> m_plant;
    std::optional<plant::AddressMap> m_addresses;
    std::string m_logFile;
    std::map<std::wstring, plant::ChildProcess, standins::NameLess> m_tagServers;
    plant::ChildProcess m_redundancy;
};

// For tests only: cuts one host of a RunningPlant off with nftables (packets to and from its
// address and port are dropped, so its peers see a silent host, not a refusal) for the holder's
// lifetime. The rules live in a table of this process's own name, deleted by that name when the
// holder goes (also when a test fails). Needs root and the nft program.
class ScopedIsolation {
  public:
    // Whether this process can isolate hosts; when not, *why says what is missing.
    static bool Available(std::string* why);

    ScopedIsolation(const RunningPlant& plant, std::wstring_view host);
    ~ScopedIsolation();
    ScopedIsolation(const ScopedIsolation&) = delete;
    ScopedIsolation& operator=(const ScopedIsolation&) = delete;

    // Whether the rules are in place.
    bool Active() const { return m_active; }
    // Lifts the isolation now.
    void Lift();

  private:
    std::string m_table;
    bool m_active = false;
};

}  // namespace ttmx::test
