// WorkQueue: the tasks of one task queue that are ready to be chosen on the
// owning thread. Every task queue has an immediate work queue (reloaded by
// swapping in its whole incoming queue) and a delayed one (fed with ripe
// delayed tasks). A work queue sits in its WorkQueueSets heap exactly while
// it is non-empty and its front task is not blocked by its fence. Owning
// thread only.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "base/task/sequence_manager/tasks.h"
#include "base/time/time.h"
#include "base/values.h"

namespace base {

class TaskQueueImpl;
class WorkQueueSets;

using TaskDeque = std::deque<TaskRecord>;

class WorkQueue {
 public:
  enum class QueueType : int32_t { kImmediate = 0, kDelayed = 1 };

  WorkQueue(TaskQueueImpl* task_queue, const char* name, QueueType type);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue();

  // The front task, or null when empty.
  const TaskRecord* FrontTask() const;
  bool Empty() const { return tasks_.empty(); }
  size_t Size() const { return tasks_.size(); }

  // Whether the fence blocks the front task (true when empty and fenced).
  bool IsBlockedByFence() const;
  // The front task's key; none when empty or blocked.
  std::optional<TaskOrderKey> FrontTaskOrder() const;

  // Puts a deferred non-nestable task back at the front.
  void PushFrontNonNestable(TaskRecord task);
  // Swaps the task queue's incoming tasks into this (empty) queue.
  void ReloadFromIncoming();
  // Takes the front task; this queue must be the top of its heap.
  TaskRecord TakeTaskFromWorkQueue();
  // Removes cancelled tasks from the front, or from anywhere when
  // `everywhere`. True when any was removed.
  bool DropCancelledWorkTasks(bool everywhere);

  // Fences. PlaceFence and ClearFence answer whether the front task was
  // unblocked; PlaceFenceQuietly notifies nobody.
  bool PlaceFence(QueueFence fence);
  void PlaceFenceQuietly(QueueFence fence);
  bool ClearFence();
  const std::optional<QueueFence>& fence() const { return fence_; }

  ListValue DescribeTasks(MonotonicTime now) const;

  // Used by WorkQueueSets.
  void SetOwnerSets(WorkQueueSets* sets) { owning_sets_ = sets; }
  void SetSetIndex(size_t index) { set_index_ = index; }
  void SetHeapIndex(int64_t index) { heap_index_ = index; }
  WorkQueueSets* owning_sets() const { return owning_sets_; }
  size_t set_index() const { return set_index_; }
  int64_t heap_index() const { return heap_index_; }

  TaskQueueImpl* task_queue() const { return task_queue_; }
  const char* name() const { return name_; }
  QueueType queue_type() const { return type_; }

 private:
  friend class WorkQueueAppender;

  // True when there is a fence and the queue is empty or its front lies at
  // or after it. Replaces the fence.
  bool SwapFence(std::optional<QueueFence> fence);
  // Blocked by the current fence, treating empty as blocked.
  bool BlockedOrEmpty() const;

  TaskDeque tasks_;
  WorkQueueSets* owning_sets_ = nullptr;
  TaskQueueImpl* task_queue_;
  size_t set_index_ = 0;
  int64_t heap_index_ = -1;
  const char* name_;
  std::optional<QueueFence> fence_;
  QueueType type_;
};

// Appends tasks in increasing key order; on close tells the sets when the
// queue became runnable.
class WorkQueueAppender {
 public:
  explicit WorkQueueAppender(WorkQueue* queue)
      : queue_(queue), was_empty_(queue->Empty()) {}
  WorkQueueAppender(const WorkQueueAppender&) = delete;
  WorkQueueAppender& operator=(const WorkQueueAppender&) = delete;
  ~WorkQueueAppender();

  void Append(TaskRecord task);

 private:
  WorkQueue* queue_;
  bool was_empty_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_
