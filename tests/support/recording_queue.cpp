/*
 * Runs a message loop on a thread of its own and stores what arrives under a mutex. The
 * constructor waits for the loop's queue, because a post to a thread without one fails. Readers
 * post a marker message and wait for its event before copying the record, so what was posted
 * earlier is already in it.
 */
#include "tests/support/recording_queue.h"

#include <stdexcept>

namespace ttmx::test {
namespace {

constexpr UINT kConnectionStateMessage = WM_USER + 2;
constexpr UINT kSyncMessage = WM_USER + 0x7F00;  // lParam: an event to set once reached

}  // namespace

RecordingQueue::RecordingQueue() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, ready] { Run(ready); });
    DWORD wait = WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
    if (wait != WAIT_OBJECT_0) {
        throw std::runtime_error("recording queue did not start");
    }
}

RecordingQueue::~RecordingQueue() {
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

void RecordingQueue::Run(HANDLE ready) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates this thread's queue
    // Set before the event is signalled, so the id is valid when the constructor returns.
    m_threadId = GetCurrentThreadId();
    SetEvent(ready);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kSyncMessage) {
            SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
            continue;
        }
        Message record{msg.message, msg.wParam, msg.lParam, {}};
        if (msg.message == kConnectionStateMessage && msg.lParam) {
            BSTR text = reinterpret_cast<BSTR>(msg.lParam);
            // SysStringLen gives the stored length, so embedded nulls survive the copy.
            record.text.assign(text, SysStringLen(text));
            SysFreeString(text);
        }
        comkit::MutexLock lock(m_mutex);
        m_messages.push_back(std::move(record));
    }
}

std::vector<RecordingQueue::Message> RecordingQueue::Messages() {
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Posted messages are handled in order, so the marker comes after earlier posts.
    if (PostThreadMessageW(m_threadId, kSyncMessage, 0, reinterpret_cast<LPARAM>(reached))) {
        WaitForSingleObject(reached, 10000);
    }
    CloseHandle(reached);
    comkit::MutexLock lock(m_mutex);
    return m_messages;
}

}  // namespace ttmx::test
