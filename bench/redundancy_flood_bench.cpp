// The redundancy service under a flood of watch streams (not part of the test command; run by
// hand: build/native/bench/ttmx_redundancy_bench [--streams N] [--clients C] [--kills K]
// [--flood-here]): a loopback plant with ttmx-redundancyd, the component reading Plant7's
// answering host in a loop, and Plant7's master killed K times (default 10) without and K times
// while N streams (default 10,000, from C connections of their own, default 10) are held; each
// killed master is started again and becomes standby, so the kills alternate between PC7A and
// PC7B. The flood is held by a child process (this program with --hold-flood), as a flood from
// elsewhere would be; with --flood-here this process holds it beside the component, whose gRPC
// client threads then also take the flood's 10,000 messages of every switch-over.
// Prints the service's threads and resident memory before and with the flood, per switch-over
// the time from the kill to a watcher's notification and to the component's first answer from
// the new master and the component's failed calls, and per phase the median and the maximum of
// both times.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "plant/channel_settings.h"
#include "plant/child_process.h"
#include "plant/pair_arbiter.h"
#include "plant/remote_component.h"
#include "standins/program_text.h"
#include "tests/support/counting_watch.h"
#include "tests/support/running_plant.h"

namespace {

using namespace ttmx;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPhaseLimit{30000};

using bench::PollUntil;

double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// "Threads:" and "VmRSS:" (kB) of a process, from the kernel.
void ProcessFigures(pid_t pid, long* threads, long* rssKb) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            *threads = std::stol(line.substr(8));
        } else if (line.rfind("VmRSS:", 0) == 0) {
            *rssKb = std::stol(line.substr(6));
        }
    }
}

pid_t RedundancyServicePid(const test::RunningPlant& plant) {
    for (pid_t pid : plant.ProcessIds()) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string first;
        std::getline(cmdline, first, '\0');
        if (first.find("ttmx-redundancyd") != std::string::npos) {
            return pid;
        }
    }
    return 0;
}

plant::HostPair Plant7() {
    plant::HostPair pair;
    pair.set_pc1("PC7A");
    pair.set_pc2("PC7B");
    return pair;
}

// The component's reads of Plant7's answering host, made one after another until stopped.
class Caller {
  public:
    explicit Caller(plant::RemoteComponent& component) : m_component(component) {
        m_thread = std::thread([this] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            while (!m_stop) {
                plant::RemoteRead read = m_component.AnsweringHost(L"Plant7::");
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reads.push_back({Clock::now(), read.hr, read.value});
            }
            CoUninitialize();
        });
    }
    ~Caller() {
        m_stop = true;
        m_thread.join();
    }
    // The first answer from `host` after `since`, and the calls that failed after it.
    bool FirstAnswer(const std::wstring& host, Clock::time_point since, Clock::time_point* at, long* failed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        *failed = 0;
        for (const Read& read : m_reads) {
            if (read.at < since) {
                continue;
            }
            if (FAILED(read.hr)) {
                ++*failed;
            } else if (read.host == host) {
                *at = read.at;
                return true;
            }
        }
        return false;
    }

  private:
    struct Read {
        Clock::time_point at;
        HRESULT hr;
        std::wstring host;
    };
    plant::RemoteComponent& m_component;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Read> m_reads;  // guarded by m_mutex
    std::thread m_thread;
};

struct SwitchOverTimes {
    double notifiedMs = 0;
    double answeredMs = 0;
};

// Kills `master`, waits for the watcher's notification and the component's first answer from
// `standby`, prints both times and the failed calls, and starts `master` again (as standby).
bool SwitchOver(test::RunningPlant& plant, Caller& caller, test::CountingWatch& watcher, const wchar_t* master,
                const wchar_t* standby, LONG pc1After, LONG pc2After, const char* what, SwitchOverTimes* times) {
    const Clock::time_point killed = Clock::now();
    if (!plant.Kill(master) || !PollUntil([&] { return watcher.Shows(pc1After, pc2After); }, kPhaseLimit)) {
        std::fprintf(stderr, "%s: the watcher was not told\n", what);
        return false;
    }
    const Clock::time_point notified = Clock::now();
    Clock::time_point answered;
    long failed = 0;
    if (!PollUntil([&] { return caller.FirstAnswer(standby, killed, &answered, &failed); }, kPhaseLimit)) {
        std::fprintf(stderr, "%s: the component did not follow\n", what);
        return false;
    }
    times->notifiedMs = Millis(notified - killed);
    times->answeredMs = Millis(answered - killed);
    std::printf("%s: kill of %ls -> notification %.1f ms, kill -> first answer from %ls %.1f ms, %ld failed calls\n",
                what, master, times->notifiedMs, standby, times->answeredMs, failed);
    std::string error;
    if (!plant.Restart(master, &error)) {
        std::fprintf(stderr, "%s: %s\n", what, error.c_str());
        return false;
    }
    return PollUntil([&] { return watcher.Messages() > 0 && !watcher.Shows(pc1After, pc2After); }, kPhaseLimit);
}

// Plant7's master now, from the watcher's last states: PC7A unless PC7B is master.
bool Pc7aIsMaster(const test::CountingWatch& watcher) {
    return !watcher.Shows(plant::kPlantStandby, plant::kPlantMaster);
}

// `kills` switch-overs, each of the master of the moment; the median and maximum of each time.
bool SwitchOvers(test::RunningPlant& plant, Caller& caller, test::CountingWatch& watcher, int kills,
                 const char* what) {
    std::vector<double> notified;
    std::vector<double> answered;
    for (int k = 0; k < kills; ++k) {
        SwitchOverTimes times;
        const bool ok = Pc7aIsMaster(watcher)
                            ? SwitchOver(plant, caller, watcher, L"PC7A", L"PC7B", plant::kPlantDown,
                                         plant::kPlantMaster, what, &times)
                            : SwitchOver(plant, caller, watcher, L"PC7B", L"PC7A", plant::kPlantMaster,
                                         plant::kPlantDown, what, &times);
        if (!ok) {
            return false;
        }
        notified.push_back(times.notifiedMs);
        answered.push_back(times.answeredMs);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("%s, %d kills: kill -> notification median %.1f ms, max %.1f ms; kill -> first answer median %.1f ms, "
                "max %.1f ms\n",
                what, kills, median(notified), *std::max_element(notified.begin(), notified.end()), median(answered),
                *std::max_element(answered.begin(), answered.end()));
    return true;
}

// `streams` watch streams of Plant7's pair over `clients` connections of their own, held until
// the flood goes (each cancelled and awaited before its connection is closed).
class Flood {
  public:
    Flood(const std::string& address, size_t streams, size_t clients) {
        for (size_t c = 0; c < clients; ++c) {
            m_stubs.push_back(plant::Redundancy::NewStub(plant::MakeChannel(address)));
        }
        for (size_t s = 0; s < streams; ++s) {
            m_watches.push_back(std::make_unique<test::CountingWatch>(m_stubs[s % clients].get(), Plant7()));
        }
    }
    ~Flood() {
        for (auto& w : m_watches) {
            w->Cancel();
        }
        PollUntil([&] { return std::all_of(m_watches.begin(), m_watches.end(), [](const auto& w) { return w->Done(); }); },
                  kPhaseLimit);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Waits until every stream was told the states or ended; whether all were told, and how many
    // ended (refused).
    bool AwaitHeld(size_t* refused) {
        const bool told = PollUntil(
            [&] {
                return std::all_of(m_watches.begin(), m_watches.end(),
                                   [](const auto& w) { return w->Messages() > 0 || w->Done(); });
            },
            kPhaseLimit);
        *refused = std::count_if(m_watches.begin(), m_watches.end(), [](const auto& w) { return w->Done(); });
        return told && *refused == 0;
    }

  private:
    std::vector<std::unique_ptr<plant::Redundancy::Stub>> m_stubs;
    std::vector<std::unique_ptr<test::CountingWatch>> m_watches;  // ended before m_stubs go
};

// The line the flood's child writes once its streams are held: "held <1|0> refused <count>".
constexpr const char* kHeldLine = "held ";

// --hold-flood: holds the flood until SIGTERM.
int HoldFlood(const std::string& address, size_t streams, size_t clients) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before gRPC starts a thread, so all inherit it
    {
        Flood flood(address, streams, clients);
        size_t refused = 0;
        const bool held = flood.AwaitHeld(&refused);
        std::printf("%s%d refused %zu\n", kHeldLine, held ? 1 : 0, refused);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&term, &signal);
    }
    return 0;
}

// The child's verdict from its log once it has written it: true when every stream was held.
bool AwaitFloodHeldBy(const std::string& log, size_t* refused) {
    bool held = false;
    const bool written = PollUntil(
        [&] {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind(kHeldLine, 0) == 0) {
                    int all = 0;
                    held = std::sscanf(line.c_str() + std::strlen(kHeldLine), "%d refused %zu", &all, refused) == 2 &&
                           all == 1;
                    return true;
                }
            }
            return false;
        },
        kPhaseLimit + kPhaseLimit);
    return written && held;
}

}  // namespace

int main(int argc, char** argv) {
    size_t streams = 10000;
    size_t clients = 10;
    int kills = 10;
    bool floodHere = false;
    std::string holdFloodOf;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--streams") && hasValue) {
            streams = std::stoul(argv[++i]);
        } else if (!std::strcmp(argv[i], "--clients") && hasValue) {
            clients = std::max<size_t>(1, std::stoul(argv[++i]));
        } else if (!std::strcmp(argv[i], "--kills") && hasValue) {
            kills = std::max(1, std::stoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--hold-flood") && hasValue) {
            holdFloodOf = argv[++i];
        } else if (!std::strcmp(argv[i], "--flood-here")) {
            floodHere = true;
        }
    }
    if (!holdFloodOf.empty()) {
        return HoldFlood(holdFloodOf, streams, clients);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    test::RunningPlant plant("plant-logs/ttmx_redundancy_bench-" + std::to_string(getpid()));
    std::string error;
    if (!plant.Start(TTMX_LOOPBACK_PLANT, true, &error)) {
        std::fprintf(stderr, "the plant did not start: %s\n", error.c_str());
        plant.KeepLogs();
        return 1;
    }
    auto data = standins::LoadPlantFile(TTMX_LOOPBACK_PLANT, &error);
    const pid_t service = RedundancyServicePid(plant);
    auto component = std::make_unique<plant::RemoteComponent>(data, plant.Addresses(), L"WS1");
    if (!data || !service || component->Start() != S_OK) {
        std::fprintf(stderr, "the component did not start\n");
        return 1;
    }
    const std::string address = plant.Addresses().RedundancyAddress();
    auto watcherClient = plant::Redundancy::NewStub(plant::MakeChannel(address));
    bool ok = true;
    {
        Caller caller(*component);
        test::CountingWatch watcher(watcherClient.get(), Plant7());
        long threads = 0;
        long rss = 0;
        ProcessFigures(service, &threads, &rss);
        std::printf("service without the flood: %ld threads, %.1f MB\n", threads, rss / 1024.0);
        ok = ok && PollUntil([&] { return watcher.Shows(plant::kPlantMaster, plant::kPlantStandby); }, kPhaseLimit) &&
             SwitchOvers(plant, caller, watcher, kills, "without the flood");

        std::unique_ptr<Flood> floodHeldHere;
        plant::ChildProcess floodHolder;
        const std::string holderLog = "ttmx_redundancy_bench-flood-" + std::to_string(getpid()) + ".log";
        bool held = false;
        size_t refused = 0;
        if (floodHere) {
            floodHeldHere = std::make_unique<Flood>(address, streams, clients);
            held = floodHeldHere->AwaitHeld(&refused);
        } else {
            char self[4096] = {};
            const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
            held = length > 0 &&
                   floodHolder.Start(self,
                                     {"--hold-flood", address, "--streams", std::to_string(streams), "--clients",
                                      std::to_string(clients)},
                                     holderLog, &error) &&
                   AwaitFloodHeldBy(holderLog, &refused);
        }
        ProcessFigures(service, &threads, &rss);
        std::printf("service with %zu streams from %zu clients held %s (%s, %zu refused): %ld threads, %.1f MB\n",
                    streams, clients, floodHere ? "in this process" : "by another process",
                    held ? "all told the states" : "NOT all told", refused, threads, rss / 1024.0);
        ok = ok && held && SwitchOvers(plant, caller, watcher, kills, "with the flood");
        if (floodHolder.IsRunning()) {
            floodHolder.Stop(kPhaseLimit);
        }
        std::remove(holderLog.c_str());
        floodHeldHere.reset();
        watcher.Cancel();
        PollUntil([&] { return watcher.Done(); }, kPhaseLimit);
    }
    component.reset();
    plant.StopAll();
    CoUninitialize();
    return ok ? 0 : 1;
}
