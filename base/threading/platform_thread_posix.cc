// Thread creation, joining, sleeping and naming on POSIX threads.

#include <errno.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "base/allocator/heap/heap_stats.h"
#include "base/check.h"
#include "base/logging.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/thread_name_registry.h"
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/threading/platform_thread_posix.cc";

// What a new thread needs until it runs its delegate; owned by the new
// thread once creation succeeded.
struct ThreadStartRecord {
  // Borrowed: nothing here deletes it, so it must still exist when the new thread calls
  // EnterThread.
  ThreadEntryDelegate* delegate;
  bool joinable;
  ThreadType thread_type;
  MessagePumpType pump_type_hint;
};

// Entry point of the threads created here. It takes over the record, sets the thread up, runs the
// delegate, and then undoes the two registrations in reverse order.
void* ThreadStart(void* argument) {
  ThreadEntryDelegate* delegate;
  {
    ThreadStartRecord* record = static_cast<ThreadStartRecord*>(argument);
    // Nobody joins a detached thread, so it may still run while the process shuts down; it is
    // barred from singletons before the delegate's code starts.
    if (!record->joinable)
      ForbidSingletons();
    ApplyThreadType(record->thread_type);
    // Copied out so that the record can be freed now instead of being held for as long as the
    // delegate runs.
    delegate = record->delegate;
    delete record;
  }
  const PlatformThreadHandle handle = CurrentThreadHandle();
  const PlatformThreadId id = CurrentThreadId();
  ThreadNameRegistry::Instance().RegisterThread(handle, id);
  allocator::ThreadStackRegistry::Get().Register(allocator::ApproximateStackTop());
  delegate->EnterThread();
  // Both entries go while the thread still runs, since its stack and id can be reused once it has
  // ended.
  allocator::ThreadStackRegistry::Get().Unregister();
  ThreadNameRegistry::Instance().RemoveThread(handle, id);
  return nullptr;
}

// The platform's default stack size for new threads: none (0), so the
// threading library's own default applies.
size_t PlatformThreadStackSizeHook() { return 0; }

// Serves both public creation functions. After a successful pthread_create the record belongs to
// the new thread, which may already have deleted it, so only the failure path touches it again.
bool CreateThread(size_t stack_size,
                  bool joinable,
                  ThreadEntryDelegate* delegate,
                  PlatformThreadHandle* handle_out,
                  ThreadType thread_type,
                  MessagePumpType pump_type_hint) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (!joinable)
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stack_size == 0)
    stack_size = PlatformThreadStackSizeHook();
  if (stack_size != 0)
    pthread_attr_setstacksize(&attributes, stack_size);

  auto* record =
      new ThreadStartRecord{delegate, joinable, thread_type, pump_type_hint};
  pthread_t thread = 0;
  const int result = pthread_create(&thread, &attributes, &ThreadStart, record);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    // pthread_create returns its error instead of setting errno, which is where PLOG_AT takes the
    // error text from.
    errno = result;
    PLOG_AT(ERROR, kFixedFile, 162) << "pthread_create";
    delete record;
    // A failed pthread_create leaves the value undefined; 0 makes it the null handle.
    thread = 0;
  }
  // Null for detached threads, whose handle could go stale as soon as they finish.
  if (handle_out)
    *handle_out = PlatformThreadHandle(thread);
  return result == 0;
}

}  // namespace

PlatformThreadHandle CurrentThreadHandle() {
  return PlatformThreadHandle(pthread_self());
}

void SetCurrentThreadName(std::string_view name) {
  // prctl needs a null-terminated string, which a string_view does not promise, so the registry's
  // pointer is what the kernel gets.
  const char* interned = ThreadNameRegistry::Instance().SetCurrentName(name);
  // The main thread's kernel name is the process's name: leave it alone.
  if (CurrentThreadId() == getpid())
    return;
  prctl(PR_SET_NAME, interned);
}

void SleepFor(TimeDelta duration) {
  CHECK(!duration.IsMax() && !duration.IsMin())
      << "cannot sleep forever";
  const int64_t us = duration.InMicroseconds();
  timespec request;
  // 1,500,000 microseconds become 1 second and 500,000 * 1000 = 500,000,000 nanoseconds.
  request.tv_sec = static_cast<time_t>(us / TimeDelta::kMicrosecondsPerSecond);
  request.tv_nsec =
      static_cast<long>((us % TimeDelta::kMicrosecondsPerSecond) * 1000);
  timespec remaining;
  // An interrupting signal leaves the unslept time in `remaining`, so the retry does not start the
  // whole sleep again. A negative duration fails with EINVAL, which ends the loop at once.
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR)
    request = remaining;
}

bool PlatformThreadCreate(size_t stack_size,
                          ThreadEntryDelegate* delegate,
                          PlatformThreadHandle* handle_out,
                          ThreadType thread_type,
                          MessagePumpType pump_type_hint) {
  return CreateThread(stack_size, /*joinable=*/true, delegate, handle_out,
                      thread_type, pump_type_hint);
}

bool PlatformThreadCreateNonJoinable(size_t stack_size,
                                     ThreadEntryDelegate* delegate,
                                     ThreadType thread_type,
                                     MessagePumpType pump_type_hint) {
  return CreateThread(stack_size, /*joinable=*/false, delegate, nullptr,
                      thread_type, pump_type_hint);
}

void PlatformThreadJoin(PlatformThreadHandle handle) {
  ScopedBlockingCallWithBaseSyncPrimitives blocking(
      SourceLocation("Join", kFixedFile, 351), BlockingType::MAY_BLOCK);
  const int result = pthread_join(handle.platform_handle(), nullptr);
  CHECK(result == 0) << "pthread_join: " << result;
}

void PlatformThreadDetach(PlatformThreadHandle handle) {
  const int result = pthread_detach(handle.platform_handle());
  CHECK(result == 0) << "pthread_detach: " << result;
}

bool MayChangeThreadType(ThreadType from, ThreadType to) {
  if (from >= to)
    return true;
  if (to == ThreadType::kRealtime)
    return geteuid() == 0;
  if (geteuid() == 0)
    return true;
  rlimit limit;
  if (getrlimit(RLIMIT_NICE, &limit) != 0)
    return false;
  // Tested before the cast below, where infinity would turn into -1 and the bound into 21,
  // refusing every raise. For a finite limit of 28 the bound is 20 - 28 = -8, so kHigh is allowed;
  // for 0 it is 20, and even kLow with its 2 is refused.
  if (limit.rlim_cur == RLIM_INFINITY)
    return true;
  // RLIMIT_NICE allows nice values down to 20 - the soft limit.
  return ThreadTypeNiceValue(to) >= 20 - static_cast<int64_t>(limit.rlim_cur);
}

timeval WallTimeToTimeval(WallTime time) {
  timeval result;
  // The null and maximal times are markers, not moments, so they are answered before any
  // arithmetic.
  if (time.IsNull()) {
    result.tv_sec = 0;
    result.tv_usec = 0;
    return result;
  }
  if (time.IsMax()) {
    result.tv_sec = std::numeric_limits<time_t>::max();
    result.tv_usec = 999999;
    return result;
  }
  // 1,500,000 microseconds after the epoch give {1, 500000}. The same distance before it gives
  // {-1, -500000}: both fields carry the sign.
  const int64_t us = (time - WallTime::UnixEpoch()).InMicroseconds();
  result.tv_sec = static_cast<time_t>(us / TimeDelta::kMicrosecondsPerSecond);
  result.tv_usec =
      static_cast<suseconds_t>(us % TimeDelta::kMicrosecondsPerSecond);
  return result;
}

}  // namespace base
