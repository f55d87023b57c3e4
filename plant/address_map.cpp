/*
 * Turns a plant's list of hosts into a fixed table from host name to address. Make checks the
 * network, the port and the number of hosts before it builds anything, so a caller gets either a
 * complete map or a reason; the lookups then only read that table.
 */
#include "plant/address_map.h"

#include <cstdio>

namespace ttmx::plant {
namespace {

constexpr size_t kHostsPerBlock = 200;
// Blocks 0 to 254 make room for 51000 hosts; the third octet 255 stays free for the redundancy
// address.
constexpr size_t kMaxHosts = kHostsPerBlock * 255;
// The first octet of the plant's networks: loopback (127.N) and, for a plant of namespaces, the
// private network 10.N.
constexpr int kLoopbackOctet = 127;
constexpr int kPrivateOctet = 10;

bool ParseNetwork(const std::string& network, int* first, int* second) {
    char tail = 0;
    // The extra %c catches trailing text: "10.1" converts two fields and passes, while "10.1.2"
    // converts three and "127" only one, so both are refused.
    if (std::sscanf(network.c_str(), "%d.%d%c", first, second, &tail) != 2) {
        return false;
    }
    return (*first == kLoopbackOctet || *first == kPrivateOctet) && *second >= 0 && *second <= 255;
}

}  // namespace

std::optional<AddressMap> AddressMap::Make(const standins::SimulatedPlant& plant, const std::string& network,
                                           int port, std::string* error) {
    auto fail = [&](const std::string& reason) -> std::optional<AddressMap> {
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    };
    int first = 0;
    int second = 0;
    if (!ParseNetwork(network, &first, &second)) {
        return fail(
            "the network must be the first two octets of a loopback (127.N) or private (10.N) address, not '" +
            network + "'");
    }
    if (port < 1 || port > 65535) {
        return fail("the port must be in 1..65535");
    }
    const std::vector<std::wstring> hosts = plant.Hosts();
    if (hosts.size() > kMaxHosts) {
        return fail("a plant of more than " + std::to_string(kMaxHosts) + " hosts has no addresses");
    }
    AddressMap map;
    map.m_port = port;
    const std::string prefix = std::to_string(first) + "." + std::to_string(second) + ".";
    const std::string suffix = ":" + std::to_string(port);
    for (size_t i = 0; i < hosts.size(); ++i) {
        // Host 399 gets the third octet 399 / 200 = 1 and the last octet 1 + 399 % 200 = 200; the
        // added 1 keeps the last octet from being 0.
        map.m_hosts.emplace(hosts[i], prefix + std::to_string(i / kHostsPerBlock) + "." +
                                          std::to_string(1 + i % kHostsPerBlock) + suffix);
    }
    map.m_redundancy = prefix + "255.1" + suffix;
    return map;
}

std::optional<std::string> AddressMap::HostAddress(std::wstring_view host) const {
    auto found = m_hosts.find(host);
    if (found == m_hosts.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::wstring> AddressMap::HostName(std::wstring_view host) const {
    auto found = m_hosts.find(host);
    if (found == m_hosts.end()) {
        return std::nullopt;
    }
    // The stored key, not the argument, carries the plant's own spelling.
    return found->first;
}

std::string AddressMap::RedundancyAddress() const {
    return m_redundancy;
}

std::vector<std::wstring> AddressMap::Hosts() const {
    std::vector<std::wstring> hosts;
    for (const auto& [name, address] : m_hosts) {
        hosts.push_back(name);
    }
    return hosts;
}

}  // namespace ttmx::plant
