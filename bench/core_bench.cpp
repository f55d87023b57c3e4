// The routing core's hot path: GetInterfaceForServer for a server whose proxy is cached, beside
// two baselines (the fair minimal step of a look-up under the table lock, and the floor of a reuse
// without any lock; see "Baselines" below, with the unlocked step that splits the fair step's
// lock from its look-up) at 1, 100 and 10,000 servers and on 1 to 8 threads on
// different servers; with a stalled server beside; a writer's hold of the table lock beside one
// critical section; the redundancy notification; the switch-over.
//
// Figures come from a build without lock contracts, which put their bookkeeping in every lock of
// the test presets, on cores that nothing else uses, repetitions interleaved:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTTMX_LOCK_CONTRACTS=OFF
//   cmake --build build/bench --target ttmx_bench
//   taskset -c 7-14 build/bench/bench/ttmx_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true
//       --benchmark_filter='Cached|Step|Floor|Hold|Redundancy|SwitchOver|LoadAndReload'
// (one command line), and each figure is read beside its baseline of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "comkit/class_registration.h"
#include "comkit/critical_section.h"
#include "core/folded_text_index.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "notify/notification_messages.h"
#include "notify/notifications_thread.h"
#include "services/tagtable.h"
#include "standins/fake_tag_table_server.h"
#include "standins/simulated_plant.h"
#include "tests/support/standin_core.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::bench {
namespace {

// A generic proxy that costs nothing beyond its calls: always connected, hands out one server
// object. A host named "Stalled" takes 50 ms to refuse every connection. On a cache line of its
// own, as a real proxy object (far larger) is.
class alignas(64) MinimalProxy final : public IQvGenericProxy {
  public:
    explicit MinimalProxy(IUnknown* server) : m_server(server) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IQvGenericProxy)) {
            *ppv = static_cast<IQvGenericProxy*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_IQvTTForLTORTApplications)) {
            return m_server->QueryInterface(riid, ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG refs = --m_refs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }
    HRESULT STDMETHODCALLTYPE Initialize(BSTR bstrHostPC, BSTR) override {
        if (std::wcscmp(bstrHostPC, L"Stalled") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return RPC_E_DISCONNECTED;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHostPC(BSTR* pbstrHostPC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckConnection(LONG* plState) override {
        *plState = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(LONG, IUnknown*, DWORD* pdwCookie) override {
        *pdwCookie = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(LONG, DWORD) override { return S_OK; }

  private:
    std::atomic<ULONG> m_refs{0};
    comkit::CComPtr<IUnknown> m_server;
};

// Each proxy it makes hands out a server object of its own, as proxies to different servers do.
// A hit writes the server object's reference count (the caller's reference); the objects of two
// servers are made one after the other, and being larger than a cache line their counts never
// share one.
static_assert(sizeof(standins::ObjectOf<standins::FakeTagTableServer>) > 64);
class MinimalProxyFactory final : public IClassFactory {
  public:
    MinimalProxyFactory() : m_plant(standins::SimulatedPlant::MakeDefault()) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the benchmark's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        standins::ObjectPtr<standins::FakeTagTableServer> server;
        HRESULT hr = standins::FakeTagTableServer::Create(m_plant, L"Plant7", L"PC7A", &server);
        if (FAILED(hr)) {
            return hr;
        }
        comkit::CComPtr<MinimalProxy> proxy(
            new MinimalProxy(static_cast<IQvTTForLTORTApplications*>(server.Get())));
        return proxy->QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    std::shared_ptr<standins::SimulatedPlant> m_plant;
};

std::wstring ServerName(int index) {
    return L"Server" + std::to_wstring(100000 + index) + L"::";
}

// The redundant pairs of the switch-over figures: Plant7::, Plant8:: and Plant9:: on PCnA/PCnB,
// registered under the cookies 7, 8 and 9.
constexpr int kPairs = 3;
constexpr DWORD kFirstPairCookie = 7;

// A core on a server computer with `count` single servers whose active hosts are known, the
// minimal proxy registered, and every proxy built once. With pairs, the redundant pairs above
// too, on their first hosts, and the core's notification thread.
class CachedCore {
  public:
    CachedCore(int count, bool withStalledServer = false, bool withPairs = false) {
        test::ConfigureCore(m_core, test::ServerComputer().core);
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
        for (int i = 0; i < count; ++i) {
            comkit::CComBSTR prefix(ServerName(i).c_str()), host(L"Host"), none(L"");
            m_core.InsertServer(prefix, host, none, none).m_nActiveHostPC = kActiveHostPC1;
        }
        if (withStalledServer) {
            comkit::CComBSTR prefix(L"Stalled::"), host(L"Stalled"), none(L"");
            m_core.InsertServer(prefix, host, none, none).m_nActiveHostPC = kActiveHostPC1;
        }
        for (int pair = 0; withPairs && pair < kPairs; ++pair) {
            const std::wstring n = std::to_wstring(kFirstPairCookie + pair);
            comkit::CComBSTR prefix((L"Plant" + n + L"::").c_str()), pc1((L"PC" + n + L"A").c_str()),
                pc2((L"PC" + n + L"B").c_str()), none(L"");
            CServerEntryMx& entry = m_core.InsertServer(prefix, pc1, pc2, none);
            entry.m_nActiveHostPC = kActiveHostPC1;
            CLtoMxBaseTestPeer::Table(m_core).SetRedundancyCookie(entry, kFirstPairCookie + static_cast<DWORD>(pair));
        }
        if (withPairs) {
            unsigned threadId = 0;
            const auto thread = _beginthreadex(nullptr, 0, NotificationsThread, &m_core, 0, &threadId);
            CLtoMxBaseTestPeer::SetNotificationThread(m_core, reinterpret_cast<HANDLE>(thread), threadId);
            AwaitNotificationQueue(threadId);
        }
    }
    ~CachedCore() {
        if (CLtoMxBaseTestPeer::NotificationThread(m_core)) {
            PostThreadMessageW(m_core.NotificationThreadId(), WM_QUIT, 0, 0);
            WaitForSingleObject(CLtoMxBaseTestPeer::NotificationThread(m_core), INFINITE);
            CloseHandle(CLtoMxBaseTestPeer::NotificationThread(m_core));
                        CLtoMxBaseTestPeer::SetNotificationThread(m_core, nullptr, 0);
        }
    }

    HRESULT Call(BSTR prefix) {
        comkit::CComPtr<IUnknown> server;
        return m_core.GetInterfaceForServer(prefix, server.put(), nullptr);
    }
    // The host the call went to, or empty when it failed.
    std::wstring CallForHost(BSTR prefix) {
        comkit::CComPtr<IUnknown> server;
        comkit::CComBSTR host;
        if (FAILED(m_core.GetInterfaceForServer(prefix, server.put(), host.put()))) {
            return {};
        }
        return std::wstring(host.View());
    }
    CLtoMxBase& Core() { return m_core; }

  private:
    MinimalProxyFactory m_factory;
    comkit::ScopedClassRegistration m_proxyClass{CLSID_CGenericProxy, &m_factory};
    CLtoMxBase m_core;
};

// --- Baselines of the cached look-up ----------------------------------------------------
// Two baselines, each run beside the core in the same process:
//  - the fair minimal step: what any implementation of a cached look-up does at least under the
//    table lock: it takes the lock the core takes for a look-up (its read side), finds the prefix
//    in the project's folded-text index and hands out one reference (AddRef under the lock, the
//    caller's Release after it). Nothing of the reuse check;
//  - the reuse floor: what a reuse must do besides, without the table lock: the decision for the
//    prefix (the keywords and the own prefix, as the core decides), the look-up,
//    QueryInterface of the cached server interface for the caller, the proxy's CheckConnection
//    and the caller's Release. The limit of a read path that takes no lock at all.
// Beside them on one thread, the unlocked step: the fair minimal step without any lock, which
// shows the read side's share of the fair step, and so what a reuse costs beyond the fair step
// even with a lock that cost nothing (the floor against the unlocked step).
// Beside them on threads, the single-lock step: the fair minimal step over one critical section,
// the table lock as it was before it was sharded, to show what the shards buy on the machine.
// Each server's objects are apart from the others' (their own cache lines), as the entries and
// the proxies of different servers are.

// The guard a cached look-up takes the table lock with.
using LookUpGuard = ServersReadLock;

struct alignas(64) CountedObject final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    std::atomic<ULONG> m_refs{1};
};

// Server names of a table of `count` servers, kept at fixed addresses for the index.
class ServerNames {
  public:
    explicit ServerNames(int count) {
        m_names.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            m_names.push_back(ServerName(i));
        }
    }
    const std::wstring& operator[](int i) const { return m_names[static_cast<size_t>(i)]; }
    int size() const { return static_cast<int>(m_names.size()); }

  private:
    std::vector<std::wstring> m_names;
};

// TableLock with TableGuard: the core's table lock and its read side, or, for the single-lock
// step beside it, one critical section as the table lock was before it was sharded.
template <class TableLock, class TableGuard>
class MinimalStep {
  public:
    explicit MinimalStep(int count)
        : m_names(count), m_objects(std::make_unique<CountedObject[]>(static_cast<size_t>(count))) {
        for (int i = 0; i < count; ++i) {
            m_index.insert(m_names[i].data(), static_cast<unsigned>(m_names[i].size()), &m_objects[i]);
        }
    }
    IUnknown* Call(BSTR prefix) {
        IUnknown* found = nullptr;
        {
            TableGuard lock(m_lock);
            CountedObject* const* indexed = m_index.find(prefix, SysStringLen(prefix));
            found = indexed ? *indexed : nullptr;
            if (found) {
                found->AddRef();
            }
        }
        if (found) {
            found->Release();
        }
        return found;
    }

  private:
    ServerNames m_names;
    std::unique_ptr<CountedObject[]> m_objects;
    FoldedTextIndex<CountedObject*> m_index;
    TableLock m_lock{kTableLockSpinCount};
};
using FairMinimalStep = MinimalStep<CLtoMxBaseTestPeer::TableLockType, LookUpGuard>;
using SingleLockStep = MinimalStep<comkit::CComAutoCriticalSection,
                                   comkit::CComCritSecLock<comkit::CComAutoCriticalSection>>;
// No lock, and a guard that takes none.
struct NoTableLock {
    explicit NoTableLock(DWORD) {}
};
struct NoTableGuard {
    explicit NoTableGuard(NoTableLock&) {}
};
using UnlockedStep = MinimalStep<NoTableLock, NoTableGuard>;

class ReuseFloor {
  public:
    explicit ReuseFloor(int count) : m_names(count), m_own(L"Local::") {
        m_slots.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto slot = std::make_unique<Slot>();
            comkit::CComPtr<IQvGenericProxy> proxy;
            if (FAILED(m_factory.CreateInstance(nullptr, IID_IQvGenericProxy, proxy.put_void())) ||
                FAILED(proxy->QueryInterface(IID_IQvTTForLTORTApplications, slot->server.put_void()))) {
                m_ready = false;
            }
            slot->proxy = proxy;
            m_index.insert(m_names[i].data(), static_cast<unsigned>(m_names[i].size()), slot.get());
            m_slots.push_back(std::move(slot));
        }
    }
    bool Ready() const { return m_ready; }
    HRESULT Call(BSTR prefix) {
        const unsigned length = SysStringLen(prefix);
        if (length == 0 || EqualsIgnoringAsciiCase(prefix, length, kDefaultKeyword) ||
            EqualsIgnoringAsciiCase(prefix, length, kLocalKeyword) ||
            EqualsIgnoringAsciiCase(prefix, length, kLocalHostPrefix) ||
            EqualsNoCase(prefix, length, m_own, m_own.Length())) {
            return E_FAIL;  // never taken: the benchmark's prefixes name remote servers
        }
        Slot* const* indexed = m_index.find(prefix, length);
        if (!indexed) {
            return E_FAIL;
        }
        comkit::CComPtr<IUnknown> server;
        HRESULT hr = (*indexed)->server->QueryInterface(IID_IQvTTForLTORTApplications, server.put_void());
        LONG state = 0;
        if (SUCCEEDED(hr)) {
            hr = (*indexed)->proxy->CheckConnection(&state);
        }
        return hr;
    }

  private:
    struct alignas(64) Slot {
        comkit::CComPtr<IUnknown> server;
        comkit::CComPtr<IQvGenericProxy> proxy;
    };
    MinimalProxyFactory m_factory;
    ServerNames m_names;
    comkit::CComBSTR m_own;
    std::vector<std::unique_ptr<Slot>> m_slots;
    FoldedTextIndex<Slot*> m_index;
    bool m_ready = true;
};

void BM_CachedRemoteServer(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int count = static_cast<int>(state.range(0));
    CachedCore core(count);
    comkit::CComBSTR prefix(ServerName(count / 2).c_str());
    core.Call(prefix);
    for (auto _ : state) {
        benchmark::DoNotOptimize(core.Call(prefix));
    }
    CoUninitialize();
}
BENCHMARK(BM_CachedRemoteServer)->Arg(1)->Arg(100)->Arg(10000);

// One minimal step on the middle server of a table of state.range(0).
template <class Step>
void RunMinimalStep(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Step baseline(count);
    comkit::CComBSTR prefix(ServerName(count / 2).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(baseline.Call(prefix));
    }
}

void BM_FairMinimalStep(benchmark::State& state) {
    RunMinimalStep<FairMinimalStep>(state);
}
BENCHMARK(BM_FairMinimalStep)->Arg(1)->Arg(100)->Arg(10000);

void BM_UnlockedStep(benchmark::State& state) {
    RunMinimalStep<UnlockedStep>(state);
}
BENCHMARK(BM_UnlockedStep)->Arg(1)->Arg(100)->Arg(10000);

void BM_ReuseFloor(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        const int count = static_cast<int>(state.range(0));
        ReuseFloor floor(count);
        comkit::CComBSTR prefix(ServerName(count / 2).c_str());
        if (!floor.Ready() || floor.Call(prefix) != S_OK) {
            state.SkipWithError("the floor's objects could not be made");
        }
        for (auto _ : state) {
            benchmark::DoNotOptimize(floor.Call(prefix));
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_ReuseFloor)->Arg(1)->Arg(100)->Arg(10000);

// Threads on different servers of one table of 100: the core, and both baselines beside it. The
// figure to read is items_per_second, the throughput of all threads together.
template <class Shared>
struct SharedAcrossThreads {
    static inline Shared* instance = nullptr;
};

template <class Shared, class Make, class Call>
void OnDifferentServers(benchmark::State& state, Make make, Call call) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (state.thread_index() == 0) {
        SharedAcrossThreads<Shared>::instance = make();  // before the loop's start barrier
    }
    comkit::CComBSTR prefix(ServerName(10 + state.thread_index()).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(*SharedAcrossThreads<Shared>::instance, prefix));
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete SharedAcrossThreads<Shared>::instance;  // after the loop's end barrier
        SharedAcrossThreads<Shared>::instance = nullptr;
    }
    CoUninitialize();
}

void BM_CachedRemoteServerThreads(benchmark::State& state) {
    OnDifferentServers<CachedCore>(
        state, [] { return new CachedCore(100); }, [](CachedCore& core, BSTR prefix) { return core.Call(prefix); });
}
void BM_FairMinimalStepThreads(benchmark::State& state) {
    OnDifferentServers<FairMinimalStep>(
        state, [] { return new FairMinimalStep(100); },
        [](FairMinimalStep& baseline, BSTR prefix) { return baseline.Call(prefix); });
}
void BM_SingleLockStepThreads(benchmark::State& state) {
    OnDifferentServers<SingleLockStep>(
        state, [] { return new SingleLockStep(100); },
        [](SingleLockStep& baseline, BSTR prefix) { return baseline.Call(prefix); });
}
void BM_ReuseFloorThreads(benchmark::State& state) {
    OnDifferentServers<ReuseFloor>(
        state, [] { return new ReuseFloor(100); }, [](ReuseFloor& floor, BSTR prefix) { return floor.Call(prefix); });
}
BENCHMARK(BM_CachedRemoteServerThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_FairMinimalStepThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_SingleLockStepThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReuseFloorThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Calls to server B alone, and while four other threads keep calling server A, whose proxy takes
// 50 ms to refuse every connection.
void SlowServerIsolation(benchmark::State& state, bool stallA) {
    QuietStderr quiet;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CachedCore core(100, true);
    comkit::CComBSTR serverA(L"Stalled::"), serverB(ServerName(50).c_str());
    core.Call(serverB);
    std::atomic<bool> stop{false};
    std::vector<std::thread> stallers;
    if (stallA) {
        for (int i = 0; i < 4; ++i) {
            stallers.emplace_back([&] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                while (!stop) {
                    core.Call(serverA);
                }
                CoUninitialize();
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them enter the stall
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(core.Call(serverB));
    }
    state.SetItemsProcessed(state.iterations());
    stop = true;
    for (auto& thread : stallers) {
        thread.join();
    }
    CoUninitialize();
}
void BM_ServerBAlone(benchmark::State& state) {
    SlowServerIsolation(state, false);
}
void BM_ServerBWhileAStalls(benchmark::State& state) {
    SlowServerIsolation(state, true);
}
BENCHMARK(BM_ServerBAlone)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ServerBWhileAStalls)->UseRealTime()->MinTime(0.5);

// --- The writers' side --------------------------------------------------------------------
// One write hold of the table lock, as each row of a reload takes it, beside one critical section
// (the table lock as it was). Between two holds the thread touches `range(0)` KiB of other data,
// as a row's work does; with a large table that work pushes the lock's lines out of the nearer
// caches, and the sharded lock's writer reads one line per shard.
template <class TableLock, class TableGuard>
void WriteHolds(benchmark::State& state) {
    TableLock lock(kTableLockSpinCount);
    std::vector<std::uint64_t> rowWork(static_cast<size_t>(state.range(0)) * 1024 / sizeof(std::uint64_t) + 1);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        {
            TableGuard hold(lock);
            benchmark::ClobberMemory();
        }
        for (size_t i = 0; i < rowWork.size(); i += 8) {  // one touch per cache line
            sum += ++rowWork[i];
        }
    }
    benchmark::DoNotOptimize(sum);
}
void BM_TableWriteHold(benchmark::State& state) {
    WriteHolds<CLtoMxBaseTestPeer::TableLockType, ServersLock>(state);
}
void BM_CriticalSectionHold(benchmark::State& state) {
    WriteHolds<comkit::CComAutoCriticalSection, comkit::CComCritSecLock<comkit::CComAutoCriticalSection>>(state);
}
BENCHMARK(BM_TableWriteHold)->Arg(0)->Arg(64)->Arg(1024);
BENCHMARK(BM_CriticalSectionHold)->Arg(0)->Arg(64)->Arg(1024);

// --- Redundancy notifications ------------------------------------------------------------

// One redundancy notification as the notification thread handles it, on this thread: the look-up
// of the entry by its cookie and the change of its active host, all under the table lock (the
// announcement it posts is dropped: no thread is there). Every notification switches Plant7::
// over. Its figure does not grow with the table (100 against 10,000 servers).
void BM_RedundancyNotification(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CachedCore core(static_cast<int>(state.range(0)));
        CLtoMxBase& mx = core.Core();
        {
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(mx));
            DWORD cookie = 100;
            for (auto& [prefix, entry] : CLtoMxBaseTestPeer::Table(mx)) {
                CLtoMxBaseTestPeer::Table(mx).SetRedundancyCookie(entry, cookie++);
            }
            comkit::CComBSTR prefix(L"Plant7::"), pc1(L"PC7A"), pc2(L"PC7B"), none(L"");
            CServerEntryMx& pair = mx.InsertServer(prefix, pc1, pc2, none);
            pair.m_nActiveHostPC = kActiveHostPC1;
            CLtoMxBaseTestPeer::Table(mx).SetRedundancyCookie(pair, kFirstPairCookie);
        }
        const LPARAM toPC2 = static_cast<LPARAM>(kRedundancyStateLowerRank | kRedundancyStateFirstRank << 16);
        const LPARAM toPC1 = static_cast<LPARAM>(kRedundancyStateFirstRank | kRedundancyStateLowerRank << 16);
        bool second = false;
        for (auto _ : state) {
            second = !second;
            MSG msg{};
            msg.message = MSG_REDUNDANCY_NOTIFICATION;
            msg.wParam = kFirstPairCookie;
            msg.lParam = second ? toPC2 : toPC1;
            mx.HandleNotificationMessage(msg);
        }
        comkit::CComBSTR prefix(L"Plant7::");
        ServersLock lock(CLtoMxBaseTestPeer::TableLock(mx));
        if (mx.FindServer(prefix)->m_nActiveHostPC != (second ? kActiveHostPC2 : kActiveHostPC1)) {
            state.SkipWithError("the notification did not switch the pair over");
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_RedundancyNotification)->Arg(100)->Arg(10000);

// Switch-over: from the redundancy service's notification to the first call that reaches the new
// host, with a caller on this thread calling all the while, in a core of 10,003 servers whose
// pairs have their proxies cached. 300 switch-overs back and forth; the figures are the worst and
// the median of them, in milliseconds.
void BM_SwitchOver(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CachedCore core(static_cast<int>(state.range(0)) - kPairs, false, true);
        comkit::CComBSTR prefix(L"Plant7::");
        if (core.CallForHost(prefix) != L"PC7A") {
            state.SkipWithError("no first call");
        }
        std::vector<double> seconds;
        bool toSecond = true;
        for (auto _ : state) {
            const std::wstring target = toSecond ? L"PC7B" : L"PC7A";
            const DWORD statePC1 = toSecond ? kRedundancyStateLowerRank : kRedundancyStateFirstRank;
            const DWORD statePC2 = toSecond ? kRedundancyStateFirstRank : kRedundancyStateLowerRank;
            const auto start = std::chrono::steady_clock::now();
            core.Core().OnRedundancyStateChanged(kFirstPairCookie, statePC1, statePC2);
            while (core.CallForHost(prefix) != target) {
            }
            const auto reached = std::chrono::steady_clock::now();
            seconds.push_back(std::chrono::duration<double>(reached - start).count());
            state.SetIterationTime(seconds.back());
            toSecond = !toSecond;
        }
        std::sort(seconds.begin(), seconds.end());
        if (!seconds.empty()) {
            state.counters["worst_ms"] = seconds.back() * 1e3;
            state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_SwitchOver)->Arg(10003)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ttmx::bench
