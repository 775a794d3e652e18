// PostingObserverList: an observer list that any thread may notify; each
// observer is called on the sequence that added it, through a posted task.
//
//   auto list = TaskRunnerRef<PostingObserverList<Watcher>>(
//       new PostingObserverList<Watcher>);
//   list->AddObserver(&watcher);               // on the watcher's sequence
//   list->Notify(FROM_HERE, BindReusable([](Watcher* w) { w->OnEvent(); }));
//
// The list is reference counted; every posted notification keeps it alive.
// An observer removed (or removed and added again) before its notification
// runs does not receive it.

#ifndef BASE_POSTING_OBSERVER_LIST_H_
#define BASE_POSTING_OBSERVER_LIST_H_

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"

namespace base {

// The calling thread's pointer to the notification being delivered (null
// outside a delivery). Thread-safe observer lists set it around each call.
const void** CurrentThreadLocalSlot();

template <typename Observer>
class PostingObserverList {
 public:
  using Notification = ReusableCallback<void(Observer*)>;

  PostingObserverList() = default;
  PostingObserverList(const PostingObserverList&) = delete;
  PostingObserverList& operator=(const PostingObserverList&) = delete;

  void AddReference() const {
    ref_count_.fetch_add(1, std::memory_order_relaxed);
  }
  void ReleaseReference() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // On a sequence with a current runner; adding twice is a fatal check.
  void AddObserver(Observer* observer) {
    AutoLock guard(lock_);
    const bool added =
        observers_
            .try_emplace(observer,
                         Registration{GetCurrentSequencedTaskRunner(),
                                      next_registration_++})
            .second;
    CHECK(added) << "Observers can only be added once!";
  }

  void RemoveObserver(Observer* observer) {
    AutoLock guard(lock_);
    observers_.erase(observer);
  }

  bool IsEmpty() const {
    AutoLock guard(lock_);
    return observers_.empty();
  }

  // Posts `notification` to every registered observer's sequence.
  void Notify(const SourceLocation& from_here, Notification notification) {
    AutoLock guard(lock_);
    for (const auto& [observer, registration] : observers_) {
      registration.runner->PostTask(
          from_here,
          BindSingleUse(
              [](TaskRunnerRef<PostingObserverList> list, Observer* target,
                 uint64_t number, Notification notice) {
                list->Deliver(target, number, notice);
              },
              TaskRunnerRef<PostingObserverList>(this), observer,
              registration.number, notification));
    }
  }

 private:
  struct Registration {
    TaskRunnerRef<SequencedTaskRunner> runner;
    uint64_t number;
  };

  ~PostingObserverList() = default;

  void Deliver(Observer* observer, uint64_t number,
               const Notification& notification) {
    {
      AutoLock guard(lock_);
      const auto it = observers_.find(observer);
      if (it == observers_.end() || it->second.number != number) return;
    }
    const void** slot = CurrentThreadLocalSlot();
    const void* previous = std::exchange(*slot, &notification);
    notification.Run(observer);
    *slot = previous;
  }

  mutable Lock lock_;
  std::unordered_map<Observer*, Registration> observers_;
  uint64_t next_registration_ = 1;
  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace base

#endif  // BASE_POSTING_OBSERVER_LIST_H_
