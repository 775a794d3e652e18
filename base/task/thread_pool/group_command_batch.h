// GroupCommandBatch: commands a thread-group operation produces under the
// group's lock but carries out only after releasing it: starting the
// threads of new workers, scheduling an adjustment of the group's task
// limit, and releasing task sources (whose destruction may run any code).
//
//   {
//     ThreadGroupImpl::ScopedWorkerCommands batch(group);  // derived form
//     AutoLock hold(group->lock_);
//     ... batch.AddWorkerToStart(std::move(worker)); ...
//   }  // lock released, then the batch flushes
//
// Destroying the batch flushes it: each worker is started in the order
// added, the worker references are dropped (last first), the adjustment is
// scheduled when asked for, and the task-source registrations are destroyed
// (last first).

#ifndef BASE_TASK_THREAD_POOL_GROUP_COMMAND_BATCH_H_
#define BASE_TASK_THREAD_POOL_GROUP_COMMAND_BATCH_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/worker_thread.h"

namespace base {

class ThreadGroupImpl;

// Worker references in the order added: two fit in the list itself; more
// move to a heap block whose capacity doubles at each growth (4, 8, ...).
class WorkerRefList {
 public:
  static constexpr size_t kInlineCapacity = 2;

  WorkerRefList() = default;
  WorkerRefList(const WorkerRefList&) = delete;
  WorkerRefList& operator=(const WorkerRefList&) = delete;
  // Drops the references, last to first.
  ~WorkerRefList();

  void Append(WorkerThreadRef worker);
  // Drops every reference (last first) and frees the heap block.
  void Clear();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return heap_ ? heap_capacity_ : kInlineCapacity; }
  bool uses_heap() const { return heap_ != nullptr; }
  WorkerThread* operator[](size_t index) const { return data()[index].get(); }

 private:
  WorkerThreadRef* data() { return heap_ ? heap_.get() : inline_; }
  const WorkerThreadRef* data() const { return heap_ ? heap_.get() : inline_; }

  WorkerThreadRef inline_[kInlineCapacity];
  std::unique_ptr<WorkerThreadRef[]> heap_;
  size_t heap_capacity_ = 0;
  size_t size_ = 0;
};

class GroupCommandBatch {
 public:
  explicit GroupCommandBatch(ThreadGroupImpl* group);
  GroupCommandBatch(const GroupCommandBatch&) = delete;
  GroupCommandBatch& operator=(const GroupCommandBatch&) = delete;
  // Flushes the batch; the group's lock must not be held.
  virtual ~GroupCommandBatch();

  // Takes over the reference of a worker the group just created and added
  // to its workers; the flush starts it.
  void AddWorkerToStart(WorkerThreadRef worker);
  // The flush destroys `registration`, releasing its task source.
  void ScheduleReleaseTaskSource(TaskSourceRegistration registration);
  // The flush asks the group to schedule a task-limit adjustment.
  void ScheduleAdjustMaxTasks() { must_schedule_adjust_max_tasks_ = true; }

  const WorkerRefList& workers_to_start_for_testing() const {
    return workers_to_start_;
  }

 protected:
  ThreadGroupImpl* group() const { return group_; }
  // Runs the base flush now; the destructor then has nothing left to do.
  void FlushBatch();

 private:
  ThreadGroupImpl* const group_;
  std::vector<TaskSourceRegistration> task_sources_to_release_;
  WorkerRefList workers_to_start_;
  bool must_schedule_adjust_max_tasks_ = false;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_GROUP_COMMAND_BATCH_H_
