#include "tests/support/running_plant.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "host/host_text.h"
#include "plant/health_probe.h"

namespace ttmx::test {
namespace {

constexpr std::chrono::milliseconds kStopGrace{1000};

}  // namespace

RunningPlant::RunningPlant() {
    // 127.100.x.x to 127.249.x.x and ports 20000..59999: tests of other processes pick others.
    const unsigned pid = static_cast<unsigned>(getpid());
    m_options.network = "127." + std::to_string(100 + pid % 150);
    m_options.port = 20000 + static_cast<int>((pid / 150) % 40000);
    m_logFile = "plant-" + std::to_string(pid) + ".log";
}

RunningPlant::~RunningPlant() {
    StopAll();
}

std::vector<std::string> RunningPlant::PlantArguments() const {
    return {"--plant", m_options.plantFile,           "--network", m_options.network,
            "--port",  std::to_string(m_options.port)};
}

bool RunningPlant::Start(const std::string& plantFile, bool withRedundancy, std::string* error) {
    m_options.plantFile = plantFile;
    m_addresses = plant::LoadAddressMap(m_options, &m_plant, error);
    if (!m_addresses) {
        return false;
    }
    for (const std::wstring& host : m_addresses->Hosts()) {
        if (m_plant->ServerOnHost(host) && !StartHost(host, error)) {
            return false;
        }
    }
    if (withRedundancy) {
        if (!m_redundancy.Start(TTMX_REDUNDANCYD_PROGRAM, PlantArguments(), m_logFile, error)) {
            return false;
        }
        if (!plant::WaitUntilServing(m_addresses->RedundancyAddress(), kPlantStartTimeout)) {
            *error = "the redundancy service did not start serving";
            return false;
        }
    }
    return true;
}

bool RunningPlant::StartHost(const std::wstring& host, std::string* error) {
    std::vector<std::string> arguments = PlantArguments();
    arguments.push_back("--host");
    arguments.push_back(host::ToUtf8(host));
    plant::ChildProcess& process = m_tagServers[host];
    if (!process.Start(TTMX_TAGSERVER_PROGRAM, arguments, m_logFile, error)) {
        return false;
    }
    if (!plant::WaitUntilServing(*m_addresses->HostAddress(host), kPlantStartTimeout)) {
        *error = "the tag server of " + host::ToUtf8(host) + " did not start serving";
        return false;
    }
    return true;
}

bool RunningPlant::Kill(std::wstring_view host) {
    auto found = m_tagServers.find(host);
    if (found == m_tagServers.end() || !found->second.IsRunning()) {
        return false;
    }
    found->second.Kill();
    return true;
}

bool RunningPlant::Restart(std::wstring_view host, std::string* error) {
    std::optional<std::wstring> name = m_addresses->HostName(host);
    if (!name) {
        *error = "no such host";
        return false;
    }
    return StartHost(*name, error);
}

bool RunningPlant::IsRunning(std::wstring_view host) const {
    auto found = m_tagServers.find(host);
    return found != m_tagServers.end() && found->second.IsRunning();
}

void RunningPlant::StopAll() {
    for (auto& [host, process] : m_tagServers) {
        process.Signal(SIGTERM);
    }
    m_redundancy.Signal(SIGTERM);
    for (auto& [host, process] : m_tagServers) {
        process.Stop(kStopGrace);
    }
    m_redundancy.Stop(kStopGrace);
}

namespace {

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

bool ScopedIsolation::Available(std::string* why) {
    if (geteuid() != 0) {
        *why = "isolating a host needs root (nftables)";
        return false;
    }
    if (!Run("nft --version")) {
        *why = "isolating a host needs the nft program (nftables), which is not installed";
        return false;
    }
    const std::string probe = "ttmx_probe_" + std::to_string(getpid());
    if (!Run("nft add table inet " + probe)) {
        *why = "nftables tables cannot be made here";
        return false;
    }
    Run("nft delete table inet " + probe);
    return true;
}

ScopedIsolation::ScopedIsolation(const RunningPlant& plant, std::wstring_view host)
    : m_table("ttmx_test_" + std::to_string(getpid())) {
    const std::optional<std::string> address = plant.Addresses().HostAddress(host);
    if (!address) {
        return;
    }
    const std::string ip = address->substr(0, address->rfind(':'));
    const std::string port = std::to_string(plant.Addresses().Port());
    const std::string chain =
        "nft add chain inet " + m_table + " output '{ type filter hook output priority 0; }'";
    m_active =
        Run("nft add table inet " + m_table) && Run(chain) &&
        Run("nft add rule inet " + m_table + " output ip daddr " + ip + " tcp dport " + port + " drop") &&
        Run("nft add rule inet " + m_table + " output ip saddr " + ip + " tcp sport " + port + " drop");
}

ScopedIsolation::~ScopedIsolation() {
    Lift();
}

void ScopedIsolation::Lift() {
    Run("nft delete table inet " + m_table);
    m_active = false;
}

}  // namespace ttmx::test
