// The core's notification thread: applies redundancy changes and proxy release requests to the
// server table one after the other, in posting order, under m_csServers.
//
// Lifetime: started by CLtoMxBase::Initialize with the core as its argument, ended by
// CLtoMxBase::Uninitialize, which posts WM_QUIT and joins it, holding no lock, before the table is
// cleared. The core must outlive the thread. Posters address it through m_dwNotificationsThreadId
// (the posting rule in notify/notification_messages.h); posting takes no lock and does not wait.
//
// Locking: the thread takes only m_csServers, once for each redundancy or release message, for the
// look-up of the entry (by its registration cookie or its address, core/server_table.h: the time
// under the lock does not grow with the table) and the change of the entry it finds (with that
// entry's Unadvise, see core/server_entry.h). A proxy the change detaches ends after the lock. The
// thread waits for messages holding no lock.
#pragma once

#include "platform/win32.h"

namespace ttmx {

// How long the start-up handshake waits for the new thread's message queue, in milliseconds.
inline constexpr DWORD kNotificationQueueWaitMs = 1000;

// The thread procedure; `pvCore` is the CLtoMxBase. Returns 0.
unsigned __stdcall NotificationsThread(void* pvCore);

class CLtoMxBase;

// One message as the thread handles it (CLtoMxBase::HandleNotificationMessage): a redundancy or
// release message is applied to the table (taking m_csServers, see above), a connection state
// message frees its text, any other is ignored. The entry point for the benchmarks of the time
// under the lock and for tests.
void HandleNotificationMessage(CLtoMxBase& core, const MSG& msg);

// Start-up handshake: posts WM_NULL to the thread until a post succeeds, which shows that the
// thread has created its queue, or until kNotificationQueueWaitMs of the tick count have passed
// since the first attempt, yielding between attempts. True when the queue was reached.
bool AwaitNotificationQueue(DWORD dwThreadId);

}  // namespace ttmx
