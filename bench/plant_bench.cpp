// Benchmarks of the component over a real plant on loopback addresses (not part of the test
// command; run by hand: build/native/bench/ttmx_plant_bench [--kills N] [--reads N]).
//   1. A remote ReadTagData through the component beside the same gRPC call made directly: mean
//      time per call of each, one caller, and their ratio.
//   2. Switch-over: the master of Plant7 is killed with SIGKILL N times (then started again and
//      left to come back as standby) while one caller keeps reading Plant7's answering host; the
//      time from the kill to the first call answered by the standby (median, 99th percentile,
//      largest) and the calls that failed in between.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "plant/channel_settings.h"
#include "plant/pair_arbiter.h"
#include "plant/remote_component.h"
#include "tagtable.grpc.pb.h"
#include "tests/support/running_plant.h"

namespace {

using namespace ttmx;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kPhaseLimit{10000};

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

template <class Done>
bool PollUntil(Done done, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

void BenchReads(test::RunningPlant& plant, plant::RemoteComponent& component, int reads) {
    auto stub = plant::TagTable::NewStub(plant::MakeChannel(*plant.Addresses().HostAddress(L"PC8A")));
    plant::ReadTagDataRequest request;
    request.set_server("Plant8");
    request.set_tag_name("Boiler1.Pressure");
    auto direct = [&] {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + plant::kCallDeadline);
        plant::ReadTagDataReply reply;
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
    Clock::time_point at;
    bool ok;
    std::wstring host;
};

void BenchSwitchOver(test::RunningPlant& plant, plant::RemoteComponent& component, int kills) {
    std::mutex mutex;
    std::vector<Answer> answers;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const auto until = Clock::now() + std::chrono::seconds(30) * kills;  // bounded in time
        while (!stop && Clock::now() < until) {
            plant::RemoteRead read = component.AnsweringHost(L"Plant7::");
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back({Clock::now(), SUCCEEDED(read.hr), read.value});
        }
        CoUninitialize();
    });
    comkit::CComPtr<IRedundancyState2> service;
    CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_ALL, IID_IRedundancyState2, service.put_void());
    comkit::CComBSTR pc1(L"PC7A");
    comkit::CComBSTR pc2(L"PC7B");
    comkit::CComBSTR application(kRedundancyApplication);
    auto states = [&](LONG* s1, LONG* s2) {
        return service->QueryMasterSync2(pc1, pc2, application, s1, s2);
    };

    std::vector<double> switchMs;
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
        failedBetween.push_back(failed);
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
    caller.join();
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
        "switch-over after SIGKILL of the master, %zu kills, one caller: median %.1f ms, p99 %.1f ms, "
        "largest %.1f ms; calls failed in between: %ld in all, %.2f per kill, at most %d; calls %zu\n",
        switchMs.size(), Percentile(switchMs, 0.5), Percentile(switchMs, 0.99),
        *std::max_element(switchMs.begin(), switchMs.end()), totalFailed,
        static_cast<double>(totalFailed) / switchMs.size(),
        *std::max_element(failedBetween.begin(), failedBetween.end()), answers.size());
}

}  // namespace

int main(int argc, char** argv) {
    int kills = 50;
    int reads = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--kills")) {
            kills = std::atoi(argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--reads")) {
            reads = std::atoi(argv[i + 1]);
        }
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int code = 0;
    {
        test::RunningPlant plant;
        std::string error;
        if (!plant.Start(TTMX_LOOPBACK_PLANT, true, &error)) {
            std::fprintf(stderr, "ttmx_plant_bench: %s\n", error.c_str());
            return 1;
        }
        std::shared_ptr<standins::SimulatedPlant> data = plant::LoadPlantFile(TTMX_LOOPBACK_PLANT, &error);
        plant::RemoteComponent component(data, plant.Addresses(), L"WS1");
        if (component.Start() != S_OK) {
            std::fprintf(stderr, "ttmx_plant_bench: the component did not start\n");
            code = 1;
        } else {
            BenchReads(plant, component, reads);
            BenchSwitchOver(plant, component, kills);
        }
        component.Release();
    }
    CoUninitialize();
    return code;
}
