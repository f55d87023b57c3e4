// For tests and benchmarks only: a plant of real processes for the time of one test. One
// ttmx-tagserver per host of a plant file (and, when asked, ttmx-redundancyd), either
//  - on loopback addresses (Start): the processes are started and ended here, each by its PID; or
//  - each host in a network namespace of its own on a bridge (StartInNamespaces): the launcher
//    (scripts/plant.sh --netns) makes the namespaces and links under this plant's own id, starts
//    the processes, and removes everything it made by name when the plant stops.
// The network, the port and the id are chosen from this process's PID so that tests running at
// once do not meet. The destructor stops what still runs, so a failing test leaves nothing behind.
//
// Every program writes its log into the plant's log directory (one file each); the destructor
// removes the directory unless KeepLogs() was called (a failed test keeps them, and says where).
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
    // `logDirectory` is made by Start (emptied first when it exists).
    explicit RunningPlant(std::string logDirectory);
    ~RunningPlant();
    RunningPlant(const RunningPlant&) = delete;
    RunningPlant& operator=(const RunningPlant&) = delete;

    // Whether this process can make a plant of namespaces; when not, *why says what is missing.
    static bool NamespacesAvailable(std::string* why);

    // Starts every host of `plantFile` that has a runtime server (and the redundancy service when
    // `withRedundancy`) on loopback addresses and waits until each serves. False with the reason
    // in *error.
    bool Start(const std::string& plantFile, bool withRedundancy, std::string* error);
    // The same plant with the redundancy service, each host in a namespace of its own, through the
    // launcher. False with the reason in *error (the launcher's output is in its log).
    bool StartInNamespaces(const std::string& plantFile, std::string* error);
    bool InNamespaces() const { return m_inNamespaces; }

    const plant::PlantOptions& Options() const { return m_options; }
    const plant::AddressMap& Addresses() const { return *m_addresses; }
    // The arguments that point a plant program at this plant (--plant, --network, --port).
    std::vector<std::string> PlantArguments() const;

    // SIGKILL to the host's tag server (ended once this returns); false for a host not running.
    bool Kill(std::wstring_view host);
    // Starts the host's tag server again and waits until it serves.
    bool Restart(std::wstring_view host, std::string* error);
    bool IsRunning(std::wstring_view host) const;
    // The PIDs of the plant's processes that run (the tag servers and the redundancy service).
    std::vector<pid_t> ProcessIds() const;
    // The same on loopback addresses, by name: each tag server under its host's, the redundancy
    // service as "redundancyd".
    std::map<std::string, pid_t> NamedProcessIds() const;
    // Ends every process (SIGTERM, then SIGKILL after a short grace), each by its PID; a plant of
    // namespaces also removes them, their links and tables.
    void StopAll();

    // Cuts a host of a plant of namespaces off the network (the launcher's `isolate`), and back.
    bool Isolate(std::wstring_view host);
    bool Rejoin(std::wstring_view host);

    // What the launcher made for a plant of namespaces and has not removed yet, one "KIND NAME"
    // line each (netns, link, nft); empty on loopback addresses.
    std::vector<std::string> MadeByLauncher() const;

    const std::string& LogDirectory() const { return m_logDirectory; }
    void KeepLogs() { m_keepLogs = true; }

  private:
    bool StartHost(const std::wstring& host, std::string* error);
    bool MakeLogDirectory(std::string* error);
    // Runs the launcher with `arguments` on this plant's state; true when it succeeds.
    bool Launcher(const std::string& arguments) const;
    std::string HostLog(const std::wstring& host) const;

    std::string m_logDirectory;
    bool m_keepLogs = false;
    bool m_inNamespaces = false;
    bool m_namespacesUp = false;
    plant::PlantOptions m_options;
    std::shared_ptr<standins::SimulatedPlant> m_plant;
    std::optional<plant::AddressMap> m_addresses;
    std::map<std::wstring, plant::ChildProcess, standins::NameLess> m_tagServers;
    plant::ChildProcess m_redundancy;
};

// For tests only: cuts one host of a RunningPlant off (packets to and from it are dropped, so its
// peers see a silent host, not a refusal) for the holder's lifetime. On loopback addresses the
// rules live in a table of this process's own name in this computer's nftables, deleted by that
// name when the holder goes (also when a test fails); in a plant of namespaces the launcher
// isolates the host and lets it rejoin. Needs root and the nft program.
class ScopedIsolation {
  public:
    // Whether this process can isolate hosts; when not, *why says what is missing.
    static bool Available(std::string* why);

    ScopedIsolation(RunningPlant& plant, std::wstring_view host);
    ~ScopedIsolation();
    ScopedIsolation(const ScopedIsolation&) = delete;
    ScopedIsolation& operator=(const ScopedIsolation&) = delete;

    // Whether the rules are in place.
    bool Active() const { return m_active; }
    // Lifts the isolation now.
    void Lift();

  private:
    RunningPlant& m_plant;
    std::wstring m_host;
    std::string m_table;
    bool m_active = false;
};

}  // namespace ttmx::test
