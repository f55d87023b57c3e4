// For tests: whether another thread could take a lock right now. The locks are recursive, so the
// thread that asks could always take them again itself. The other thread gives the lock back at
// once.
#pragma once

#include <thread>

namespace ttmx::test {

template <class TLock>
bool FreeForOtherThreads(TLock& lock) {
    bool taken = false;
    std::thread other([&] {
        taken = lock.TryLock();
        if (taken) {
            lock.Unlock();
        }
    });
    other.join();
    return taken;
}

}  // namespace ttmx::test
