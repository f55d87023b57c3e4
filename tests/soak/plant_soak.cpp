// plant_soak: the plant under load for as long as asked, watching what every process holds.
//
//  1. Steady load: callers read through every server of the loopback plant via the component
//     (this process is the client). After a warm-up, resident memory and threads of every plant
//     process and of this one are sampled at even steps of calls served; the slope of memory over
//     calls served is reported per process, in bytes per call.
//  2. Bursts: rounds of many concurrent reads sent straight to one tag server; its memory and
//     threads are sampled before the first round and after each.
// Fails (exit status 1) when a process grows by more than --max-bytes-per-call per call served or
// gains more threads than gRPC's pools grow to, when the bursts leave the tag server more than
// --max-burst-growth-mb above what it held before them or with more threads than that, or when a
// call fails.
// The bounds are in memory per call, not per second, so a slow machine gives the same verdict.
//
// Short in the test command (the defaults); long by hand: plant_soak --seconds 1800.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "plant/channel_settings.h"
#include "plant/remote_component.h"
#include "standins/program_text.h"
#include "tagtable.grpc.pb.h"
#include "tests/support/process_sample.h"
#include "tests/support/running_plant.h"

namespace ttmx::soak {
namespace {

using Clock = std::chrono::steady_clock;

// Threads beyond gRPC's pools that a process may gain (gRPC starts a helper now and then).
constexpr long kThreadSlack = 4;
// Threads a process may gain under load: gRPC's own pools grow with the load and keep their
// threads, up to a bound set by the number of cores (here its executor grew by two per core and
// its event engine by about one); a floor for machines with few cores, whose pools have minimum
// sizes.
long ThreadGrowthBound() {
    const long cores = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(3 * cores, 32L) + kThreadSlack;
}

// One read of a tag of every server: two pairs, a single host, and the local server.
constexpr const wchar_t* kNames[] = {L"Plant7::Motor1.Speed", L"Plant8::Boiler1.Pressure",
                                     L"Plant9::Tank1.Level", L"Office::Operator"};
// The host whose tag server takes the bursts, and the tag it is asked for.
constexpr const char* kBurstHost = "PC9";

struct Options {
    long warmupCalls = 20000;  // enough to fill every bounded call log of this process
    long calls = 60000;        // the steady phase, after the warm-up
    int seconds = 0;           // instead of --calls: the steady phase lasts this long
    int callers = 4;
    int samples = 12;
    int bursts = 5;
    int burstSize = 10000;
    double maxBytesPerCall = 64;
    long maxBurstGrowthMb = 32;
    std::string plantFile = TTMX_LOOPBACK_PLANT;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        auto number = [&] { return std::atol(argv[++i]); };
        if (argument == "--calls" && hasValue) {
            options->calls = number();
        } else if (argument == "--warmup-calls" && hasValue) {
            options->warmupCalls = number();
        } else if (argument == "--seconds" && hasValue) {
            options->seconds = static_cast<int>(number());
        } else if (argument == "--callers" && hasValue) {
            options->callers = static_cast<int>(number());
        } else if (argument == "--samples" && hasValue) {
            options->samples = std::max(2, static_cast<int>(number()));
        } else if (argument == "--bursts" && hasValue) {
            options->bursts = static_cast<int>(number());
        } else if (argument == "--burst-size" && hasValue) {
            options->burstSize = static_cast<int>(number());
        } else if (argument == "--max-bytes-per-call" && hasValue) {
            options->maxBytesPerCall = std::atof(argv[++i]);
        } else if (argument == "--max-burst-growth-mb" && hasValue) {
            options->maxBurstGrowthMb = number();
        } else if (argument == "--plant" && hasValue) {
            options->plantFile = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: plant_soak [--calls N | --seconds S] [--warmup-calls N] [--callers K] "
                         "[--samples M] [--bursts B] [--burst-size C] [--max-bytes-per-call X] "
                         "[--max-burst-growth-mb Y] [--plant FILE]\n");
            return false;
        }
    }
    return true;
}

// The processes watched: every plant program by name, and this one.
std::map<std::string, pid_t> Watched(const test::RunningPlant& plant) {
    std::map<std::string, pid_t> watched = plant.NamedProcessIds();
    watched.emplace("client", 0);
    return watched;
}

struct Series {
    std::vector<double> calls;  // calls served by the process (all calls for the others)
    std::vector<double> bytes;
    std::vector<long> threads;
};

class Load {
  public:
    Load(plant::RemoteComponent& component, int callers) : m_component(component) {
        for (int i = 0; i < callers; ++i) {
            m_threads.emplace_back([this, i] { Call(i); });
        }
    }
    ~Load() { Stop(); }

    long Calls() const { return m_calls.load(); }
    long Failed() const { return m_failed.load(); }
    void Stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    void Call(int first) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (size_t i = static_cast<size_t>(first); !m_stop; ++i) {
            const plant::RemoteRead read = m_component.Read(kNames[i % std::size(kNames)]);
            if (FAILED(read.hr)) {
                ++m_failed;
            }
            ++m_calls;
        }
        CoUninitialize();
    }

    plant::RemoteComponent& m_component;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_calls{0};
    std::atomic<long> m_failed{0};
    std::vector<std::thread> m_threads;
};

// Calls served by each host: each server's answered calls go to the host that answered last (the
// load runs without faults, so each server has one master throughout).
std::map<std::string, long> CallsByHost(const plant::RemotePlant& plant) {
    std::map<std::string, long> byHost;
    for (const auto& [server, calls] : plant.Calls()) {
        byHost[standins::ToUtf8(calls.lastHost)] += calls.answered;
    }
    return byHost;
}

void Sample(const std::map<std::string, pid_t>& watched, long allCalls, const plant::RemotePlant& plant,
            std::map<std::string, Series>* series) {
    const std::map<std::string, long> byHost = CallsByHost(plant);
    for (const auto& [name, pid] : watched) {
        const std::optional<test::ProcessSample> sample = test::SampleProcess(pid);
        if (!sample) {
            continue;
        }
        auto served = byHost.find(name);
        Series& s = (*series)[name];
        s.calls.push_back(
            static_cast<double>(served != byHost.end() && served->second > 0 ? served->second : allCalls));
        s.bytes.push_back(static_cast<double>(sample->residentKb) * 1024);
        s.threads.push_back(sample->threads);
    }
}

bool SteadyLoad(const Options& options, test::RunningPlant& plant, plant::RemoteComponent& component) {
    const std::map<std::string, pid_t> watched = Watched(plant);
    Load load(component, options.callers);
    while (load.Calls() < options.warmupCalls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::map<std::string, Series> series;
    const long start = load.Calls();
    const auto began = Clock::now();
    for (int step = 0; step < options.samples; ++step) {
        if (options.seconds > 0) {
            const auto at = began + std::chrono::seconds(options.seconds) * step / (options.samples - 1);
            std::this_thread::sleep_until(at);
        } else {
            const long at = start + options.calls * step / (options.samples - 1);
            while (load.Calls() < at) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        Sample(watched, load.Calls(), component.Plant(), &series);
        if (options.seconds > 0) {
            std::printf("soak: sample %d at %ld calls:", step, load.Calls());
            for (const auto& [name, s] : series) {
                std::printf(" %s %.1f MB %ld threads;", name.c_str(), s.bytes.back() / 1048576.0,
                            s.threads.back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    load.Stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("soak: steady load, %d callers: %ld calls in %.1f s after %ld warm-up calls, %ld failed\n",
                options.callers, load.Calls() - start, seconds, start, load.Failed());
    bool ok = load.Failed() == 0;
    for (const auto& [name, s] : series) {
        const double slope = test::Slope(s.calls, s.bytes);
        const long firstThreads = s.threads.front();
        const long lastThreads = s.threads.back();
        const bool grew = slope > options.maxBytesPerCall || lastThreads > firstThreads + ThreadGrowthBound();
        std::printf(
            "soak:   %-12s %6.1f -> %6.1f MB over %8.0f calls served: %7.2f bytes/call; threads %ld -> %ld%s\n",
            name.c_str(), s.bytes.front() / 1048576.0, s.bytes.back() / 1048576.0,
            s.calls.back() - s.calls.front(), slope, firstThreads, lastThreads, grew ? "  GROWS" : "");
        ok = ok && !grew;
    }
    return ok;
}

// Connections the bursts are spread over: a server's limits per connection must not be all there is.
constexpr int kBurstConnections = 8;

// One round of `count` reads sent at once to a tag server, spread over the stubs' connections; the
// number answered, and the first failure's status as text.
int Burst(const std::vector<std::unique_ptr<plant::TagTable::Stub>>& stubs, int count,
          std::string* firstFailure) {
    struct Call {
        grpc::ClientContext context;
        plant::ReadTagDataReply reply;
        grpc::Status status;
        std::unique_ptr<grpc::ClientAsyncResponseReader<plant::ReadTagDataReply>> reader;
    };
    plant::ReadTagDataRequest request;
    request.set_server("Plant9");
    request.set_tag_name("Tank1.Level");
    grpc::CompletionQueue queue;
    std::vector<std::unique_ptr<Call>> calls;
    for (int i = 0; i < count; ++i) {
        auto call = std::make_unique<Call>();
        call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        call->reader =
            stubs[static_cast<size_t>(i) % stubs.size()]->AsyncReadTagData(&call->context, request, &queue);
        call->reader->Finish(&call->reply, &call->status, call.get());
        calls.push_back(std::move(call));
    }
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        void* tag = nullptr;
        bool ok = false;
        if (!queue.Next(&tag, &ok)) {
            break;
        }
        const Call* call = static_cast<const Call*>(tag);
        const bool good = ok && call->status.ok() && call->reply.result().hresult() == S_OK;
        answered += good ? 1 : 0;
        if (!good && firstFailure->empty()) {
            *firstFailure = std::to_string(call->status.error_code()) + " " + call->status.error_message();
        }
    }
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
    return answered;
}

bool Bursts(const Options& options, test::RunningPlant& plant) {
    if (options.bursts <= 0) {
        return true;
    }
    const pid_t pid = plant.NamedProcessIds().at(kBurstHost);
    std::vector<std::unique_ptr<plant::TagTable::Stub>> stubs;
    for (int i = 0; i < kBurstConnections; ++i) {
        stubs.push_back(plant::TagTable::NewStub(
            plant::MakeChannel(*plant.Addresses().HostAddress(standins::FromUtf8(kBurstHost)))));
    }
    // Each connection is up, and has its settings (the server's limit of concurrent calls) from
    // the server, before the first burst: one read each.
    std::string warmupFailure;
    if (Burst(stubs, kBurstConnections, &warmupFailure) != kBurstConnections) {
        std::printf("soak: the tag server of %s did not answer a first read: status %s\n", kBurstHost,
                    warmupFailure.c_str());
        return false;
    }
    const std::optional<test::ProcessSample> before = test::SampleProcess(pid);
    if (!before) {
        std::printf("soak: the tag server of %s is gone\n", kBurstHost);
        return false;
    }
    std::vector<test::ProcessSample> after;
    long unanswered = 0;
    std::string firstFailure;
    for (int round = 0; round < options.bursts; ++round) {
        unanswered += options.burstSize - Burst(stubs, options.burstSize, &firstFailure);
        const std::optional<test::ProcessSample> sample = test::SampleProcess(pid);
        if (!sample) {
            std::printf("soak: the tag server of %s ended during the bursts\n", kBurstHost);
            return false;
        }
        after.push_back(*sample);
    }
    const long growthMb = (after.back().residentKb - before->residentKb) / 1024;
    const bool grew =
        growthMb > options.maxBurstGrowthMb || after.back().threads > before->threads + ThreadGrowthBound();
    std::printf(
        "soak: %d bursts of %d concurrent reads at %s: %.1f MB, %ld threads before; %.1f MB, %ld "
        "threads after the first; %.1f MB, %ld threads after the last; %ld unanswered%s\n",
        options.bursts, options.burstSize, kBurstHost, before->residentKb / 1024.0, before->threads,
        after.front().residentKb / 1024.0, after.front().threads, after.back().residentKb / 1024.0,
        after.back().threads, unanswered, grew ? "  GROWS" : "");
    if (unanswered > 0) {
        std::printf("soak: the first unanswered read: status %s\n", firstFailure.c_str());
    }
    return !grew && unanswered == 0;
}

int Run(const Options& options) {
    test::RunningPlant plant("plant-logs/soak");
    std::string error;
    if (!plant.Start(options.plantFile, true, &error)) {
        std::fprintf(stderr, "soak: the plant did not start: %s\n", error.c_str());
        plant.KeepLogs();
        return 1;
    }
    std::shared_ptr<standins::SimulatedPlant> data = standins::LoadPlantFile(options.plantFile, &error);
    if (!data) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 1;
    }
    bool ok = false;
    {
        plant::RemoteComponent component(data, plant.Addresses(), L"WS1");
        if (component.Start() != S_OK) {
            std::fprintf(stderr, "soak: the component did not start\n");
            plant.KeepLogs();
            return 1;
        }
        ok = SteadyLoad(options, plant, component);
    }
    ok = Bursts(options, plant) && ok;
    if (!ok) {
        plant.KeepLogs();
    }
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace ttmx::soak

int main(int argc, char** argv) {
    ttmx::soak::Options options;
    if (!ttmx::soak::ParseOptions(argc, argv, &options)) {
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int code = ttmx::soak::Run(options);
    CoUninitialize();
    return code;
}
