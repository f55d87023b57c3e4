/*
 * Drives the component against a plant of real processes and turns the outcomes into report steps
 * and an exit code. RunRemote fills gaps in the options from what the launcher prints, loads the
 * address map, starts a RemoteComponent and hands it to the scripted job or the prompt, then
 * releases it and checks that its services wind down. The scripted job kills and restarts a tag
 * server through the launcher and judges the effect from two sides: the host that answers a read,
 * and the redundancy service's states. Both modes write to one Report, so the release check has to
 * come before the verdict.
 */
#include "host/remote_job.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "comkit/bstr.h"
#include "host/server_status.h"
#include "plant/pair_arbiter.h"
#include "plant/plant_options.h"
#include "plant/remote_component.h"
#include "standins/program_text.h"

namespace ttmx::host {
namespace {

using plant::RemoteComponent;
using plant::RemoteRead;
using Clock = std::chrono::steady_clock;

// Bounds of the job's waits (real time): the switch-over to the standby, a host's return as
// standby (its start plus the redundancy service's reconnect backoff). Both bound a loaded
// machine, not the behaviour: a switch-over takes milliseconds.
constexpr std::chrono::milliseconds kSwitchOverLimit{5000};
constexpr std::chrono::milliseconds kReturnLimit{15000};

// The plant's redundancy service's words for its states.
constexpr StateWord kPlantStateWords[] = {
    {plant::kPlantMaster, L"master"},
    {plant::kPlantStandby, L"standby"},
    {plant::kPlantDown, L"down"},
};

// The pair's master by the redundancy service, or empty.
std::wstring MasterOf(const standins::ServerRecord& server) {
    const PairStates states = QueryPairStates(server);
    // Only a plain S_OK lets the states be used; another success code leaves the master unnamed
    // too. pc1 is tested first, so it is returned should both hosts claim to be master.
    if (states.hr != S_OK) {
        return {};
    }
    if (states.pc1 == plant::kPlantMaster) {
        return server.pc1;
    }
    return states.pc2 == plant::kPlantMaster ? server.pc2 : std::wstring();
}

// steady_clock does not follow changes of the system time, so a measured wait cannot come out
// negative. The cast drops fractions: 1.9 ms gives 1.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::wstring PairStatesText(const PairStates& states) {
    return standins::FormatResult(states.hr) + L" " + StateText(states.pc1, kPlantStateWords) + L"/" +
           StateText(states.pc2, kPlantStateWords);
}

// The plant that the launcher has up, as its `where` prints it ("key=value" lines); empty when
// none is up.
std::map<std::string, std::string> LauncherSettings(const std::string& launcher) {
    std::map<std::string, std::string> settings;
    // The launcher's error text is discarded because having no plant up is an ordinary case here:
    // the caller sees an empty map and decides itself whether that matters.
    const std::string line = "'" + launcher + "' where 2>/dev/null";
    FILE* output = popen(line.c_str(), "r");
    if (!output) {
        return settings;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, output)) {
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // Splits at the first equals sign only, so a value may hold more of them: state=/tmp/a=b
        // gives the key state and the value /tmp/a=b. Lines without one are passed over, and a
        // repeated key keeps its last value.
        const size_t equals = text.find('=');
        if (equals != std::string::npos) {
            settings[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // The exit status is known only after the output has been read to its end, so settings already
    // stored are dropped again when the launcher failed.
    if (pclose(output) != 0) {
        settings.clear();
    }
    return settings;
}

// The launcher's `down` removes the plant's logs, so a failed job copies them to <state>.failed
// (an older copy is replaced) and says where they are.
void KeepPlantLogs(const RemoteOptions& options, Report& report) {
    // RunRemote takes the state directory from the launcher's answer alone, so it is empty when
    // the launcher had no plant up, and then there is nothing to copy from.
    if (options.stateDirectory.empty()) {
        report.Note(L"the plant's logs are in the launcher's state directory (scripts/plant.sh where)");
        return;
    }
    const std::filesystem::path state = options.stateDirectory;
    std::filesystem::path kept = state;
    // Appends to the name without a separator, where /= would go one level down: /run/plant
    // becomes /run/plant.failed, beside the directory that the loop below walks through.
    kept += ".failed";
    std::error_code failed;
    // Clearing the old copy first keeps the logs of an earlier failure from mixing with these.
    std::filesystem::remove_all(kept, failed);
    std::filesystem::create_directories(kept, failed);
    for (const auto& entry : std::filesystem::directory_iterator(state, failed)) {
        if (entry.path().extension() == ".log") {
            std::filesystem::copy_file(entry.path(), kept / entry.path().filename(), failed);
        }
    }
    report.Note(failed ? L"the plant's logs in " + standins::FromUtf8(state.string()) + L" could not be kept: " +
                             standins::FromUtf8(failed.message())
                       : L"the plant's logs are kept in " + standins::FromUtf8(kept.string()));
}

bool Launch(const RemoteOptions& options, const char* command, const std::wstring& host) {
    // The launcher's standard output goes to stderr, which keeps its messages out of the report on
    // stdout. std::system waits for the command, so a kill or start has returned before the caller
    // begins to time its effect.
    const std::string line = "'" + options.launcher + "' " + command + " " + standins::ToUtf8(host) + " >&2";
    // Only exit status 0 counts as success; a shell that could not be run or a launcher that was
    // not found gives another value.
    return std::system(line.c_str()) == 0;
}

// What the reads of AwaitAnswerFrom met before the expected host answered.
struct AwaitedAnswers {
    // Depends on how quickly failing calls return, so it is reported but not checked against a
    // number.
    int failedCalls = 0;
    // Stays S_OK while no read has failed; the scripted job looks at failedCalls before it prints
    // this.
    HRESULT lastFailure = S_OK;
    std::wstring wrongHost;  // the host that answered instead, if one did
};

// Reads the answering host of `prefix` until `expected` answers or `limit` passes; every other
// answer must be a failure (false when one was not, or the limit passed).
bool AwaitAnswerFrom(RemoteComponent& component, const std::wstring& prefix, const std::wstring& expected,
                     std::chrono::milliseconds limit, AwaitedAnswers* seen) {
    const auto until = Clock::now() + limit;
    // The limit is tested between reads and does not cut one short, so the wait can overrun by the
    // length of the last read. There is no pause between tries, which keeps the measured time
    // close to the moment the standby first answers.
    while (Clock::now() < until) {
        RemoteRead read = component.AnsweringHost(prefix);
        if (FAILED(read.hr)) {
            ++seen->failedCalls;
            seen->lastFailure = read.hr;
        } else if (read.value == expected) {
            return true;
        } else {
            // A success from another host ends the wait at once instead of being tried again,
            // since after the kill only the standby should answer. The name is kept so that the
            // caller can tell an answer under the killed master's name from that of some other
            // host.
            seen->wrongHost = read.value;
            return false;
        }
    }
    return false;
}

// The status table's figures from what the stand-ins over gRPC counted.
class RemoteStatusSource final : public StatusSource {
  public:
    // Both maps are held by value, so the source is a snapshot taken at construction and later
    // calls do not show in it. ShowStatus therefore builds a new one for each table.
    explicit RemoteStatusSource(const plant::RemotePlant& plant)
        : m_calls(plant.Calls()), m_connected(plant.ConnectedProxies()) {}

    ServerCallFigures CallsTo(const std::wstring& server) override {
        ServerCallFigures figures;
        const auto found = m_calls.find(server);
        if (found == m_calls.end()) {
            return figures;
        }
        figures.answered = found->second.answered;
        figures.failed = found->second.failed;
        figures.lastHost = found->second.lastHost;
        // Without a switch-over the text keeps its default, so an unset time point is not printed
        // as a time of day. Otherwise the local time is given without its date.
        if (found->second.switchOvers > 0) {
            const std::time_t time = std::chrono::system_clock::to_time_t(found->second.lastSwitchOver);
            char text[32];
            std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&time));
            figures.lastSwitchOver = standins::FromUtf8(text);
        }
        return figures;
    }

    bool ProxyConnectedTo(const std::wstring& host) override {
        const auto found = m_connected.find(host);
        // Being in the map is not enough: an entry with a count of 0 is treated like a missing
        // one.
        return found != m_connected.end() && found->second > 0;
    }

  private:
    const std::map<std::wstring, plant::RemotePlant::ServerCalls, standins::NameLess> m_calls;
    const std::map<std::wstring, long, standins::NameLess> m_connected;
};

void ShowStatus(RemoteComponent& component, const standins::SimulatedPlant& data, Report& report) {
    RemoteStatusSource source(component.Plant());
    report.Show(L"status", S_OK, StatusTable(data, source, kPlantStateWords));
}

// Reads through the servers, then breaks and repairs the first redundant pair: kill, wait for the
// standby, start again, wait for the return, read once more. A failed switch-over does not end the
// job, so the killed host is still started again and the later steps show how far the pair
// recovered. The component must have been started.
bool RunScriptedJob(RemoteComponent& component, const standins::SimulatedPlant& data,
                    const RemoteOptions& options, Report& report) {
    std::wstring prefixes;
    const HRESULT listed = component.Prefixes(&prefixes);
    report.Step(L"GetAllServerPrefixes(0, 0)", listed, prefixes, listed == S_OK, L"S_OK");

    std::optional<standins::ServerRecord> pair;
    for (const standins::ServerRecord& server : data.Servers()) {
        if (standins::SameName(server.pc1, options.localHost)) {
            continue;  // this computer's own server is read locally and has no host tag
        }
        // The service is asked right before the read because the two answers are compared; a
        // change of master in between would fail the step.
        const std::wstring master = MasterOf(server);
        const RemoteRead read = component.AnsweringHost(server.name + L"::");
        report.Step(L"ReadTagData('" + server.name + L"::$Host')", read.hr, read.value,
                    read.hr == S_OK && read.value == master,
                    master.empty() ? L"a master named by the redundancy service"
                                   : L"answered by the master " + master);
        // Takes the first server that has a second host. One whose pc1 is this computer was
        // skipped above and cannot be chosen, so the job does not kill it.
        if (!pair && !server.pc2.empty()) {
            pair = server;
        }
    }
    if (!pair) {
        report.Check(L"the plant has a redundant pair to switch over", false);
        return false;
    }
    const std::wstring prefix = pair->name + L"::";
    // Asked anew, because the roles may have changed since the loop. With PC7A as master of
    // PC7A/PC7B the standby is PC7B, and the other way round.
    const std::wstring master = MasterOf(*pair);
    const std::wstring standby = standins::SameName(master, pair->pc1) ? pair->pc2 : pair->pc1;
    report.Note(L"kill -KILL the tag server of " + master + L", the master of " + pair->name);
    report.Check(L"launcher: kill " + master, Launch(options, "kill", master));
    AwaitedAnswers seen;
    // Started after the launcher has returned, so the reported time leaves out the launcher's own
    // run.
    const auto killed = Clock::now();
    const bool followed = AwaitAnswerFrom(component, prefix, standby, kSwitchOverLimit, &seen);
    const long ms = MillisecondsSince(killed);
    std::wstring met = std::to_wstring(seen.failedCalls) + L" call(s) failed in between";
    if (seen.failedCalls > 0) {
        met += L", the last with " + standins::FormatResult(seen.lastFailure);
    }
    if (standins::SameName(seen.wrongHost, master)) {
        met += L", answered by " + master +
               L" after its process was killed: another process answers at its address";
    } else if (!seen.wrongHost.empty()) {
        met += L", answered by " + seen.wrongHost;
    }
    report.Check(L"the standby " + standby + L" answers " + prefix + L" within " +
                     std::to_wstring(kSwitchOverLimit.count()) + L" ms (took " + std::to_wstring(ms) +
                     L" ms, " + met + L")",
                 followed);
    // The service's view tells a pair whose roles never changed from a component that did not
    // follow the change.
    if (!followed) {
        report.Note(L"the redundancy service's states of " + pair->pc1 + L"/" + pair->pc2 + L" now: " +
                    PairStatesText(QueryPairStates(*pair)));
    }

    report.Note(L"start the tag server of " + master + L" again");
    report.Check(L"launcher: start " + master, Launch(options, "start", master));
    const auto started = Clock::now();
    const auto until = started + kReturnLimit;
    PairStates states;
    // The body runs before the time is tested, so states holds at least one answer for the step
    // below.
    do {
        states = QueryPairStates(*pair);
        const LONG returned = standins::SameName(master, pair->pc1) ? states.pc1 : states.pc2;
        if (states.hr == S_OK && returned == plant::kPlantStandby) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    // The state wanted is that of the killed host, which may be either half of the pair. It is
    // worked out again because the loop's own variable ended with its scope.
    const LONG returned = standins::SameName(master, pair->pc1) ? states.pc1 : states.pc2;
    report.Step(L"QueryMasterSync2('" + pair->pc1 + L"', '" + pair->pc2 + L"')", states.hr,
                StateText(states.pc1, kPlantStateWords) + L"/" + StateText(states.pc2, kPlantStateWords) +
                    L" after " + std::to_wstring(MillisecondsSince(started)) + L" ms",
                returned == plant::kPlantStandby,
                master + L" back as standby within " + std::to_wstring(kReturnLimit.count()) + L" ms");
    // The returned host must stay standby: an answer from the old master here would mean that the
    // roles had moved back.
    const RemoteRead again = component.AnsweringHost(prefix);
    report.Step(L"ReadTagData('" + prefix + L"$Host')", again.hr, again.value,
                again.hr == S_OK && again.value == standby, L"still answered by " + standby);
    ShowStatus(component, data, report);
    return report.AllOk();
}

constexpr const char* kPromptCommands =
    "commands: read NAME, host PREFIX, status, kill HOST, stop HOST, start HOST, isolate HOST, rejoin HOST, "
    "quit\n";

// The launcher's verbs a prompt passes on: faults of a host's process or network.
bool IsFaultCommand(const std::string& command) {
    // Whole words are compared, so other launcher verbs, such as where or down, are not passed on
    // and bring up the list of commands instead.
    for (const char* verb : {"kill", "stop", "start", "isolate", "rejoin"}) {
        if (command == verb) {
            return true;
        }
    }
    return false;
}

void RunPrompt(RemoteComponent& component, const standins::SimulatedPlant& data, const RemoteOptions& options,
               Report& report, FILE* in) {
    std::fputs(kPromptCommands, stdout);
    char buffer[1024];
    // The comma expression prints and flushes the prompt before each read, but only the result of
    // fgets decides, so end of input leaves the loop just as quit does.
    while (std::fputs("> ", stdout), std::fflush(stdout), std::fgets(buffer, sizeof buffer, in)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        // Cuts at the first space and keeps the rest, further spaces included, as the argument.
        // Without a space, substr(0, npos) takes the whole line as the command.
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::wstring argument = space == std::string::npos ? L"" : standins::FromUtf8(line.substr(space + 1));
        if (command == "quit") {
            break;
        } else if (command == "status") {
            ShowStatus(component, data, report);
        } else if (command == "read" && !argument.empty()) {
            const RemoteRead read = component.Read(argument);
            report.Show(L"ReadTagData('" + argument + L"')", read.hr, read.value);
        } else if (command == "host" && !argument.empty()) {
            const RemoteRead read = component.AnsweringHost(argument);
            report.Show(L"ReadTagData('" + argument + L"$Host')", read.hr, read.value);
        } else if (IsFaultCommand(command) && !argument.empty()) {
            std::fflush(stdout);
            // Show counts no failure, so a launcher command that fails here leaves the exit code
            // alone.
            report.Show(L"launcher: " + standins::FromUtf8(command) + L" " + argument,
                        Launch(options, command.c_str(), argument) ? S_OK : E_FAIL, L"");
        } else if (!command.empty()) {
            std::fputs(kPromptCommands, stdout);
        }
    }
}

}  // namespace

int RunRemote(const RemoteOptions& given, FILE* in) {
    RemoteOptions options = given;
    const std::map<std::string, std::string> launched = LauncherSettings(options.launcher);
    // A plant that is not the launcher's can still be used when all three values are given. Code 2
    // sets this case apart from a job that ran and failed.
    if (launched.empty() && (options.plantFile.empty() || options.network.empty() || options.port == 0)) {
        std::fprintf(
            stderr,
            "ttmx_host: no plant is up (scripts/plant.sh up first), or give --plant, --network and --port\n");
        return 2;
    }
    auto setting = [&launched](const char* key) {
        const auto found = launched.find(key);
        return found == launched.end() ? std::string() : found->second;
    };
    // Given options win, and each gap is filled on its own: a given port can go with the
    // launcher's plant file and network.
    if (options.plantFile.empty()) {
        options.plantFile = setting("plant");
    }
    if (options.network.empty()) {
        options.network = setting("network");
    }
    if (options.port == 0) {
        options.port = std::atoi(setting("port").c_str());
    }
    options.stateDirectory = setting("state");
    plant::PlantOptions plantOptions;
    plantOptions.plantFile = options.plantFile;
    plantOptions.network = options.network;
    plantOptions.port = options.port;
    std::string error;
    std::shared_ptr<standins::SimulatedPlant> data;
    std::optional<plant::AddressMap> addresses = plant::LoadAddressMap(plantOptions, &data, &error);
    if (!addresses) {
        std::fprintf(stderr, "ttmx_host: %s\n", error.c_str());
        return 2;
    }
    Report report(stdout);
    report.Note(L"ttmx_host --remote over the plant " + standins::FromUtf8(options.plantFile) + L" at " +
                standins::FromUtf8(options.network) + L".x.x:" + std::to_wstring(options.port));
    bool ok = false;
    {
        RemoteComponent component(data, *addresses, options.localHost);
        const HRESULT hr = component.Start();
        report.Step(L"CoCreateInstance(CLSID_QvTTMx, CLSCTX_INPROC_SERVER, IID_IQvTTMx)", hr,
                    L"start-up over the plant's redundancy service", hr == S_OK, L"S_OK");
        // The prompt leaves this as the start-up set it, so an interactive run is judged by
        // start-up and release, not by what was typed.
        bool jobOk = hr == S_OK;
        if (hr == S_OK) {
            if (options.interactive) {
                RunPrompt(component, *data, options, report, in);
            } else {
                jobOk = RunScriptedJob(component, *data, options, report);
            }
        }
        // Fetched before Release and held as a shared pointer, so the counters can still be read
        // after the component has let go of the plant.
        std::shared_ptr<plant::RemotePlant> counts = component.SharedPlant();
        component.Release();
        // Threads may outlast the return of Release, so they get up to 10 seconds. Only the thread
        // count is waited for; the other counters must be zero by then.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (counts->threads > 0 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        report.Check(L"release: no thread, proxy, watch or sink of the services left (threads " +
                         std::to_wstring(counts->threads.load()) + L", proxies " +
                         std::to_wstring(counts->proxies.load()) + L", watches " +
                         std::to_wstring(counts->watches.load()) + L", sinks " +
                         std::to_wstring(counts->advisedSinks.load()) + L")",
                     counts->threads == 0 && counts->proxies == 0 && counts->watches == 0 &&
                         counts->advisedSinks == 0);
        // Asked after the release check, so that a leftover thread or proxy fails a job whose own
        // steps passed.
        ok = jobOk && report.AllOk();
        if (!ok && !options.interactive) {
            KeepPlantLogs(options, report);
        }
    }
    std::fputs(ok ? "     result: every step gave its expected result\n"
                  : "     result: a step did not give its expected result\n",
               stdout);
    return ok ? 0 : 1;
}

}  // namespace ttmx::host
