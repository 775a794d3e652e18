/*
 * Keeps tasks in a deque and tells the owning sets when the front task appears, changes or is
 * blocked, so the heap entry follows the deque. The deque or fence changes first and the notice
 * comes after, because the sets call back into FrontTaskOrder for the new key. An immediate queue
 * that runs empty while taking or dropping tasks refills before that notice. PlaceFenceQuietly
 * skips the notice.
 */
#include "base/task/sequence_manager/work_queue.h"

#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/work_queue_sets.h"

namespace base {

WorkQueue::WorkQueue(TaskQueueImpl* task_queue, const char* name,
                     QueueType type)
    : task_queue_(task_queue), name_(name), type_(type) {}

WorkQueue::~WorkQueue() = default;

const TaskRecord* WorkQueue::FrontTask() const {
  return tasks_.empty() ? nullptr : &tasks_.front();
}

bool WorkQueue::IsBlockedByFence() const {
  if (!fence_) return false;
  return BlockedOrEmpty();
}

// Reads the fence unchecked once there is a task, so callers must make sure one is set. A front
// key equal to the fence counts as blocked.
bool WorkQueue::BlockedOrEmpty() const {
  if (tasks_.empty()) return true;
  return tasks_.front().OrderKey() >= *fence_;
}

std::optional<TaskOrderKey> WorkQueue::FrontTaskOrder() const {
  if (tasks_.empty() || IsBlockedByFence()) return std::nullopt;
  return tasks_.front().OrderKey();
}

void WorkQueue::PushFrontNonNestable(TaskRecord task) {
  const bool was_empty = tasks_.empty();
  // Taken before the push because an older task can lift the block: with the fence at 5 and 6 in
  // front, pushing 4 makes the queue runnable.
  const bool was_blocked = !was_empty && IsBlockedByFence();
  tasks_.push_front(std::move(task));
  if (!owning_sets_) return;
  if (IsBlockedByFence()) return;
  if (was_empty || was_blocked) {
    owning_sets_->OnQueueBecameRunnable(this);
  } else {
    owning_sets_->OnFrontTaskChanged(this);
  }
}

void WorkQueue::ReloadFromIncoming() {
  CHECK(tasks_.empty());
  task_queue_->TakeIncomingTasks(&tasks_);
  if (!tasks_.empty() && owning_sets_ && !IsBlockedByFence())
    owning_sets_->OnQueueBecameRunnable(this);
}

TaskRecord WorkQueue::TakeTaskFromWorkQueue() {
  CHECK(!tasks_.empty());
  TaskRecord task = std::move(tasks_.front());
  tasks_.pop_front();
  // An empty immediate queue reloads at once so the sets see this queue's
  // true next task.
  if (tasks_.empty() && type_ == QueueType::kImmediate)
    task_queue_->TakeIncomingTasks(&tasks_);
  // If the next front lies behind a fence there is no key, and the queue leaves the heap even
  // though it holds tasks.
  if (owning_sets_) owning_sets_->OnTopQueuePopped(this);
  task_queue_->ReportQueueSize();
  return task;
}

bool WorkQueue::DropCancelledWorkTasks(bool everywhere) {
  // Empty unless a task was cancelled, which is rare: asked before every
  // task a thread runs, so the usual answer allocates nothing.
  std::vector<TaskRecord> cancelled;
  size_t kept = 0;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    TaskRecord& task = tasks_[i];
    // A queued task without a closure is a broken queue; crash reports
    // name it as the queue's pending task without its task.
    if (!task.callback) {
      base::internal::CheckFailed(
          "pending_task.task",
          SourceLocation("DropCancelledWorkTasks",
                         "../../base/task/sequence_manager/work_queue.cc", 249),
          base::NotFatalUntil::M140);
    }
    if (task.IsCancelled()) {
      cancelled.push_back(std::move(task));
      continue;
    }
    if (!everywhere) break;
    // Closes gaps in order: with 4, a cancelled 5 and 6, the 6 moves from slot 2 to slot 1 and the
    // resize to 2 cuts the leftover.
    if (kept != i) tasks_[kept] = std::move(task);
    ++kept;
  }
  if (cancelled.empty()) return false;

  if (everywhere) {
    tasks_.resize(kept);
  } else {
    for (size_t i = 0; i < cancelled.size(); ++i) tasks_.pop_front();
  }
  if (tasks_.empty() && type_ == QueueType::kImmediate)
    task_queue_->TakeIncomingTasks(&tasks_);
  if (owning_sets_) owning_sets_->OnFrontTaskChanged(this);
  task_queue_->ReportQueueSize();
  // Destroyed last: their destructors may post to this queue.
  cancelled.clear();
  return true;
}

bool WorkQueue::SwapFence(std::optional<QueueFence> fence) {
  // The answer concerns the old fence, so it is worked out before the overwrite.
  const bool was_blocked = fence_.has_value() && BlockedOrEmpty();
  fence_ = fence;
  return was_blocked;
}

void WorkQueue::PlaceFenceQuietly(QueueFence fence) { SwapFence(fence); }

bool WorkQueue::PlaceFence(QueueFence fence) {
  const bool was_blocked = SwapFence(fence);
  if (!owning_sets_) return false;
  if (!tasks_.empty() && was_blocked && !IsBlockedByFence()) {
    owning_sets_->OnQueueBecameRunnable(this);
    return true;
  }
  // An empty queue may come here as well; OnQueueFenced ignores queues that are not in a heap.
  if (tasks_.empty() || IsBlockedByFence()) owning_sets_->OnQueueFenced(this);
  return false;
}

bool WorkQueue::ClearFence() {
  // An empty fenced queue also counts as blocked, hence the separate check for tasks before
  // notifying.
  const bool was_blocked = IsBlockedByFence();
  fence_.reset();
  if (owning_sets_ && !tasks_.empty() && was_blocked) {
    owning_sets_->OnQueueBecameRunnable(this);
    return true;
  }
  return false;
}

ListValue WorkQueue::DescribeTasks(MonotonicTime now) const {
  ListValue list;
  for (const TaskRecord& task : tasks_)
    list.AppendDict(DescribeTaskRecord(task, now));
  return list;
}

WorkQueueAppender::~WorkQueueAppender() {
  // If tasks were there before, appending left the front and its key alone, so only a queue that
  // started empty needs a notice, one per batch.
  if (was_empty_ && !queue_->Empty() && queue_->owning_sets() &&
      !queue_->IsBlockedByFence()) {
    queue_->owning_sets()->OnQueueBecameRunnable(queue_);
  }
}

void WorkQueueAppender::Append(TaskRecord task) {
  queue_->tasks_.push_back(std::move(task));
}

}  // namespace base
