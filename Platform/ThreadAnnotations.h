// Lock annotations for clang's thread-safety analysis (-Wthread-safety): which
// lock guards a member, which lock a function needs held or must not hold,
// which functions take and give up a lock. Other compilers see nothing; the
// project's clang build (OL_THREAD_SAFETY) turns every finding into an error.
//
// A type whose objects are locks carries OL_CAPABILITY, a scoped holder
// OL_SCOPED_CAPABILITY (platform::Mutex and platform::MutexLock are both, see
// Platform/Mutex.h); std::mutex carries no such attribute, so the analysis
// sees only locks of these types.
#pragma once

#if defined(__clang__)
#define OL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OL_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex" in the analysis's messages).
#define OL_CAPABILITY(name) OL_THREAD_ANNOTATION(capability(name))
// On a class: an object holds a lock from its construction to its destruction.
#define OL_SCOPED_CAPABILITY OL_THREAD_ANNOTATION(scoped_lockable)

// On a data member or global: read and written only while the lock is held.
#define OL_GUARDED_BY(lock) OL_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer: what it points to is used only while the lock is held.
#define OL_PT_GUARDED_BY(lock) OL_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a lock: the order in which locks are taken together.
#define OL_ACQUIRED_BEFORE(...) OL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define OL_ACQUIRED_AFTER(...) OL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds the locks (the `…Locked` members).
#define OL_REQUIRES(...) OL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OL_REQUIRES_SHARED(...) OL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller does not hold the locks (the function takes them).
#define OL_EXCLUDES(...) OL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes, or gives up, the locks (none named: the object itself).
#define OL_ACQUIRE(...) OL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OL_RELEASE(...) OL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define OL_TRY_ACQUIRE(...) OL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: it returns only when the calling thread holds the lock.
#define OL_ASSERT_CAPABILITY(lock) OL_THREAD_ANNOTATION(assert_capability(lock))
// On a function returning a lock: which lock that is.
#define OL_RETURN_CAPABILITY(lock) OL_THREAD_ANNOTATION(lock_returned(lock))
// On a function: not analysed (kept to the few places the analysis cannot follow).
#define OL_NO_THREAD_SAFETY_ANALYSIS OL_THREAD_ANNOTATION(no_thread_safety_analysis)
