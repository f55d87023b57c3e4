// Internal to the Linux layer: per-thread state shared by the thread, message-queue and COM parts.
#pragma once

#include "platform/linux/win_types.h"

namespace ttmx::platform_linux {

// A fresh thread identifier: non-zero, and not given to any other thread before (identifiers
// repeat only after 2^32 - 1 threads).
DWORD AllocateThreadId();
// Makes `id` the calling thread's identifier; a thread created by CreateThread gets the
// identifier its creator already reported.
void AdoptThreadId(DWORD id);
// Destroys the calling thread's message queue, if it has one; later posts to the thread fail.
// Runs when a thread ends, before its handle is signalled.
void DestroyCurrentThreadQueue();

}  // namespace ttmx::platform_linux
