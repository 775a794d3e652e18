/*
 * Keeps one queue per priority and hands tasks one at a time to a background runner. PostTask
 * queues a task and, when nothing is running, MaybeRunNextPendingTask moves the first uncanceled
 * task of the highest non-empty queue into running_task_ and starts it. OnTaskCompleted then
 * either queues that task again for a retry or delivers its reply, and the next task starts. A
 * non-null running_task_ marks the scheduler as busy, so the moment it is cleared decides when
 * another task may start.
 */
#include "net/device_bound_sessions/background_long_task_scheduler.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"

namespace unexportable_keys {

namespace {

constexpr char kTraceCategory[] = "browser";

using base::trace_event::Flow;

// Recorded under the plain name and under the name with `suffix`.
void RecordDurationTwice(const std::string& name, const char* suffix,
                         base::TimeDelta duration) {
  base::RecordHistogramMediumTimes(name, duration);
  base::RecordHistogramMediumTimes(name + suffix, duration);
}

}  // namespace

BackgroundLongTaskScheduler::BackgroundLongTaskScheduler(
    base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner)
    : background_task_runner_(std::move(background_task_runner)) {}

BackgroundLongTaskScheduler::~BackgroundLongTaskScheduler() = default;

void BackgroundLongTaskScheduler::PostTask(
    std::unique_ptr<BackgroundTask> task) {
  TRACE_EVENT(kTraceCategory,
              "unexportable_keys::BackgroundLongTaskScheduler::PostTask",
              Flow::FromPointer(task.get()), "type",
              static_cast<int32_t>(task->GetType()), "priority",
              static_cast<int32_t>(task->GetPriority()));
  const int32_t priority = static_cast<int32_t>(task->GetPriority());
  // The priority indexes the array of queues, so an out-of-range value has to stop here.
  CHECK(priority >= 0 && priority < kBackgroundTaskPriorityCount)
      << "task priority " << priority;
  pending_queues_[priority].push_back(std::move(task));
  // On a retry the caller has moved running_task_ into the parameter, so it is null here and this
  // call starts the next task, which may be the retried one itself.
  if (!running_task_) MaybeRunNextPendingTask();
}

// Returns null when every queue is empty. After dropping a canceled task the scan starts over from
// the highest priority, because the pop may have emptied the queue it came from.
std::unique_ptr<BackgroundTask>
BackgroundLongTaskScheduler::TakeNextPendingTask() {
  while (true) {
    std::deque<std::unique_ptr<BackgroundTask>>* queue = nullptr;
    for (int32_t priority = kBackgroundTaskPriorityCount - 1; priority >= 0;
         --priority) {
      if (!pending_queues_[priority].empty()) {
        queue = &pending_queues_[priority];
        break;
      }
    }
    if (!queue) return nullptr;
    std::unique_ptr<BackgroundTask> task = std::move(queue->front());
    queue->pop_front();
    // A canceled task is dropped only when it reaches the front.
    if (task->GetStatus() != BackgroundTaskStatus::kCanceled) return task;
    TRACE_EVENT(kTraceCategory,
                "unexportable_keys::BackgroundLongTaskScheduler::OnTaskCanceled",
                Flow::FromPointer(task.get()));
    task.reset();
  }
}

// Call only while running_task_ is null: the assignment would otherwise destroy a task whose work
// is still in flight.
void BackgroundLongTaskScheduler::MaybeRunNextPendingTask() {
  running_task_ = TakeNextPendingTask();
  if (!running_task_) return;
  TRACE_EVENT(
      kTraceCategory,
      "unexportable_keys::BackgroundLongTaskScheduler::MaybeRunNextPendingTask",
      Flow::FromPointer(running_task_.get()));
  RecordDurationTwice("Crypto.UnexportableKeys.BackgroundTaskQueueWaitDuration",
                      PrioritySuffix(running_task_->GetPriority()),
                      running_task_->GetElapsedTimeSinceCreation());
  BackgroundTask* task = running_task_.get();
  task->Run(background_task_runner_,
            base::BindSingleUse(&BackgroundLongTaskScheduler::OnTaskCompleted,
                                weak_factory_.GetWeakHandle(), task));
}

void BackgroundLongTaskScheduler::OnTaskCompleted(BackgroundTask* task) {
  CHECK(task == running_task_.get());
  TRACE_EVENT(kTraceCategory,
              "unexportable_keys::BackgroundLongTaskScheduler::OnTaskCompleted",
              Flow::FromPointer(task));
  // Read before the retry branch, since ResetForRetry clears the run time. The durations are
  // recorded for each completed attempt, including one that is about to be retried.
  std::optional<base::TimeDelta> run_time = task->GetElapsedTimeSinceRun();
  CHECK(run_time) << "a completed task without a run time";
  RecordDurationTwice("Crypto.UnexportableKeys.BackgroundTaskRunDuration",
                      TypeSuffix(task->GetType()), *run_time);
  RecordDurationTwice("Crypto.UnexportableKeys.BackgroundTaskDuration",
                      PrioritySuffix(task->GetPriority()),
                      task->GetElapsedTimeSinceCreation());
  if (task->ShouldRetry()) {
    // Must precede the repost: Run checks that no old result is left, and a task that still had
    // its run time would report kStarted even if its reply was canceled while it waited.
    task->ResetForRetry();
    // Behind every task already waiting at its priority.
    PostTask(std::move(running_task_));
    return;
  }
  // The task stays the running one during its reply, so a task the reply
  // posts waits its turn instead of starting beside the next one; a reply
  // may also destroy the scheduler.
  base::WeakHandle<BackgroundLongTaskScheduler> self =
      weak_factory_.GetWeakHandle();
  task->ReplyWithResult();
  if (!self) return;
  running_task_.reset();
  MaybeRunNextPendingTask();
}

}  // namespace unexportable_keys
