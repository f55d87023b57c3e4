// ttmx_host: a runtime application on one computer of a simulated plant. It creates the
// multiplexer object by class identifier over stand-in services and runs the main job (or a tour
// of a plant file, or a prompt), one line per step on standard output; the system's diagnostic
// trace goes to standard error. Exit code 0 when every step gave its expected result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/debug_output.h"
#include "host/demo_host.h"
#include "host/scenario.h"
#include "standins/program_text.h"
#ifdef TTMX_HAS_PLANT
#include "host/remote_job.h"
#endif
#include "platform/win32.h"
#include "standins/call_log.h"
#include "standins/plant_file.h"
#include "standins/simulated_plant.h"

namespace {

using ttmx::host::DemoHost;
using ttmx::host::Report;
using ttmx::standins::SimulatedPlant;

// Printed to standard output for --help and to standard error after a bad option. The defaults it
// names are plain text here: PC9 must agree with Options::localHost, and WS1 with the choice main
// makes for --remote.
constexpr const char* kUsage =
    "usage: ttmx_host [--plant FILE] [--local-host HOST] [--interactive] [--help]\n"
    "       ttmx_host --remote [--plant FILE] [--network 127.N|10.N] [--port P] [--local-host HOST]\n"
    "                 [--interactive]   (Linux)\n"
    "  (no option)        the main job over the embedded default plant, with PC9 as this computer\n"
    "  --plant FILE       a plant file instead (host/server/tag statements); the host then lists\n"
    "                     the prefixes and reads every tag of every server once\n"
    "  --local-host HOST  the plant host that is this computer (default PC9)\n"
    "  --interactive      a prompt instead of the scripted job: read NAME, prefixes [running],\n"
    "                     switch SERVER, down HOST, up HOST, state HOST N, package [CODE],\n"
    "                     advance MS, status, quit\n"
    "  --remote           the component over the real plant that scripts/plant.sh up started (its\n"
    "                     plant file, network and port, as `scripts/plant.sh where` prints them;\n"
    "                     this computer WS1): the switch-over job with real faults (the master's\n"
    "                     process killed through the launcher, then started again), or with\n"
    "                     --interactive a prompt: read NAME, host PREFIX, status, kill HOST,\n"
    "                     stop HOST, start HOST, isolate HOST, rejoin HOST, quit\n"
    "  --network, --port  where the plant listens, when not the launcher's plant's\n"
    "  --help             this text\n"
    "Steps go to standard output, the diagnostic trace to standard error.\n";

// The command line as parsed. Empty strings and a zero port mean "not given"; they are passed on
// unchanged to Run or to the remote job.
struct Options {
    std::string plantFile;
    std::wstring localHost = L"PC9";
    bool interactive = false;
    bool help = false;
    bool remote = false;
    // Needed because localHost already holds PC9 by default: only this flag tells an explicit
    // "--local-host PC9" from no option at all, and --remote then picks a different default.
    bool localHostGiven = false;
    std::string network;  // empty: the launcher's plant's
    int port = 0;
};

// Stops at the first argument it can't use and returns false, leaving whatever was parsed before
// it in *options. When an option is repeated, the last value wins.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value matches only if another argument follows. With "ttmx_host
        // --plant", i is 1 and argc is 2, so this is false and the argument falls through to the
        // final branch, which is why the message there says "unknown or incomplete".
        const bool hasValue = i + 1 < argc;
        if (argument == "--plant" && hasValue) {
            options->plantFile = argv[++i];
        } else if (argument == "--local-host" && hasValue) {
            const std::string host = argv[++i];
            // Widens byte by byte, which suits plain ASCII host names such as PC9.
            options->localHost.assign(host.begin(), host.end());
            options->localHostGiven = true;
        } else if (argument == "--remote") {
            options->remote = true;
        } else if (argument == "--network" && hasValue) {
            options->network = argv[++i];
        } else if (argument == "--port" && hasValue) {
            options->port = std::atoi(argv[++i]);
        } else if (argument == "--interactive") {
            options->interactive = true;
        } else if (argument == "--help" || argument == "-h") {
            options->help = true;
        } else {
            std::fprintf(stderr, "ttmx_host: unknown or incomplete option '%s'\n", argument.c_str());
            return false;
        }
    }
    return true;
}

// Returns null on failure, after printing the loader's message, so the caller only has to choose
// the exit code.
std::shared_ptr<SimulatedPlant> LoadPlant(const std::string& path) {
    std::string error;
    std::shared_ptr<SimulatedPlant> plant = ttmx::standins::LoadPlantFile(path, &error);
    if (!plant) {
        std::fprintf(stderr, "ttmx_host: %s\n", error.c_str());
    }
    return plant;
}

// Expects COM to be initialised on this thread already, as DemoHost requires. Returns 0 when
// everything passed, 1 when a step, the job or the shutdown failed, and 2 when the plant file
// could not be loaded.
int Run(const Options& options) {
    std::shared_ptr<SimulatedPlant> plant =
        options.plantFile.empty() ? SimulatedPlant::MakeDefault() : LoadPlant(options.plantFile);
    if (!plant) {
        return 2;
    }
    Report report(stdout);
    report.Note(options.plantFile.empty()
                    ? L"ttmx_host over the embedded default plant"
                    : L"ttmx_host over the plant file " + ttmx::standins::FromUtf8(options.plantFile));
    // Declared outside the block so that it outlives the host. The block's end destroys the host,
    // whose destructor calls Finish, before the result line is printed and before main
    // uninitialises COM.
    bool ok = false;
    {
        DemoHost host(plant, options.localHost);
        const HRESULT hr = host.Start();
        report.Step(
            L"CoCreateInstance(CLSID_QvTTMx, CLSCTX_INPROC_SERVER, IID_IQvTTMx)", hr,
            L"start-up ran: project data, notification thread, redundancy service, server list, package sink",
            hr == S_OK, L"S_OK");
        // A job that refuses to run (the main job over another plant) has failed.
        bool jobOk = hr == S_OK;
        // Only S_OK lets a job run; another success code counts as a failed start too.
        if (hr == S_OK) {
            if (options.interactive) {
                // Must come after Start, which creates the services that hold these states.
                ttmx::host::SetRedundancyStatesFromHosts(host);
                ttmx::host::RunInteractive(host, report, stdin);
            } else if (options.plantFile.empty()) {
                jobOk = ttmx::host::RunMainJob(host, report);
            } else {
                jobOk = ttmx::host::RunPlantTour(host, report);
            }
        }
        // Called on its own line, not inside the && below, so that a failed job can't
        // short-circuit it. It is also reached after a failed Start, which may already have
        // installed the clock and created services.
        const bool shutdownOk = ttmx::host::ReportShutdown(host, report);
        ok = jobOk && shutdownOk && report.AllOk();
    }
    if (ok) {
        std::fputs("     result: every step gave its expected result\n", stdout);
    } else {
        std::fprintf(stdout, "     result: %d step(s) did not give their expected result\n",
                     report.Failures());
    }
    return ok ? 0 : 1;
}

}  // namespace

// Options are handled before COM is touched, so the usage exits have nothing to undo. A bad option
// beside --help still ends with code 2, because parsing fails first.
int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Installed before any host exists, so that the trace of the start-up itself is copied too.
    ttmx::host::ForwardDebugOutputToStderr();
    // The host serves calls for as long as it runs: its stand-ins count them, nothing more.
    ttmx::standins::SetCallRecording(false);
    // Joins the multithreaded apartment that DemoHost's contract asks for. From here on, each
    // return path after a success calls CoUninitialize once to balance it.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::fprintf(stderr, "ttmx_host: CoInitializeEx failed, 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
#ifdef TTMX_HAS_PLANT
    if (options.remote) {
        ttmx::host::RemoteOptions remote;
        remote.plantFile = options.plantFile;
        remote.network = options.network;
        remote.port = options.port;
        // "--remote" alone gives WS1, while "--remote --local-host PC9" keeps PC9.
        remote.localHost = options.localHostGiven ? options.localHost : L"WS1";
        remote.launcher = TTMX_PLANT_LAUNCHER;
        remote.interactive = options.interactive;
        const int code = ttmx::host::RunRemote(remote, stdin);
        CoUninitialize();
        return code;
    }
#else
    // The option parses on every build, so a build without the plant's programs has to refuse it
    // here instead of running the simulated plant.
    if (options.remote) {
        std::fputs("ttmx_host: --remote needs the Linux build (the plant's programs run over gRPC)\n",
                   stderr);
        CoUninitialize();
        return 2;
    }
#endif
    // Run has destroyed its host by the time it returns, so the host's COM references are released
    // before CoUninitialize.
    const int code = Run(options);
    CoUninitialize();
    return code;
}
