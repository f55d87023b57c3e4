// The back pointer of a sink to its owner. The services call sinks on threads of their own, so a
// call may be running while the owner goes away: Clear() waits for calls that already read the
// pointer, and every later call finds no owner. What a sink calls through the pointer only posts
// a message or restarts a timer, and never clears a back pointer itself, so the wait is short and
// cannot deadlock.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace ttmx {

template <class Owner>
class SinkBackPointer {
  public:
    void Set(Owner* owner) {
        std::unique_lock lock(m_mutex);
        m_pOwner = owner;
    }
    // Returns once no call through the old owner is running any more.
    void Clear() { Set(nullptr); }
    // Calls fn(owner) when an owner is set; the owner cannot be cleared meanwhile.
    template <class Fn>
    void CallIfSet(Fn&& fn) {
        std::shared_lock lock(m_mutex);
        if (m_pOwner) {
            fn(*m_pOwner);
        }
    }
    Owner* Peek() {
        std::shared_lock lock(m_mutex);
        return m_pOwner;
    }

  private:
    std::shared_mutex m_mutex;
    Owner* m_pOwner = nullptr;
};

}  // namespace ttmx
