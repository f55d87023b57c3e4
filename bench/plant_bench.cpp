// Benchmarks of the component over a real plant on loopback addresses (not part of the test
// command; run by hand: build/native/bench/ttmx_plant_bench [--kills N] [--reads N] [--isolate N]
// [--netns] [--callers C] [--scale SECONDS]). With --netns every host is a network namespace on a
// bridge (root; the launcher's --netns); the kills signal the process the launcher recorded.
//   1. A remote ReadTagData through the component beside the same gRPC call made directly: mean
//      time per call of each, one caller, and their ratio.
//   2. Switch-over: the master of Plant7 is killed with SIGKILL N times (then started again and
//      left to come back as standby) while C callers keep reading Plant7's answering host; the
//      time from the kill to the first call answered by the standby (median, 99th percentile,
//      largest), the calls that failed in between, and how long after that first answer the calls
//      then in flight were answered; and that time split at the end of the killed process (what
//      the kernel takes to end it and close its connections, and what follows).
//   3. With --isolate N (root and nft): the master of Plant7 is cut off by nftables N times (a
//      silent host) while one caller reads Plant7 and another Plant8: the time from the rules in
//      place to the first call answered by the standby, and Plant8's rate during the first 2 s of
//      the isolation against the 2 s before it: the component's own (each call beside the same
//      read made directly, tests/support/paired_caller.h) and calls per second as they came.
//   4. With --scale SECONDS: a generated plant of 50 redundant pairs (100 tag-server processes);
//      C callers (default 1) read every server in turn while a master is killed every 3 s and
//      started again 1 s later; calls per second, failed calls, switch-over p99, and memory and
//      threads of this process and of the plant's processes at the start, middle and end (instead
//      of 1 to 3).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "comkit/bstr.h"
#include "plant/channel_settings.h"
#include "plant/pair_arbiter.h"
#include "plant/remote_component.h"
#include "standins/program_text.h"
#include "tagtable.grpc.pb.h"
#include "tests/support/paired_caller.h"
#include "tests/support/process_sample.h"
#include "tests/support/running_plant.h"

namespace {

using namespace ttmx;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Longest wait for one phase of a kill or isolation round, either the standby taking over or the
// old master coming back as standby. PollUntil gives up after it, so a plant that never recovers
// cannot hang the run.
constexpr milliseconds kPhaseLimit{10000};

// Where the plant's programs write their logs: removed at the end, kept when the plant fails.
std::string LogDirectory() {
    // The process id keeps the logs of two runs apart. The path is relative, so it lands under the
    // directory the program is started from.
    return "plant-logs/ttmx_plant_bench-" + std::to_string(getpid());
}

// Keeps fractions of a microsecond. Callers that report milliseconds divide the result by 1000.
double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

using bench::PollUntil;

// Nearest-rank pick from a sorted copy, without interpolation. With 50 values, p = 0.5 gives 0.5 *
// 49 + 0.5 = 25, the 26th smallest, and p = 0.99 gives 49.01, cut to 49, the largest. So p99
// equals the maximum for small samples. `values` must not be empty, because size() - 1 would wrap
// around; callers check that first.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// Times the same tag read over two paths, a bare gRPC stub to PC8A and the component's Read, and
// prints both means and their ratio. A failed call is counted but its time stays in the mean, so
// the figures mean little unless the printed failure count is zero.
void BenchReads(test::RunningPlant& plant, plant::RemoteComponent& component, int reads) {
    auto stub = plant::TagTable::NewStub(plant::MakeChannel(*plant.Addresses().HostAddress(L"PC8A")));
    plant::ReadTagDataRequest request;
    // The request carries the server name and the tag apart and without the "::", while the
    // component takes them joined as "Plant8::Boiler1.Pressure".
    request.set_server("Plant8");
    request.set_tag_name("Boiler1.Pressure");
    auto direct = [&] {
        // gRPC allows a ClientContext to serve one call only, so each call builds its own. That
        // cost is part of the direct time.
        grpc::ClientContext context;
        // A gRPC call has no deadline unless one is set, and a host that stays silent would
        // otherwise block the loop.
        context.set_deadline(std::chrono::system_clock::now() + plant::kCallDeadline);
        plant::ReadTagDataReply reply;
        // Two results must hold: the transport status says the call arrived, and the HRESULT in
        // the reply says the server could read the tag.
        return stub->ReadTagData(&context, request, &reply).ok() && reply.result().hresult() == S_OK;
    };
    auto through = [&] { return component.Read(L"Plant8::Boiler1.Pressure").hr == S_OK; };
    for (int i = 0; i < 200; ++i) {  // warm both paths: connections made, proxy built
        direct();
        through();
    }
    // Alternating rounds, so that drift of the machine falls on both alike.
    Clock::duration directTime{};
    Clock::duration componentTime{};
    int failures = 0;
    constexpr int kRounds = 10;
    // With the default 20000 reads, each of the ten rounds makes 2000 direct calls and then 2000
    // through the component, and the two totals are kept apart.
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < reads / kRounds; ++i) {
            failures += direct() ? 0 : 1;
        }
        directTime += Clock::now() - start;
        start = Clock::now();
        for (int i = 0; i < reads / kRounds; ++i) {
            failures += through() ? 0 : 1;
        }
        componentTime += Clock::now() - start;
    }
    const double directMean = Micros(directTime) / reads;
    const double componentMean = Micros(componentTime) / reads;
    std::printf(
        "ReadTagData, %d calls each, one caller: direct gRPC %.1f us, through the component %.1f us, "
        "ratio %.3f (failed calls: %d)\n",
        reads, directMean, componentMean, componentMean / directMean, failures);
}

struct Answer {
    Clock::time_point began;
    Clock::time_point at;
    bool ok;
    std::wstring host;
};

void BenchSwitchOver(test::RunningPlant& plant, plant::RemoteComponent& component, int kills,
                     int callerCount) {
    std::mutex mutex;
    std::vector<Answer> answers;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < callerCount; ++c) {
        callers.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            const auto until = Clock::now() + std::chrono::seconds(30) * kills;  // bounded in time
            while (!stop && Clock::now() < until) {
                const Clock::time_point began = Clock::now();
                plant::RemoteRead read = component.AnsweringHost(L"Plant7::");
                std::lock_guard<std::mutex> lock(mutex);
                answers.push_back({began, Clock::now(), SUCCEEDED(read.hr), read.value});
            }
            CoUninitialize();
        });
    }
    comkit::CComPtr<IRedundancyState2> service;
    CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_ALL, IID_IRedundancyState2, service.put_void());
    comkit::CComBSTR pc1(L"PC7A");
    comkit::CComBSTR pc2(L"PC7B");
    comkit::CComBSTR application(kRedundancyApplication);
    auto states = [&](LONG* s1, LONG* s2) {
        return service->QueryMasterSync2(pc1, pc2, application, s1, s2);
    };

    std::vector<double> switchMs;
    std::vector<double> endedMs;     // per kill: the kill to the end of the killed process
    std::vector<double> afterEndMs;  // per kill: that end to the first answer from the new master
    std::vector<double>
        spreadMs;  // per kill: the last answer of a call begun before the first answer, after it
    std::vector<int> failedBetween;
    int wrongHost = 0;
    for (int k = 0; k < kills; ++k) {
        LONG s1 = 0;
        LONG s2 = 0;
        if (states(&s1, &s2) != S_OK) {
            std::printf("kill %d: the redundancy service did not answer\n", k);
            break;
        }
        const bool firstIsMaster = s1 == plant::kPlantMaster;
        const std::wstring master = firstIsMaster ? L"PC7A" : L"PC7B";
        const std::wstring standby = firstIsMaster ? L"PC7B" : L"PC7A";
        size_t from = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            from = answers.size();
        }
        const Clock::time_point killed = Clock::now();
        plant.Kill(master);
        // Kill returns once the process has ended (reaped; in namespaces seen gone, within 2 ms):
        // only then has the kernel closed its connections, the first sign anyone can follow.
        const Clock::time_point ended = Clock::now();
        size_t firstIndex = 0;
        Clock::time_point first{};
        int failed = 0;
        const bool followed = PollUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                failed = 0;
                for (size_t i = from; i < answers.size(); ++i) {
                    if (!answers[i].ok) {
                        ++failed;
                    } else if (answers[i].host == standby && answers[i].at >= killed) {
                        first = answers[i].at;
                        firstIndex = i;
                        return true;
                    }
                }
                return false;
            },
            kPhaseLimit);
        if (!followed) {
            std::printf("kill %d: the standby did not answer within %lld ms\n", k,
                        static_cast<long long>(kPhaseLimit.count()));
            break;
        }
        switchMs.push_back(Micros(first - killed) / 1000.0);
        endedMs.push_back(Micros(ended - killed) / 1000.0);
        afterEndMs.push_back(Micros(first - std::min(first, ended)) / 1000.0);
        failedBetween.push_back(failed);
        // Every caller's call in flight at the first answer has ended once each caller has begun a
        // call after it; then the calls begun before it are all in.
        PollUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                long after = 0;
                for (size_t i = firstIndex; i < answers.size(); ++i) {
                    after += answers[i].began > first ? 1 : 0;
                }
                return after >= callerCount;
            },
            kPhaseLimit);
        {
            std::lock_guard<std::mutex> lock(mutex);
            double spread = 0;
            for (size_t i = from; i < answers.size(); ++i) {
                if (answers[i].began <= first && answers[i].at > first) {
                    spread = std::max(spread, Micros(answers[i].at - first) / 1000.0);
                }
            }
            spreadMs.push_back(spread);
        }
        std::string error;
        if (!plant.Restart(master, &error)) {
            std::printf("kill %d: restart failed: %s\n", k, error.c_str());
            break;
        }
        PollUntil(
            [&] {
                LONG a = 0;
                LONG b = 0;
                return states(&a, &b) == S_OK && (firstIsMaster ? a : b) == plant::kPlantStandby;
            },
            kPhaseLimit);
    }
    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const Answer& answer : answers) {
        wrongHost += answer.ok && answer.host != L"PC7A" && answer.host != L"PC7B" ? 1 : 0;
    }
    if (switchMs.empty()) {
        return;
    }
    long totalFailed = 0;
    for (int f : failedBetween) {
        totalFailed += f;
    }
    std::printf(
        "switch-over after SIGKILL of the master, %zu kills, %d caller(s): median %.1f ms, p99 %.1f ms, "
        "largest %.1f ms; calls failed in between: %ld in all, %.2f per kill, at most %d; calls %zu; "
        "wrong host %d\n",
        switchMs.size(), callerCount, Percentile(switchMs, 0.5), Percentile(switchMs, 0.99),
        *std::max_element(switchMs.begin(), switchMs.end()), totalFailed,
        static_cast<double>(totalFailed) / switchMs.size(),
        *std::max_element(failedBetween.begin(), failedBetween.end()), answers.size(), wrongHost);
    std::printf(
        "switch-over split: the kill to the end of the killed process median %.1f ms, p99 %.1f ms; its end to "
        "the first answer from the new master median %.1f ms, p99 %.1f ms\n",
        Percentile(endedMs, 0.5), Percentile(endedMs, 0.99), Percentile(afterEndMs, 0.5),
        Percentile(afterEndMs, 0.99));
    std::printf(
        "switch-over: calls in flight at the first answer from the new master, answered after it: median %.1f ms, "
        "p99 %.1f ms, largest %.1f ms\n",
        Percentile(spreadMs, 0.5), Percentile(spreadMs, 0.99),
        *std::max_element(spreadMs.begin(), spreadMs.end()));
}

// Each round has a quiet window, the isolation with a window of equal length, and then the
// recovery. One thread records who answers for Plant7, which gives the switch-over time. The
// paired caller records Plant8 throughout, and its two windows are compared to see whether a
// silent host slows calls to an unrelated server.
void BenchIsolation(test::RunningPlant& plant, plant::RemoteComponent& component, int rounds) {
    std::string why;
    if (!test::ScopedIsolation::Available(&why)) {
        std::printf("isolation: skipped, %s\n", why.c_str());
        return;
    }
    constexpr milliseconds kWindow{2000};
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::wstring>> plant7;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::thread seven([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const auto until = Clock::now() + std::chrono::seconds(60) * rounds;
        while (!stop && Clock::now() < until) {
            plant::RemoteRead read = component.AnsweringHost(L"Plant7::");
            std::lock_guard<std::mutex> lock(mutex);
            // A failed read is stored with an empty host name, which can never match the
            // standby's.
            plant7.emplace_back(Clock::now(), SUCCEEDED(read.hr) ? read.value : L"");
        }
        CoUninitialize();
    });
    // Each call to Plant8 beside the same read made straight to PC8A: the component's own rate.
    test::PairedCaller eight(component, L"Plant8::", "Plant8", *plant.Addresses().HostAddress(L"PC8A"));
    std::vector<double> switchMs;
    std::vector<double> callRatios;
    std::vector<double> shareRatios;
    comkit::CComPtr<IRedundancyState2> service;
    CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_ALL, IID_IRedundancyState2, service.put_void());
    comkit::CComBSTR pc1(L"PC7A");
    comkit::CComBSTR pc2(L"PC7B");
    comkit::CComBSTR application(kRedundancyApplication);
    for (int r = 0; r < rounds; ++r) {
        LONG s1 = 0;
        LONG s2 = 0;
        service->QueryMasterSync2(pc1, pc2, application, &s1, &s2);
        const std::wstring master = s1 == plant::kPlantMaster ? L"PC7A" : L"PC7B";
        const std::wstring standby = s1 == plant::kPlantMaster ? L"PC7B" : L"PC7A";
        // Lets a full window pass undisturbed, so that the "before" figures have 2 s of calls to
        // draw on.
        std::this_thread::sleep_for(kWindow);
        // Two stamps are needed because setting the rules takes time. The "before" window ends
        // here and the "during" window starts at cutOff, so calls made while the rules were being
        // set fall in neither.
        const Clock::time_point isolating = Clock::now();
        test::ScopedIsolation isolation(plant, master);
        const Clock::time_point cutOff = Clock::now();  // the rules are in place
        Clock::time_point first{};
        PollUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                // Walks back from the newest answer to cutOff and overwrites `first` at each
                // match, so what remains is the earliest answer by the standby after the cut.
                // Starting at the end avoids going through the answers of all earlier rounds.
                for (auto it = plant7.rbegin(); it != plant7.rend() && it->first >= cutOff; ++it) {
                    if (it->second == standby) {
                        first = it->first;
                    }
                }
                return first != Clock::time_point{};
            },
            kPhaseLimit);
        // Fills up the "during" window before it is evaluated. If the standby answered after 400
        // ms, this sleeps the remaining 1600 ms; if the wait took longer than 2 s, min() returns
        // kWindow and the sleep is zero.
        std::this_thread::sleep_for(kWindow - std::min<Clock::duration>(kWindow, Clock::now() - cutOff));
        {
            const std::vector<test::PairedCaller::Call> calls = eight.Calls();
            const auto count = [&](Clock::time_point from, Clock::time_point to) {
                return std::count_if(calls.begin(), calls.end(), [&](const test::PairedCaller::Call& call) {
                    return SUCCEEDED(call.hr) && call.at >= from && call.at < to;
                });
            };
            const double before = static_cast<double>(count(isolating - kWindow, isolating));
            const double during = static_cast<double>(count(cutOff, cutOff + kWindow));
            const double shareBefore = eight.ComponentShare(isolating - kWindow, isolating);
            const double shareDuring = eight.ComponentShare(cutOff, cutOff + kWindow);
            // Both values are divisors below. A round without a successful Plant8 call before the
            // cut, or without a share during it, adds to neither list, so the two lists keep the
            // same length.
            if (before > 0 && shareDuring > 0) {
                callRatios.push_back(during / before);
                // The share is a cost, so the rate is its inverse and the quotient is turned
                // round. A share of 1.10 before and 1.375 during gives 0.8: the component worked
                // at 80 % of its earlier rate.
                shareRatios.push_back(shareBefore / shareDuring);
            }
        }
        // A default time point means the standby was not seen within the limit. Such a round adds
        // no switch-over time.
        if (first != Clock::time_point{}) {
            switchMs.push_back(Micros(first - cutOff) / 1000.0);
        }
        // Must come before the wait below, since the host can only return as standby once it is
        // reachable.
        isolation.Lift();
        // The cut-off host is still running: it comes back as standby once it is reachable again.
        PollUntil(
            [&] {
                LONG a = 0;
                LONG b = 0;
                return service->QueryMasterSync2(pc1, pc2, application, &a, &b) == S_OK &&
                       (master == L"PC7A" ? a : b) == plant::kPlantStandby;
            },
            kPhaseLimit);
    }
    stop = true;
    seven.join();
    eight.Stop();
    // Percentile and min_element need at least one value. shareRatios needs no check of its own,
    // as it is filled together with callRatios.
    if (switchMs.empty() || callRatios.empty()) {
        std::printf("isolation: no switch-over seen\n");
        return;
    }
    std::printf(
        "switch-over after isolating the master (silent host%s), %zu rounds, from the rules in place: median "
        "%.0f ms, p99 %.0f ms, largest %.0f ms\n",
        plant.InNamespaces() ? ", its namespace cut off the bridge" : ", its loopback address dropped",
        switchMs.size(), Percentile(switchMs, 0.5), Percentile(switchMs, 0.99),
        *std::max_element(switchMs.begin(), switchMs.end()));
    std::printf(
        "Plant8 while Plant7's master was silent against the 2 s before: the component's own rate (its share "
        "of a call beside the direct read) median %.3f, lowest %.3f; calls per second as they came median "
        "%.3f, lowest %.3f\n",
        Percentile(shareRatios, 0.5), *std::min_element(shareRatios.begin(), shareRatios.end()),
        Percentile(callRatios, 0.5), *std::min_element(callRatios.begin(), callRatios.end()));
}

// Returns the number after a field of /proc/self/status, or -1 if the file cannot be opened or no
// line starts with `name`. Pass the name with its colon: for "VmRSS:" and a line holding "51200
// kB", atol skips the blanks and stops at the unit, giving 51200. It covers this process only, not
// the tag servers, which run as processes of their own.
long StatusField(const char* name) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (!file) {
        return -1;
    }
    char line[256];
    long value = -1;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file)) {
        if (!std::strncmp(line, name, length)) {
            value = std::atol(line + length);
        }
    }
    std::fclose(file);
    return value;
}

// Memory and threads of the plant's processes now: the tag servers' total and largest, and the
// redundancy service's.
std::string PlantFigures(const test::RunningPlant& plant) {
    long totalKb = 0;
    long largestKb = 0;
    long threads = 0;
    long largestThreads = 0;
    int processes = 0;
    std::string redundancy = "gone";
    for (const auto& [name, pid] : plant.NamedProcessIds()) {
        const std::optional<test::ProcessSample> sample = test::SampleProcess(pid);
        if (!sample) {
            continue;
        }
        if (name == "redundancyd") {
            redundancy =
                std::to_string(sample->residentKb) + " kB, " + std::to_string(sample->threads) + " threads";
            continue;
        }
        ++processes;
        totalKb += sample->residentKb;
        largestKb = std::max(largestKb, sample->residentKb);
        threads += sample->threads;
        largestThreads = std::max(largestThreads, sample->threads);
    }
    return std::to_string(processes) + " tag servers " + std::to_string(totalKb / 1024) +
           " MB in all (largest " + std::to_string(largestKb) + " kB), threads " + std::to_string(threads) +
           " (largest " + std::to_string(largestThreads) + "); redundancyd " + redundancy;
}

int RunScale(int seconds, int kCallers) {
    constexpr int kPairs = 50;
    constexpr milliseconds kKillEvery{3000};
    constexpr milliseconds kDownFor{1000};
    const std::string file = "/tmp/ttmx-scale-" + std::to_string(getpid()) + ".plant";
    {
        FILE* out = std::fopen(file.c_str(), "w");
        if (!out) {
            return 1;
        }
        for (int i = 0; i < kPairs; ++i) {
            std::fprintf(out, "server Scale%02d S%02dA S%02dB\ntag Scale%02d Value r8:%d\n", i, i, i, i, i);
        }
        std::fputs("server Office WS1\n", out);
        std::fclose(out);
    }
    test::RunningPlant plant(LogDirectory());
    std::string error;
    if (!plant.Start(file, true, &error)) {
        plant.KeepLogs();
        std::fprintf(stderr, "ttmx_plant_bench: %s\n", error.c_str());
        std::remove(file.c_str());
        return 1;
    }
    std::shared_ptr<standins::SimulatedPlant> data = standins::LoadPlantFile(file, &error);
    int code = 0;
    {
        plant::RemoteComponent component(data, plant.Addresses(), L"WS1");
        if (component.Start() != S_OK) {
            std::fprintf(stderr, "ttmx_plant_bench: the component did not start\n");
            std::remove(file.c_str());
            return 1;
        }
        const long rssStart = StatusField("VmRSS:");
        const long threadsStart = StatusField("Threads:");
        std::mutex mutex;
        // Per pair: the kill times and, per kill, the first answer by the other host.
        std::vector<std::vector<std::pair<Clock::time_point, std::wstring>>> killed(
            kPairs);                   // guarded by mutex
        std::vector<double> switchMs;  // guarded by mutex
        std::atomic<long> calls{0};
        std::atomic<long> failed{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                for (int i = c; !stop; ++i) {
                    const int pair = i % kPairs;
                    wchar_t prefix[16];
                    std::swprintf(prefix, 16, L"Scale%02d::", pair);
                    plant::RemoteRead read = component.AnsweringHost(prefix);
                    ++calls;
                    if (FAILED(read.hr)) {
                        ++failed;
                        continue;
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    auto& kills = killed[pair];
                    if (!kills.empty() && !kills.back().second.empty() && read.value != kills.back().second) {
                        switchMs.push_back(Micros(Clock::now() - kills.back().first) / 1000.0);
                        kills.back().second.clear();  // seen: the standby answers
                    }
                }
                CoUninitialize();
            });
        }
        const Clock::time_point start = Clock::now();
        std::printf("scale: at the start: client %ld kB, %ld threads; %s\n", rssStart, threadsStart,
                    PlantFigures(plant).c_str());
        bool middleShown = false;
        int kills = 0;
        std::vector<double> restartMs;
        for (int k = 0; Clock::now() - start < std::chrono::seconds(seconds); ++k) {
            if (!middleShown && Clock::now() - start >= std::chrono::seconds(seconds) / 2) {
                middleShown = true;
                std::printf("scale: in the middle: client %ld kB, %ld threads; %s\n", StatusField("VmRSS:"),
                            StatusField("Threads:"), PlantFigures(plant).c_str());
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(kKillEvery - kDownFor);
            const int pair = k % kPairs;
            wchar_t prefix[16];
            std::swprintf(prefix, 16, L"Scale%02d::", pair);
            const plant::RemoteRead master = component.AnsweringHost(prefix);
            if (FAILED(master.hr)) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                killed[pair].emplace_back(Clock::now(), master.value);
            }
            plant.Kill(master.value);
            ++kills;
            std::this_thread::sleep_for(kDownFor);
            const Clock::time_point restartAt = Clock::now();
            plant.Restart(master.value, &error);
            restartMs.push_back(Micros(Clock::now() - restartAt) / 1000.0);
        }
        const double elapsed = Micros(Clock::now() - start) / 1e6;
        stop = true;
        for (std::thread& caller : callers) {
            caller.join();
        }
        const long rssEnd = StatusField("VmRSS:");
        const long threadsEnd = StatusField("Threads:");
        std::printf("scale: at the end: client %ld kB, %ld threads; %s\n", rssEnd, threadsEnd,
                    PlantFigures(plant).c_str());
        std::printf("scale: failed calls per kill %.2f\n",
                    kills > 0 ? static_cast<double>(failed) / kills : 0.0);
        std::lock_guard<std::mutex> lock(mutex);
        std::printf(
            "scale: %d pairs (%d tag servers), %d callers, %.0f s, %d kills: %.0f calls/s, %ld failed calls; "
            "switch-over (kill to the first answer by the standby seen by a caller) over %zu: median %.0f ms, "
            "p99 %.0f ms; memory %ld kB -> %ld kB, threads %ld -> %ld\n",
            kPairs, 2 * kPairs, kCallers, elapsed, kills, calls / elapsed, failed.load(), switchMs.size(),
            switchMs.empty() ? 0.0 : Percentile(switchMs, 0.5),
            switchMs.empty() ? 0.0 : Percentile(switchMs, 0.99), rssStart, rssEnd, threadsStart, threadsEnd);
        if (!restartMs.empty()) {
            std::printf("scale: a killed host's restart until it serves: median %.0f ms, largest %.0f ms\n",
                        Percentile(restartMs, 0.5), *std::max_element(restartMs.begin(), restartMs.end()));
        }
        component.Release();
    }
    std::remove(file.c_str());  // the restarted tag servers read it
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    int kills = 50;
    int reads = 20000;
    int isolations = 0;
    int scaleSeconds = 0;
    int callerCount = 1;
    bool inNamespaces = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--netns")) {
            inNamespaces = true;
            continue;
        }
        if (i + 1 >= argc) {
            break;
        }
        if (!std::strcmp(argv[i], "--kills")) {
            kills = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--reads")) {
            reads = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--scale")) {
            scaleSeconds = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--callers")) {
            callerCount = std::max(1, std::atoi(argv[i + 1]));
        } else if (!std::strcmp(argv[i], "--isolate")) {
            isolations = std::atoi(argv[i + 1]);
        }
        ++i;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (scaleSeconds > 0) {
        const int code = RunScale(scaleSeconds, callerCount);
        CoUninitialize();
        return code;
    }
    int code = 0;
    {
        test::RunningPlant plant(LogDirectory());
        std::string error;
        if (inNamespaces && !test::RunningPlant::NamespacesAvailable(&error)) {
            std::fprintf(stderr, "ttmx_plant_bench: --netns: %s\n", error.c_str());
            return 1;
        }
        if (!(inNamespaces ? plant.StartInNamespaces(TTMX_LOOPBACK_PLANT, &error)
                           : plant.Start(TTMX_LOOPBACK_PLANT, true, &error))) {
            plant.KeepLogs();
            std::fprintf(stderr, "ttmx_plant_bench: %s\n", error.c_str());
            return 1;
        }
        std::shared_ptr<standins::SimulatedPlant> data = standins::LoadPlantFile(TTMX_LOOPBACK_PLANT, &error);
        plant::RemoteComponent component(data, plant.Addresses(), L"WS1");
        if (component.Start() != S_OK) {
            std::fprintf(stderr, "ttmx_plant_bench: the component did not start\n");
            code = 1;
        } else {
            BenchReads(plant, component, reads);
            if (kills > 0) {
                BenchSwitchOver(plant, component, kills, callerCount);
            }
            if (isolations > 0) {
                BenchIsolation(plant, component, isolations);
            }
        }
        component.Release();
    }
    CoUninitialize();
    return code;
}
