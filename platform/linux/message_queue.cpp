// Per-thread message queues.
//
// Locking: g_registryMutex guards the thread-to-queue map; each queue has its own mutex. A post
// takes the registry lock only to find the queue, then the queue's lock to append.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/linux/thread_state.h"
#include "platform/linux/winapi.h"

namespace ttmx::platform_linux {
namespace {

constexpr std::size_t kQueueLimit = 10000;  // the default posted-message quota of Windows

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MSG> messages;
    bool quitPending = false;  // PostQuitMessage called, WM_QUIT not yet retrieved
    int quitCode = 0;
    bool closed = false;  // its thread ended: posts fail, so posters keep what they meant to hand over
};

struct QueueRegistry {
    std::mutex mutex;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueRegistry& Registry() {
    static auto* registry = new QueueRegistry;  // never destroyed: threads may outlive static destruction
    return *registry;
}

// Removes the thread's queue when the thread ends (threads not started by CreateThread too).
struct QueueOwner {
    std::shared_ptr<MessageQueue> queue;
    DWORD threadId = 0;

    void Destroy() {
        if (!queue) {
            return;
        }
        {
            QueueRegistry& registry = Registry();
            std::lock_guard<std::mutex> lock(registry.mutex);
            registry.queues.erase(threadId);
        }
        {
            // A poster that found the queue before it left the registry must not succeed now.
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->closed = true;
        }
        queue.reset();
    }
    ~QueueOwner() { Destroy(); }
};

thread_local QueueOwner t_queue;

// The calling thread's queue, made on first use; null (with ERROR_NOT_ENOUGH_MEMORY) when it
// cannot be made.
MessageQueue* CurrentQueue() try {
    if (!t_queue.queue) {
        auto queue = std::make_shared<MessageQueue>();
        DWORD id = GetCurrentThreadId();
        QueueRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.queues[id] = queue;
        t_queue.queue = std::move(queue);
        t_queue.threadId = id;
    }
    return t_queue.queue.get();
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

bool Matches(const MSG& msg, UINT filterMin, UINT filterMax) {
    if (msg.message == WM_QUIT || (filterMin == 0 && filterMax == 0)) {
        return true;
    }
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Under the queue's lock: takes (or, without remove, copies) the first matching message.
bool TakeMessage(MessageQueue& queue, MSG* msg, UINT filterMin, UINT filterMax, bool remove) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (Matches(*it, filterMin, filterMax)) {
            *msg = *it;
            if (remove) {
                queue.messages.erase(it);
            }
            return true;
        }
    }
    if (queue.quitPending) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(queue.quitCode);
        msg->time = GetTickCount();
        if (remove) {
            queue.quitPending = false;
        }
        return true;
    }
    return false;
}

bool CheckRetrieveArguments(LPMSG msg, HWND window) {
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // only thread messages exist here
        return false;
    }
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

void DestroyCurrentThreadQueue() {
    t_queue.Destroy();
}

}  // namespace ttmx::platform_linux

using namespace ttmx::platform_linux;

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<MessageQueue> queue;
    {
        QueueRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.queues.find(idThread);
        if (it != registry.queues.end()) {
            queue = it->second;
        }
    }
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG msg{};
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->closed) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (queue->messages.size() >= kQueueLimit) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        try {
            queue->messages.push_back(msg);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    queue->cv.notify_one();  // only the owning thread ever waits on its queue
    return TRUE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!CheckRetrieveArguments(lpMsg, hWnd)) {
        return -1;
    }
    MessageQueue* current = CurrentQueue();
    if (!current) {
        return -1;
    }
    MessageQueue& queue = *current;
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.cv.wait(lock, [&] { return TakeMessage(queue, lpMsg, wMsgFilterMin, wMsgFilterMax, true); });
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!CheckRetrieveArguments(lpMsg, hWnd)) {
        return FALSE;
    }
    MessageQueue* current = CurrentQueue();
    if (!current) {
        return FALSE;
    }
    MessageQueue& queue = *current;
    std::lock_guard<std::mutex> lock(queue.mutex);
    return TakeMessage(queue, lpMsg, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE
                                                                                                  : FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    MessageQueue* queue = CurrentQueue();
    if (!queue) {
        return;
    }
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->quitPending = true;
    queue->quitCode = nExitCode;
}
