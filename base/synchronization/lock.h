#ifndef BASE_SYNCHRONIZATION_LOCK_H_
#define BASE_SYNCHRONIZATION_LOCK_H_

// A non-recursive mutex. Acquire tries the mutex once inline; when it is
// taken, the out-of-line slow path spins briefly and then blocks.
//
//   base::Lock lock;
//   {
//     base::AutoLock hold(lock);
//     ...
//   }
//
// A thread that holds a Lock must not acquire it again.

#include <pthread.h>

namespace base {

class ConditionVariable;

class Lock {
 public:
  Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

  void Acquire() {
    if (pthread_mutex_trylock(&mutex_) != 0)
      AcquireLockSlow();
  }
  void Release();
  // Takes the lock only when it is free; true when acquired.
  [[nodiscard]] bool Try() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  friend class ConditionVariable;

  // The contended path: spins, then blocks until the mutex is free.
  void AcquireLockSlow();

  pthread_mutex_t mutex_;
};

// Holds a Lock for the lifetime of the scope.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() { lock_.Release(); }

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_LOCK_H_
