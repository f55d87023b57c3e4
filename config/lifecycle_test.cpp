// Start-up and shutdown of the core over the stand-in services.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <olectl.h>  // CONNECT_E_ codes
#endif

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comkit/connection_point.h"
#include "core/lto_mx_base.h"
#include "notify/event_sinks.h"
#include "platform/virtual_clock.h"
#include "services/tagtable.h"
#include "standins/standin_services.h"
#include "tests/support/reload_probe.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using standins::StandinOptions;
using standins::StandinServices;
using test::TraceCapture;

constexpr const wchar_t* kProxyProgId = L"GENERIC.Oltrix.QvTTServer.1";

// A null BSTR gives an empty string, since SysStringLen(nullptr) is 0. The length comes from the
// BSTR's own prefix, not from a search for a terminator.
std::wstring Text(BSTR text) {
    return std::wstring(text ? text : L"", SysStringLen(text));
}

std::vector<std::wstring> Keys(CLtoMxBase& core) {
    std::vector<std::wstring> keys;
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(core));
    for (const auto& [prefix, entry] : CLtoMxBaseTestPeer::Table(core)) {
        keys.push_back(Text(prefix));
    }
    return keys;
}

// Builds the trace line expected for a name and a result. The name needs %ls, the standard
// wide-string conversion. A format without a place for the result still works, because printf
// functions ignore surplus arguments. The finished line must fit in 255 characters.
std::wstring Format(const wchar_t* format, const wchar_t* name, HRESULT hr) {
    wchar_t line[256];
    std::swprintf(line, 256, format, name, static_cast<unsigned>(hr));
    return line;
}

// Each test runs on a stopped virtual clock: nothing in the start-up may wait for time to pass.
class Lifecycle : public testing::Test {
  protected:
    Lifecycle() { SetClock(&m_clock); }
    ~Lifecycle() override {
        m_core.reset();
        m_services.reset();
        SetClock(nullptr);
    }

    // The new services are built before the assignment drops the old ones, so a test that loops
    // over cases resets m_services at the end of each round. The ASSERT leaves only this helper,
    // not the calling test.
    void MakeServices(StandinOptions options = {}) {
        m_services = std::make_unique<StandinServices>(standins::SimulatedPlant::MakeDefault(), options);
        ASSERT_EQ(m_services->Status(), S_OK);
    }

    // Starts a fresh core and hands its result on. The core stays in m_core after a failed start
    // too, so tests can inspect what was left behind and shut it down.
    HRESULT Initialize(const wchar_t* name = L"TTMx") {
        m_core = std::make_unique<CLtoMxBase>();
        return m_core->Initialize(CLSID_QvTTServer, IID_IQvTTForLTORTApplications, kProxyProgId, L"", false,
                                  name);
    }

    size_t Loads() { return m_services->MCInfo().Log().CountOf(L"GetAllServerEx"); }

    // The notification thread exists and has its queue.
    static bool NotificationThreadRuns(const CLtoMxBase& core) {
        return CLtoMxBaseTestPeer::NotificationThread(core) && core.NotificationThreadId() != 0 &&
               PostThreadMessageW(core.NotificationThreadId(), WM_NULL, 0, 0);
    }

    VirtualClock m_clock;
    std::unique_ptr<StandinServices> m_services;
    std::unique_ptr<CLtoMxBase> m_core;
};

TEST_F(Lifecycle, StartsEveryPartAndStopsThemAgain) {
    MakeServices();
    TraceCapture trace;
    ASSERT_EQ(Initialize(), S_OK);
    CLtoMxBase& core = *m_core;

    EXPECT_STREQ(core.Name(), L"TTMx");
    const CLtoMxBaseTestPeer::Settings settings = CLtoMxBaseTestPeer::SettingsOf(core);
    EXPECT_TRUE(IsEqualCLSID(settings.localServer, CLSID_QvTTServer));
    EXPECT_TRUE(IsEqualIID(settings.serverInterface, IID_IQvTTForLTORTApplications));
    EXPECT_EQ(settings.proxyProgId.value_or(L""), kProxyProgId);
    ASSERT_TRUE(settings.defaultServerKey.has_value());
    EXPECT_EQ(settings.defaultServerKey->size(), 0u);
    EXPECT_FALSE(settings.localServerOnClients);
    // The project's data came first: the server list was asked for with the project's path.
    auto loads = m_services->MCInfo().Log().CallsOf(L"GetAllServerEx");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].Text(0), standins::kDefaultProjectFilePath);
    EXPECT_TRUE(NotificationThreadRuns(core));
    EXPECT_TRUE(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancyService);
    EXPECT_EQ(Keys(core), (std::vector<std::wstring>{L"Plant7::", L"Plant8::", L"Plant9::"}));
    EXPECT_EQ(m_services->RedundancyState().RegistrationCount(), 3u);
    EXPECT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), 1u);
    EXPECT_NE(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSinkCookie, 0u);
    ASSERT_TRUE(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink);
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink->m_pLtoMx.Peek(), &core);
    ASSERT_TRUE(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancySink);
    for (const std::wstring& line : trace.Lines()) {
        EXPECT_EQ(line.find(L"CLtoMxBase::Initialize()"), std::wstring::npos) << line;
    }

    comkit::CComPtr<CPackageSink> packageSink = CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink;
    comkit::CComPtr<CRedStateSink> redundancySink = CLtoMxBaseTestPeer::ConnectionsOf(core).redundancySink;
    const DWORD threadId = core.NotificationThreadId();
    core.Uninitialize();

    EXPECT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), 0u);
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSinkCookie, 0u);
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink);
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).projectAssociation);
    EXPECT_EQ(packageSink->m_pLtoMx.Peek(), nullptr);
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(core), nullptr);
    EXPECT_EQ(CLtoMxBaseTestPeer::NotificationThread(core), nullptr);
    EXPECT_EQ(core.NotificationThreadId(), 0u);
    EXPECT_FALSE(PostThreadMessageW(threadId, WM_NULL, 0, 0));  // the thread and its queue are gone
    EXPECT_EQ(CLtoMxBaseTestPeer::TableSize(core), 0u);
    // Every entry ended its registration while the service was still held.
    EXPECT_EQ(m_services->RedundancyState().RegistrationCount(), 0u);
    EXPECT_EQ(m_services->RedundancyState().Log().CountOf(L"CancelQueryMaster2"), 3u);
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancyService);
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancySink);
    EXPECT_EQ(redundancySink->m_pLtoMx.Peek(), nullptr);
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).localServer);

    // Late calls into the withdrawn sinks are answered and reach nothing.
    EXPECT_EQ(
        m_services->ProjectAssociation().FirePackageChange(kProjectChangePackages, kPackageChangeShortSettle),
        0u);
    EXPECT_EQ(packageSink->NotifyProjectChange(kProjectChangePackages, kPackageChangeShortSettle, 0, nullptr),
              S_OK);
    EXPECT_EQ(redundancySink->NotifyRedundancyState(1, 0, kRedundancyStateFirstRank, 0,
                                                    kRedundancyStateFirstRankAlt),
              S_OK);
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(core), nullptr);
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateDelay(core), 0u);
}

TEST_F(Lifecycle, ProjectDataLearnedAgainKeepsTheObjectThePackageSinkIsAdvisedAt) {
    MakeServices();
    ASSERT_EQ(Initialize(), S_OK);
    ASSERT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), 1u);
    comkit::CComPtr<IQvProjectAso> advisedAt = CLtoMxBaseTestPeer::ConnectionsOf(*m_core).projectAssociation;
    ASSERT_TRUE(advisedAt);
    // A remote call that finds no project path learns the project data again; this time the
    // association interface cannot be had.
    m_services->ProjectAssociation().SetResult(standins::ProjectAssociationMethod::QueryAssociationInterface,
                                               E_NOINTERFACE);
    {
        TraceCapture quiet;
        m_core->GetProject();
    }
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(*m_core).projectAssociation, advisedAt.Get());
    advisedAt.Release();
    m_core.reset();
    EXPECT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), 0u) << "shutdown withdrew the advise";
}

TEST_F(Lifecycle, NameIsCutToFortyNineCharacters) {
    const std::wstring sixty(60, L'N');
    const std::wstring fortyNine(49, L'N');
    struct Case {
        std::wstring name;
        std::wstring stored;
    };
    const Case cases[] = {
        {L"TTMx", L"TTMx"}, {fortyNine, fortyNine}, {fortyNine + L"X", fortyNine}, {sixty, fortyNine},
        {L"", L""},
    };
    StandinOptions options;
    options.registerRedundancyState = false;  // a start that fails early and traces with the name
    MakeServices(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name.size() << " characters");
        TraceCapture trace;
        const HRESULT hr = Initialize(c.name.c_str());
        ASSERT_TRUE(FAILED(hr));
        EXPECT_EQ(std::wstring(m_core->Name()), c.stored);
        EXPECT_EQ(m_core->Name()[kCoreNameChars - 1], L'\0');
        EXPECT_TRUE(trace.Contains(Format(
            L"%ls - CLtoMxBase::Initialize() ERROR: CoCreateInstance(CLSID_RedundancyState2, ...), return 0x%08x\n",
            c.stored.c_str(), hr)));
        m_core.reset();
    }
}

TEST_F(Lifecycle, FatalStepFailsTheStartAndTheShutdownStillEndsTheThread) {
    struct Case {
        const char* name;
        StandinOptions options;
        bool throwingServerList;  // a server list of the test's own, whose load throws
        std::function<void(StandinServices&)> arrange;
        HRESULT expected;
        std::vector<const wchar_t*> lines;  // formats with the name and the result
        bool serverListLoaded;
        bool serviceHeld;
        bool sinkHeld;
    };
    StandinOptions noRedundancy;
    noRedundancy.registerRedundancyState = false;
    StandinOptions noServerList;
    noServerList.registerMCInfo = false;
    const Case cases[] = {
        {"redundancy service missing",
         noRedundancy,
         false,
         [](StandinServices&) {},
         REGDB_E_CLASSNOTREG,
         {L"%ls - CLtoMxBase::Initialize() ERROR: CoCreateInstance(CLSID_RedundancyState2, ...), return 0x%08x\n"},
         false,
         false,
         false},
        {"server list fails",
         {},
         false,
         [](StandinServices& s) {
             s.MCInfo().SetResult(standins::MCInfoMethod::GetAllServerEx, static_cast<HRESULT>(0x80041001));
         },
         static_cast<HRESULT>(0x80041001),
         {L"%ls - CLtoMxBase::Initialize() ERROR: ReadHosts failed with hr=0x%08x\n"},
         true,
         true,
         false},
        {"server list throws",
         noServerList,
         true,
         [](StandinServices&) {},
         E_FAIL,
         {L"%ls - CLtoMxBase::Initialize() ERROR: Exception happend during ReadHosts!\n",
          L"%ls - CLtoMxBase::Initialize() ERROR: ReadHosts failed with hr=0x%08x\n"},
         false,
         true,
         false},
        {"package sink not advised",
         {},
         false,
         [](StandinServices& s) {
             s.ProjectAssociation().SetResult(standins::ProjectAssociationMethod::Advise,
                                              CONNECT_E_ADVISELIMIT);
         },
         CONNECT_E_ADVISELIMIT,
         {L"%ls - CLtoMxBase::Initialize() ERROR: Can't register on ProjectAso notifications (packages), AtlAdvise failed with hr=0x%08x\n"},
         true,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeServices(c.options);
        c.arrange(*m_services);
        std::optional<test::ReloadProbeRegistration> throwingList;
        if (c.throwingServerList) {
            throwingList.emplace();
            ASSERT_EQ(throwingList->Status(), S_OK);
            throwingList->Probe().Throw();
        }
        TraceCapture trace;
        ASSERT_EQ(Initialize(), c.expected);
        CLtoMxBase& core = *m_core;
        std::vector<std::wstring> initializeLines;
        for (const std::wstring& line : trace.Lines()) {
            if (line.find(L"CLtoMxBase::Initialize()") != std::wstring::npos) {
                initializeLines.push_back(line);
            }
        }
        std::vector<std::wstring> expectedLines;
        for (const wchar_t* format : c.lines) {
            expectedLines.push_back(Format(format, L"TTMx", c.expected));
        }
        EXPECT_EQ(initializeLines, expectedLines);
        EXPECT_EQ(Loads(), c.serverListLoaded ? 1u : 0u);
        EXPECT_TRUE(NotificationThreadRuns(core));
        EXPECT_EQ(static_cast<bool>(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancyService), c.serviceHeld);
        EXPECT_EQ(static_cast<bool>(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink), c.sinkHeld);
        EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSinkCookie, 0u);
        EXPECT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), 0u);
        comkit::CComPtr<CPackageSink> packageSink = CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink;

        trace.Clear();
        const DWORD threadId = core.NotificationThreadId();
        core.Uninitialize();
        EXPECT_FALSE(PostThreadMessageW(threadId, WM_NULL, 0, 0));
        EXPECT_EQ(CLtoMxBaseTestPeer::NotificationThread(core), nullptr);
        EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(core), nullptr);
        EXPECT_EQ(CLtoMxBaseTestPeer::TableSize(core), 0u);
        EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).redundancyService);
        EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(core).packageSink);
        if (packageSink) {
            EXPECT_EQ(packageSink->m_pLtoMx.Peek(), nullptr);
        }
        EXPECT_TRUE(trace.Lines().empty());  // nothing was advised, so nothing to withdraw
        m_core.reset();
        m_services.reset();
    }
}

TEST_F(Lifecycle, FailuresBesideTheFatalStepsDoNotStopTheStart) {
    struct Case {
        const char* name;
        StandinOptions options;
        std::function<void(StandinServices&)> arrange;
        std::wstring projectPath;
        bool sinkAdvised;
    };
    StandinOptions noProjectManager;
    noProjectManager.registerProjectManager = false;
    // A server list that is a number instead of a table.
    static constexpr auto answerWithANumber = [](StandinServices& s) {
        VARIANT number;
        VariantInit(&number);
        number.vt = VT_I4;
        number.lVal = 5;
        s.MCInfo().SetRawTable(number);
    };
    const Case cases[] = {
        {"project manager unreachable", noProjectManager, [](StandinServices&) {}, L"", false},
        {"server list of another shape", {}, answerWithANumber, standins::kDefaultProjectFilePath, true},
        // The load is the last step that runs; its S_FALSE must not become the start's result.
        {"unreadable server list answered with S_FALSE, no project manager", noProjectManager,
         [](StandinServices& s) {
             answerWithANumber(s);
             s.MCInfo().SetResult(standins::MCInfoMethod::GetAllServerEx, S_FALSE);
         },
         L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeServices(c.options);
        c.arrange(*m_services);
        EXPECT_EQ(Initialize(), S_OK);
        auto loads = m_services->MCInfo().Log().CallsOf(L"GetAllServerEx");
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].Text(0), c.projectPath);
        EXPECT_TRUE(NotificationThreadRuns(*m_core));
        EXPECT_EQ(static_cast<bool>(CLtoMxBaseTestPeer::ConnectionsOf(*m_core).packageSink), c.sinkAdvised);
        EXPECT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), c.sinkAdvised ? 1u : 0u);
        m_core.reset();
        EXPECT_EQ(m_services->ProjectAssociation().AdvisedSinkCount(), 0u);
        m_services.reset();
    }
}

TEST_F(Lifecycle, WithdrawingThePackageSinkMayFailAtShutdown) {
    MakeServices();
    ASSERT_EQ(Initialize(), S_OK);
    // Someone else withdrew the registration already: the shutdown's own attempt fails.
    IUnknown* association = static_cast<IQvProjectAso*>(&m_services->ProjectAssociation());
    ASSERT_EQ(comkit::AtlUnadvise(association, IID_IQvProjectAsoNotifySink,
                                  CLtoMxBaseTestPeer::ConnectionsOf(*m_core).packageSinkCookie),
              S_OK);
    TraceCapture trace;
    const DWORD threadId = m_core->NotificationThreadId();
    m_core->Uninitialize();
    EXPECT_EQ(
        trace.Lines(),
        std::vector<std::wstring>{Format(
            L"%ls - CLtoMxBase::Uninitialize() WARNING: can't unregister from package-notifications, AtlUnadvise returned 0x%08x\n",
            L"TTMx", CONNECT_E_NOCONNECTION)});
    EXPECT_EQ(CLtoMxBaseTestPeer::ConnectionsOf(*m_core).packageSinkCookie, 0u);
    EXPECT_FALSE(CLtoMxBaseTestPeer::ConnectionsOf(*m_core).packageSink);
    EXPECT_FALSE(PostThreadMessageW(threadId, WM_NULL, 0, 0));
    EXPECT_EQ(CLtoMxBaseTestPeer::TableSize(*m_core), 0u);
}

// A package notification that is still running when the shutdown withdraws the sink: the
// shutdown waits for it, so the thread it starts is stopped and joined, and no reload runs.
TEST_F(Lifecycle, ShutdownWaitsForAPackageNotificationUnderWay) {
    MakeServices();
    ASSERT_EQ(Initialize(), S_OK);
    CLtoMxBase& core = *m_core;
    TraceCapture trace;
    std::atomic<DWORD> notifierId{0};
    std::thread notifier([&] {
        notifierId = GetCurrentThreadId();
        m_services->ProjectAssociation().FirePackageChange(kProjectChangePackages, kPackageChangeShortSettle);
    });
    // The notification has started the update thread and pauses (on the virtual clock) with it.
    ASSERT_TRUE(m_clock.AwaitWaiters(2));
    std::atomic<bool> shutdownDone{false};
    std::thread shutdown([&] {
        core.Uninitialize();
        shutdownDone = true;
    });
    while (m_services->ProjectAssociation().AdvisedSinkCount() != 0) {
        std::this_thread::yield();
    }
    // The shutdown has withdrawn the sink and now waits for the notification, which cannot end
    // before virtual time passes.
    EXPECT_FALSE(shutdownDone);
    m_clock.Advance(20);
    notifier.join();
    shutdown.join();
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(core), nullptr);
    EXPECT_EQ(CLtoMxBaseTestPeer::NotificationThread(core), nullptr);
    EXPECT_EQ(Loads(), 1u);  // the start-up's load only
    wchar_t line[256];
    std::swprintf(
        line, 256,
        L"TTMx - CLtoMxBase::OnPackagesChanged() INFO: Starting the package-update thread, ThreadID=%d, this=%d.\n",
        static_cast<int>(notifierId.load()),
        static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&core))));
    EXPECT_EQ(trace.Lines(), std::vector<std::wstring>{line});
}

}  // namespace
}  // namespace ttmx
