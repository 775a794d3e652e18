/*
 * Holds delayed tasks until they are ripe, then hands each to the callback it was added with.
 * Entries wait in a heap under queue_lock_, and a change at its front posts a closure to the
 * service runner, which sets one timer for that front. When the timer fires, ProcessRipeTasks
 * takes out the ripe entries, arranges the next timer and runs the callbacks outside the lock.
 * Tasks added before Start just wait in the heap until Start schedules them.
 */
#include "base/task/thread_pool/delayed_task_manager.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"

namespace base {

constinit const Feature kAddTaskLeeway("AddTaskLeeway",
                                       FEATURE_ENABLED_BY_DEFAULT);

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] =
    "../../base/task/thread_pool/delayed_task_manager.cc";

constinit const FeatureParam<TimeDelta> kMaxPreciseDelay{
    &kAddTaskLeeway, "max_precise_delay", TimeDelta::FromMilliseconds(36),
    BASE_FEATURE_PARAM_CACHING_GETTER(TimeDelta)};

}  // namespace

DelayedTaskManager::DelayedTaskManager(MonotonicClockSource* clock)
    : process_ripe_tasks_closure_(
          BindReusable(&DelayedTaskManager::ProcessRipeTasks, this)),
      schedule_closure_(BindReusable(
          &DelayedTaskManager::ScheduleProcessRipeTasksOnServiceThread, this)),
      clock_(clock) {
  CHECK(clock_);
}

DelayedTaskManager::~DelayedTaskManager() {
  timer_handle_.Cancel();
  // Entries go with the heap, unrun.
}

// The std heap functions keep the greatest element at the front, so ordering by "later" puts the
// earliest there. At equal times the lower sequence number wins: 3 comes out before 5.
bool DelayedTaskManager::LaterThan(const Entry& a, const Entry& b) {
  const MonotonicTime a_time = a.task.LatestRunTime();
  const MonotonicTime b_time = b.task.LatestRunTime();
  if (a_time != b_time) return a_time > b_time;
  return a.task.sequence_num > b.task.sequence_num;
}

// The caller must hold queue_lock_.
DelayedTaskManager::TopTime DelayedTaskManager::TopTimeLocked() const {
  if (heap_.empty()) return TopTime();
  return TopTime{heap_.front().task.delayed_run_time,
                 heap_.front().task.delay_policy};
}

void DelayedTaskManager::Start(
    TaskRunnerRef<SingleThreadTaskRunner> service_runner) {
  CHECK(service_runner);
  TopTime top;
  TaskRunnerRef<SingleThreadTaskRunner> runner;
  {
    AutoLock hold(queue_lock_);
    service_runner_ = std::move(service_runner);
    // Until Start has run, AddDelayedTask compares delays with the member's initial value.
    max_precise_delay_ = CachedFeatureParamValue(kMaxPreciseDelay);
    top = TopTimeLocked();
    runner = service_runner_;
  }
  if (!top.run_time.IsMax()) {
    // Posted after the lock is released, so the runner's code never runs with queue_lock_ held.
    runner->PostTask(SourceLocation("Start", kFixedFile, 75),
                     schedule_closure_);
  }
}

void DelayedTaskManager::AddDelayedTask(TaskRecord task,
                                        PostNowCallback post_now) {
  CHECK(task.callback);
  CHECK(task.is_delayed());
  TaskRunnerRef<SingleThreadTaskRunner> runner;
  TopTime new_top;
  {
    AutoLock hold(queue_lock_);
    const TimeDelta delay = task.delayed_run_time - task.queue_time;
    // With the default limit of 36 ms, a PRECISE task delayed by 50 ms becomes MAY_RUN_LATE and
    // one delayed by 10 ms stays precise. This is settled before the push, so the heap sees the
    // final policy.
    if (task.delay_policy == DelayPolicy::PRECISE &&
        delay >= max_precise_delay_) {
      task.delay_policy = DelayPolicy::MAY_RUN_LATE;
    }
    const TopTime old_top = TopTimeLocked();
    heap_.push_back(Entry{std::move(task), std::move(post_now)});
    std::push_heap(heap_.begin(), heap_.end(), &LaterThan);
    if (!service_runner_) return;
    new_top = TopTimeLocked();
    // The same time and policy at the front need no new timer: a task due in 30 ms behind one due
    // in 10 ms, with equal policies, posts nothing.
    if (new_top == old_top) return;
    runner = service_runner_;
  }
  if (!new_top.run_time.IsMax()) {
    runner->PostTask(SourceLocation("AddDelayedTask", kFixedFile, 116),
                     schedule_closure_);
  }
}

void DelayedTaskManager::ScheduleProcessRipeTasksOnServiceThread() {
  TopTime top;
  TaskRunnerRef<SingleThreadTaskRunner> runner;
  {
    AutoLock hold(queue_lock_);
    top = TopTimeLocked();
    runner = service_runner_;
  }
  if (top.run_time.IsMax() || !runner) return;
  // The old timer goes first, so at most one is pending. The front was read again just now, so
  // when several of these closures are queued, the last one still sets the timer for the current
  // front.
  timer_handle_.Cancel();
  timer_handle_ = runner->PostCancelableDelayedTaskAt(
      SourceLocation("ScheduleProcessRipeTasksOnServiceThread", kFixedFile,
                     235),
      process_ripe_tasks_closure_, top.run_time, top.policy);
}

void DelayedTaskManager::ProcessRipeTasks() {
  std::vector<Entry> ripe;
  MonotonicTime next_run_time = MonotonicTime::Max();
  TaskRunnerRef<SingleThreadTaskRunner> runner;
  {
    AutoLock hold(queue_lock_);
    if (!service_runner_) return;
    // One reading serves the whole loop, so every entry is judged against the same time.
    const MonotonicTime now = clock_->Now();
    // A cancelled task at the top goes now, so it is destroyed on its own
    // sequence; deeper ones wait until they reach the top.
    while (!heap_.empty() &&
           (heap_.front().task.EarliestRunTime() <= now ||
            !heap_.front().task.callback.MaybeValid())) {
      // pop_heap moves the front entry to the back of the vector, where it can be moved out and
      // dropped.
      std::pop_heap(heap_.begin(), heap_.end(), &LaterThan);
      ripe.push_back(std::move(heap_.back()));
      heap_.pop_back();
    }
    next_run_time = TopTimeLocked().run_time;
    runner = service_runner_;
  }
  if (!next_run_time.IsMax()) {
    // Only the service sequence sets the timer directly; from elsewhere the work is posted there,
    // which keeps timer_handle_ from being changed by two threads at once.
    if (runner->IsOnCurrentSequence())
      ScheduleProcessRipeTasksOnServiceThread();
    else
      runner->PostTask(SourceLocation("ProcessRipeTasks", kFixedFile, 157),
                       schedule_closure_);
  }
  // Runs without the lock, because a callback that adds another delayed task would take
  // queue_lock_ again.
  for (Entry& entry : ripe)
    std::move(entry.post_now).Run(std::move(entry.task));
}

// Stops the timer but leaves the heap as it is. The cancel is posted to the service runner, where
// the timer is set, so it may not have happened when this returns, and the manager must still
// exist when it runs.
void DelayedTaskManager::Shutdown() {
  TaskRunnerRef<SingleThreadTaskRunner> runner;
  {
    AutoLock hold(queue_lock_);
    runner = service_runner_;
  }
  if (!runner) return;
  runner->PostTask(
      SourceLocation("Shutdown", kFixedFile, 192),
      BindSingleUse(
          [](DelayedTaskManager* manager) { manager->timer_handle_.Cancel(); },
          this));
}

size_t DelayedTaskManager::NumWaitingTasksForTesting() {
  AutoLock hold(queue_lock_);
  return heap_.size();
}

}  // namespace base
