// ThreadController: what a thread's sequence manager needs from the object
// that drives it from the thread's message pump, and SequencedWorkSource:
// what that object needs from the sequence manager.
//
// The one implementation is MessagePumpThreadController
// (message_pump_thread_controller.h). Only ScheduleWork, NoteQueuedTask,
// SetThreadRunner and ThreadRunner may be called from other threads;
// everything else belongs to the bound thread.

#ifndef BASE_MESSAGE_LOOP_THREAD_CONTROLLER_H_
#define BASE_MESSAGE_LOOP_THREAD_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/loop_activity_tracker.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "base/trace_event/trace_event.h"

namespace base {

class MessagePump;
class RunLoopNestingObserver;

// Which work SelectNextTask and ComputePendingWakeUp consider.
enum class SelectionMode : int32_t {
  DEFAULT = 0,       // Immediate and delayed work.
  SKIP_DELAYED = 1,  // Only immediate work queues.
};

// The task SelectNextTask chose, as the controller runs it.
struct TaskSelection {
  // The running task; owned by the work source until FinishTask.
  TaskRecord* task = nullptr;
  // The chosen queue's task trace logger, copied (null when it has none).
  ReusableCallback<void(const TaskRecord&)> task_trace_logger;
  int32_t priority = 0;
  // Applied to the thread while the task runs.
  int32_t thread_class = 0;
  int32_t queue_name = 0;
};

// The sequence manager as its controller sees it. Bound thread only.
class SequencedWorkSource {
 public:
  virtual ~SequencedWorkSource() = default;

  // False waits until a synchronous run on another thread has ended.
  virtual void SetSyncRunAllowed(bool allowed) = 0;
  // The next task to run, or none.
  virtual std::optional<TaskSelection> SelectNextTask(CachedNow& now,
                                                      SelectionMode mode) = 0;
  // After the selected task's closure ran.
  virtual void FinishTask(CachedNow& now) = 0;
  // None: no work at all; an immediate WakeUp: work is ready now.
  virtual std::optional<WakeUp> ComputePendingWakeUp(CachedNow& now,
                                                     SelectionMode mode) = 0;
  // Work begins (waits until no synchronous run is in progress).
  virtual void BeginWork() = 0;
  // The thread is about to go idle; true when that produced work.
  virtual bool EnterIdle() = 0;
  // Adds the task's details to the trace event of its run.
  virtual void AddTaskDetailsToTrace(trace_event::TracedValue* event,
                                     const TaskSelection& selection) = 0;
};

class ThreadController {
 public:
  // `time_source` is not owned and must outlive the controller.
  explicit ThreadController(TimeSource* time_source);
  ThreadController(const ThreadController&) = delete;
  ThreadController& operator=(const ThreadController&) = delete;
  virtual ~ThreadController();

  // How many tasks one DoWork may run (default 1).
  virtual void SetTasksPerCycle(int32_t tasks_per_cycle) = 0;
  // Any thread, while `task` is being posted: annotates it.
  virtual void NoteQueuedTask(TaskRecord* task) = 0;
  // Any thread: makes the pump call DoWork soon.
  virtual void ScheduleWork() = 0;
  // Hands the next delayed wake-up (none: no delayed work) to the pump.
  virtual void PlanDelayedWakeUp(CachedNow* now,
                                 std::optional<WakeUp> wake_up) = 0;
  virtual void SetWorkSource(SequencedWorkSource* source) = 0;
  // Binds the controller to the calling thread and takes the pump.
  virtual void AttachToThread(std::unique_ptr<MessagePump> pump) = 0;
  // A native nested loop inside a task may (or may not) run tasks.
  virtual void AllowTasksInNativeLoop(bool allowed) = 0;
  // False while an application task runs (unless a nested loop allows it).
  virtual bool TasksAllowedNow() = 0;
  // The pump, or null before AttachToThread.
  virtual MessagePump* BoundPump() = 0;
  // Whether the innermost running run loop asked to quit when idle.
  virtual bool InnermostLoopQuitsWhenIdle() = 0;
  // The thread's default runner; it becomes the thread's current runner
  // once the controller is attached.
  virtual void SetThreadRunner(TaskRunnerRef<SingleThreadTaskRunner> runner) = 0;
  virtual bool OnBoundThread() = 0;
  // Any thread: a new reference to the thread runner (null when none).
  virtual TaskRunnerRef<SingleThreadTaskRunner> ThreadRunner() = 0;
  // The one observer told when a nested run loop begins and ends.
  virtual void SetNestingListener(RunLoopNestingObserver* listener) = 0;
  virtual void ClearNestingListener(RunLoopNestingObserver* listener) = 0;

  // Replaces the clock (not owned).
  void SetTimeSource(TimeSource* time_source);
  TimeSource* time_source() const { return time_source_; }

  // The record of the bound thread, shared with the sequence manager.
  const std::shared_ptr<BoundThreadId>& associated_thread() const {
    return associated_thread_;
  }

 protected:
  std::shared_ptr<BoundThreadId> associated_thread_;
  TimeSource* time_source_;
  LoopActivityTracker activity_tracker_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_THREAD_CONTROLLER_H_
