// The redundancy service under a flood of watch streams (not part of the test command; run by
// hand: build/native/bench/ttmx_redundancy_bench [--streams N] [--clients C] [--kills K]): a
// loopback plant with ttmx-redundancyd, the component reading Plant7's answering host in a loop,
// and Plant7's master killed K times (default 10) without and K times while N streams (default
// 10,000, from C connections of their own, default 10) are held; each killed master is started
// again and becomes standby, so the kills alternate between PC7A and PC7B. Prints the service's
// threads and resident memory before and with the flood, per switch-over the time from the kill to
// a watcher's notification and to the component's first answer from the new master and the
// component's failed calls, and per phase the median and the maximum of both times.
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

}  // namespace

int main(int argc, char** argv) {
    size_t streams = 10000;
    size_t clients = 10;
    int kills = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--streams")) {
            streams = std::stoul(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--clients")) {
            clients = std::stoul(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--kills")) {
            kills = std::max(1, std::stoi(argv[i + 1]));
        }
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

        std::vector<std::unique_ptr<plant::Redundancy::Stub>> stubs;
        std::vector<std::unique_ptr<test::CountingWatch>> flood;
        for (size_t c = 0; c < clients; ++c) {
            stubs.push_back(plant::Redundancy::NewStub(plant::MakeChannel(address)));
        }
        for (size_t s = 0; s < streams; ++s) {
            flood.push_back(std::make_unique<test::CountingWatch>(stubs[s % clients].get(), Plant7()));
        }
        const bool held = PollUntil(
            [&] { return std::all_of(flood.begin(), flood.end(), [](const auto& w) { return w->Messages() > 0; }); },
            kPhaseLimit);
        size_t refused = 0;
        for (const auto& w : flood) {
            refused += w->Done();
        }
        ProcessFigures(service, &threads, &rss);
        std::printf("service with %zu streams from %zu clients (%s, %zu refused): %ld threads, %.1f MB\n", streams,
                    clients, held ? "all told the states" : "NOT all told", refused, threads, rss / 1024.0);
        ok = ok && held && SwitchOvers(plant, caller, watcher, kills, "with the flood");
        for (auto& w : flood) {
            w->Cancel();
        }
        watcher.Cancel();
        PollUntil(
            [&] {
                return watcher.Done() &&
                       std::all_of(flood.begin(), flood.end(), [](const auto& w) { return w->Done(); });
            },
            kPhaseLimit);
    }
    component.reset();
    plant.StopAll();
    CoUninitialize();
    return ok ? 0 : 1;
}
