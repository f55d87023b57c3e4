// Where the plant's programs listen: each host of a plant file on its own address, the redundancy
// state service on one more, all on one port. Hosts are numbered in the order of their names
// (without case), so every program that reads the same plant file with the same network finds the
// same addresses: host i (from 0) is <network>.<i / 200>.<1 + i % 200>, the redundancy service
// <network>.255.1. The network is the first two octets of an address in 127.0.0.0/8 (every host
// on loopback) or in 10.0.0.0/8 (every host in a network namespace of its own on a bridge, where
// <network>.255.254 is the computer that runs the launcher; scripts/plant.sh --netns).
//
// Immutable after construction; any thread may read it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standins/names.h"
#include "standins/simulated_plant.h"

namespace ttmx::plant {

inline constexpr const char* kDefaultNetwork = "127.77";
inline constexpr int kDefaultPort = 47100;

class AddressMap {
  public:
    // Fails (nullopt, with the reason in *error) for a network outside 127.0.0.0/8, a port outside
    // 1..65535, or more hosts than the scheme numbers.
    static std::optional<AddressMap> Make(const standins::SimulatedPlant& plant, const std::string& network,
                                          int port, std::string* error = nullptr);

    // "a.b.c.d:port" of a host; nullopt for a host the plant does not have.
    std::optional<std::string> HostAddress(std::wstring_view host) const;
    // The host's own spelling in the plant, for a name given in any case.
    std::optional<std::wstring> HostName(std::wstring_view host) const;
    std::string RedundancyAddress() const;
    std::vector<std::wstring> Hosts() const;
    int Port() const { return m_port; }

  private:
    std::map<std::wstring, std::string, standins::NameLess> m_hosts;  // host -> "a.b.c.d:port"
    std::string m_redundancy;
    int m_port = 0;
};

}  // namespace ttmx::plant
