// Handles, events, waits and threads.
//
// Locking: g_handlesMutex guards the handle table only; the signal state of every object and the
// waiter lists are guarded by g_stateMutex. No lock is held while a thread routine runs.
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/thread_state.h"
#include "platform/linux/winapi.h"

namespace ttmx::platform_linux {
namespace {

// One lock for all objects, so that a wait on several can test and consume their states as a
// single step.
std::mutex g_stateMutex;

// Lives on the stack of one WaitForMultipleObjects call. One thread at most sleeps on it, so
// notify_one is enough.
struct Waiter {
    std::condition_variable cv;
};

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Both under g_stateMutex.
    virtual bool IsSignalled() const = 0;
    virtual void OnWaitSatisfied() {}  // an auto-reset event resets here

    void AddWaiter(Waiter* waiter) { m_waiters.push_back(waiter); }
    // Removes one entry, and the waiter must be in the list, as erasing at end() is undefined. A
    // wait for any of several handles may name an object twice; it is then listed twice and
    // removed twice.
    void RemoveWaiter(Waiter* waiter) {
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), waiter));
    }
    // Waking promises nothing: each woken thread tests the states again under the lock and may go
    // back to sleep.
    void WakeWaiters() {
        for (Waiter* waiter : m_waiters) {
            waiter->cv.notify_one();
        }
    }

  private:
    std::vector<Waiter*> m_waiters;  // under g_stateMutex
};

class Event final : public KernelObject {
  public:
    Event(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}
    bool IsSignalled() const override { return m_signalled; }
    // Runs when a wait takes the event. Set wakes all waiters of an auto-reset event, but the
    // first to get the lock clears the signal here and the others find it gone.
    void OnWaitSatisfied() override {
        if (!m_manualReset) {
            m_signalled = false;
        }
    }
    void Set() {
        m_signalled = true;
        WakeWaiters();
    }
    void Reset() { m_signalled = false; }

  private:
    const bool m_manualReset;
    bool m_signalled;
};

// Becomes signalled once, in End, and stays so. It keeps the empty OnWaitSatisfied, so any number
// of waits on an ended thread succeed.
class Thread final : public KernelObject {
  public:
    explicit Thread(DWORD id) : m_id(id) {}
    bool IsSignalled() const override { return m_ended; }
    DWORD Id() const { return m_id; }
    DWORD ExitCode() const { return m_ended ? m_exitCode : static_cast<DWORD>(STILL_ACTIVE); }
    void End(DWORD exitCode) {
        m_exitCode = exitCode;
        m_ended = true;
        WakeWaiters();
    }

  private:
    const DWORD m_id;
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

// Handle values are multiples of 4 from 0x100 on and never reused, so a stale handle fails.
struct HandleTable {
    // Guards both members below.
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

HandleTable& Handles() {
    static auto* table = new HandleTable;  // never destroyed: threads may outlive static destruction
    return *table;
}

HANDLE Insert(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The caller gets shared ownership, so the object outlives a CloseHandle from another thread
// during its use.
std::shared_ptr<KernelObject> Find(HANDLE handle) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

// Null for an unknown handle and also for one of another kind, so SetEvent on a thread handle
// fails as an invalid handle.
template <class T>
std::shared_ptr<T> FindAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(Find(handle));
}

// 0 means that no id has been given to this thread yet.
thread_local DWORD t_threadId = 0;
thread_local DWORD t_lastError = ERROR_SUCCESS;
std::atomic<DWORD> g_nextThreadId{0};

// What a new thread needs; owned by the new thread once it runs.
struct ThreadStart {
    std::shared_ptr<Thread> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

void RunThread(ThreadStart* startPtr) {
    std::unique_ptr<ThreadStart> start(startPtr);
    AdoptThreadId(start->thread->Id());
    DWORD exitCode = start->routine(start->parameter);
    // Comes before End, so a thread waiting on this handle wakes after the call has finished.
    DestroyCurrentThreadQueue();
    // Declared after `start` and therefore released before it. The last reference to the Thread
    // may go with `start`, and that happens outside the lock.
    std::lock_guard<std::mutex> lock(g_stateMutex);
    start->thread->End(exitCode);
}

// Returns null exactly when the routine will not run; _beginthreadex relies on this to know who
// frees its start data.
HANDLE StartThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags, DWORD* threadId) {
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    try {
        auto thread = std::make_shared<Thread>(AllocateThreadId());
        // The handle exists before the thread does, so a failure in between has to close it again.
        HANDLE handle = Insert(thread);
        DWORD id = thread->Id();
        auto start = std::make_unique<ThreadStart>(ThreadStart{thread, routine, parameter});
        try {
            std::thread(RunThread, start.get()).detach();  // joined through its handle
            // The new thread may have deleted the data by now; release just forgets the pointer
            // and does not read it. If creating the thread throws, this line is not reached and
            // the data is freed here.
            start.release();
        } catch (...) {
            CloseHandle(handle);
            throw;
        }
        if (threadId) {
            *threadId = id;
        }
        return handle;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace

DWORD AllocateThreadId() {
    DWORD id;
    // Skips 0 when the counter wraps, since 0 stands for a thread without an id.
    do {
        id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (id == 0);
    return id;
}

void AdoptThreadId(DWORD id) {
    t_threadId = id;
}

}  // namespace ttmx::platform_linux

using namespace ttmx::platform_linux;

DWORD WINAPI GetLastError() {
    return t_lastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

DWORD WINAPI GetCurrentThreadId() {
    // A thread started by StartThread has adopted its id already. Others, such as the main thread,
    // get one on their first call.
    if (t_threadId == 0) {
        t_threadId = AllocateThreadId();
    }
    return t_threadId;
}

namespace {

long Membarrier(int command) {
    return ::syscall(__NR_membarrier, command, 0, 0);
}

// The barrier the kernel offers, or, where it refuses it (old kernels, seccomp filters), a change
// of a page's protection: taking away access from a page that other processors may have cached
// interrupts each processor that runs a thread of the process, which is a full barrier there.
class ProcessBarrier {
  public:
    ProcessBarrier() {
        m_expedited = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
        if (!m_expedited) {
            m_page = ::mmap(nullptr, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
    }
    void Pass() {
        if (m_expedited && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_pageMutex);
        const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        if (m_page == MAP_FAILED || m_page == nullptr ||
            ::mprotect(m_page, size, PROT_READ | PROT_WRITE) != 0) {
            std::abort();  // no way to order other threads' stores: the handshakes would be unsound
        }
        static_cast<std::atomic<int>*>(m_page)->fetch_add(1);  // the page is in this processor's cache
        ::mprotect(m_page, size, PROT_NONE);
    }

  private:
    bool m_expedited = false;
    std::mutex m_pageMutex;  // guards the page's protection changes
    void* m_page = nullptr;
};

}  // namespace

void WINAPI FlushProcessWriteBuffers() {
    static ProcessBarrier barrier;
    barrier.Pass();
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    std::shared_ptr<KernelObject> object;  // destroyed after the table lock is released
    HandleTable& table = Handles();
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The handle loses its reference, but waits in progress and the running thread hold their
        // own, so closing neither ends a wait nor stops a thread.
        object = std::move(it->second);
        table.objects.erase(it);
    }
    return TRUE;
}

// The name and security attributes are ignored, so each successful call makes a new event.
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR) {
    try {
        return Insert(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto event = FindAs<Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The look-up has released the table lock by now, so the two locks are not nested and cannot
    // deadlock against each other.
    std::lock_guard<std::mutex> lock(g_stateMutex);
    event->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    auto event = FindAs<Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_stateMutex);
    event->Reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) try {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive for the whole wait even if their handles are closed.
    // Being declared before the state lock, they are dropped after it is released.
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = Find(lpHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // as on Windows: one object twice in a wait-all
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }

    // Fixed once, so being woken without success does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    Waiter waiter;
    std::unique_lock<std::mutex> lock(g_stateMutex);
    // The objects that hold the waiter, withdrawn on every way out (a failed registration too)
    // while the state lock is still held, before the waiter goes.
    struct Registration {
        std::vector<std::shared_ptr<KernelObject>>& objects;
        Waiter* waiter;
        size_t count = 0;
        ~Registration() {
            for (size_t i = 0; i < count; ++i) {
                objects[i]->RemoveWaiter(waiter);
            }
        }
    } registration{objects, &waiter};
    // Testing, registering and going to sleep happen under the state lock, which the condition
    // variable gives up only as it sleeps. A signal therefore cannot slip in unseen between the
    // test and the sleep.
    for (;;) {
        if (bWaitAll) {
            // Nothing is consumed until all objects are signalled at the same moment; an
            // auto-reset event that is ready early stays available to other threads.
            if (std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->IsSignalled(); })) {
                for (auto& object : objects) {
                    object->OnWaitSatisfied();
                }
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins, and that object alone is consumed.
            for (DWORD i = 0; i < nCount; ++i) {
                if (objects[i]->IsSignalled()) {
                    objects[i]->OnWaitSatisfied();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (dwMilliseconds == 0) {
            return WAIT_TIMEOUT;
        }
        // Registers on the first pass that has to sleep; later passes find the count complete. The
        // count grows after each success, so if adding throws, exactly the objects that hold the
        // waiter are cleaned up.
        while (registration.count < objects.size()) {
            objects[registration.count]->AddWaiter(&waiter);
            ++registration.count;
        }
        if (dwMilliseconds == INFINITE) {
            waiter.cv.wait(lock);
        } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            dwMilliseconds = 0;  // one last look at the states, then time out
        }
    }
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    return StartThread(lpStartAddress, lpParameter, dwCreationFlags, lpThreadId);
}

namespace {

// Carries a routine of the C runtime's type through StartThread, which takes the Windows type;
// calling it through a cast pointer would be undefined.
struct CrtThreadStart {
    _beginthreadex_proc_type routine;
    void* argument;
};

DWORD WINAPI RunCrtThread(LPVOID parameter) {
    // Takes ownership, so the data is freed when the routine returns. Its result becomes the
    // thread's exit code.
    std::unique_ptr<CrtThreadStart> start(static_cast<CrtThreadStart*>(parameter));
    return start->routine(start->argument);
}

}  // namespace

std::uintptr_t __cdecl _beginthreadex(void*, unsigned, _beginthreadex_proc_type _StartAddress, void* _ArgList,
                                      unsigned _InitFlag, unsigned* _ThrdAddr) {
    if (!_StartAddress) {
        errno = EINVAL;
        return 0;
    }
    auto* start = new (std::nothrow) CrtThreadStart{_StartAddress, _ArgList};
    if (!start) {
        errno = ENOMEM;
        return 0;
    }
    DWORD id = 0;
    HANDLE handle = StartThread(RunCrtThread, start, _InitFlag, &id);
    if (!handle) {
        // No thread was started, so the data still belongs to this function.
        delete start;
        errno = EAGAIN;
        return 0;
    }
    if (_ThrdAddr) {
        *_ThrdAddr = id;
    }
    return reinterpret_cast<std::uintptr_t>(handle);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = FindAs<Thread>(hThread);
    if (!thread || !lpExitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_stateMutex);
    *lpExitCode = thread->ExitCode();
    return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
    // The parameter has the same name as the class and hides it, hence the qualified name.
    auto thread = FindAs<::ttmx::platform_linux::Thread>(Thread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return thread->Id();
}

DWORD WINAPI GetTickCount() {
    // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days. Differences taken in
    // unsigned 32-bit arithmetic stay right across one wrap.
    return static_cast<DWORD>(GetTickCount64());
}

ULONGLONG WINAPI GetTickCount64() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
    } else if (dwMilliseconds == INFINITE) {
        // pause returns after a signal handler has run, so it is called again to keep the sleep
        // endless.
        for (;;) {
            ::pause();
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    }
}
