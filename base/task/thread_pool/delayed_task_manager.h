// DelayedTaskManager: where delayed thread-pool tasks wait until they are
// ripe. A ripe task goes back through the post-now callback it came with and
// only then enters its sequence, as an immediate task.
//
// One timer serves every waiting task: a cancellable delayed post of
// ProcessRipeTasks on the pool's service thread, always aimed at the run
// time (and delay policy) of the earliest waiting task.

#ifndef BASE_TASK_THREAD_POOL_DELAYED_TASK_MANAGER_H_
#define BASE_TASK_THREAD_POOL_DELAYED_TASK_MANAGER_H_

#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/synchronization/lock.h"
#include "base/task/delayed_task_handle.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace base {

// Its parameter "max_precise_delay" (36 ms by default) is the shortest delay
// at which a PRECISE task may run late.
extern const Feature kAddTaskLeeway;

class DelayedTaskManager {
 public:
  // Takes ownership of a ripe task.
  using PostNowCallback = SingleUseCallback<void(TaskRecord)>;

  // `clock` must outlive the manager.
  explicit DelayedTaskManager(MonotonicClockSource* clock);
  DelayedTaskManager(const DelayedTaskManager&) = delete;
  DelayedTaskManager& operator=(const DelayedTaskManager&) = delete;
  // Waiting tasks are destroyed unrun.
  ~DelayedTaskManager();

  // Tasks added before Start wait without a timer; Start aims it.
  void Start(TaskRunnerRef<SingleThreadTaskRunner> service_runner);

  // Any thread. `task` must have a closure and a run time.
  void AddDelayedTask(TaskRecord task, PostNowCallback post_now);

  // Cancels the timer on the service thread. Later additions still post to
  // the service runner, which no longer runs anything once it has stopped.
  void Shutdown();

  // On the service thread, through the two closures.
  void ProcessRipeTasks();
  void ScheduleProcessRipeTasksOnServiceThread();

  // For tests.
  size_t NumWaitingTasksForTesting();

 private:
  struct Entry {
    TaskRecord task;
    PostNowCallback post_now;
  };
  // The earliest task first; posting order among equal latest run times.
  static bool LaterThan(const Entry& a, const Entry& b);
  struct TopTime {
    MonotonicTime run_time = MonotonicTime::Max();
    DelayPolicy policy = DelayPolicy::MAY_RUN_LATE;
    friend bool operator==(const TopTime&, const TopTime&) = default;
  };
  TopTime TopTimeLocked() const;

  const ReusableClosure process_ripe_tasks_closure_;
  const ReusableClosure schedule_closure_;
  MonotonicClockSource* const clock_;

  Lock queue_lock_;
  TaskRunnerRef<SingleThreadTaskRunner> service_runner_;  // Under queue_lock_.
  DelayedTaskHandle timer_handle_;  // Service thread only.
  std::vector<Entry> heap_;         // Under queue_lock_.
  TimeDelta max_precise_delay_ = TimeDelta::FromMilliseconds(36);
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_DELAYED_TASK_MANAGER_H_
