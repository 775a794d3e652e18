/*
 * Stores deferred thread-group commands and carries them out in FlushBatch, which the destructor
 * calls. Each step empties what it has handled, so a second flush finds nothing to do.
 * WorkerRefList keeps its entries either all inline or all in the heap block, and data() picks the
 * current place.
 */
#include "base/task/thread_pool/group_command_batch.h"

#include <utility>

#include "base/check.h"
#include "base/task/thread_pool/thread_group_impl.h"

namespace base {

// WorkerRefList ---------------------------------------------------------------

WorkerRefList::~WorkerRefList() {
  Clear();
}

void WorkerRefList::Append(WorkerThreadRef worker) {
  if (size_ < capacity()) {
    data()[size_++] = std::move(worker);
    return;
  }
  const size_t new_capacity = capacity() * 2;
  auto block = std::make_unique<WorkerThreadRef[]>(new_capacity);
  // When both inline entries are taken, the block has room for 4 and the third worker lands at
  // index 2. The old entries must be moved before heap_ is assigned, since that frees the previous
  // block.
  block[size_] = std::move(worker);
  WorkerThreadRef* old = data();
  for (size_t i = 0; i < size_; ++i)
    block[i] = std::move(old[i]);
  heap_ = std::move(block);
  heap_capacity_ = new_capacity;
  ++size_;
}

void WorkerRefList::Clear() {
  WorkerThreadRef* entries = data();
  while (size_ > 0)
    entries[--size_] = nullptr;
  heap_.reset();
  heap_capacity_ = 0;
}

// GroupCommandBatch -----------------------------------------------------------

GroupCommandBatch::GroupCommandBatch(ThreadGroupImpl* group) : group_(group) {
  CHECK(group_);
}

GroupCommandBatch::~GroupCommandBatch() {
  FlushBatch();
}

void GroupCommandBatch::AddWorkerToStart(WorkerThreadRef worker) {
  workers_to_start_.Append(std::move(worker));
}

void GroupCommandBatch::ScheduleReleaseTaskSource(
    TaskSourceRegistration registration) {
  task_sources_to_release_.push_back(std::move(registration));
}

void GroupCommandBatch::FlushBatch() {
  for (size_t i = 0; i < workers_to_start_.size(); ++i) {
    // A plain pointer is enough: the list holds its reference until Clear below, even if the group
    // forgets the worker after a failed start. Such a worker also skips the wait.
    WorkerThread* worker = workers_to_start_[i];
    if (!worker->Start(group_->after_start_.service_task_runner,
                       group_->after_start_.worker_observer)) {
      group_->ForgetWorkerThatFailedToStart(worker);
      continue;
    }
    if (group_->worker_started_event_) {
      // A fixed place, not this line: it does not shift as this file
      // changes.
      group_->worker_started_event_->Wait(SourceLocation(
          "Flush", "../../base/task/thread_pool/thread_group.cc", 68));
    }
  }
  workers_to_start_.Clear();

  if (must_schedule_adjust_max_tasks_) {
    must_schedule_adjust_max_tasks_ = false;
    group_->ScheduleAdjustMaxTasks();
  }

  // Popped one by one because vector::clear promises no order of destruction.
  while (!task_sources_to_release_.empty())
    task_sources_to_release_.pop_back();
}

}  // namespace base
