// For tests: many callers and every kind of fault at once, for a bounded time, over a generated
// plant of redundant pairs. Caller threads read a tag that names its server through many prefixes
// (in any letter case) while other threads switch pairs over, take hosts down and up, send proxy
// release requests and fire package changes whose reloads change the server list (swapped hosts,
// letter case, dropped servers, invalid tables, refused registrations). The object is released at
// the end while calls are still in flight, so its last release happens on a caller's thread.
// The second mode creates and releases objects by class identifier in a loop under the same
// faults.
//
// Oracle: every answer comes from the server its prefix names, every failure is one of the fixed
// codes a lost or unknown server gives; at the end no registration, proxy, sink or module lock
// is left, and every thread has ended. A watchdog fails a phase that overruns its bound instead
// of letting the run hang.
//
//   stress_test [--seconds N] [--callers N] [--servers N] [--mode calls|objects|both]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/class_registration.h"
#include "comkit/com_ptr.h"
#include "comkit/module.h"
#include "comkit/object.h"
#include "comkit/variant.h"
#include "mx/QvTTMx.h"
#include "notify/package_update.h"
#include "platform/virtual_clock.h"
#include "platform/win32.h"
#include "services/guids.h"
#include "services/project.h"
#include "services/redundancy.h"
#include "standins/call_log.h"
#include "standins/fake_generic_proxy.h"
#include "standins/standin_services.h"

namespace ttmx::stress {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int seconds = 3;
    int callers = 8;
    int servers = 24;
    bool calls = true;
    bool objects = true;
};

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "stress: FAILED: %s %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}
#define STRESS_CHECK(condition) \
    ((condition) ? (void)0      \
                 : Fail("check failed:", std::string(#condition) + " at line " + std::to_string(__LINE__)))

// Fails the run when a phase is still running at its deadline.
class Watchdog {
  public:
    Watchdog() : m_thread([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Arm(const char* phase, std::chrono::seconds bound) {
        std::lock_guard lock(m_mutex);
        m_phase = phase;
        m_deadline = Clock::now() + bound;
        m_armed = true;
        m_changed.notify_all();
    }
    void Disarm() {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

  private:
    void Watch() {
        std::unique_lock lock(m_mutex);  // guards every member below
        while (!m_stop) {
            if (!m_armed) {
                m_changed.wait(lock);
                continue;
            }
            if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed &&
                Clock::now() >= m_deadline) {
                Fail("phase overran its bound:", m_phase);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const char* m_phase = "";
    Clock::time_point m_deadline;
    bool m_armed = false;
    bool m_stop = false;
    std::thread m_thread;
};

// A redundant pair (or a single server) of the generated plant.
struct Site {
    std::wstring name;
    std::wstring pc1;
    std::wstring pc2;
};

std::shared_ptr<standins::SimulatedPlant> MakePlant(const std::vector<const Site*>& sites) {
    auto plant = std::make_shared<standins::SimulatedPlant>();
    for (const Site* site : sites) {
        plant->AddServer(site->name, site->pc1, site->pc2);
        standins::TagRecord who;
        who.value = comkit::CComVariant(site->name.c_str());
        plant->SetTag(site->name, L"Who", who);
    }
    return plant;
}

// What the redundancy state service answers a registration it refuses.
constexpr HRESULT kRefusedRegistration = E_ACCESSDENIED;

// The codes a call may fail with while servers are lost, dropped or unknown.
bool IsFixedFailure(HRESULT hr) {
    return hr == E_FAIL || hr == RPC_E_DISCONNECTED || hr == standins::kHostUnreachable;
}

std::wstring InSomeCase(const std::wstring& text, std::mt19937& random) {
    std::wstring result = text;
    for (wchar_t& c : result) {
        if (random() % 2) {
            c = static_cast<wchar_t>(std::towlower(c));
        } else {
            c = static_cast<wchar_t>(std::towupper(c));
        }
    }
    return result;
}

struct Tally {
    std::atomic<long> calls{0}, answered{0}, failed{0};
    std::atomic<long> switchOvers{0}, hostFaults{0}, releaseRequests{0}, packageChanges{0};
    std::atomic<long> objectsMade{0}, refusedCreations{0};
    std::mutex codesMutex;
    std::map<HRESULT, long> failures;  // guarded by codesMutex
    void Failure(HRESULT hr) {
        failed++;
        std::lock_guard lock(codesMutex);
        failures[hr]++;
    }
};

class Plant {
  public:
    explicit Plant(const Options& options) {
        for (int i = 0; i < options.servers; ++i) {
            wchar_t number[8];
            std::swprintf(number, 8, L"%02d", i + 1);
            Site site{std::wstring(L"Site") + number, std::wstring(L"S") + number + L"A",
                      i % 4 == 3 ? std::wstring() : std::wstring(L"S") + number + L"B"};
            m_sites.push_back(site);
        }
        m_home = Site{L"Home", L"HOMEPC", L""};
        standins::StandinOptions standinOptions;
        standinOptions.localHost = m_home.pc1;
        m_services = std::make_unique<standins::StandinServices>(MakePlant(AllSites()), standinOptions);
        STRESS_CHECK(m_services->Status() == S_OK);
        // The tag-table server of every host exists from the start, so that the module's lock
        // count of the stand-ins stays the same while the run goes on.
        for (const std::wstring& host : m_services->Plant().Hosts()) {
            STRESS_CHECK(m_services->ServerForHost(host));
        }
        for (const Site& site : m_sites) {
            Redundancy().SetHostState(site.pc1, kRedundancyStateFirstRank);
            if (!site.pc2.empty()) {
                Redundancy().SetHostState(site.pc2, kRedundancyStateLowerRank);
            }
        }
    }

    standins::StandinServices& Services() { return *m_services; }
    standins::FakeRedundancyState& Redundancy() { return m_services->RedundancyState(); }
    const std::vector<Site>& Sites() const { return m_sites; }
    const Site& Home() const { return m_home; }

    // A server list the reload may bring: the plant's, or a changed one.
    void ChooseServerList(std::mt19937& random) {
        auto& mcInfo = m_services->MCInfo();
        Redundancy().ClearQueryMasterFailures();
        switch (random() % 6) {
            case 0:
                mcInfo.UsePlantServers();
                return;
            case 1: {  // an invalid table changes nothing
                mcInfo.SetRawTable(comkit::CComVariant(LONG{4}).Get());
                return;
            }
            case 2: {  // a registration refused ends the load at its row
                const Site& site = m_sites[random() % m_sites.size()];
                Redundancy().FailQueryMasterFor(site.pc1, kRefusedRegistration);
                mcInfo.UsePlantServers();
                return;
            }
            default: {  // swapped hosts, letter case and dropped servers
                std::vector<std::vector<std::wstring>> rows;
                for (const Site* site : AllSites()) {
                    if (random() % 8 == 0 && site != &m_home) {
                        continue;  // dropped
                    }
                    const bool swap = !site->pc2.empty() && random() % 4 == 0;
                    rows.push_back({InSomeCase(swap ? site->pc2 : site->pc1, random),
                                    InSomeCase(site->name, random), L"",
                                    InSomeCase(swap ? site->pc1 : site->pc2, random)});
                }
                mcInfo.SetTextRows(rows);
                return;
            }
        }
    }

    std::vector<const Site*> AllSites() const {
        std::vector<const Site*> all{&m_home};
        for (const Site& site : m_sites) {
            all.push_back(&site);
        }
        return all;
    }

  private:
    std::vector<Site> m_sites;
    Site m_home;
    std::unique_ptr<standins::StandinServices> m_services;
};

// One read of a server's "Who" through a prefix in some letter case, checked against the oracle.
void ReadOnce(IQvTTForLTORTApplications* server, const Site& site, std::mt19937& random, Tally& tally) {
    const std::wstring prefix = InSomeCase(site.name, random) + L"::";
    comkit::CComBSTR name((prefix + L"Who").c_str());
    comkit::CComVariant value;
    LONG quality = 0;
    DATE time = 0;
    comkit::CComBSTR unit;
    const HRESULT hr = server->ReadTagData(name, value.put(), &quality, &time, unit.put());
    tally.calls++;
    if (SUCCEEDED(hr)) {
        const VARIANT& v = value.Get();
        if (v.vt != VT_BSTR || site.name != TextOf(v.bstrVal)) {
            Fail("an answer came from another server than its prefix names:",
                 std::string(prefix.begin(), prefix.end()));
        }
        tally.answered++;
    } else if (IsFixedFailure(hr)) {
        tally.Failure(hr);
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
        Fail("a call failed with a code outside the fixed ones:", code);
    }
}

// The threads that make the faults, until Stop().
class Faults {
  public:
    Faults(Plant& plant, VirtualClock& clock, Tally& tally) : m_plant(plant), m_clock(clock), m_tally(tally) {
        m_threads.emplace_back([this] { Run(1, [this](std::mt19937& r) { SwitchOver(r); }); });
        m_threads.emplace_back([this] { Run(2, [this](std::mt19937& r) { HostFault(r); }); });
        m_threads.emplace_back([this] { Run(3, [this](std::mt19937& r) { ReleaseRequest(r); }); });
        m_threads.emplace_back([this] { Run(4, [this](std::mt19937& r) { PackageChange(r); }); });
        m_threads.emplace_back([this] { Tick(); });
    }
    ~Faults() { Stop(); }
    void Stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    template <class Step>
    void Run(unsigned seed, Step step) {
        std::mt19937 random(seed);
        while (!m_stop) {
            step(random);
            // Whole milliseconds: mingw's sleep_for rounds a shorter sleep down to none at all,
            // and a fault thread that never sleeps floods the notification queue.
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 2));
        }
    }
    const Site& AnyPair(std::mt19937& random) {
        for (;;) {
            const Site& site = m_plant.Sites()[random() % m_plant.Sites().size()];
            if (!site.pc2.empty()) {
                return site;
            }
        }
    }
    void SwitchOver(std::mt19937& random) {
        const Site& site = AnyPair(random);
        auto& redundancy = m_plant.Redundancy();
        const bool firstIsMaster = IsFirstRankState(redundancy.HostState(site.pc1));
        redundancy.SetHostState(site.pc1,
                                firstIsMaster ? kRedundancyStateLowerRank : kRedundancyStateFirstRank);
        redundancy.SetHostState(site.pc2,
                                firstIsMaster ? kRedundancyStateFirstRank : kRedundancyStateLowerRank);
        redundancy.NotifyPair(site.pc1, site.pc2);
        m_tally.switchOvers++;
    }
    void HostFault(std::mt19937& random) {
        const Site& site = m_plant.Sites()[random() % m_plant.Sites().size()];
        const std::wstring& host = site.pc2.empty() || random() % 2 ? site.pc1 : site.pc2;
        auto& plant = m_plant.Services().Plant();
        plant.SetHostUp(host, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
        plant.SetHostUp(host, true);
        m_tally.hostFaults++;
    }
    void ReleaseRequest(std::mt19937& random) {
        const Site& site = m_plant.Sites()[random() % m_plant.Sites().size()];
        comkit::CComVariant lost(LONG{1});
        m_plant.Services().Proxies().NotifyProxiesOf(site.pc1, lost.Get());
        m_tally.releaseRequests++;
    }
    // Virtual time runs kTimeScale times faster than real time, for every wait of the system: its
    // short pauses pass at once and a settling delay in a fraction of a second.
    static constexpr DWORD kTimeScale = 200;
    void Tick() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_clock.Advance(kTimeScale);
        }
    }
    // A burst of one to three package changes, then quiet for longer than the settling delay, so
    // that a reload follows most bursts.
    void PackageChange(std::mt19937& random) {
        m_plant.ChooseServerList(random);
        const int burst = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < burst; ++i) {
            m_plant.Services().ProjectAssociation().FirePackageChange(kProjectChangePackages,
                                                                      kPackageChangeShortSettle);
            m_tally.packageChanges++;
        }
        const auto quiet = std::chrono::milliseconds(kPackageUpdateDelayMs / kTimeScale + 20);
        for (auto end = Clock::now() + quiet; !m_stop && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    Plant& m_plant;
    VirtualClock& m_clock;
    Tally& m_tally;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Callers on one object until told to finish; each then makes a few more calls and drops its own
// reference, so the object's last release happens on one of them.
void RunCallersOnOneObject(Plant& plant, const Options& options, Tally& tally, Watchdog& watchdog) {
    comkit::CComObject<CTTMx>* created = nullptr;
    STRESS_CHECK(comkit::CComObject<CTTMx>::CreateInstance(&created) == S_OK);
    comkit::CComPtr<IQvTTForLTORTApplications> object(created);
    const std::vector<const Site*> sites = plant.AllSites();
    std::atomic<bool> finish{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < options.callers; ++i) {
        comkit::CComPtr<IQvTTForLTORTApplications> own = object;
        callers.emplace_back([&, i, own = std::move(own)]() mutable {
            std::mt19937 random(100 + i);
            while (!finish) {
                ReadOnce(own.Get(), *sites[random() % sites.size()], random, tally);
            }
            for (int extra = 0; extra < 20; ++extra) {
                ReadOnce(own.Get(), *sites[random() % sites.size()], random, tally);
            }
            own.Reset();
        });
    }
    watchdog.Arm("calls on one object", std::chrono::seconds(options.seconds + 60));
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    watchdog.Arm("the last release on a caller's thread", std::chrono::seconds(60));
    object.Reset();
    finish = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    watchdog.Disarm();
}

// Objects created by class identifier, used and released, on several threads at once.
void RunObjectsByClassIdentifier(Plant& plant, const Options& options, Tally& tally, Watchdog& watchdog) {
    comkit::ScopedClassRegistration registration;
    STRESS_CHECK(RegisterMultiplexerClass(&registration) == S_OK);
    const std::vector<const Site*> sites = plant.AllSites();
    const auto end = Clock::now() + std::chrono::seconds(options.seconds);
    std::vector<std::thread> makers;
    for (int i = 0; i < std::max(2, options.callers / 2); ++i) {
        makers.emplace_back([&, i] {
            std::mt19937 random(200 + i);
            while (Clock::now() < end) {
                comkit::CComPtr<IQvTTForLTORTApplications> object;
                const HRESULT hr = CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IQvTTForLTORTApplications, object.put_void());
                if (hr == kRefusedRegistration) {
                    tally.refusedCreations++;  // start-up loads the server list, which may refuse
                    continue;
                }
                STRESS_CHECK(hr == S_OK && object);
                tally.objectsMade++;
                for (int call = 0; call < 10; ++call) {
                    ReadOnce(object.Get(), *sites[random() % sites.size()], random, tally);
                }
            }
        });
    }
    watchdog.Arm("objects by class identifier", std::chrono::seconds(options.seconds + 60));
    for (std::thread& maker : makers) {
        maker.join();
    }
    watchdog.Disarm();
    STRESS_CHECK(registration.Revoke() == S_OK);
}

// Nothing the objects took from the services or the module is left. The stand-ins are objects of
// this program too, so the module keeps the locks they held before the first object was made.
void CheckNothingLeft(Plant& plant, LONG standinLocks) {
    auto& services = plant.Services();
    STRESS_CHECK(services.RedundancyState().RegistrationCount() == 0);
    STRESS_CHECK(services.Proxies().LiveProxyCount() == 0);
    STRESS_CHECK(services.ProjectAssociation().AdvisedSinkCount() == 0);
    STRESS_CHECK(comkit::GetModule().GetLockCount() == standinLocks);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--seconds") {
            options.seconds = std::max(1, std::atoi(value));
        } else if (flag == "--callers") {
            options.callers = std::max(1, std::atoi(value));
        } else if (flag == "--servers") {
            options.servers = std::max(2, std::atoi(value));
        } else if (flag == "--mode") {
            options.calls = std::strcmp(value, "objects") != 0;
            options.objects = std::strcmp(value, "calls") != 0;
        } else {
            Fail("unknown option", flag);
        }
    }
    return options;
}

// The run's peak resident memory, for a long run by hand to show it stays flat (Linux only).
void PrintPeakMemory() {
#ifdef __linux__
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (!std::strncmp(line, "VmHWM:", 6) || !std::strncmp(line, "VmRSS:", 6)) {
            std::printf("stress: %s", line);
        }
    }
    std::fclose(status);
#endif
}

}  // namespace
}  // namespace ttmx::stress

int main(int argc, char** argv) {
    using namespace ttmx::stress;
    const Options options = ParseOptions(argc, argv);
    // A run of any length holds flat memory: the stand-ins count the calls, they keep none.
    ttmx::standins::SetCallRecording(false);
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    STRESS_CHECK(SUCCEEDED(apartment));
    {
        ttmx::VirtualClock clock;
        ttmx::SetClock(&clock);
        Tally tally;
        Watchdog watchdog;
        {
            Plant plant(options);
            const LONG standinLocks = comkit::GetModule().GetLockCount();
            {
                Faults faults(plant, clock, tally);
                if (options.calls) {
                    RunCallersOnOneObject(plant, options, tally, watchdog);
                    CheckNothingLeft(plant, standinLocks);
                }
                if (options.objects) {
                    RunObjectsByClassIdentifier(plant, options, tally, watchdog);
                }
                watchdog.Arm("stopping the faults", std::chrono::seconds(60));
                faults.Stop();
                watchdog.Disarm();
            }
            CheckNothingLeft(plant, standinLocks);
            std::printf(
                "stress: %ld calls in %d s per mode (%ld answered, %ld failed), %ld objects by class "
                "identifier (%ld refused while a registration was refused); faults: %ld switch-overs, %ld host faults, %ld release requests, %ld package "
                "changes with %zu server list reads\n",
                tally.calls.load(), options.seconds, tally.answered.load(), tally.failed.load(),
                tally.objectsMade.load(), tally.refusedCreations.load(), tally.switchOvers.load(),
                tally.hostFaults.load(), tally.releaseRequests.load(), tally.packageChanges.load(),
                plant.Services().MCInfo().Log().CountOf(L"GetAllServerEx"));
            for (const auto& [code, count] : tally.failures) {
                std::printf("stress:   failed with 0x%08x: %ld\n", static_cast<unsigned>(code), count);
            }
        }
        ttmx::SetClock(nullptr);
    }
    CoUninitialize();
    PrintPeakMemory();
    std::printf("stress: passed\n");
    return 0;
}
