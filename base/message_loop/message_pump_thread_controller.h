// MessagePumpThreadController: the thread controller of every thread that
// runs tasks outside the thread pool. It joins the thread's sequence
// manager (its SequencedWorkSource, which knows which task is due), the
// thread's message pump (which sleeps and wakes the thread and calls the
// controller back as its PumpClient) and the RunLoop machinery (for which
// it is the thread's RunLoopDelegate).
//
// It decides how many tasks run per pump cycle, when the pump must wake for
// delayed work, when a nested run loop may run application tasks, and when
// a run loop quits on idle or on its timeout. Other threads reach it only
// through ScheduleWork (when they post) and the task-runner lock.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_THREAD_CONTROLLER_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_THREAD_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/message_loop/message_pump.h"
#include "base/message_loop/thread_controller.h"
#include "base/message_loop/wake_up_coalescer.h"
#include "base/power_monitor/power_observer.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/work_item_counter.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/sequence_local_storage_map.h"

namespace base {

struct SequenceManagerSettings;

class MessagePumpThreadController final : public ThreadController,
                                          public PumpClient,
                                          public RunLoopDelegate,
                                          public RunLoopNestingObserver {
 public:
  // A day: no delayed wake-up is planned further ahead than this.
  static constexpr TimeDelta kMaxDelayedWakeUpAhead = TimeDelta::FromDays(1);

  // `time_source` is not owned. With `report_contended_locks` the calling
  // thread becomes the contended-lock recorder's reporting thread.
  MessagePumpThreadController(TimeSource* time_source, bool is_main_thread,
                              bool report_contended_locks);
  ~MessagePumpThreadController() override;

  // ThreadController:
  void SetTasksPerCycle(int32_t tasks_per_cycle) override;
  void NoteQueuedTask(TaskRecord* task) override;
  void ScheduleWork() override;
  void PlanDelayedWakeUp(CachedNow* now,
                         std::optional<WakeUp> wake_up) override;
  void SetWorkSource(SequencedWorkSource* source) override;
  void AttachToThread(std::unique_ptr<MessagePump> pump) override;
  void AllowTasksInNativeLoop(bool allowed) override;
  bool TasksAllowedNow() override;
  MessagePump* BoundPump() override;
  bool InnermostLoopQuitsWhenIdle() override;
  void SetThreadRunner(TaskRunnerRef<SingleThreadTaskRunner> runner) override;
  bool OnBoundThread() override;
  TaskRunnerRef<SingleThreadTaskRunner> ThreadRunner() override;
  void SetNestingListener(RunLoopNestingObserver* listener) override;
  void ClearNestingListener(RunLoopNestingObserver* listener) override;

  // RunLoopNestingObserver:
  void OnNestedLoopBegin() override;
  void OnNestedLoopEnd() override;

  // PumpClient:
  WorkPlan DoWork() override;
  void DoIdleWork() override;
  void AboutToSleep() override;
  void NativeBatchBegins() override;
  int32_t LoopDepth() override;
  void WorkItemBegins() override;
  void WorkItemEnds(int32_t depth_at_begin) override;

  // RunLoopDelegate:
  void Run(bool application_tasks_allowed, TimeDelta timeout) override;
  void Quit() override;
  void EnsureWorkScheduled() override;

  const WakeUpCoalescer& coalescer_for_testing() const { return coalescer_; }

  // Process-wide, off by default: while on, every task runs inside a heap
  // quarantine scope, so that slots its thread frees into the quarantine
  // stay unused until the task ends. The scope does nothing unless the
  // heap's first thread-cache partition has thread caches.
  static void SetTaskQuarantineEnabled(bool enabled);
  static bool TaskQuarantineEnabled();

 private:
  // Registered with the power monitor while the thread has its runner.
  // Suspend and resume change nothing here.
  class PowerObserver : public PowerSuspendObserver {
   public:
    ~PowerObserver() override;
    void Register();
    void OnSuspend() override { suspended_ = true; }
    void OnResume() override { suspended_ = false; }

   private:
    void Unregister();

    bool suspended_ = false;
    bool registered_ = false;
  };

  // Runs up to tasks-per-cycle tasks.
  void RunBatch();
  // Runs the selected task with its trace slices and long-task tracking.
  void RunSelectedTask(const TaskSelection& selection,
                       MonotonicTime task_selected_time);
  // The WorkPlan for `wake_up`, bounded by the run timeout and one day.
  WorkPlan PlanFor(const WakeUp& wake_up, CachedNow& now);
  // Makes the runner the thread's current (and maybe main-thread) runner.
  // Called with the task-runner lock held.
  void InstallRunnerScopes();

  SequencedWorkSource* work_source_ = nullptr;
  RunLoopNestingObserver* nesting_listener_ = nullptr;
  std::optional<CurrentSingleThreadRunnerScope> runner_scope_;
  std::optional<MainThreadRunnerScope> main_thread_runner_scope_;
  bool quit_pending_ = false;
  int32_t tasks_per_cycle_ = 1;
  bool tasks_per_cycle_may_change_ = true;
  // When the running loop's timeout ends it; saved around every Run.
  MonotonicTime quit_run_loop_after_ = MonotonicTime::Max();
  // False while an application task runs.
  bool tasks_allowed_ = true;
  Lock task_runner_lock_;
  TaskRunnerRef<SingleThreadTaskRunner> thread_runner_;  // Guarded.
  WakeUpCoalescer coalescer_;
  bool in_native_batch_ = false;
  bool tasks_allowed_in_native_loop_ = false;
  PowerObserver power_observer_;
  TaskAnnotator task_annotator_;
  WorkItemCounter* work_item_counter_ = nullptr;
  SequenceLocalSlotMap slot_map_;
  std::optional<ScopedSetSequenceLocalSlotMap> slot_map_scope_;
  const bool is_main_thread_;
  // Declared last: destroyed first.
  std::unique_ptr<MessagePump> pump_;
};

// A controller configured from `settings` (clock, main-thread and
// lock-report flags).
std::unique_ptr<MessagePumpThreadController> MakeMessagePumpThreadController(
    const SequenceManagerSettings& settings);

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_THREAD_CONTROLLER_H_
