// Thread message queues, against the platform API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

// Real milliseconds; bounds each Event::Wait so that a missing signal becomes a failed check
// rather than a hang.
constexpr DWORD kSafetyNetMs = 10000;

// A manual-reset event that starts unsignalled: once set it stays set, so a Set that comes before
// the Wait is not lost. Copying is disabled because each copy would close the same handle.
class Event {
  public:
    Event() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(m_handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Set() { SetEvent(m_handle); }
    bool Wait() { return WaitForSingleObject(m_handle, kSafetyNetMs) == WAIT_OBJECT_0; }

  private:
    HANDLE m_handle;
};

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Three events put the two threads in step: the first post is tried while the receiver has made no
// message call, the others only after its queue exists.
TEST(MessageQueue, PostsFailUntilTheThreadHasAQueueThenArriveInOrder) {
    Event started, go, queueReady;
    std::atomic<DWORD> threadId{0};
    std::vector<Received> received;
    // None of GetMessageW's results (positive, 0 or -1), so a loop that never finished would show.
    BOOL quitResult = -2;
    std::thread receiver([&] {
        // Stored before the signal, so the identifier is there once started.Wait() succeeds.
        threadId = GetCurrentThreadId();
        started.Set();
        go.Wait();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
        queueReady.Set();
        BOOL result;
        // Both WM_QUIT (0) and an error (-1) end the loop; quitResult keeps which it was.
        while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
            received.push_back({msg.message, msg.wParam, msg.lParam});
        }
        quitResult = result;
    });
    ASSERT_TRUE(started.Wait());
    // Clears any older error, so the value read below comes from the failed post.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(threadId, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    go.Set();
    ASSERT_TRUE(queueReady.Wait());
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_USER + 1, 10, 100));
    // Message number 0 must be delivered like any other and must not end the loop.
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_NULL, 20, 200));
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_USER + 3, 30, -300));
    EXPECT_TRUE(PostThreadMessageW(threadId, WM_QUIT, 0, 0));
    receiver.join();
    // Three of the four posts, since WM_QUIT ends the loop before it is stored. The join makes
    // reading the vector here free of races.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(received[0].wParam, 10u);
    EXPECT_EQ(received[0].lParam, 100);
    EXPECT_EQ(received[1].message, static_cast<UINT>(WM_NULL));
    EXPECT_EQ(received[2].message, static_cast<UINT>(WM_USER + 3));
    EXPECT_EQ(received[2].lParam, -300);
    EXPECT_EQ(quitResult, FALSE);  // WM_QUIT ends the loop
}

// The worker does create a queue, so the failure comes from the thread's end and not from a queue
// that never existed.
TEST(MessageQueue, PostsFailAfterTheThreadEnded) {
    std::atomic<DWORD> threadId{0};
    std::thread worker([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        threadId = GetCurrentThreadId();
    });
    worker.join();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(threadId, WM_USER, 0, 0));
#if defined(_WIN32)
    // Windows documents ERROR_INVALID_THREAD_ID for an identifier that is no valid thread; Wine 8
    // reports ERROR_INVALID_PARAMETER for a thread that no longer exists. Our layer follows the
    // documentation.
    EXPECT_THAT(GetLastError(), testing::AnyOf(static_cast<DWORD>(ERROR_INVALID_THREAD_ID),
                                               static_cast<DWORD>(ERROR_INVALID_PARAMETER)));
#else
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
#endif
}

TEST(MessageQueue, PeekLeavesOrTakesTheMessage) {
    std::thread owner([] {
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // empty, but now has a queue
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 7, 1, 2));
        // PM_NOREMOVE leaves the message queued, so the next peek finds it again; that one removes
        // it, and the last finds nothing.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
        // A message posted to a thread belongs to no window.
        EXPECT_EQ(msg.hwnd, nullptr);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    });
    owner.join();
}

TEST(MessageQueue, FiltersTakeMessagesInTheirRangeFirst) {
    std::thread owner([] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        DWORD self = GetCurrentThreadId();
        PostThreadMessageW(self, WM_USER + 1, 0, 0);
        PostThreadMessageW(self, WM_USER + 5, 0, 0);
        // Skips the older WM_USER + 1, which lies outside the range but stays queued; the call
        // with 0, 0 has no filter and returns it.
        ASSERT_EQ(GetMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 9), TRUE);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    });
    owner.join();
}

TEST(MessageQueue, PostQuitMessageEndsTheLoopWithItsCode) {
    std::thread owner([] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
        PostQuitMessage(7);
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);  // messages posted before come first
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        // The exit code given to PostQuitMessage arrives as WM_QUIT's wParam.
        EXPECT_EQ(msg.wParam, 7u);
    });
    owner.join();
}

TEST(MessageQueue, RetrievingForAWindowThatDoesNotExistFails) {
    std::thread owner([] {
        MSG msg;
        SetLastError(0);
        // The error result is -1, which is non-zero, so a loop that only tests for non-zero would
        // take it for a message.
        EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x1234), 0, 0), -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    });
    owner.join();
}

}  // namespace
