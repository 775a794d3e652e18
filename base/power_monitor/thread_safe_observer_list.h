#ifndef BASE_POWER_MONITOR_THREAD_SAFE_OBSERVER_LIST_H_
#define BASE_POWER_MONITOR_THREAD_SAFE_OBSERVER_LIST_H_

// Observers that may be added and removed from any sequence at any time.
// Each registration remembers the sequence it was made on; a notification
// reaches every observer as a task posted to that sequence, which calls the
// observer only if it is still registered under the same registration by
// then (an observer removed, or removed and added again, in between misses
// the stale notification). No observer code runs under the list's lock.
//
// Reference counted: pending notifications keep the list alive.

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_runner.h"

namespace base {

template <typename Observer>
class ThreadSafeObserverList {
 public:
  enum class AddResult { kBecameNonEmpty, kWasAlreadyNonEmpty };
  enum class RemoveResult { kWasOrBecameEmpty, kRemainsNonEmpty };

  ThreadSafeObserverList() = default;
  ThreadSafeObserverList(const ThreadSafeObserverList&) = delete;
  ThreadSafeObserverList& operator=(const ThreadSafeObserverList&) = delete;

  // Registers `observer` on the calling sequence, which must have a current
  // sequenced task runner. Registering it again replaces the registration.
  AddResult AddObserver(Observer* observer) {
    TaskRunnerRef<SequencedTaskRunner> runner = GetCurrentSequencedTaskRunner();
    AutoLock hold(lock_);
    const bool was_empty = observers_.empty();
    observers_[observer] = Registration{std::move(runner), ++last_registration_};
    return was_empty ? AddResult::kBecameNonEmpty
                     : AddResult::kWasAlreadyNonEmpty;
  }

  // Unregisters `observer`; nothing happens when it is not registered.
  RemoveResult RemoveObserver(Observer* observer) {
    TaskRunnerRef<SequencedTaskRunner> dropped;  // Released after the lock.
    AutoLock hold(lock_);
    auto it = observers_.find(observer);
    if (it != observers_.end()) {
      dropped = std::move(it->second.runner);
      observers_.erase(it);
    }
    return observers_.empty() ? RemoveResult::kWasOrBecameEmpty
                              : RemoveResult::kRemainsNonEmpty;
  }

  // Calls (observer->*method)(args...) for every registered observer on its
  // own sequence.
  template <typename Method, typename... Args>
  void Notify(const SourceLocation& from_here, Method method, Args... args) {
    struct Target {
      Observer* observer;
      TaskRunnerRef<SequencedTaskRunner> runner;
      uint64_t number;
    };
    std::vector<Target> targets;
    {
      AutoLock hold(lock_);
      for (const auto& [observer, registration] : observers_)
        targets.push_back({observer, registration.runner, registration.number});
    }
    // Posted outside the lock: a refused task is destroyed right away.
    for (Target& target : targets) {
      AddReference();
      const bool posted = target.runner->PostTask(
          from_here,
          BindSingleUse(
              [](ThreadSafeObserverList* list, Observer* observer,
                 uint64_t registration_number, Method method, Args... args) {
                if (list->IsRegisteredAs(observer, registration_number))
                  (observer->*method)(args...);
                list->ReleaseReference();
              },
              this, target.observer, target.number, method, args...));
      if (!posted)
        ReleaseReference();
    }
  }

  void AddReference() const {
    CHECK(reference_count_.fetch_add(1, std::memory_order_relaxed) <
          INT32_MAX);
  }
  void ReleaseReference() const {
    if (reference_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

 private:
  struct Registration {
    TaskRunnerRef<SequencedTaskRunner> runner;
    uint64_t number;
  };

  ~ThreadSafeObserverList() = default;

  bool IsRegisteredAs(Observer* observer, uint64_t registration_number) {
    AutoLock hold(lock_);
    auto it = observers_.find(observer);
    return it != observers_.end() && it->second.number == registration_number;
  }

  Lock lock_;
  std::unordered_map<Observer*, Registration> observers_;
  uint64_t last_registration_ = 0;
  mutable std::atomic<int32_t> reference_count_{0};
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_THREAD_SAFE_OBSERVER_LIST_H_
