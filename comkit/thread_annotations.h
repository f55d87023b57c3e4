// Attributes of Clang's thread-safety analysis, by which a lock, its guards, the members it
// guards and the functions that take or need it are declared. The clang-tsa build checks them
// (-Wthread-safety); every other compiler sees nothing, so they cost nothing and change nothing.
//
//   CAPABILITY("mutex")        a lock type; SCOPED_CAPABILITY a guard type that holds one for a scope
//   GUARDED_BY(lock)           a member read and written only with `lock` held
//   ACQUIRED_BEFORE(other...)  on a lock: it is taken before `other` when both are held (checked
//                              with -Wthread-safety-beta, which the clang-tsa build turns on)
//   REQUIRES(lock...)          the caller holds `lock`
//   EXCLUDES(lock...)          the caller does not hold `lock` (the function takes it itself)
//   ACQUIRE / RELEASE(...)     the function takes / gives back the lock (no argument: on a lock
//                              type its own object, on a guard the lock it was made with);
//                              _SHARED for a shared hold (a guard's RELEASE gives back either)
//   TRY_ACQUIRE(result, ...)   the function takes the lock when it returns `result`
//   ASSERT_CAPABILITY(lock)    the function checks at run time that the caller holds `lock` (and
//                              stops the program otherwise): the analysis takes it as held after
//                              the call (_SHARED: held at least shared)
//   NO_THREAD_SAFETY_ANALYSIS  the function's body is not checked; its declaration's attributes
//                              still are at every call. Only on a small function, with the reason
//                              beside it.
//
// What the analysis cannot see: that a lock is recursive (taking a held lock again is reported;
// write the code so that it never needs to), a lock reached through another object's pointer to
// its owner (`entry->m_pOwner->m_csServers` is not `core.m_csServers` to it), and what a lambda
// or callback runs under (a lambda's body is checked as a function of its own that holds nothing).
#pragma once

#if defined(__clang__)
#define TTMX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TTMX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) TTMX_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY TTMX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) TTMX_THREAD_ANNOTATION(guarded_by(lock))
#define ACQUIRED_BEFORE(...) TTMX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) TTMX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TTMX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TTMX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TTMX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TTMX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TTMX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TTMX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TTMX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) TTMX_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TTMX_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) TTMX_THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) TTMX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TTMX_THREAD_ANNOTATION(no_thread_safety_analysis)
