// The kinds of the core's locks (comkit/lock_contract.h) and what a receiver of a call out of the
// core allows its caller to hold. core/lto_mx_base.h gives each of its locks its kind; the
// stand-ins of the services assert the rules at every call they receive from the core. The rules
// are the lock contract of core/lto_mx_base.h, made to run in the builds with lock contracts:
//  - order: m_mtxProject before m_csServers and before a sink's back pointer lock; m_csServers
//    before a back pointer lock; a back pointer lock before m_csPackageUpdate;
//  - m_csServers is never held with m_csPackageUpdate or m_mtxLocalServer; m_mtxLocalServer is
//    taken with no other lock of the core held;
//  - an entry is destroyed, and a proxy released for the last time, without the table lock.
// Header only: the stand-ins include it without linking the core.
#pragma once

#include "comkit/lock_contract.h"

namespace ttmx {

inline constexpr unsigned kProjectLockBit = 1u << 0;
inline constexpr unsigned kTableLockBit = 1u << 1;
inline constexpr unsigned kLocalServerLockBit = 1u << 2;
inline constexpr unsigned kPackageUpdateLockBit = 1u << 3;
inline constexpr unsigned kSinkPointerLockBit = 1u << 4;
inline constexpr unsigned kAllCoreLockBits =
    kProjectLockBit | kTableLockBit | kLocalServerLockBit | kPackageUpdateLockBit | kSinkPointerLockBit;

inline constexpr comkit::LockKind kProjectLockKind{
    "m_mtxProject", kProjectLockBit,
    kProjectLockBit | kTableLockBit | kLocalServerLockBit | kPackageUpdateLockBit | kSinkPointerLockBit};
// The table lock is recursive, and tests take it again while they hold it; the core does not.
inline constexpr comkit::LockKind kTableLockKind{"m_csServers (the table lock)", kTableLockBit,
                                                 kLocalServerLockBit | kPackageUpdateLockBit | kSinkPointerLockBit};
inline constexpr comkit::LockKind kLocalServerLockKind{"m_mtxLocalServer", kLocalServerLockBit, kAllCoreLockBits};
inline constexpr comkit::LockKind kPackageUpdateLockKind{"m_csPackageUpdate", kPackageUpdateLockBit,
                                                         kTableLockBit | kLocalServerLockBit};
inline constexpr comkit::LockKind kSinkPointerLockKind{"a sink's back pointer lock", kSinkPointerLockBit,
                                                       kLocalServerLockBit | kPackageUpdateLockBit};

// What the receivers of the core's calls allow the caller to hold (the rest of kAllCoreLockBits
// it must not hold):
// - the generic proxy's Advise and Unadvise: the table lock (core/server_entry.h says why);
inline constexpr unsigned kAllowedAtProxyAdvise = kTableLockBit;
// - the project manager, its storage, the runtime library and the project association object:
//   m_mtxProject, which GetProject and the package sink's advise hold across them;
inline constexpr unsigned kAllowedAtProjectCalls = kProjectLockBit;
// - the creation of a service object: m_mtxLocalServer, held so that one local server is made,
//   and m_mtxProject, held while GetProject makes the project manager and its objects;
inline constexpr unsigned kAllowedAtCreation = kLocalServerLockBit | kProjectLockBit;
// - everything else (every other proxy call and a proxy's last release, the redundancy service,
//   the multi-client information, the distributed configuration, the tag-table servers): none.
inline constexpr unsigned kAllowedNone = 0;

// At a receiver of a call out of the core: the caller holds no core lock beyond `allowed`.
inline void AssertCallOutOfCore(unsigned allowed, const char* receiver) {
    comkit::AssertHoldsNoneOf(kAllCoreLockBits & ~allowed, receiver);
}

}  // namespace ttmx
