/*
 * Checks which delay a change code asks for, and when the update thread starts, restarts, reloads
 * and ends, with virtual time in place of real minutes. A test notifies the core on its own
 * thread, awaits the thread's timed wait, advances the clock, and then compares the recorded
 * waits, loads and trace lines. The wait must have begun before the clock moves, or its recorded
 * start would be too late. Waits and loads are counted from the start of a test, so later rounds
 * await higher numbers.
 */
#include "notify/package_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "core/lto_mx_base.h"
#include "platform/recording_clock.h"
#include "tests/support/core_settings.h"
#include "tests/support/reload_probe.h"
#include "tests/support/trace_capture.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using test::TraceCapture;

constexpr DWORD kSafetyMs = test::kProbeSafetyMs;

// The clock and the registration are declared before the core, so they are destroyed after it and
// outlast whatever the core still does with them.
class PackageUpdate : public testing::Test {
  protected:
    PackageUpdate() {
        test::ConfigureCore(m_core, {.name = test::kTestCoreName});
        SetClock(&m_clock);
        EXPECT_EQ(m_registration.Status(), S_OK);
    }
    ~PackageUpdate() override {
        // Uninitialize joins the update thread, which may still be waiting through m_clock, so it
        // has to come before the clock is taken away.
        m_core.Uninitialize();
        SetClock(nullptr);
    }

    // The start of the delay that the last notification began, for the expected virtual times.
    DWORD Now() { return m_clock.GetTickCount(); }

    // Works after the thread has finished too, because the core keeps the handle until the next
    // counted notification or Uninitialize. Without a handle the result is false, so a thread that
    // never started does not pass as ended.
    bool ThreadEnds() {
        return CLtoMxBaseTestPeer::PackageUpdateThread(m_core) &&
               WaitForSingleObject(CLtoMxBaseTestPeer::PackageUpdateThread(m_core), kSafetyMs) == WAIT_OBJECT_0;
    }

    // The format must take two %d values, the thread number and the core's address. The current
    // thread is the right one because the tests call OnPackagesChanged directly. The address is
    // narrowed to 32 bits just as the trace does it.
    std::wstring Line(const wchar_t* format) {
        wchar_t text[256];
        std::swprintf(
            text, 256, format, static_cast<int>(GetCurrentThreadId()),
            static_cast<int>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&m_core))));
        return text;
    }
    std::wstring StartingLine() {
        return Line(
            L"TTMx - CLtoMxBase::OnPackagesChanged() INFO: Starting the package-update thread, ThreadID=%d, this=%d.\n");
    }
    std::wstring RestartLine() {
        return Line(
            L"TTMx - CLtoMxBase::OnPackagesChanged() INFO: Reseting the timeout of the package-update thread, ThreadID=%d, this=%d.\n");
    }

    RecordingClock m_clock;
    test::ReloadProbeRegistration m_registration;
    test::ReloadProbe& m_probe = m_registration.Probe();
    CLtoMxBase m_core;
};

TEST(PackageUpdateDelay, FollowsTheChangeCode) {
    struct Case {
        DWORD code;
        DWORD delay;
    };
    // The delays are written out as numbers, so a changed constant fails here instead of being
    // compared with itself.
    const Case cases[] = {
        {kPackageChangeShortSettle, 45000},
        {kPackageChangeLongSettle, 180000},
        {kPackageChangeLongSettleAlt, 180000},
        // Raw codes outside the named ones ask for the short delay.
        {0, 45000},
        {5, 45000},
        {0xFFFFFFFF, 45000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackageUpdateDelayFor(c.code), c.delay) << "code " << c.code;
    }
}

TEST_F(PackageUpdate, OneNotificationReloadsOnceAfterTheQuietPeriod) {
    TraceCapture trace;
    const DWORD notified = Now();
    m_core.OnPackagesChanged(kPackageChangeShortSettle);
    // The caller's own thread writes this line before OnPackagesChanged returns, so nothing has to
    // be awaited.
    EXPECT_EQ(trace.Lines(), std::vector<std::wstring>{StartingLine()});
    EXPECT_EQ(m_clock.Sleeps(), std::vector<DWORD>{20});
    ASSERT_TRUE(m_clock.AwaitWait(1));
    // Stopping 1 ms short gives a delay that is too short the chance to run out early; its load
    // would then carry an earlier virtual time than the one expected below.
    m_clock.Advance(44999);
    m_clock.Advance(1);
    ASSERT_TRUE(m_probe.AwaitLoads(1));
    ASSERT_TRUE(ThreadEnds());
    EXPECT_EQ(m_probe.Loads(), std::vector<DWORD>{notified + 45000});
    EXPECT_EQ(m_clock.Waits(), (std::vector<RecordingClock::Wait>{{notified, 45000}}));
}

TEST_F(PackageUpdate, EveryNotificationRestartsTheDelayWithItsOwnPeriod) {
    struct Step {
        DWORD advanceBefore;  // virtual milliseconds since the previous notification
        DWORD code;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        DWORD lastPeriod;  // the reload follows the last notification by this much
    };
    // The case for code 3 sends its second notification 179999 ms after the first, 1 ms before the
    // long delay would run out, so a shorter delay would already have reloaded.
    const Case cases[] = {
        {"every 30 s",
         {{0, kPackageChangeShortSettle},
          {30000, kPackageChangeShortSettle},
          {30000, kPackageChangeShortSettle},
          {30000, kPackageChangeShortSettle}},
         45000},
        {"long then short", {{0, kPackageChangeLongSettle}, {10000, kPackageChangeShortSettle}}, 45000},
        {"short then long", {{0, kPackageChangeShortSettle}, {10000, kPackageChangeLongSettle}}, 180000},
        // The second code, 0, is a raw one outside the named codes: it asks for the short delay.
        {"code 3 is long", {{0, kPackageChangeLongSettleAlt}, {179999, 0}}, 45000},
        {"code 4 is ignored",
         {{0, kPackageChangeShortSettle}, {10000, kPackageChangeIgnored}, {10000, kPackageChangeIgnored}},
         45000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        std::vector<std::wstring> lines;
        // All cases share one fixture, so the expected waits begin with those recorded by earlier
        // cases, and loads are counted from loadsBefore.
        std::vector<RecordingClock::Wait> waits = m_clock.Waits();
        const size_t loadsBefore = m_probe.Loads().size();
        DWORD lastNotified = 0;
        size_t counted = 0;
        for (const Step& step : c.steps) {
            m_clock.Advance(step.advanceBefore);
            m_core.OnPackagesChanged(step.code);
            if (IsIgnoredPackageChange(step.code)) {
                // Not even the delay of the waiting thread changes.
                EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateDelay(m_core), waits.back().period);
                continue;
            }
            // The pause inside OnPackagesChanged is recorded without moving virtual time, so this
            // is still the moment of the notification.
            lastNotified = Now();
            waits.push_back({lastNotified, PackageUpdateDelayFor(step.code)});
            // The first counted notification of a case starts a thread, as the previous case saw
            // its own thread end; later ones find it waiting and restart it.
            lines.push_back(counted++ == 0 ? StartingLine() : RestartLine());
            ASSERT_TRUE(m_clock.AwaitWait(waits.size()));
        }
        const DWORD reloadAt = lastNotified + c.lastPeriod;
        // Goes to 1 ms before the reload, allowing for time that passed after the last counted
        // notification. In the case of the ignored code 4, 20000 of the 45000 ms are gone, so this
        // advances 24999.
        m_clock.Advance(reloadAt - Now() - 1);
        EXPECT_EQ(m_probe.Loads().size(), loadsBefore);
        m_clock.Advance(1);
        ASSERT_TRUE(m_probe.AwaitLoads(loadsBefore + 1));
        ASSERT_TRUE(ThreadEnds());
        EXPECT_EQ(m_probe.Loads().back(), reloadAt);
        // Counted after the thread has ended, so no late second load can be missed.
        EXPECT_EQ(m_probe.Loads().size(), loadsBefore + 1);
        EXPECT_EQ(m_clock.Waits(), waits);
        EXPECT_EQ(trace.Lines(), lines);
    }
}

TEST_F(PackageUpdate, NotificationAfterAFinishedReloadStartsANewThread) {
    TraceCapture trace;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_core.OnPackagesChanged(kPackageChangeShortSettle);
        ASSERT_TRUE(m_clock.AwaitWait(round + 1));
        m_clock.Advance(45000);
        ASSERT_TRUE(m_probe.AwaitLoads(round + 1));
        // A load that has begun is not enough: a notification before the thread decides to end
        // would restart it, and the second starting line would be missing.
        ASSERT_TRUE(ThreadEnds());
    }
    EXPECT_EQ(trace.Lines(), (std::vector<std::wstring>{StartingLine(), StartingLine()}));
    EXPECT_EQ(m_probe.Loads().size(), 2u);
}

TEST_F(PackageUpdate, FailingOrThrowingReloadIsTracedAndTheNextNotificationStartsAgain) {
    m_probe.FailWith(static_cast<HRESULT>(0x80041234));
    TraceCapture trace;
    m_core.OnPackagesChanged(kPackageChangeShortSettle);
    ASSERT_TRUE(m_clock.AwaitWait(1));
    m_clock.Advance(45000);
    ASSERT_TRUE(ThreadEnds());
    EXPECT_TRUE(trace.Contains(
        L"TTMx - CLtoMxBase::PackageUpdateThread() ERROR: ReadHosts returned hr=0x80041234\n"));

    // The failing result stays set, but the probe throws before it looks at the result, so this
    // round takes the exception path.
    m_probe.Throw();
    trace.Clear();
    m_core.OnPackagesChanged(kPackageChangeShortSettle);
    ASSERT_TRUE(m_clock.AwaitWait(2));
    m_clock.Advance(45000);
    ASSERT_TRUE(ThreadEnds());
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::wstring>{
                  StartingLine(),
                  L"TTMx - CLtoMxBase::PackageUpdateThread() ERROR: Exception happend during ReadHosts!\n"}));
    // The probe notes a load before it fails or throws, so both rounds count.
    EXPECT_EQ(m_probe.Loads().size(), 2u);
}

TEST_F(PackageUpdate, NotificationDuringTheReloadLeadsToAReloadOfItsOwn) {
    // Manual-reset and not signalled at first, so the first load blocks until Open(), which also
    // removes the gate from the probe and leaves the second load free to run.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_probe.Hold(gate);
    TraceCapture trace;
    m_core.OnPackagesChanged(kPackageChangeShortSettle);
    ASSERT_TRUE(m_clock.AwaitWait(1));
    m_clock.Advance(45000);
    ASSERT_TRUE(m_probe.AwaitLoads(1));  // the thread is inside the load now
    // Both the time of the first load and the start of the second delay, since the clock stands
    // still while the load is held.
    const DWORD notified = Now();
    // Returns although the reload is blocked, because the thread holds no m_csPackageUpdate while
    // loading and has not yet marked itself as ending. The restart event stays pending until the
    // load is over.
    m_core.OnPackagesChanged(kPackageChangeLongSettle);
    m_probe.Open();
    ASSERT_TRUE(m_clock.AwaitWait(2));
    m_clock.Advance(180000);
    ASSERT_TRUE(m_probe.AwaitLoads(2));
    ASSERT_TRUE(ThreadEnds());
    // Closed only after the thread has ended, when no load can be waiting on it.
    CloseHandle(gate);
    EXPECT_EQ(m_probe.Loads(), (std::vector<DWORD>{notified, notified + 180000}));
    EXPECT_EQ(m_clock.Waits().back(), (RecordingClock::Wait{notified, 180000}));
    EXPECT_EQ(trace.Lines(), (std::vector<std::wstring>{StartingLine(), RestartLine()}));
}

TEST_F(PackageUpdate, ShutdownDuringTheWaitEndsTheThreadWithoutReload) {
    m_core.OnPackagesChanged(kPackageChangeShortSettle);
    ASSERT_TRUE(m_clock.AwaitWait(1));
    // The clock is not advanced, so only the stop event can end the wait.
    m_core.Uninitialize();
    EXPECT_EQ(CLtoMxBaseTestPeer::PackageUpdateThread(m_core), nullptr);
    // The stop event stays set: a thread started after the shutdown ends at once.
    m_core.OnPackagesChanged(kPackageChangeShortSettle);
    // Uninitialize left the handle null, so a handle here proves that a new thread was started,
    // and it ends with no time having passed.
    ASSERT_TRUE(ThreadEnds());
    EXPECT_TRUE(m_probe.Loads().empty());
}

}  // namespace
}  // namespace ttmx
