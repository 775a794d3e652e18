#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_

// Decides which work queue supplies a sequence manager's next task: the
// highest priority that has work, and within it the work queue whose front
// task is oldest, except that at most three delayed tasks in a row are taken
// while immediate work of the same priority waits. Bound thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/message_loop/thread_controller.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/sequence_manager/work_queue_sets.h"
#include "base/values.h"

namespace base {

class TaskQueueImpl;
class WorkQueue;
struct SequenceManagerSettings;

// What the selector tells its manager.
class SelectorObserver {
 public:
  // `queue` was enabled.
  virtual void OnQueueEnabled(TaskQueueImpl* queue) = 0;
  // Some work queue became runnable after a period without any.
  virtual void OnWorkBecameAvailable() = 0;

 protected:
  virtual ~SelectorObserver() = default;
};

class TaskQueueSelector final : public WorkQueueSetsObserver {
 public:
  // After this many consecutive delayed selections ahead of waiting
  // immediate work, the immediate work goes first.
  static constexpr int32_t kMaxDelayedStarvationTasks = 3;

  TaskQueueSelector(std::shared_ptr<BoundThreadId> bound_thread,
                    const SequenceManagerSettings& settings);
  TaskQueueSelector(const TaskQueueSelector&) = delete;
  TaskQueueSelector& operator=(const TaskQueueSelector&) = delete;
  ~TaskQueueSelector() override;

  // Replaces the observer (null clears it).
  void SetWorkObserver(SelectorObserver* observer) { observer_ = observer; }

  // Admits both work queues of `queue` at `priority`.
  void AttachQueue(TaskQueueImpl* queue, QueuePriority priority);
  // Removes an enabled queue's work queues; a disabled queue is not in the
  // sets, so nothing happens.
  void DetachQueue(TaskQueueImpl* queue);
  void ChangeQueuePriority(TaskQueueImpl* queue, QueuePriority priority);

  // The highest priority with work for `mode`, if any.
  std::optional<QueuePriority> HighestPendingPriority(SelectionMode mode) const;
  // The work queue whose front task runs next, or null.
  WorkQueue* SelectWorkQueue(SelectionMode mode);

  // WorkQueueSetsObserver:
  void OnSetFilled(size_t set_index) override;
  void OnSetDrained(size_t set_index) override;

  // {"immediate_starvation_count": n}.
  DictValue DescribeState() const;

  WorkQueueSets* delayed_sets() { return &delayed_sets_; }
  WorkQueueSets* immediate_sets() { return &immediate_sets_; }
  int32_t immediate_starvation_count() const {
    return immediate_starvation_count_;
  }
  uint64_t active_priorities() const { return active_priorities_; }

 private:
  // The first priority from `first` on that has immediate work.
  std::optional<QueuePriority> FirstPriorityWithImmediateWork(
      size_t first) const;
  WorkQueue* SelectDefault(size_t priority);

  std::shared_ptr<BoundThreadId> bound_thread_;
  // counts_[p]: how many of the two sets have a non-empty set p (0-2).
  std::vector<int32_t> counts_;
  // Bit p set exactly when counts_[p] > 0; a lower bit is a higher
  // priority.
  uint64_t active_priorities_ = 0;
  WorkQueueSets delayed_sets_;
  WorkQueueSets immediate_sets_;
  int32_t immediate_starvation_count_ = 0;
  SelectorObserver* observer_ = nullptr;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_
