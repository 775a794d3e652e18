/*
 * Implements the contended half of a mutex over pthreads: a spin that fails leads to a blocking
 * acquisition, which one atomic process-wide hook may choose to have timed. The pointer is loaded
 * once per slow acquisition, so the hook that agreed to record also gets the sample, even if
 * another is installed meanwhile.
 */
#include "base/synchronization/lock.h"

#include <time.h>

#include <atomic>
#include <cstdint>

#include "base/check.h"
#include "base/synchronization/contended_lock_hook.h"
#include "base/synchronization/lock_spin.h"
#include "base/time/time.h"

namespace base {

namespace {

std::atomic<ContendedLockHook*> g_contended_lock_hook{nullptr};

// The monotonic clock in microseconds, read directly: lock timing must not
// depend on anything that may itself take a Lock.
int64_t MonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

void SetContendedLockHook(ContendedLockHook* hook) {
  g_contended_lock_hook.store(hook, std::memory_order_release);
}

ContendedLockHook* GetContendedLockHook() {
  return g_contended_lock_hook.load(std::memory_order_acquire);
}

Lock::Lock() {
  int result = pthread_mutex_init(&mutex_, nullptr);
  CHECK(result == 0);
}

Lock::~Lock() {
  int result = pthread_mutex_destroy(&mutex_);
  DCHECK(result == 0);
  (void)result;
}

void Lock::Release() {
  int result = pthread_mutex_unlock(&mutex_);
  DCHECK(result == 0);
  (void)result;
}

void Lock::AcquireLockSlow() {
  if (internal::SpinForLock([this] { return Try(); },
                            [] { internal::PauseInstruction(); })) {
    return;
  }
  ContendedLockHook* hook = GetContendedLockHook();
  if (hook && hook->ShouldRecord()) {
    const int64_t start = MonotonicMicroseconds();
    pthread_mutex_lock(&mutex_);
    const int64_t elapsed =
        time_internal::SaturatedSub(MonotonicMicroseconds(), start);
    // The mutex is already held here, so the hook must not acquire this same Lock. The sample
    // covers only the blocking call, since the clock was first read after the spin phase.
    hook->RecordSample(elapsed, kContendedLockKindBase);
    return;
  }
  pthread_mutex_lock(&mutex_);
}

}  // namespace base
