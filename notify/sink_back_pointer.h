// The back pointer of a sink to its owner. The services call sinks on threads of their own, so a
// call may be running while the owner goes away: Clear() waits for calls that already read the
// pointer, and every later call finds no owner.
//
// Locking: m_mutex guards m_pOwner. CallIfSet holds it shared across the call into the owner (that
// is what lets Clear() wait for the call); Set and Clear hold it exclusively. Where it stands in
// the order of the core's locks:
//  - A call through a sink's pointer takes at most the core's m_csPackageUpdate
//    (CPackageSink -> OnPackagesChanged); the other sinks only post a message. So a pointer lock
//    is taken before m_csPackageUpdate, and before no other lock of the core.
//  - The owner sets or clears a pointer with one of its locks held in four places: m_mtxProject
//    when start-up sets the package sink's pointer; m_csServers when the first load creates the
//    redundancy sink, when an entry's proxy sink is set for a new proxy, and when an entry is
//    destroyed under the table lock. So those two are taken before a pointer lock, and no call
//    through a pointer may take either of them.
//  - Nothing that a sink calls clears a back pointer, so the wait in Clear() is short and cannot
//    deadlock.
// The analysis (comkit/thread_annotations.h) checks m_pOwner against m_mutex; it does not see
// what `fn` runs under (a lambda is checked on its own), nor the order above across objects. The
// builds with lock contracts check the order at run time (the lock's kind, core/lock_kinds.h).
#pragma once

#include "comkit/mutex.h"
#include "core/lock_kinds.h"

namespace ttmx {

template <class Owner>
class SinkBackPointer {
  public:
    SinkBackPointer() { m_mutex.TrackAs(kSinkPointerLockKind); }

    void Set(Owner* owner) EXCLUDES(m_mutex) {
        comkit::WriterLock lock(m_mutex);
        m_pOwner = owner;
    }
    // Returns once no call through the old owner is running any more.
    void Clear() EXCLUDES(m_mutex) { Set(nullptr); }
    // Calls fn(owner) when an owner is set; the owner cannot be cleared meanwhile.
    template <class Fn>
    void CallIfSet(Fn&& fn) EXCLUDES(m_mutex) {
        comkit::ReaderLock lock(m_mutex);
        if (m_pOwner) {
            fn(*m_pOwner);
        }
    }
    Owner* Peek() EXCLUDES(m_mutex) {
        comkit::ReaderLock lock(m_mutex);
        return m_pOwner;
    }

  private:
    comkit::SharedMutex m_mutex;
    Owner* m_pOwner GUARDED_BY(m_mutex) = nullptr;
};

}  // namespace ttmx
