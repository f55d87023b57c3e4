// Events, waits, thread handles and critical sections, against the platform API. Waits that
// should time out use 0 ms; waits that should succeed have a bounded real-time safety net.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32.h"

#if defined(_WIN32)
#include <process.h>  // _beginthreadex
#endif

namespace {

// Exercises events, waits, threads and critical sections, mostly by polling with a zero timeout so
// that results do not depend on timing. The thread tests share a probe: the new thread stores its
// identifier, sets one event and blocks on a second until the test releases it, which keeps it
// alive while it is inspected. Waits that depend on another thread use this ten-second limit, so a
// lost signal fails the test instead of hanging it. Handles are owned by a small wrapper, except
// where closing is itself under test.
constexpr DWORD kSafetyNetMs = 10000;

// Owns one handle.
class Handle {
  public:
    // Takes over the handle. Null is accepted because CreateEventW and CreateThread report failure
    // with it, and the tests check get() afterwards.
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle) {
            CloseHandle(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

// Makes an unnamed event that the caller must close; null means creation failed.
HANDLE NewEvent(bool manualReset, bool signalled) {
    return CreateEventW(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr);
}

TEST(Event, ResetKindDecidesWhetherAWaitConsumesTheSignal) {
    struct Case {
        bool manualReset;
        bool initiallySignalled;
        DWORD firstWait;
        DWORD secondWait;
    };
    // Only the second row changes between the waits: an automatic-reset event that starts
    // signalled satisfies one wait and is then reset by it. A manual-reset event satisfies both.
    const Case cases[] = {
        {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "manual " << c.manualReset << ", signalled " << c.initiallySignalled);
        Handle event(NewEvent(c.manualReset, c.initiallySignalled));
        ASSERT_NE(event.get(), nullptr);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.secondWait);
        // Nobody waits between the two calls, so the reset takes the signal back for both kinds of
        // event.
        EXPECT_TRUE(SetEvent(event.get()));
        EXPECT_TRUE(ResetEvent(event.get()));
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

TEST(Wait, AnyOfSeveralReportsTheLowestSignalledIndex) {
    Handle first(NewEvent(false, false));
    Handle second(NewEvent(false, true));
    Handle third(NewEvent(false, true));
    HANDLE all[] = {first.get(), second.get(), third.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    // Only the reported event was reset.
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The third event was consumed above and is set again, so two are signalled and the lower
    // index must win.
    SetEvent(first.get());
    SetEvent(third.get());
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Wait, AllOfSeveralNeedsEverySignal) {
    // One event of each kind, so the successful wait can be seen to consume the automatic one and
    // leave the manual one signalled.
    Handle first(NewEvent(true, true));
    Handle second(NewEvent(false, false));
    HANDLE both[] = {first.get(), second.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(second.get());
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
}

TEST(Wait, ASignalFromAnotherThreadEndsAnUnboundedWait) {
    Handle event(NewEvent(false, false));
    // The signal may come before or during the wait. The event keeps it until a wait consumes it,
    // so both orders pass.
    std::thread signaller([&] { SetEvent(event.get()); });
    EXPECT_EQ(WaitForSingleObject(event.get(), kSafetyNetMs), WAIT_OBJECT_0);
    signaller.join();
}

TEST(Handles, ClosedOrUnknownHandlesFail) {
    // A plain handle, because the owning wrapper would close it again at the end of the test.
    HANDLE event = NewEvent(true, true);
    ASSERT_TRUE(CloseHandle(event));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Cleared again, otherwise the error left by the failed CloseHandle would satisfy the next
    // check.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(event));
}

// State shared between a test and its thread; it must outlive the thread. Both events are
// manual-reset, so a signal that arrives before the wait is kept and later waits still see it.
struct ThreadProbe {
    Handle started{NewEvent(true, false)};
    Handle release{NewEvent(true, false)};
    std::atomic<DWORD> idSeen{0};
};

DWORD WINAPI ProbeThread(LPVOID parameter) {
    auto* probe = static_cast<ThreadProbe*>(parameter);
    // Stored before the started event is set, so a test that has waited for that event reads the
    // final identifier.
    probe->idSeen = GetCurrentThreadId();
    SetEvent(probe->started.get());
    WaitForSingleObject(probe->release.get(), kSafetyNetMs);
    return 42;
}

// Adds 1 to the other function's 42, so the exit code 43 shows that this entry point ran.
unsigned __stdcall CrtProbeThread(void* parameter) {
    return ProbeThread(parameter) + 1;
}

TEST(Thread, HandleIsWaitableAndKeepsTheExitCodeAfterTheThreadEnded) {
    ThreadProbe probe;
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, ProbeThread, &probe, 0, &id));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    // The release event is still unset, so the thread is held and must count as running.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    SetEvent(probe.release.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), kSafetyNetMs), WAIT_OBJECT_0);
    // The thread has ended by now, so its identifier has been stored and no wait for the started
    // event is needed.
    EXPECT_EQ(probe.idSeen.load(), id);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 42u);
}

TEST(Thread, CrtThreadsReportTheirIdentifierAndExitCode) {
    ThreadProbe probe;
    unsigned id = 0;
    std::uintptr_t value = _beginthreadex(nullptr, 0, CrtProbeThread, &probe, 0, &id);
    // This function reports failure with 0. On success the value is a handle that the caller
    // closes.
    ASSERT_NE(value, 0u);
    Handle thread(reinterpret_cast<HANDLE>(value));
    SetEvent(probe.release.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), kSafetyNetMs), WAIT_OBJECT_0);
    EXPECT_EQ(probe.idSeen.load(), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 43u);
}

TEST(Thread, LiveThreadsHaveDistinctNonZeroIdentifiers) {
    ThreadProbe first, second;
    Handle a(CreateThread(nullptr, 0, ProbeThread, &first, 0, nullptr));
    Handle b(CreateThread(nullptr, 0, ProbeThread, &second, 0, nullptr));
    std::atomic<DWORD> stdThreadId{0};
    // A thread that CreateThread did not make must get an identifier too.
    std::thread third([&] { stdThreadId = GetCurrentThreadId(); });
    third.join();
    HANDLE started[] = {first.started.get(), second.started.get()};
    // Without this wait an identifier could still read as 0. Both threads then stay blocked, so
    // neither identifier can be reused before the comparison.
    ASSERT_EQ(WaitForMultipleObjects(2, started, TRUE, kSafetyNetMs), WAIT_OBJECT_0);
    EXPECT_NE(first.idSeen.load(), 0u);
    EXPECT_NE(stdThreadId.load(), 0u);
    EXPECT_NE(first.idSeen.load(), second.idSeen.load());
    EXPECT_NE(first.idSeen.load(), GetCurrentThreadId());
    SetEvent(first.release.get());
    SetEvent(second.release.get());
    HANDLE both[] = {a.get(), b.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kSafetyNetMs), WAIT_OBJECT_0);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner may enter again, which makes three entries and therefore needs three leaves.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    // Tries from a new thread, since the owning thread would always succeed. A successful try is
    // undone at once, so the probe leaves the section as it found it.
    auto otherThreadEnters = [&] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section);
            if (entered) {
                LeaveCriticalSection(&section);
            }
        });
        other.join();
        return entered != FALSE;
    };
    EXPECT_FALSE(otherThreadEnters());
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherThreadEnters());  // still held once
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherThreadEnters());
    DeleteCriticalSection(&section);
}

TEST(CriticalSection, ExcludesUnderContentionWithAndWithoutSpinning) {
    for (DWORD spinCount : {DWORD{0}, DWORD{4000}}) {
        SCOPED_TRACE(spinCount);
        CRITICAL_SECTION section;
        ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, spinCount));
        long shared = 0;  // a plain value: only the section keeps the increments apart
        auto work = [&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                shared = shared + 1;
                LeaveCriticalSection(&section);
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(work);
        }
        // Joining comes first: it makes reading the plain counter free of races, and no thread may
        // use the section once it is deleted. A lost increment would leave less than 80000.
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(shared, 4 * 20000);
        DeleteCriticalSection(&section);
    }
}

}  // namespace
