/*
 * Brings up a whole plant of separate processes for a test, and kills, restarts or cuts off single
 * hosts of it. In the loopback mode the programs are direct children held as ChildProcess objects;
 * in the namespace mode a launcher script starts them, and they are found through the PID files it
 * leaves in the log directory. The mode is fixed by which start method is called, and most
 * operations branch on it. Start methods load the address map first, since the host operations
 * look names and addresses up in it. The isolation class cuts a host off in either mode and
 * restores it on destruction.
 */
#include "tests/support/running_plant.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plant/health_probe.h"
#include "standins/program_text.h"

namespace ttmx::test {
namespace {

constexpr std::chrono::milliseconds kStopGrace{1000};

// True when the shell command exits with 0. Output is discarded, so callers word their own error
// messages.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep spaces and shell characters literal; the text itself must hold no single
// quote, as that would end the quoting.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// A process's start time as /proc/PID/stat gives it (field 22), empty when it is gone or a zombie.
std::string StartTimeOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name in field 2 stands in parentheses and may itself hold spaces or parentheses,
    // so the search is for the last one. In "12 (a) b) S 1" the remaining fields begin at "S".
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return {};
    }
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    // Counting begins at 3 because the first word after the name is field 3, the process state.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && field == "Z") {
            return {};
        }
        if (i == 22) {
            return field;
        }
    }
    return {};
}

unsigned OwnPid() {
    return static_cast<unsigned>(getpid());
}

}  // namespace

RunningPlant::RunningPlant(std::string logDirectory) : m_logDirectory(std::move(logDirectory)) {
    // 127.100.x.x to 127.249.x.x (10.100.x.x to 10.249.x.x in namespaces) and ports 20000..59999:
    // tests of other processes pick others.
    const unsigned pid = OwnPid();
    // For PID 1000 the remainder by 150 is 100 and the quotient 6, which gives network 127.200 and
    // port 20006. Using the remainder for one and the quotient for the other keeps nearby PIDs
    // apart.
    m_options.network = "127." + std::to_string(100 + pid % 150);
    m_options.port = 20000 + static_cast<int>((pid / 150) % 40000);
}

RunningPlant::~RunningPlant() {
    // The programs must end before the directory goes, because they write their logs into it.
    StopAll();
    std::error_code ignored;
    if (m_keepLogs) {
        std::fprintf(stderr, "plant: the logs of the plant's programs are kept in %s\n",
                     std::filesystem::absolute(m_logDirectory, ignored).c_str());
        return;
    }
    // The parent (plant-logs) stays: tests running at once make their directories in it.
    std::filesystem::remove_all(m_logDirectory, ignored);
}

// Makes and removes a real namespace and a real bridge, because root and installed tools do not
// prove that the kernel or a container permits them. The reason for a refusal goes to why.
bool RunningPlant::NamespacesAvailable(std::string* why) {
    if (geteuid() != 0) {
        *why = "a plant of network namespaces needs root";
        return false;
    }
    if (!Run("ip -V") || !Run("nft --version")) {
        *why = "a plant of network namespaces needs the ip and nft programs (iproute2, nftables)";
        return false;
    }
    const std::string probe = "ttmx-probe-" + std::to_string(OwnPid());
    if (!Run("ip netns add " + probe)) {
        *why = "network namespaces cannot be made here (ip netns add failed)";
        return false;
    }
    Run("ip netns del " + probe);
    // Linux limits interface names to 15 characters; "tp", a seven-digit PID and "br" take 11.
    const std::string bridge = "tp" + std::to_string(OwnPid()) + "br";
    if (!Run("ip link add " + bridge + " type bridge")) {
        *why = "bridges cannot be made here (ip link add type bridge failed)";
        return false;
    }
    Run("ip link del " + bridge);
    return true;
}

std::vector<std::string> RunningPlant::PlantArguments() const {
    return {"--plant", m_options.plantFile,           "--network", m_options.network,
            "--port",  std::to_string(m_options.port)};
}

bool RunningPlant::MakeLogDirectory(std::string* error) {
    std::error_code failed;
    std::filesystem::remove_all(m_logDirectory, failed);
    // create_directories returns false for a directory that already exists, so the removal above
    // has to succeed too. This way a test does not begin with logs or PID files from an earlier
    // run.
    if (!std::filesystem::create_directories(m_logDirectory, failed) || failed) {
        *error = "cannot make the log directory " + m_logDirectory + ": " + failed.message();
        return false;
    }
    return true;
}

std::string RunningPlant::HostLog(const std::wstring& host) const {
    return m_logDirectory + "/" + standins::ToUtf8(host) + ".log";
}

// Starts the tag servers one after another, each serving before the next begins, and then the
// redundancy service if wanted. On failure the programs already started keep running until StopAll
// or the destructor ends them.
bool RunningPlant::Start(const std::string& plantFile, bool withRedundancy, std::string* error) {
    m_options.plantFile = plantFile;
    m_addresses = plant::LoadAddressMap(m_options, &m_plant, error);
    if (!m_addresses || !MakeLogDirectory(error)) {
        return false;
    }
    for (const std::wstring& host : m_addresses->Hosts()) {
        // Hosts that the plant file gives no server get no process.
        if (m_plant->ServerOnHost(host) && !StartHost(host, error)) {
            return false;
        }
    }
    if (withRedundancy) {
        if (!m_redundancy.Start(TTMX_REDUNDANCYD_PROGRAM, PlantArguments(),
                                m_logDirectory + "/redundancyd.log", error)) {
            return false;
        }
        if (!plant::WaitUntilServing(m_addresses->RedundancyAddress(), kPlantStartTimeout)) {
            *error = "the redundancy service did not start serving";
            return false;
        }
    }
    return true;
}

// The two variables are set for this one command. The arguments are left unquoted so that the
// shell splits them into words, and output is appended, so launcher.log collects the calls of one
// test.
bool RunningPlant::Launcher(const std::string& arguments) const {
    const std::string command = "TTMX_PLANT_DIR=" + Quoted(m_logDirectory) +
                                " TTMX_PLANT_BIN=" + Quoted(TTMX_PLANT_PROGRAMS) + " " +
                                Quoted(TTMX_PLANT_LAUNCHER) + " " + arguments + " >> " +
                                Quoted(m_logDirectory + "/launcher.log") + " 2>&1";
    return std::system(command.c_str()) == 0;
}

bool RunningPlant::StartInNamespaces(const std::string& plantFile, std::string* error) {
    const unsigned pid = OwnPid();
    // From here on the host operations use the launcher and its PID files instead of m_tagServers.
    m_inNamespaces = true;
    const std::string id = "t" + std::to_string(pid);
    m_options.plantFile = plantFile;
    // Replaces the loopback network chosen in the constructor; the port stays. PID 1000 gives
    // 10.200.
    m_options.network = "10." + std::to_string(100 + pid % 150);
    m_addresses = plant::LoadAddressMap(m_options, &m_plant, error);
    if (!m_addresses || !MakeLogDirectory(error)) {
        return false;
    }
    // Set before the launcher runs, so that StopAll also takes down what a failed "up" left half
    // made.
    m_namespacesUp = true;
    if (!Launcher("up --netns --id " + id + " --plant " + Quoted(plantFile) + " --network " +
                  m_options.network + " --port " + std::to_string(m_options.port))) {
        *error = "the launcher did not bring the plant up (see " + m_logDirectory + "/launcher.log)";
        return false;
    }
    // Reached from here, over the bridge.
    for (const std::wstring& host : m_addresses->Hosts()) {
        // The launcher's success is not taken as enough: this process must reach each server
        // itself, as the tests will.
        if (m_plant->ServerOnHost(host) &&
            !plant::WaitUntilServing(*m_addresses->HostAddress(host), kPlantStartTimeout)) {
            *error = "the tag server of " + standins::ToUtf8(host) + " is not reached over the bridge";
            return false;
        }
    }
    if (!plant::WaitUntilServing(m_addresses->RedundancyAddress(), kPlantStartTimeout)) {
        *error = "the redundancy service is not reached over the bridge";
        return false;
    }
    return true;
}

bool RunningPlant::StartHost(const std::wstring& host, std::string* error) {
    std::vector<std::string> arguments = PlantArguments();
    arguments.push_back("--host");
    arguments.push_back(standins::ToUtf8(host));
    // Creates the entry at first start and reuses it on a restart, so a host keeps one
    // ChildProcess. Its log path also stays the same.
    plant::ChildProcess& process = m_tagServers[host];
    if (!process.Start(TTMX_TAGSERVER_PROGRAM, arguments, HostLog(host), error)) {
        return false;
    }
    if (!plant::WaitUntilServing(*m_addresses->HostAddress(host), kPlantStartTimeout)) {
        *error = "the tag server of " + standins::ToUtf8(host) + " did not start serving";
        return false;
    }
    return true;
}

// Returns false when the host is unknown or its process is not running, so a test can tell a real
// kill from one that did nothing.
bool RunningPlant::Kill(std::wstring_view host) {
    if (m_inNamespaces) {
        // SIGKILL straight to the process the launcher recorded (its PID and start time), so the
        // kill happens now and not after the launcher's own start-up; the launcher sees it ended.
        std::optional<std::wstring> name = m_addresses->HostName(host);
        if (!name) {
            return false;
        }
        std::ifstream file(m_logDirectory + "/" + standins::ToUtf8(*name) + ".pid");
        pid_t pid = 0;
        std::string start;
        // A PID may be given to another process after the first one ended. The start time must
        // match as well, otherwise the signal could hit a stranger.
        if (!(file >> pid >> start) || pid <= 0 || StartTimeOf(pid) != start) {
            return false;
        }
        ::kill(pid, SIGKILL);
        // Waits up to about two seconds (1000 times 2 ms). A zombie counts as ended, because
        // StartTimeOf returns an empty string for it, so the wait does not depend on the parent
        // reaping it.
        for (int i = 0; i < 1000 && !StartTimeOf(pid).empty(); ++i) {
            usleep(2000);
        }
        return StartTimeOf(pid).empty();
    }
    auto found = m_tagServers.find(host);
    if (found == m_tagServers.end() || !found->second.IsRunning()) {
        return false;
    }
    found->second.Kill();
    return true;
}

// Returns once the host's server answers at its old address; the address map is not rebuilt.
bool RunningPlant::Restart(std::wstring_view host, std::string* error) {
    std::optional<std::wstring> name = m_addresses->HostName(host);
    if (!name) {
        *error = "no such host";
        return false;
    }
    if (!m_inNamespaces) {
        return StartHost(*name, error);
    }
    if (!Launcher("start " + standins::ToUtf8(*name)) ||
        !plant::WaitUntilServing(*m_addresses->HostAddress(*name), kPlantStartTimeout)) {
        *error = "the launcher did not start " + standins::ToUtf8(*name) + " again";
        return false;
    }
    return true;
}

bool RunningPlant::IsRunning(std::wstring_view host) const {
    if (m_inNamespaces) {
        // The launcher's PID file of the host, while that process runs.
        std::optional<std::wstring> name = m_addresses->HostName(host);
        std::ifstream file(m_logDirectory + "/" + (name ? standins::ToUtf8(*name) : "") + ".pid");
        pid_t pid = 0;
        // Signal 0 delivers nothing and just tests whether the process can be signalled. An
        // unknown host makes the result false before the file is read.
        return name && (file >> pid) && pid > 0 && ::kill(pid, 0) == 0;
    }
    auto found = m_tagServers.find(host);
    return found != m_tagServers.end() && found->second.IsRunning();
}

// In namespaces the PIDs come from the files with the extension .pid in the log directory,
// whatever program each belongs to; files whose process has ended are passed over.
std::vector<pid_t> RunningPlant::ProcessIds() const {
    std::vector<pid_t> pids;
    if (m_inNamespaces) {
        for (const auto& entry : std::filesystem::directory_iterator(m_logDirectory)) {
            pid_t pid = 0;
            if (entry.path().extension() == ".pid" && (std::ifstream(entry.path()) >> pid) && pid > 0 &&
                ::kill(pid, 0) == 0) {
                pids.push_back(pid);
            }
        }
        return pids;
    }
    for (const auto& [host, process] : m_tagServers) {
        if (process.IsRunning()) {
            pids.push_back(process.Pid());
        }
    }
    if (m_redundancy.IsRunning()) {
        pids.push_back(m_redundancy.Pid());
    }
    return pids;
}

// Covers the children this object started itself, so it is empty for a plant the launcher brought
// up.
std::map<std::string, pid_t> RunningPlant::NamedProcessIds() const {
    std::map<std::string, pid_t> pids;
    for (const auto& [host, process] : m_tagServers) {
        if (process.IsRunning()) {
            pids.emplace(standins::ToUtf8(host), process.Pid());
        }
    }
    if (m_redundancy.IsRunning()) {
        pids.emplace("redundancyd", m_redundancy.Pid());
    }
    return pids;
}

// May be called again, as the destructor does after an explicit stop: the flag keeps the
// launcher's "down" from running twice.
void RunningPlant::StopAll() {
    if (m_namespacesUp) {
        Launcher("down --keep-logs");
        m_namespacesUp = false;
    }
    for (auto& [host, process] : m_tagServers) {
        // All programs are signalled before the first wait, so they shut down side by side instead
        // of each using up its grace period in turn.
        process.Signal(SIGTERM);
    }
    m_redundancy.Signal(SIGTERM);
    for (auto& [host, process] : m_tagServers) {
        process.Stop(kStopGrace);
    }
    m_redundancy.Stop(kStopGrace);
}

// False on a loopback plant, where ScopedIsolation uses packet filter rules instead.
bool RunningPlant::Isolate(std::wstring_view host) {
    std::optional<std::wstring> name = m_addresses->HostName(host);
    return m_inNamespaces && name && Launcher("isolate " + standins::ToUtf8(*name));
}

bool RunningPlant::Rejoin(std::wstring_view host) {
    std::optional<std::wstring> name = m_addresses->HostName(host);
    return m_inNamespaces && name && Launcher("rejoin " + standins::ToUtf8(*name));
}

// One entry for each line of the launcher's "made" file; empty when that file does not exist.
std::vector<std::string> RunningPlant::MadeByLauncher() const {
    std::vector<std::string> made;
    std::ifstream file(m_logDirectory + "/made");
    for (std::string line; std::getline(file, line);) {
        made.push_back(line);
    }
    return made;
}

bool ScopedIsolation::Available(std::string* why) {
    if (geteuid() != 0) {
        *why = "isolating a host needs root (nftables)";
        return false;
    }
    if (!Run("nft --version")) {
        *why = "isolating a host needs the nft program (nftables), which is not installed";
        return false;
    }
    // The PID in the name keeps test programs that probe at the same time from colliding.
    const std::string probe = "ttmx_probe_" + std::to_string(OwnPid());
    if (!Run("nft add table inet " + probe)) {
        *why = "nftables tables cannot be made here";
        return false;
    }
    Run("nft delete table inet " + probe);
    return true;
}

// Whether the cut took effect is held in m_active; it stays unset when the host has no address or
// a command fails.
ScopedIsolation::ScopedIsolation(RunningPlant& plant, std::wstring_view host)
    : m_plant(plant), m_host(host), m_table("ttmx_test_" + std::to_string(OwnPid())) {
    if (m_plant.InNamespaces()) {
        m_active = m_plant.Isolate(m_host);
        return;
    }
    const std::optional<std::string> address = plant.Addresses().HostAddress(host);
    if (!address) {
        return;
    }
    const std::string ip = address->substr(0, address->rfind(':'));
    const std::string port = std::to_string(plant.Addresses().Port());
    const std::string chain =
        "nft add chain inet " + m_table + " output '{ type filter hook output priority 0; }'";
    // On loopback both directions leave through the output hook, so one chain can drop packets to
    // the host's port and those coming from it. Dropped packets bring no refusal, so callers see
    // silence, as with an unplugged cable. The chain of commands stops at the first failure.
    m_active =
        Run("nft add table inet " + m_table) && Run(chain) &&
        Run("nft add rule inet " + m_table + " output ip daddr " + ip + " tcp dport " + port + " drop") &&
        Run("nft add rule inet " + m_table + " output ip saddr " + ip + " tcp sport " + port + " drop");
}

ScopedIsolation::~ScopedIsolation() {
    Lift();
}

// Can be called before the destructor, which then finds nothing left to rejoin.
void ScopedIsolation::Lift() {
    if (m_plant.InNamespaces()) {
        if (m_active) {
            m_plant.Rejoin(m_host);
        }
    } else {
        // Runs even when m_active is false, so a table whose rules were not all added is removed
        // too; if no table exists, the failed command is ignored.
        Run("nft delete table inet " + m_table);
    }
    m_active = false;
}

}  // namespace ttmx::test
