// TaskSourceQueue: the priority heap in which idle task sources wait for a
// worker. Each thread group and each single-thread worker has one; its owner
// locks it. The top is the source with the most important SortKey.
//
// The heap is intrusive: each source knows its index, so removal and key
// changes cost O(log n) without a search. Per-priority counts tell the owner
// whether any foreground work is queued without scanning.

#ifndef BASE_TASK_THREAD_POOL_TASK_SOURCE_QUEUE_H_
#define BASE_TASK_THREAD_POOL_TASK_SOURCE_QUEUE_H_

#include <cstddef>
#include <vector>

#include "base/task/thread_pool/task_source.h"

namespace base {

class TaskSourceQueue {
 public:
  TaskSourceQueue();
  TaskSourceQueue(const TaskSourceQueue&) = delete;
  TaskSourceQueue& operator=(const TaskSourceQueue&) = delete;
  // With flush-on-destroy, clears every source and destroys its tasks first.
  // Every remaining registration is then destroyed (released).
  ~TaskSourceQueue();

  void Push(TaskSourceRegistration registration, SortKey sort_key);
  bool IsEmpty() const { return heap_.empty(); }
  size_t Size() const { return heap_.size(); }

  // The top; the queue must not be empty. The handle may be replaced in
  // place (the source must stay the same).
  const SortKey& PeekSortKey() const;
  TaskSourceRegistration& PeekTaskSource();
  TaskSourceRegistration PopTaskSource();

  // Takes `source` out; empty when this queue does not hold it.
  TaskSourceRegistration Remove(TaskSource* source);
  // Re-keys `source` when this queue holds it.
  void UpdateSortKey(TaskSource* source, SortKey sort_key);

  // Queued sources whose key priority is above / equal to BEST_EFFORT.
  size_t NumForegroundTaskSources() const { return num_foreground_; }
  size_t NumBestEffortTaskSources() const { return num_best_effort_; }

  void Swap(TaskSourceQueue& other);
  void EnableFlushOnDestroy() { flush_on_destroy_ = true; }

 private:
  struct Entry {
    TaskSourceRegistration registration;
    SortKey key;
  };

  bool Holds(TaskSource* source) const;
  void CountIn(const SortKey& key);
  void CountOut(const SortKey& key);
  // Moves the entry at `index` up / down to its place, recording indices.
  void SiftUp(size_t index);
  void SiftDown(size_t index);
  // Takes the entry at `index` out and refills the hole.
  Entry TakeAt(size_t index);
  void Place(size_t index, Entry entry);

  std::vector<Entry> heap_;
  size_t num_foreground_ = 0;
  size_t num_best_effort_ = 0;
  bool flush_on_destroy_ = false;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_TASK_SOURCE_QUEUE_H_
