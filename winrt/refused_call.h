// CallAgainWhileRefused: how the stand-in runtime's service makes a call into a client process.
// Under Wine 8.0 the service's calls into a client process that has just registered many
// callbacks at once sometimes fail for a moment with RPC_S_CALL_FAILED_DNE, then go through
// (measured: 16 components of one process registered their watchers at once; about one run in
// twenty, the first few notification calls of a switch-over failed so, a later call on the same
// proxy succeeded). A watcher that misses a switch-over keeps the old master for good, and a
// client process whose runtime misses a call would be dropped as gone, so such a call is made
// again. That failure says the call did not run, so making it again cannot run it twice.
//
// Thread safety: none needed; the pauses go through the time seam (platform/clock.h).
#pragma once

#include <functional>

#include "platform/win32.h"

namespace ttmx::winrt {

// RPC_S_CALL_FAILED_DNE: the remote procedure call failed and did not execute.
inline const HRESULT kCallDidNotRun = static_cast<HRESULT>(0x800706BFL);
// How often, and how far apart, a refused call is made at the most (about a second in all).
inline constexpr int kRefusedCallAttempts = 100;
inline constexpr DWORD kRefusedCallPauseMs = 10;

// Makes `call`, and again after a pause while it answers kCallDidNotRun, kRefusedCallAttempts
// times at the most; its last answer.
HRESULT CallAgainWhileRefused(const std::function<HRESULT()>& call);

}  // namespace ttmx::winrt
