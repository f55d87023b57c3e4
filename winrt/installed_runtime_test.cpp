// Clients of the installed stand-in runtime, run by winrt/script_clients_test.sh inside its prefix
// once the runtime is installed and the component registered (not discovered by ctest: it needs
// that prefix). Each test leaves the runtime's states as it found them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "comkit/variant.h"
#include "services/generic_proxy.h"
#include "services/guids.h"
#include "services/project.h"
#include "services/redundancy.h"
#include "services/tagtable.h"
#include "standins/fake_generic_proxy.h"
#include "standins/fake_tag_table_server.h"
#include "tests/support/recording_sinks.h"
#include "tests/support/script_call.h"
#include "winrt/standin_runtime.h"

namespace ttmx::winrt {
namespace {

// How often a client reads again, 10 ms apart, before it gives up waiting for the component to
// follow the service: the component learns of a change on its notification thread.
constexpr int kFollowAttempts = 2000;
// How long a thread of the concurrent clients' test waits before it stops and fails: only a hang
// takes this long, even on a loaded machine.
constexpr ULONGLONG kGiveUpMs = 60000;

comkit::CComPtr<IStandinRuntimeControl> Control() {
    comkit::CComPtr<IStandinRuntimeControl> control;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_StandinRuntime, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IStandinRuntimeControl, control.put_void()));
    return control;
}

// The master of Plant7's pair as the service reports it, and its partner; empty on failure.
std::pair<std::wstring, std::wstring> Plant7MasterAndPartner(IStandinRuntimeControl* control) {
    comkit::CComBSTR master;
    EXPECT_EQ(S_OK, control->Master(comkit::CComBSTR(L"Plant7"), master.put()));
    const std::wstring first(master.View());
    return {first, first == L"PC7A" ? L"PC7B" : L"PC7A"};
}

bool IsProxy(IUnknown* object) {
    comkit::CComPtr<IUnknown> security;  // only a proxy answers IClientSecurity
    return SUCCEEDED(object->QueryInterface(IID_IClientSecurity, security.put_void()));
}

// The host named by the answering-host tag of `prefix`, read early-bound; empty on failure.
std::wstring AnsweringHost(IQvTTForLTORTApplications* tags, const wchar_t* prefix) {
    comkit::CComVariant value;
    LONG quality = 0;
    DATE stamp = 0;
    comkit::CComBSTR unit;
    const std::wstring tag = std::wstring(prefix) + standins::kAnsweringHostTag;
    if (FAILED(tags->ReadTagData(comkit::CComBSTR(tag.c_str()), value.put(), &quality, &stamp, unit.put())) ||
        value.Get().vt != VT_BSTR) {
        return {};
    }
    return value.Get().bstrVal;
}

// Calls `read` until it gives `wanted`, at most kFollowAttempts times; the last answer.
std::wstring ReadUntil(const std::function<std::wstring()>& read, const std::wstring& wanted) {
    std::wstring answer = read();
    for (int i = 1; i < kFollowAttempts && answer != wanted; ++i) {
        Sleep(10);
        answer = read();
    }
    return answer;
}

std::vector<std::wstring> LoadedPackages(IQvProjectAso* association) {
    comkit::CComVariant list;
    std::vector<std::wstring> names;
    if (FAILED(association->GetLoadedPackages(list.put())) || !(list.Get().vt & VT_ARRAY)) {
        return names;
    }
    SAFEARRAY* array = list.Get().parray;
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        comkit::CComVariant item;
        if ((list.Get().vt & VT_TYPEMASK) == VT_BSTR) {
            BSTR text = nullptr;
            SafeArrayGetElement(array, &i, &text);
            names.emplace_back(text ? text : L"");
            SysFreeString(text);
        } else if (SUCCEEDED(SafeArrayGetElement(array, &i, item.put())) && item.Get().vt == VT_BSTR) {
            names.emplace_back(item.Get().bstrVal);
        }
    }
    return names;
}

// A caller in a single-threaded apartment holds a proxy to the free-threaded component; the
// component holds a proxy to the redundancy service in its own process and follows that
// process's switch-over, early- and late-bound.
TEST(InstalledRuntime, ApartmentCallerFollowsASwitchOverByTheServiceProcess) {
    comkit::CComPtr<IUnknown> service;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IRedundancyState2, service.put_void()));
    EXPECT_TRUE(IsProxy(service.Get())) << "the redundancy service runs in a process of its own";
    comkit::CComPtr<IStandinRuntimeControl> control = Control();
    ASSERT_TRUE(control);
    const auto [first, other] = Plant7MasterAndPartner(control.Get());
    ASSERT_FALSE(first.empty());

    HRESULT created = E_UNEXPECTED;
    HRESULT switchedOver = E_UNEXPECTED;
    bool proxied = false;
    std::wstring before, afterEarly, afterLate;
    std::wstring unit;
    double speed = 0;
    std::thread caller([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            return;
        }
        {
            comkit::CComPtr<IQvTTForLTORTApplications> tags;
            created = CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IQvTTForLTORTApplications, tags.put_void());
            comkit::CComPtr<IDispatch> dispatch;
            if (SUCCEEDED(created) && SUCCEEDED(tags->QueryInterface(IID_IDispatch, dispatch.put_void()))) {
                proxied = IsProxy(tags.Get());
                comkit::CComBSTR speedTag(L"Plant7::Motor1.Speed");
                test::LateBoundReadTagData speedRead(speedTag.Get());
                if (SUCCEEDED(speedRead.Invoke(dispatch.Get())) && speedRead.Value().vt == VT_R8 &&
                    speedRead.Unit()) {
                    speed = speedRead.Value().dblVal;
                    unit = speedRead.Unit();
                }
                before = AnsweringHost(tags.Get(), L"Plant7::");
                comkit::CComBSTR switched;
                comkit::CComPtr<IStandinRuntimeControl> apartmentControl =
                    Control();  // this apartment's proxy
                switchedOver = apartmentControl
                                   ? apartmentControl->SwitchOver(comkit::CComBSTR(L"Plant7"), switched.put())
                                   : E_POINTER;
                if (SUCCEEDED(switchedOver)) {
                    afterEarly = ReadUntil([&] { return AnsweringHost(tags.Get(), L"Plant7::"); }, other);
                    comkit::CComBSTR hostTag(L"Plant7::$Host");
                    test::LateBoundReadTagData late(hostTag.Get());
                    if (SUCCEEDED(late.Invoke(dispatch.Get())) && late.Value().vt == VT_BSTR) {
                        afterLate = late.Value().bstrVal;
                    }
                    apartmentControl->SwitchOver(comkit::CComBSTR(L"Plant7"),
                                                 switched.put());  // back as it was
                }
            }
        }
        CoUninitialize();
    });
    caller.join();

    ASSERT_EQ(S_OK, created);
    EXPECT_TRUE(proxied) << "the apartment caller holds a proxy";
    EXPECT_EQ(1450.0, speed);
    EXPECT_EQ(L"rpm", unit);
    EXPECT_EQ(first, before);
    EXPECT_EQ(S_OK, switchedOver);
    EXPECT_EQ(other, afterEarly);
    EXPECT_EQ(other, afterLate);
}

// Clients in every kind of apartment at once read a redundant pair while the service's process
// switches it over: 8 threads each in a single-threaded apartment of its own (each holding a
// proxy to its own component) and 8 in the multi-threaded apartment. No read fails or hangs, each
// thread follows the switch-over, and none sees the old master again after the new one.
//
// The components are created one after the other and let go one after the other, the reads run
// all at once. Both ends of a component's life call the redundancy service's process, and Wine
// 8.0's calls between processes race when many threads of one process make them at the same
// moment:
//  - creation: an access violation inside its activation of a local server, then 0xC0000005 or
//    0x800703E6 from the core's CoCreateInstance of the service (measured about 1 in 100 to 300
//    runs of 16 threads on the 64-bit half, 1 in 10 to 40 on the 32-bit half);
//  - the last release: an apartment thread's release of its proxy is served on a worker thread of
//    the multi-threaded apartment, where the component's end cancels its master query
//    (CancelQueryMaster2 on the proxy to the service); that call's reply never came, while no
//    thread of the service was busy (2 of 35 runs on the 64-bit half hung so; every thread's
//    stack taken by winedbg).
// That is the platform's, not the runtime's or the component's, and it is not what this test is
// about.
TEST(InstalledRuntime, ClientsInEveryApartmentReadThroughASwitchOver) {
    comkit::CComPtr<IStandinRuntimeControl> control = Control();
    ASSERT_TRUE(control);
    const auto [first, other] = Plant7MasterAndPartner(control.Get());
    ASSERT_FALSE(first.empty());

    constexpr int kThreadsPerApartmentKind = 8;
    constexpr int kReadsBeforeTheSwitchOver = 20;  // by every thread
    constexpr int kReadsAfterFollowing = 20;       // each must still give the new master
    struct Reader {
        DWORD apartment = COINIT_MULTITHREADED;
        HRESULT created = E_UNEXPECTED;
        bool proxied = false;
        int reads = 0;
        int failed = 0;
        std::wstring before;       // host of the first read
        int readsOfOldAfterNew = 0;  // reads that gave the old master after one gave the new
        int readsAfterSwitchOver = 0;
        std::wstring last;  // host of the last read
        bool followed = false;
    };
    std::vector<Reader> readers(2 * kThreadsPerApartmentKind);
    std::atomic<int> readyReaders{0};
    std::atomic<bool> switchedOver{false};
    comkit::Mutex lifeTurn;  // one creation or last release at a time (see above)
    std::vector<std::thread> threads;
    for (size_t index = 0; index < readers.size(); ++index) {
        Reader& reader = readers[index];
        reader.apartment = index % 2 ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
        threads.emplace_back([&] {
            bool counted = false;
            auto ready = [&] {
                if (!counted) {
                    counted = true;
                    ++readyReaders;
                }
            };
            if (SUCCEEDED(CoInitializeEx(nullptr, reader.apartment))) {
                {
                    comkit::CComPtr<IQvTTForLTORTApplications> tags;
                    {
                        comkit::MutexLock turn(lifeTurn);
                        reader.created = CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER,
                                                          IID_IQvTTForLTORTApplications, tags.put_void());
                    }
                    if (SUCCEEDED(reader.created)) {
                        reader.proxied = IsProxy(tags.Get());
                    }
                    int readsOfNew = 0;
                    const ULONGLONG giveUp = GetTickCount64() + kGiveUpMs;
                    while (SUCCEEDED(reader.created) && GetTickCount64() < giveUp) {
                        const bool afterSwitchOver = switchedOver.load();
                        const std::wstring host = AnsweringHost(tags.Get(), L"Plant7::");
                        ++reader.reads;
                        if (host.empty()) {
                            ++reader.failed;
                        } else if (reader.before.empty()) {
                            reader.before = host;
                        }
                        if (reader.reads == kReadsBeforeTheSwitchOver) {
                            ready();
                        }
                        reader.last = host;
                        reader.readsAfterSwitchOver += afterSwitchOver ? 1 : 0;
                        if (afterSwitchOver && host == other) {
                            reader.followed = true;
                        }
                        if (reader.followed && host != other) {
                            ++reader.readsOfOldAfterNew;
                        }
                        if (reader.followed && ++readsOfNew > kReadsAfterFollowing) {
                            break;
                        }
                        if (afterSwitchOver && !reader.followed) {
                            Sleep(1);  // room for the component's notification thread
                        }
                    }
                    comkit::MutexLock turn(lifeTurn);
                    tags.Release();
                }
                CoUninitialize();
            }
            ready();
        });
    }
    const ULONGLONG giveUp = GetTickCount64() + kGiveUpMs;
    while (readyReaders.load() < static_cast<int>(readers.size()) && GetTickCount64() < giveUp) {
        Sleep(10);
    }
    const int readyBeforeTheSwitchOver = readyReaders.load();
    comkit::CComBSTR switched;
    const ULONGLONG switchStart = GetTickCount64();
    EXPECT_EQ(S_OK, control->SwitchOver(comkit::CComBSTR(L"Plant7"), switched.put()));
    const ULONGLONG switchMs = GetTickCount64() - switchStart;
    switchedOver = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(S_OK, control->SwitchOver(comkit::CComBSTR(L"Plant7"), switched.put()));  // back as it was

    for (size_t index = 0; index < readers.size(); ++index) {
        const Reader& reader = readers[index];
        SCOPED_TRACE(testing::Message() << "reader " << index << (reader.apartment == COINIT_MULTITHREADED
                                                                       ? " in the multi-threaded apartment"
                                                                       : " in an apartment of its own"));
        ASSERT_EQ(S_OK, reader.created);
        EXPECT_EQ(reader.apartment == COINIT_APARTMENTTHREADED, reader.proxied);
        EXPECT_EQ(0, reader.failed) << "of " << reader.reads << " reads";
        EXPECT_EQ(first, reader.before);
        EXPECT_TRUE(reader.followed) << reader.readsAfterSwitchOver << " reads after the switch-over, the last from "
                                     << testing::PrintToString(reader.last) << "; the switch-over took " << switchMs
                                     << " ms, " << readyBeforeTheSwitchOver << " readers were ready before it";
        EXPECT_EQ(0, reader.readsOfOldAfterNew);
    }
}

// A host taken down in the service's process is seen by this process's generic proxies: a
// connection made before is lost, a new one is refused until the host is up again.
TEST(InstalledRuntime, HostTakenDownByTheServiceIsSeenByThisProcessesProxies) {
    comkit::CComPtr<IStandinRuntimeControl> control = Control();
    ASSERT_TRUE(control);
    auto newProxy = [] {
        comkit::CComPtr<IQvGenericProxy> proxy;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IQvGenericProxy, proxy.put_void()));
        return proxy;
    };
    comkit::CComBSTR host(L"PC9");
    comkit::CComBSTR progId(kTagTableProxyProgId);
    comkit::CComPtr<IQvGenericProxy> connected = newProxy();
    ASSERT_TRUE(connected);
    ASSERT_EQ(S_OK, connected->Initialize(host, progId));
    LONG state = 0;
    EXPECT_EQ(S_OK, connected->CheckConnection(&state));

    ASSERT_EQ(S_OK, control->SetHostUp(host, VARIANT_FALSE));
    VARIANT_BOOL up = VARIANT_TRUE;
    EXPECT_EQ(S_OK, control->IsHostUp(host, &up));
    EXPECT_EQ(VARIANT_FALSE, up);
    EXPECT_EQ(RPC_E_DISCONNECTED, connected->CheckConnection(&state));
    comkit::CComPtr<IQvGenericProxy> refused = newProxy();
    EXPECT_EQ(standins::kHostUnreachable, refused->Initialize(host, progId));

    ASSERT_EQ(S_OK, control->SetHostUp(host, VARIANT_TRUE));
    EXPECT_EQ(RPC_E_DISCONNECTED, connected->CheckConnection(&state)) << "a lost connection stays lost";
    comkit::CComPtr<IQvGenericProxy> fresh = newProxy();
    EXPECT_EQ(S_OK, fresh->Initialize(host, progId));
}

// A package change made through the control reaches the association's sinks in this process on
// the control's call, and the loaded packages follow.
TEST(InstalledRuntime, PackageChangeReachesThisProcessesAssociationSinks) {
    comkit::CComPtr<IIQvPMTalk> manager;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ProjectManager, nullptr, CLSCTX_INPROC_SERVER, IID_IIQvPMTalk,
                                     manager.put_void()));
    comkit::CComPtr<IDispatch> storageDispatch;
    ASSERT_EQ(S_OK, manager->GetStorageDispatch(comkit::CComBSTR(L""), storageDispatch.put()));
    comkit::CComPtr<IQvProjectStorage> storage;
    ASSERT_EQ(S_OK, storageDispatch->QueryInterface(IID_IQvProjectStorage, storage.put_void()));
    comkit::CComPtr<IUnknown> associationUnknown;
    ASSERT_EQ(S_OK, storage->GetAssociationObject(comkit::CComBSTR(kProjectAssociationProgId),
                                                  associationUnknown.put()));
    comkit::CComPtr<IQvProjectAso> association;
    comkit::CComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, associationUnknown->QueryInterface(IID_IQvProjectAso, association.put_void()));
    ASSERT_EQ(S_OK, associationUnknown->QueryInterface(IID_IConnectionPoint, point.put_void()));
    EXPECT_EQ((std::vector<std::wstring>{L"Plant7", L"Plant9"}), LoadedPackages(association.Get()));

    standins::ObjectPtr<standins::test::RecordingPackageSink> sink =
        standins::test::RecordingPackageSink::Make();
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(static_cast<IQvProjectAsoNotifySink*>(sink.Get()), &cookie));
    comkit::CComPtr<IStandinRuntimeControl> control = Control();
    ASSERT_TRUE(control);
    comkit::CComBSTR plant9(L"Plant9");
    ASSERT_EQ(S_OK, control->SetPackageLoaded(plant9, VARIANT_FALSE));
    ASSERT_EQ(1u, sink->Calls().size());
    EXPECT_EQ(kProjectChangePackages, sink->Calls()[0].kind);
    EXPECT_EQ(kPackageChangeShortSettle, sink->Calls()[0].changeCode);
    EXPECT_EQ((std::vector<std::wstring>{L"Plant7"}), LoadedPackages(association.Get()));
    ASSERT_EQ(S_OK, control->SetPackageLoaded(plant9, VARIANT_FALSE));
    EXPECT_EQ(1u, sink->Calls().size()) << "no change, no notification";

    ASSERT_EQ(S_OK, control->SetPackageLoaded(plant9, VARIANT_TRUE));
    EXPECT_EQ(2u, sink->Calls().size());
    EXPECT_EQ((std::vector<std::wstring>{L"Plant7", L"Plant9"}), LoadedPackages(association.Get()));
    EXPECT_EQ(E_INVALIDARG, control->SetPackageLoaded(comkit::CComBSTR(L"Plant1"), VARIANT_FALSE));
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

// Shutdown ends the service's process once the call has returned; the next creation starts it
// afresh (COM runs its LocalServer32 program), with the plant's states from the start. Last in
// this file: the tests before it share the running service.
TEST(InstalledRuntime, ShutdownEndsTheServiceAndTheNextCreationStartsItAfresh) {
    comkit::CComPtr<IStandinRuntimeControl> control = Control();
    ASSERT_TRUE(control);
    comkit::CComBSTR switched;
    ASSERT_EQ(S_OK, control->SwitchOver(comkit::CComBSTR(L"Plant7"), switched.put()));
    EXPECT_EQ(L"PC7B", switched.View());
    HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, kServiceRunningMutex);
    ASSERT_NE(nullptr, running) << "the service holds its mutex while it runs";
    EXPECT_EQ(S_OK, control->Shutdown());
    control.Reset();
    const DWORD waited = WaitForSingleObject(running, 10000);
    EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) << "the service ended";
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        ReleaseMutex(running);
    }
    CloseHandle(running);

    comkit::CComPtr<IStandinRuntimeControl> restarted = Control();
    ASSERT_TRUE(restarted);
    comkit::CComBSTR master;
    ASSERT_EQ(S_OK, restarted->Master(comkit::CComBSTR(L"Plant7"), master.put()));
    EXPECT_EQ(L"PC7A", master.View()) << "a new service starts from the plant file";
}

}  // namespace
}  // namespace ttmx::winrt
