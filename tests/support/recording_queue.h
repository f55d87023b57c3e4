// A thread with a message queue that records what is posted to it, for tests of code that posts
// notification messages. The string of a connection-state message (WM_USER + 2) is taken over,
// recorded and freed, as the notification thread would do.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "comkit/mutex.h"
#include "platform/win32.h"

namespace ttmx::test {

class RecordingQueue {
  public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::wstring text;  // the string of a connection-state message
    };

    RecordingQueue();   // returns once the thread's queue exists
    ~RecordingQueue();  // posts WM_QUIT and joins the thread
    RecordingQueue(const RecordingQueue&) = delete;
    RecordingQueue& operator=(const RecordingQueue&) = delete;

    DWORD ThreadId() const { return m_threadId; }
    // Every message handled so far, after the thread has handled all that were posted before.
    std::vector<Message> Messages();

  private:
    void Run(HANDLE ready);

    std::thread m_thread;
    DWORD m_threadId = 0;
    comkit::Mutex m_mutex;
    std::vector<Message> m_messages;
};

}  // namespace ttmx::test
