/*
 * Answers questions about threads and the process from system calls and keeps the answers that do
 * not change: the kernel id per thread, the processor count for the whole process. Setting a nice
 * value goes through the type-to-number table and through the cached id, which tells whether the
 * target is the calling thread. The process type is shared by all threads behind a lock.
 */
#include "base/threading/platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "base/check.h"
#include "base/notreached.h"

namespace base {

namespace {

// 0 means "not read yet on this thread".
thread_local PlatformThreadId g_cached_thread_id = 0;

constexpr size_t kFallbackStackSize = 4 * 1024 * 1024;

// The platform's default stack size hook: none on this platform.
size_t PlatformDefaultStackSizeHook() { return 0; }

int ComputeProcessorCount() {
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  CHECK(configured != -1);
  int count = static_cast<int>(configured);
  // Sized from the configured count, because a plain cpu_set_t stops at 1024 processors.
  cpu_set_t* set = CPU_ALLOC(configured);
  size_t set_size = CPU_ALLOC_SIZE(configured);
  CPU_ZERO_S(set_size, set);
  // The affinity mask can be narrower than the machine: with 8 processors configured and 2
  // allowed, the count is 2. If the call fails, the configured count stands.
  if (sched_getaffinity(0, set_size, set) == 0)
    count = CPU_COUNT_S(set_size, set);
  CPU_FREE(set);
  return count;
}

struct ProcessTypeRecord {
  std::mutex lock;
  int type = 0;
};

}  // namespace

namespace internal {
// In a fork child only the forking thread survives, and its cached id is the
// parent's thread's: forget it.
void ForgetCachedThreadIdAfterFork() { g_cached_thread_id = 0; }
}  // namespace internal

PlatformThreadId CurrentThreadId() {
  static std::once_flag at_fork_registered;
  if (g_cached_thread_id == 0) {
    // The handler is in place before an id is cached here, so a forked child does not go on using
    // its parent's.
    std::call_once(at_fork_registered, [] {
      pthread_atfork(nullptr, nullptr, &internal::ForgetCachedThreadIdAfterFork);
    });
    g_cached_thread_id = static_cast<PlatformThreadId>(syscall(SYS_gettid));
  }
  return g_cached_thread_id;
}

int ThreadTypeNiceValue(ThreadType type) {
  switch (type) {
    case ThreadType::kBackground:
      return 10;
    case ThreadType::kLow:
      return 2;
    case ThreadType::kDefault:
      return 0;
    case ThreadType::kHigh:
    case ThreadType::kHigher:
      return -8;
    case ThreadType::kRealtime:
      return -10;
  }
  // Each enumerator returns above, so only a value cast from outside 0 to 5 gets here.
  NOTREACHED() << "thread type " << static_cast<int32_t>(type);
}

bool SetThreadNiceValue(PlatformThreadId thread_id, ThreadType type) {
  const int nice_value = ThreadTypeNiceValue(type);
  const id_t who = thread_id == CurrentThreadId() ? 0 : thread_id;
  return setpriority(PRIO_PROCESS, who, nice_value) == 0;
}

namespace internal {

size_t LibraryDefaultThreadStackSize() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return 0;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attributes, &size) != 0)
    size = 0;
  pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace internal

size_t DefaultThreadStackSize() {
  size_t size = PlatformDefaultStackSizeHook();
  if (size == 0)
    size = internal::LibraryDefaultThreadStackSize();
  return size != 0 ? size : kFallbackStackSize;
}

int ProcessorCount() {
  // Computed at the first call only; a later change of affinity is not seen.
  static const int count = ComputeProcessorCount();
  return count;
}

int32_t ProcessIdForLog() { return static_cast<int32_t>(getpid()); }

namespace {
ProcessTypeRecord& TheProcessTypeRecord() {
  // Left allocated so that code running during static destruction can still take the lock.
  static ProcessTypeRecord* record = new ProcessTypeRecord;  // Never freed.
  return *record;
}
}  // namespace

int CurrentProcessShortType() {
  ProcessTypeRecord& record = TheProcessTypeRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  return record.type;
}

void SetCurrentProcessTypeForTesting(int type) {
  ProcessTypeRecord& record = TheProcessTypeRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  record.type = type;
}

StackSampler* CreateStackSampler(ProfilerRecord* record,
                                 ReusableClosure record_sample,
                                 ReusableClosure on_unwind) {
  record_sample.Reset();
  on_unwind.Reset();
  if (record)
    record->Release();
  return nullptr;
}

}  // namespace base
