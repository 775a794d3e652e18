// WorkQueueSets: for each priority, a min-heap of the work queues that have
// a runnable front task, keyed by that task's TaskOrderKey, so the oldest
// runnable task of a priority is at the top of one heap. Owning thread only.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "base/task/sequence_manager/tasks.h"

namespace base {

class WorkQueue;

// Told when a set becomes non-empty or empty (the selector).
class WorkQueueSetsObserver {
 public:
  virtual ~WorkQueueSetsObserver() = default;
  virtual void OnSetDrained(size_t set_index) = 0;
  virtual void OnSetFilled(size_t set_index) = 0;
};

class WorkQueueSets {
 public:
  struct OldestQueue {
    WorkQueue* queue;
    TaskOrderKey key;
  };

  // One set per priority. `observer` may be null and must outlive this.
  WorkQueueSets(const char* name, WorkQueueSetsObserver* observer,
                size_t priority_count);
  WorkQueueSets(const WorkQueueSets&) = delete;
  WorkQueueSets& operator=(const WorkQueueSets&) = delete;
  // Every queue still in a heap forgets its position.
  ~WorkQueueSets();

  // Makes `queue` a member at `set_index`; in the heap if runnable.
  void AdmitQueue(WorkQueue* queue, size_t set_index);
  // Removes `queue` from these sets.
  void DismissQueue(WorkQueue* queue);
  void MoveQueueToSet(WorkQueue* queue, size_t set_index);

  // Notifications from the work queues.
  void OnFrontTaskChanged(WorkQueue* queue);
  void OnQueueBecameRunnable(WorkQueue* queue);
  // `queue` was the top of its heap and gave up its front task.
  void OnTopQueuePopped(WorkQueue* queue);
  void OnQueueFenced(WorkQueue* queue);

  std::optional<OldestQueue> OldestQueueInSet(size_t set_index) const;
  bool SetHasNoQueue(size_t set_index) const;

  const char* name() const { return name_; }
  size_t priority_count() const { return heaps_.size(); }

 private:
  struct Entry {
    TaskOrderKey key;
    WorkQueue* queue;
  };
  using Heap = std::vector<Entry>;

  Heap& HeapAt(size_t set_index);
  const Heap& HeapAt(size_t set_index) const;

  void Insert(size_t set_index, Entry entry);
  void ChangeKey(size_t set_index, size_t position, TaskOrderKey key);
  // Erases and tells the observer when the set drained.
  void Erase(size_t set_index, size_t position);
  void SiftUp(Heap& heap, size_t hole, Entry entry);
  void SiftDown(Heap& heap, size_t hole, Entry entry);
  void Place(Heap& heap, size_t position, Entry entry);

  const char* name_;
  std::vector<Heap> heaps_;
  WorkQueueSetsObserver* observer_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_
