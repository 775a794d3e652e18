#ifndef BASE_THREADING_PLATFORM_THREAD_H_
#define BASE_THREADING_PLATFORM_THREAD_H_

// Thread identity and small platform operations on threads and processes.

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <compare>
#include <string_view>

#include "base/functional/callback.h"
#include "base/time/time.h"

namespace base {

enum class MessagePumpType;

using PlatformThreadId = int32_t;

// The POSIX handle of a thread; the null handle names no thread.
class PlatformThreadHandle {
 public:
  constexpr PlatformThreadHandle() = default;
  constexpr explicit PlatformThreadHandle(pthread_t handle) : handle_(handle) {}

  constexpr bool is_null() const { return handle_ == 0; }
  constexpr pthread_t platform_handle() const { return handle_; }
  friend constexpr auto operator<=>(PlatformThreadHandle,
                                    PlatformThreadHandle) = default;

 private:
  pthread_t handle_ = 0;
};

// What a created thread runs.
class ThreadEntryDelegate {
 public:
  // Runs on the new thread; the thread ends when it returns.
  virtual void EnterThread() = 0;

 protected:
  virtual ~ThreadEntryDelegate() = default;
};

// Thread types, from least to most urgent.
enum class ThreadType : int32_t {
  kBackground = 0,
  kLow = 1,
  kDefault = 2,
  kHigh = 3,
  kHigher = 4,
  kRealtime = 5,
};

// The calling thread's kernel thread id; cached per thread and refreshed in
// the child after fork.
PlatformThreadId CurrentThreadId();

// The calling thread's handle (pthread_self); compare for equality only.
PlatformThreadHandle CurrentThreadHandle();

// The calling thread's name (never null; "" when it has none). The text
// stays valid for the life of the process.
const char* CurrentThreadName();

// Names the calling thread in the thread-name registry and, unless it is the
// main thread (whose name is the process's), for the kernel, which keeps the
// first 15 bytes.
void SetCurrentThreadName(std::string_view name);

// Sleeps the calling thread for `duration`, resuming after interruptions.
// An infinite duration is a fatal check.
void SleepFor(TimeDelta duration);

// Creates a joinable thread that runs `delegate->EnterThread()` with
// `thread_type` applied, and stores its handle in `*handle_out` (the null
// handle on failure). A `stack_size` of 0 takes the threading library's
// default. The pump type hint is not used on this platform. On failure an
// ERROR line "pthread_create" with the system's error text is written and
// false is returned.
[[nodiscard]] bool PlatformThreadCreate(size_t stack_size,
                          ThreadEntryDelegate* delegate,
                          PlatformThreadHandle* handle_out,
                          ThreadType thread_type = ThreadType::kDefault,
                          MessagePumpType pump_type_hint = MessagePumpType{});
// The same for a detached thread, which cleans up by itself.
[[nodiscard]] bool PlatformThreadCreateNonJoinable(
    size_t stack_size,
    ThreadEntryDelegate* delegate,
    ThreadType thread_type = ThreadType::kDefault,
    MessagePumpType pump_type_hint = MessagePumpType{});
// Waits for a joinable thread to end (a blocking call). Joining or detaching
// a thread twice is a fatal check (as any pthread_join failure).
void PlatformThreadJoin(PlatformThreadHandle handle);
void PlatformThreadDetach(PlatformThreadHandle handle);

// Whether the process may move a thread from type `from` to type `to` (and
// back): always downwards; to kRealtime only as the superuser; otherwise as
// the superuser or when RLIMIT_NICE allows the nice value of `to`.
bool MayChangeThreadType(ThreadType from, ThreadType to);

// Seconds and microseconds since 1970-01-01 UTC (truncating division); the
// null time gives {0, 0} and the maximal time {INT64_MAX, 999999}.
timeval WallTimeToTimeval(WallTime time);

// The nice value of a thread type: 10, 2, 0, -8, -8, -10 for types 0 to 5.
// Any other type is a fatal check.
int ThreadTypeNiceValue(ThreadType type);

// setpriority() with the nice value of `type`, addressing the calling thread
// as 0. Returns whether it succeeded; errno is left to the caller.
[[nodiscard]] bool SetThreadNiceValue(PlatformThreadId thread_id, ThreadType type);

// The stack size for new threads: the threading library's default, or 4 MiB
// when it reports none.
size_t DefaultThreadStackSize();

// The number of processors this process may run on (cached after first use).
int ProcessorCount();

// The process id that log lines show.
int32_t ProcessIdForLog();

// The current process's type for metrics; nothing sets it, so 0.
int CurrentProcessShortType();
// Lets a test stand for a process of another type.
void SetCurrentProcessTypeForTesting(int type);

// The platform's stack sampler for the sampling profiler. This platform has
// none: the callbacks are released, the profiler record's reference is
// dropped, and the result is null.
class StackSampler;
// The profiler's reference-counted record handed to the factory.
class ProfilerRecord {
 public:
  virtual ~ProfilerRecord() = default;
  // Drops one reference; the last one destroys the record.
  virtual void Release() = 0;
};
StackSampler* CreateStackSampler(ProfilerRecord* record,
                                 ReusableClosure record_sample,
                                 ReusableClosure on_unwind);

namespace internal {
// Test seam for DefaultThreadStackSize: the size the threading library
// reports for a fresh attribute (0 when it reports none or fails).
size_t LibraryDefaultThreadStackSize();

// Forgets the calling thread's cached id. For a child made by a raw clone,
// which runs no fork handlers and would otherwise keep its parent's id.
void ForgetCachedThreadIdAfterFork();
}  // namespace internal

}  // namespace base

#endif  // BASE_THREADING_PLATFORM_THREAD_H_
