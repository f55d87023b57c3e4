// The package update thread: reloads the server table once the package notifications have stopped
// for a settling delay (m_dwPackageUpdateDelay), then ends.
//
// Lifetime: started by CLtoMxBase::OnPackagesChanged under m_csPackageUpdate, at most one per core;
// ended by the stop event (m_hEvents[kStopEvent]) and joined by CLtoMxBase::Uninitialize, which
// first clears the package sink's back pointer so that no OnPackagesChanged runs any more. The core
// must outlive the thread.
//
// Locking: the thread waits for its events holding no lock, and takes m_csPackageUpdate only to
// decide, after a reload or on its way out, whether it ends (setting m_bPackageUpdateEnding, which
// OnPackagesChanged reads under the same lock); once that is set it takes no lock any more, which
// is what lets OnPackagesChanged wait for its end while holding m_csPackageUpdate. The reload
// (ReadHosts) takes m_csServers by itself, never together with m_csPackageUpdate. It reads the
// settling delay (an atomic) and the event handles (start-up members of the core) without a lock.
// Uninitialize joins the thread holding no lock.
#pragma once

#include "platform/win32.h"
#include "services/project.h"

namespace ttmx {

// The short and the long settling delay that change codes ask for (PackageChangeCode), in
// milliseconds.
inline constexpr DWORD kPackageUpdateDelayMs = 45000;
inline constexpr DWORD kPackageUpdateLongDelayMs = 180000;
// How long every OnPackagesChanged that is not ignored lasts at least, holding m_csPackageUpdate.
inline constexpr DWORD kPackageChangePauseMs = 20;

// The delay that a change code asks for.
DWORD PackageUpdateDelayFor(DWORD dwChangeCode);

// The thread procedure; `pvCore` is the CLtoMxBase, whose RunPackageUpdate is the thread's body.
// Returns 0.
unsigned __stdcall PackageUpdateThread(void* pvCore);

}  // namespace ttmx
