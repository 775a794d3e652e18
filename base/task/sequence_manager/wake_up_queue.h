// WakeUpQueue: for one sequence manager, the next delayed wake-up each of
// its task queues wants, in a min-heap, so the thread sleeps until exactly
// the next due delayed task. The waking kind reports changes of its earliest
// wake-up to the manager; the non-waking kind records wake-ups but never
// wakes the thread, so its queues' delayed tasks run only when the thread
// wakes for something else. Owning thread only.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WAKE_UP_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_WAKE_UP_QUEUE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/values.h"

namespace base {

class TaskQueueImpl;
class TaskQueueServices;

class WakeUpQueue {
 public:
  WakeUpQueue(const WakeUpQueue&) = delete;
  WakeUpQueue& operator=(const WakeUpQueue&) = delete;
  // Every queue still in the heap forgets its position.
  virtual ~WakeUpQueue();

  // Removes `queue`'s wake-up (at unregistration).
  virtual void ForgetQueue(TaskQueueImpl* queue) = 0;
  // The earliest wake-up changed to `wake_up` (none: no wake-up left).
  virtual void EarliestWakeUpChanged(CachedNow* now,
                                     std::optional<WakeUp> wake_up) = 0;
  virtual const char* WakeUpQueueName() const = 0;

  // Sets or (with none) removes the wake-up `queue` wants.
  void SetQueueWakeUp(TaskQueueImpl* queue, CachedNow* now,
                      std::optional<WakeUp> wake_up);
  // The earliest wake-up, if any.
  std::optional<WakeUp> NextWakeUp() const;
  // Lets every queue whose wake-up is due move its ripe delayed tasks into
  // its delayed work queue, stamped with `enqueue_order`.
  void MoveReadyDelayedTasksToQueues(CachedNow* now,
                                     EnqueueOrder enqueue_order);
  // Drops cancelled delayed tasks from the front of the top queues.
  void DropCancelledFromFront(CachedNow* now);

  DictValue DescribeWakeUpQueue(MonotonicTime now) const;

  size_t size() const { return heap_.size(); }

 protected:
  explicit WakeUpQueue(std::shared_ptr<BoundThreadId> bound_thread);

 private:
  // One queue's wanted wake-up.
  struct WaitingQueueEntry {
    WakeUp wake_up;
    TaskQueueImpl* queue;
  };

  void Place(size_t position, const WaitingQueueEntry& entry);
  void SiftUp(size_t hole, WaitingQueueEntry entry);
  void SiftDown(size_t hole, WaitingQueueEntry entry);
  void EraseAt(size_t position);

  std::vector<WaitingQueueEntry> heap_;
  std::shared_ptr<BoundThreadId> bound_thread_;
};

// "DefaultWakeUpQueue": changes reach the sequence manager.
class DefaultWakeUpQueue final : public WakeUpQueue {
 public:
  DefaultWakeUpQueue(std::shared_ptr<BoundThreadId> bound_thread,
                     TaskQueueServices* services);
  ~DefaultWakeUpQueue() override;

  void ForgetQueue(TaskQueueImpl* queue) override;
  void EarliestWakeUpChanged(CachedNow* now,
                             std::optional<WakeUp> wake_up) override;
  const char* WakeUpQueueName() const override;

 private:
  TaskQueueServices* services_;
};

// "NonWakingWakeUpQueue": records wake-ups, never wakes the thread.
class NonWakingWakeUpQueue final : public WakeUpQueue {
 public:
  explicit NonWakingWakeUpQueue(std::shared_ptr<BoundThreadId> bound_thread);
  ~NonWakingWakeUpQueue() override;

  void ForgetQueue(TaskQueueImpl* queue) override;
  void EarliestWakeUpChanged(CachedNow* now,
                             std::optional<WakeUp> wake_up) override;
  const char* WakeUpQueueName() const override;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_WAKE_UP_QUEUE_H_
