/*
 * Runs one thread's tasks by linking its queues, the selector that picks among their work queues,
 * and the thread controller that drives the cycle. In each cycle the controller calls
 * SelectNextTask, which reloads immediate queues, promotes delayed tasks that are due and returns
 * a pointer to a task kept in running_tasks; after running it, the controller calls FinishTask.
 * ComputePendingWakeUp then tells when to continue, and EnterIdle does the deferred upkeep. Nested
 * run loops share this state: nesting_depth decides whether non-nestable tasks are held back and
 * when unregistered queues are destroyed. Most state lives in main_ and belongs to the bound
 * thread, while the clock, the queue-time setting and the enqueue order are atomics.
 */
#include "base/task/sequence_manager/sequence_manager_impl.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/message_loop/message_pump_thread_controller.h"
#include "base/notreached.h"
#include "base/observer_list_checks.h"
#include "base/rand_util.h"
#include "base/source_location.h"
#include "base/task/execution_fence.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/trace_event/proto_wire.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

constexpr char kTraceCategory[] = "disabled-by-default-sequence_manager";
// Kept apart from kTraceCategory because its snapshot describes every queue on each pass of the
// selection loop.
constexpr char kDebugTraceCategory[] =
    "disabled-by-default-sequence_manager.debug";
constexpr size_t kStateJsonMaxDepth = 200;
constexpr double kThreadTimeSamplingProbability = 0.001;

// Not owned. Set when a manager is bound with a pump, and cleared by that manager's destructor.
thread_local SequenceManagerImpl* t_current_manager = nullptr;

// Removes cancelled tasks from the front of the queue's delayed and then its
// immediate work queue. A dropped task's destructor may shut the queue down,
// which destroys both work queues, so each is looked up just before use.
void DropCancelledFrontTasks(TaskQueueImpl* queue) {
  if (WorkQueue* delayed = queue->delayed_work_queue())
    delayed->DropCancelledWorkTasks(/*everywhere=*/false);
  if (WorkQueue* immediate = queue->immediate_work_queue())
    immediate->DropCancelledWorkTasks(/*everywhere=*/false);
}

}  // namespace

int32_t DefaultPriorityMapping(QueuePriority) {
  return 5;
}

// static
std::unique_ptr<SequenceManager> SequenceManager::MakeDetached(
    SequenceManagerSettings settings) {
  // Made in a statement of its own, since the controller reads the settings that the next
  // statement moves away.
  std::unique_ptr<ThreadController> controller =
      MakeMessagePumpThreadController(settings);
  return std::make_unique<SequenceManagerImpl>(std::move(controller),
                                               std::move(settings));
}

std::unique_ptr<SequenceManager> CreateUnboundSequenceManager(
    SequenceManagerSettings settings) {
  return SequenceManager::MakeDetached(std::move(settings));
}

SequenceManager* CurrentSequenceManager() {
  return t_current_manager;
}

// --- RunningTask / MainThreadOnly ---

SequenceManagerImpl::RunningTask::RunningTask(TaskRecord task,
                                              TaskQueueImpl* queue,
                                              TaskTimingRecord timing,
                                              QueuePriority priority)
    : task(std::move(task)),
      queue(queue),
      queue_name(queue->name()),
      timing(timing),
      priority(priority),
      task_type(this->task.task_type) {}

// The waking queue is given the manager, through which it can ask for wake-ups; the non-waking
// queue gets only the thread. default_clock is kept so that the clock can be restored when a time
// domain is removed.
SequenceManagerImpl::MainThreadOnly::MainThreadOnly(
    SequenceManagerImpl* manager,
    const std::shared_ptr<BoundThreadId>& bound_thread,
    const SequenceManagerSettings& settings)
    : selector(bound_thread, settings),
      default_clock(settings.clock),
      wake_up_queue(std::make_unique<DefaultWakeUpQueue>(bound_thread,
                                                         manager)),
      non_waking_wake_up_queue(
          std::make_unique<NonWakingWakeUpQueue>(bound_thread)) {}

SequenceManagerImpl::MainThreadOnly::~MainThreadOnly() = default;

// --- Construction, binding, destruction ---

SequenceManagerImpl::SequenceManagerImpl(
    std::unique_ptr<ThreadController> controller,
    SequenceManagerSettings settings)
    : bound_thread_(controller->associated_thread()),
      controller_(std::move(controller)),
      settings_(std::move(settings)),
      add_queue_time_to_tasks_(settings_.add_queue_time_to_tasks),
      reload_flags_(bound_thread_),
      main_(this, bound_thread_, settings_),
      current_clock_(settings_.clock) {
  // The clock is read a few lines below, and GetClock's callers use its result without a null
  // test.
  CHECK(settings_.clock);
  TRACE_EVENT_INSTANT(kTraceCategory, "SequenceManager:created", "id",
                      TraceId());
  main_.selector.SetWorkObserver(this);
  main_.next_time_to_reclaim_memory = GetClock()->Now() + kReclaimMemoryInterval;
  controller_->SetWorkSource(this);
  if (settings_.fence_aware)
    internal::RegisterFenceAwareManager(this);
}

// Shuts down in a fixed order: leave the fence registry, close the queues, detach from selector
// and controller, then tell the destruction observers. Those are told while this is still the
// thread's current manager, so they can look it up.
SequenceManagerImpl::~SequenceManagerImpl() {
  TRACE_EVENT_INSTANT(kTraceCategory, "SequenceManager:deleted", "id",
                      TraceId());
  if (settings_.fence_aware)
    internal::UnregisterFenceAwareManager(this);

  // One at a time: shutting a queue down destroys its tasks, whose
  // destructors may unregister other queues meanwhile.
  while (!main_.active_queues.empty()) {
    TaskQueueImpl* queue = *main_.active_queues.begin();
    // Taken out of the set before its tasks are destroyed, so the loop moves on whatever their
    // destructors do, and begin() is read anew on each turn.
    main_.active_queues.erase(main_.active_queues.begin());
    main_.selector.DetachQueue(queue);
    queue->UnregisterTaskQueue();
  }
  main_.selector.SetWorkObserver(nullptr);

  if (main_.nesting_observer_registered)
    controller_->ClearNestingListener(this);

  NotifyDestructionObservers();

  // Another manager may have become current on this thread since; its entry must stay.
  if (controller_->BoundPump() && t_current_manager == this)
    t_current_manager = nullptr;
  // The members go in reverse order: weak handles first, then the queues
  // still waiting for deletion, wake-up queues, selector and tasks, then the
  // reload flags, work tracker and controller.
}

// static
SequenceManagerImpl* SequenceManagerImpl::GetCurrent() {
  return t_current_manager;
}

void SequenceManagerImpl::BindToCallingThread() {
  bound_thread_->BindToCurrentThread();
  CompleteBinding();
}

void SequenceManagerImpl::BindWithPump(std::unique_ptr<MessagePump> pump) {
  controller_->AttachToThread(std::move(pump));
  CompleteBinding();
}

// Last step of both ways of binding. Without a pump the manager listens for nested loops but does
// not become the thread's current one.
void SequenceManagerImpl::CompleteBinding() {
  controller_->SetNestingListener(this);
  main_.nesting_observer_registered = true;
  if (controller_->BoundPump())
    t_current_manager = this;
}

MessagePump* SequenceManagerImpl::GetBoundPump() {
  return controller_->BoundPump();
}

void SequenceManagerImpl::MakeDefaultQueue(TaskQueueImpl* queue) {
  SetDefaultRunner(queue->DefaultTaskRunner());
}

void SequenceManagerImpl::SetDefaultRunner(
    TaskRunnerRef<SingleThreadTaskRunner> runner) {
  controller_->SetThreadRunner(std::move(runner));
}

TaskRunnerRef<SingleThreadTaskRunner>
SequenceManagerImpl::CurrentDefaultRunner() {
  return controller_->ThreadRunner();
}

// --- Queues ---

TaskQueueHandle SequenceManagerImpl::MakeTaskQueue(const TaskQueueSpec& spec) {
  WakeUpQueue* wake_up_queue = spec.non_waking
                                   ? main_.non_waking_wake_up_queue.get()
                                   : main_.wake_up_queue.get();
  auto queue = std::make_unique<TaskQueueImpl>(this, wake_up_queue, spec);
  main_.active_queues.insert(queue.get());
  main_.selector.AttachQueue(queue.get(),
                             settings_.priority_settings.default_priority);
  return TaskQueueHandle(std::move(queue), weak_factory_.GetWeakHandle());
}

void SequenceManagerImpl::UnregisterTaskQueue(
    std::unique_ptr<TaskQueueImpl> queue) {
  const char* name = queue->QueueNameText();
  TRACE_EVENT("sequence_manager", "SequenceManagerImpl::UnregisterTaskQueue",
              "queue_name", name ? name : "NULL");
  // Detached before the shutdown, which destroys the work queues the selector chooses from. The
  // queue object itself lives on, owned by the parameter and then by queues_to_delete.
  main_.selector.DetachQueue(queue.get());
  queue->UnregisterTaskQueue();
  main_.active_queues.erase(queue.get());
  // It may still be referenced by a running task or a nested loop's
  // deferred tasks: destroyed by the next FinishTask at depth 0.
  TaskQueueImpl* key = queue.get();
  main_.queues_to_delete[key] = std::move(queue);
}

void SequenceManagerImpl::ChangeQueuePriority(TaskQueueImpl* queue,
                                              QueuePriority priority) {
  main_.selector.ChangeQueuePriority(queue, priority);
}

QueuePriority SequenceManagerImpl::DefaultPriority() const {
  return settings_.priority_settings.default_priority;
}

size_t SequenceManagerImpl::PriorityCount() const {
  return settings_.priority_settings.priority_count;
}

// With DefaultPriorityMapping, which gives 5 for every priority, the list is empty.
std::vector<TaskQueueImpl*> SequenceManagerImpl::QueuesOfThreadClassZero()
    const {
  std::vector<TaskQueueImpl*> queues;
  for (TaskQueueImpl* queue : main_.active_queues) {
    if (settings_.priority_settings.thread_class_mapping(queue->Priority()) ==
        0) {
      queues.push_back(queue);
    }
  }
  return queues;
}

// A task held in deferred_tasks has been taken out of its queue and is not part of the sum, nor
// are the tasks of queues waiting for deletion.
size_t SequenceManagerImpl::PendingTaskCount() const {
  size_t count = 0;
  for (TaskQueueImpl* queue : main_.active_queues)
    count += queue->QueuedTaskCount();
  return count;
}

// Relies on active_queues being ordered by address. With queues at 10, 20 and 30, if visiting 10
// unregisters 20, upper_bound(10) finds 30. A queue added during a visit is reached only if its
// address is higher than the visited one's.
template <typename Visit>
void SequenceManagerImpl::ForEachActiveQueueSafely(Visit visit) {
  // A visit may destroy tasks, whose destructors may unregister any queue,
  // the visited one included, and so free set nodes. No iterator is held
  // across a visit: the position is found again from the address of the
  // queue just visited, which skips queues unregistered meanwhile.
  auto& queues = main_.active_queues;
  for (auto it = queues.begin(); it != queues.end();) {
    TaskQueueImpl* queue = *it;
    visit(queue);
    it = queues.upper_bound(queue);
  }
}

// Reloads first so that newly posted immediate tasks are seen, then drops cancelled tasks from the
// fronts so that they do not count as work. This destroys tasks, so their destructors may run
// here. Delayed tasks are not promoted.
bool SequenceManagerImpl::HasNoPendingWork() {
  ReloadEmptyImmediateQueues();
  ForEachActiveQueueSafely(&DropCancelledFrontTasks);
  return !main_.selector.HighestPendingPriority(SelectionMode::DEFAULT);
}

// Gives an empty string if the state cannot be written as JSON.
std::string SequenceManagerImpl::DescribePendingTasks() const {
  std::optional<std::string> text = JsonWriteToString(
      kStateJsonMaxDepth, DescribeState(nullptr, /*verbose=*/true));
  return text ? std::move(*text) : std::string();
}

// --- Services for queues ---

EnqueueOrder SequenceManagerImpl::NextEnqueueOrder() {
  return EnqueueOrder(enqueue_order_counter_.fetch_add(1));
}

bool SequenceManagerImpl::ShouldAddQueueTime() const {
  return add_queue_time_to_tasks_.load(std::memory_order_relaxed);
}

TimeSource* SequenceManagerImpl::GetClock() const {
  return current_clock_.load(std::memory_order_relaxed);
}

MonotonicTime SequenceManagerImpl::Now() const {
  return GetClock()->Now();
}

void SequenceManagerImpl::ScheduleWork() {
  controller_->ScheduleWork();
}

void SequenceManagerImpl::NoteImmediateQueueNeedsReload() {
  work_tracker_.NoteImmediateQueueNeedsReload();
}

SyncWorkAuthorization SequenceManagerImpl::TryStartSyncRun() {
  return work_tracker_.TryStartSyncRun();
}

void SequenceManagerImpl::AnnounceQueuedTask(TaskRecord& task) {
  controller_->NoteQueuedTask(&task);
}

// Chooses between running now, arming a timer and cancelling one. A wake-up for 120 ms schedules
// work at once when the time is 120 ms or later, and is planned as a delayed wake-up at 119 ms.
// With no wake-up, or with a time domain installed, the planned wake-up is cleared, since a time
// domain moves the clock itself from EnterIdle.
void SequenceManagerImpl::UpdateNextWakeUp(CachedNow* now,
                                           std::optional<WakeUp> wake_up) {
  if (wake_up && now->Get() >= wake_up->earliest_time()) {
    ScheduleWork();
    return;
  }
  if (!main_.time_domain && wake_up) {
    if (wake_up->is_immediate()) {
      ScheduleWork();
      return;
    }
    controller_->PlanDelayedWakeUp(now, wake_up);
    return;
  }
  controller_->PlanDelayedWakeUp(now, std::nullopt);
}

// Under a time domain the task keeps the leeway it came with.
void SequenceManagerImpl::ApplyThreadLeeway(TaskRecord& task) {
  if (!main_.time_domain)
    task.leeway = ThreadLeeway();
}

// The callback holds the queue as a plain pointer, so the flag has to be given up before the queue
// is destroyed.
SignalFlag SequenceManagerImpl::RegisterReloadFlag(TaskQueueImpl* queue) {
  return reload_flags_.ReserveFlag(
      BindReusable(&TaskQueueImpl::ReloadEmptyImmediateWorkQueue, queue));
}

// --- Observers and hooks ---

void SequenceManagerImpl::AddTaskRunObserver(TaskRunObserver* observer) {
  auto& observers = main_.task_run_observers;
  if (std::find(observers.begin(), observers.end(), observer) !=
      observers.end()) {
    base::internal::FailDuplicateObserver();
  }
  observers.push_back(observer);
}

void SequenceManagerImpl::RemoveTaskRunObserver(TaskRunObserver* observer) {
  auto& observers = main_.task_run_observers;
  observers.erase(std::remove(observers.begin(), observers.end(), observer),
                  observers.end());
}

// The list keeps weak handles, so an observer may be destroyed without being removed first.
void SequenceManagerImpl::AddTaskTimingObserver(TaskTimingObserver* observer) {
  for (const WeakHandle<TaskTimingObserver>& entry :
       main_.task_timing_observers) {
    if (entry.get() == observer)
      base::internal::FailDuplicateObserver();
  }
  main_.task_timing_observers.push_back(observer->GetWeakHandle());
}

void SequenceManagerImpl::RemoveTaskTimingObserver(
    TaskTimingObserver* observer) {
  auto& observers = main_.task_timing_observers;
  // Also clears out entries whose observer no longer exists.
  observers.erase(std::remove_if(observers.begin(), observers.end(),
                                 [observer](const auto& entry) {
                                   return !entry || entry.get() == observer;
                                 }),
                  observers.end());
}

void SequenceManagerImpl::SetNestingObserver(
    SequenceManagerObserver* observer) {
  // There is one slot: a new observer replaces the old one, and null turns the notifications off.
  main_.nesting_observer = observer;
}

void SequenceManagerImpl::AddDestructionObserver(
    DestructionObserver* observer) {
  auto& observers = main_.destruction_observers;
  if (std::find(observers.begin(), observers.end(), observer) !=
      observers.end()) {
    // Unlike for the task observers, a second registration is reported and then ignored, which
    // leaves the list and the live count as they were.
    base::internal::ReportDuplicateObserver();
    return;
  }
  ++main_.live_destruction_observers;
  observers.push_back(observer);
}

void SequenceManagerImpl::RemoveDestructionObserver(
    DestructionObserver* observer) {
  auto& observers = main_.destruction_observers;
  auto it = std::find(observers.begin(), observers.end(), observer);
  if (it == observers.end())
    return;
  --main_.live_destruction_observers;
  // During the notification loop the entry is only blanked. Erasing it would shift later observers
  // down by one, and the loop, which goes by index, would pass over one of them.
  if (main_.notifying_destruction_observers)
    *it = nullptr;
  else
    observers.erase(it);
}

void SequenceManagerImpl::NotifyDestructionObservers() {
  main_.notifying_destruction_observers = true;
  // By index: observers may be added meanwhile and are told too.
  for (size_t i = 0; i < main_.destruction_observers.size(); ++i) {
    if (DestructionObserver* observer = main_.destruction_observers[i])
      observer->WillDestroyCurrentLoop();
  }
  main_.notifying_destruction_observers = false;
  auto& observers = main_.destruction_observers;
  // Removes the entries that were blanked while the loop ran.
  observers.erase(std::remove(observers.begin(), observers.end(), nullptr),
                  observers.end());
}

// The callback runs once, at the next EnterIdle that gets past the time domain.
void SequenceManagerImpl::RunOnNextIdle(SingleUseClosure callback) {
  main_.on_next_idle_callbacks.push_back(std::move(callback));
}

void SequenceManagerImpl::SetBatchSize(int32_t tasks_per_cycle) {
  controller_->SetTasksPerCycle(tasks_per_cycle);
}

void SequenceManagerImpl::EnableAsyncStackCrashKey(const char* name) {
  main_.async_stack_crash_key = CrashKey::Create(name, CrashKey::kSmall);
}

bool SequenceManagerImpl::TakeQuiescenceBit() {
  // Quiescent means no monitored task ran since the last look.
  return !std::exchange(main_.task_was_run_on_quiescence_monitored_queue,
                        false);
}

// --- Time ---

void SequenceManagerImpl::InstallTimeDomain(TimeDomain* domain) {
  main_.time_domain = domain;
  current_clock_.store(domain ? domain : main_.default_clock);
}

void SequenceManagerImpl::ClearTimeDomain() {
  main_.time_domain = nullptr;
  current_clock_.store(main_.default_clock);
}

std::optional<WakeUp> SequenceManagerImpl::NextDelayedWakeUp() const {
  return main_.wake_up_queue->NextWakeUp();
}

// --- The task cycle ---

void SequenceManagerImpl::SetSyncRunAllowed(bool allowed) {
  work_tracker_.SetSyncRunAllowed(allowed);
}

void SequenceManagerImpl::BeginWork() {
  work_tracker_.BeginWork();
}

// Only queues whose flag is raised are reloaded, through the callback that RegisterReloadFlag
// bound for them.
void SequenceManagerImpl::ReloadEmptyImmediateQueues() {
  work_tracker_.BeginReload();
  reload_flags_.RunRaisedCallbacks();
}

void SequenceManagerImpl::MoveReadyDelayedTasksToWorkQueues(CachedNow& now) {
  TRACE_EVENT(kTraceCategory,
              "SequenceManagerImpl::MoveReadyDelayedTasksToWorkQueues");
  // One order for the whole promotion: among themselves the promoted tasks
  // are ordered by run time and sequence number.
  const EnqueueOrder order = NextEnqueueOrder();
  main_.wake_up_queue->MoveReadyDelayedTasksToQueues(&now, order);
  main_.non_waking_wake_up_queue->MoveReadyDelayedTasksToQueues(&now, order);
}

// Asked again at each stage of a task, and the answer may change while the task runs, because
// observers come and go and the depth differs between loops. Callers must allow for a start
// without an end and the reverse.
bool SequenceManagerImpl::ShouldRecordTaskTiming(
    const TaskQueueImpl* queue) const {
  return queue->NeedsTaskTiming() ||
         (main_.nesting_depth == 0 && !main_.task_timing_observers.empty());
}

// Returns the next task to run, or nothing when the selector has no queue to offer in this mode.
// Every task returned must be matched by one FinishTask call, which removes its entry from
// running_tasks.
std::optional<TaskSelection> SequenceManagerImpl::SelectNextTask(
    CachedNow& now, SelectionMode mode) {
  TRACE_EVENT(kTraceCategory, "SequenceManagerImpl::SelectNextTask");
  ReloadEmptyImmediateQueues();
  MoveReadyDelayedTasksToWorkQueues(now);

  // Only a time this step has read anyway may schedule a reclaim.
  if (now.has_now() && now.Get() >= main_.next_time_to_reclaim_memory)
    main_.memory_reclaim_scheduled = true;

  // Each pass returns or takes at least one task out of a work queue, cancelled or deferred, and
  // then asks the selector again, as the best queue may have changed.
  while (true) {
    WorkQueue* work_queue = main_.selector.SelectWorkQueue(mode);
    if (TRACE_EVENT_CATEGORY_ENABLED(kDebugTraceCategory)) {
      TRACE_EVENT_INSTANT(kDebugTraceCategory,
                          "SequenceManager:select_task_snapshot", "id",
                          TraceId(), "snapshot",
                          DescribeStateAsJson(work_queue, false));
    }
    if (!work_queue)
      return std::nullopt;

    // Dropping tasks may have emptied the queue, or shut it down through a task's destructor, so
    // work_queue must not be used after a true result.
    if (work_queue->DropCancelledWorkTasks(/*everywhere=*/false))
      continue;

    TaskQueueImpl* queue = work_queue->task_queue();
    if (!work_queue->FrontTask()->nestable && main_.nesting_depth > 0) {
      // Runs when the nested loop has ended, still ahead of the tasks
      // posted meanwhile.
      const WorkQueue::QueueType type = work_queue->queue_type();
      main_.deferred_tasks.push_back(
          DeferredTask{work_queue->TakeTaskFromWorkQueue(), queue, type});
      continue;
    }

    // The task leaves its queue before it runs, so a nested loop started by it cannot select it a
    // second time.
    TaskRecord task = work_queue->TakeTaskFromWorkQueue();
    const bool wall_time = ShouldRecordTaskTiming(queue);
    // Thread time is sampled only for tasks that record wall time; with sampling on, that is about
    // 1 in 1000 of them.
    const bool thread_time =
        wall_time && settings_.randomised_sampling_enabled &&
        ShouldSampleWithProbability(kThreadTimeSamplingProbability);
    // Queue name and priority are stored with the task, so a later change of the queue's priority
    // does not alter what is reported for it.
    main_.running_tasks.emplace_back(std::move(task), queue,
                                     TaskTimingRecord(wall_time, thread_time),
                                     queue->Priority());
    // This reference and selection.task point into running_tasks while nested loops append to it,
    // so the container must keep its elements in place.
    RunningTask& running = main_.running_tasks.back();

    // Comes before the WillRunTask test below, so a cancellation made by an observer still takes
    // effect.
    NotifyWillProcessTaskObservers(running, now);

    // A task whose handle was cancelled runs as a no-op; otherwise the
    // handle can no longer cancel it.
    if (!running.task.WillRunTask())
      running.task.callback = BindSingleUse([] {});

    work_tracker_.AssertNotIdle();
    // The selection borrows the task from running_tasks; its pointer is good until FinishTask
    // removes the entry.
    TaskSelection selection;
    selection.task = &running.task;
    selection.task_trace_logger = running.queue->task_trace_logger();
    selection.priority = running.priority;
    selection.thread_class =
        settings_.priority_settings.thread_class_mapping(running.priority);
    selection.queue_name = static_cast<int32_t>(running.queue_name);
    return selection;
  }
}

void SequenceManagerImpl::NotifyWillProcessTaskObservers(RunningTask& running,
                                                         CachedNow& now) {
  TRACE_EVENT(kTraceCategory,
              "SequenceManagerImpl::NotifyWillProcessTaskObservers");
  TaskQueueImpl* queue = running.queue;
  // The quiescence mark and the start time are recorded ahead of the early return, so they also
  // apply to queues that do not notify observers.
  if (queue->monitor_quiescence())
    main_.task_was_run_on_quiescence_monitored_queue = true;

  const bool record_timing = ShouldRecordTaskTiming(queue);
  if (record_timing)
    running.timing.RecordTaskStart(&now);

  if (!queue->notify_observers())
    return;

  // Tells observers whether the task was posted before its queue was last unblocked, judged by its
  // enqueue order.
  const bool was_blocked_or_low_priority =
      queue->PostedBeforeUnblock(running.task.enqueue_order);
  {
    TRACE_EVENT(kTraceCategory, "SequenceManager.WillProcessTaskObservers");
    // A copy: observers may remove themselves.
    const std::vector<TaskRunObserver*> observers = main_.task_run_observers;
    for (TaskRunObserver* observer : observers)
      observer->WillProcessTask(running.task, was_blocked_or_low_priority);
  }
  {
    TRACE_EVENT(kTraceCategory, "SequenceManager.QueueNotifyWillProcessTask");
    queue->NotifyWillProcessTask(running.task, was_blocked_or_low_priority);
  }

  if (!record_timing)
    return;
  // The list-wide timing observers hear about outermost tasks only, while the queue's own
  // OnTaskStarted below also runs for nested ones.
  if (main_.nesting_depth == 0) {
    TRACE_EVENT(kTraceCategory, "SequenceManager.WillProcessTaskTimeObservers");
    // Copied because an observer may change the list; the weak handles make the loop pass over one
    // that was destroyed meanwhile.
    const auto observers = main_.task_timing_observers;
    for (const WeakHandle<TaskTimingObserver>& observer : observers) {
      if (observer)
        observer->OnTaskStarted(running.timing.start_time());
    }
  }
  {
    TRACE_EVENT(kTraceCategory, "SequenceManager.QueueOnTaskStarted");
    queue->OnTaskStarted(running.task, &running.timing);
  }
}

// Ends the innermost task. Nested loops finish their tasks before the outer task returns, so the
// last entry of running_tasks is the one that has just run.
void SequenceManagerImpl::FinishTask(CachedNow& now) {
  work_tracker_.AssertNotIdle();
  CHECK(!main_.running_tasks.empty());
  NotifyDidProcessTaskObservers(main_.running_tasks.back(), now);
  // Destroys the task record while its queue still exists, as queues waiting for deletion are
  // freed only below.
  main_.running_tasks.pop_back();

  // Nothing can point to an unregistered queue any more once the outermost
  // task has finished.
  if (main_.nesting_depth == 0 && !main_.queues_to_delete.empty()) {
    // Moved out first: a queue's destruction must not find the map
    // half-cleared.
    auto queues = std::move(main_.queues_to_delete);
    // A moved-from map may still hold entries, so it is emptied explicitly. The queues themselves
    // die with the local map at the end of this block.
    main_.queues_to_delete.clear();
  }
}

void SequenceManagerImpl::NotifyDidProcessTaskObservers(RunningTask& running,
                                                        CachedNow& now) {
  TRACE_EVENT(kTraceCategory,
              "SequenceManagerImpl::NotifyDidProcessTaskObservers");
  TaskQueueImpl* queue = running.queue;
  if (!queue->notify_observers())
    return;
  TaskTimingRecord& timing = running.timing;
  {
    TRACE_EVENT(kTraceCategory, "SequenceManager.QueueOnTaskCompleted");
    if (timing.has_wall_time())
      queue->OnTaskCompleted(running.task, &timing);
  }

  const bool record_timing = ShouldRecordTaskTiming(queue);
  // False when no start was recorded, for example because the first timing observer was added
  // while the task was running. There is then no duration to compute.
  const bool has_valid_start =
      timing.state() != TaskTimingRecord::State::NOT_STARTED;
  // The end is taken before the observers below are called, so the time they use is not charged to
  // the task.
  if (record_timing && has_valid_start)
    timing.RecordTaskEnd(&now);

  if (has_valid_start && timing.has_wall_time() && main_.nesting_depth == 0) {
    TRACE_EVENT(kTraceCategory, "SequenceManager.DidProcessTaskTimeObservers");
    const auto observers = main_.task_timing_observers;
    for (const WeakHandle<TaskTimingObserver>& observer : observers) {
      if (observer)
        observer->OnTaskCompleted(timing.start_time(), timing.end_time());
    }
  }
  {
    TRACE_EVENT(kTraceCategory, "SequenceManager.DidProcessTaskObservers");
    const std::vector<TaskRunObserver*> observers = main_.task_run_observers;
    for (TaskRunObserver* observer : observers)
      observer->DidProcessTask(running.task);
  }
  {
    TRACE_EVENT(kTraceCategory, "SequenceManager.QueueNotifyDidProcessTask");
    queue->NotifyDidProcessTask(running.task);
  }

  if (timing.has_wall_time() && record_timing && main_.nesting_depth == 0) {
    const TimeDelta duration = timing.wall_duration();
    // A task of exactly the threshold length is not reported.
    if (duration > kLongTaskTraceEventThreshold)
      TRACE_EVENT_INSTANT("flare", "LongTask", "duration",
                          duration.InSecondsF());
  }
}

// Returns a default WakeUp when there is work to do now, a later one when the thread may sleep
// until then, and nothing when no timer is needed.
std::optional<WakeUp> SequenceManagerImpl::ComputePendingWakeUp(
    CachedNow& now, SelectionMode mode) {
  // Cancelled tasks go first, as one of them at the front would otherwise set a wake-up for
  // nothing.
  main_.wake_up_queue->DropCancelledFromFront(&now);
  main_.non_waking_wake_up_queue->DropCancelledFromFront(&now);

  // Tried before and after the reload: if a work queue already holds a task, the answer is known
  // without reloading.
  if (main_.selector.HighestPendingPriority(mode))
    return WakeUp{};
  ReloadEmptyImmediateQueues();
  if (main_.selector.HighestPendingPriority(mode))
    return WakeUp{};

  // With delayed tasks left out, a delayed wake-up would find nothing this mode may run.
  if (mode == SelectionMode::SKIP_DELAYED)
    return std::nullopt;

  // Only the waking queue's wake-ups may wake the thread.
  std::optional<WakeUp> wake_up = main_.wake_up_queue->NextWakeUp();
  if (!wake_up)
    return std::nullopt;
  // A wake-up for 1000 ms counts as work now at 1000 ms, and is returned for the controller to
  // wait on at 999 ms.
  if (now.Get() >= wake_up->earliest_time())
    return WakeUp{};
  // A time domain advances the clock from EnterIdle, so the thread does not wait on a real timer.
  if (main_.time_domain)
    return std::nullopt;
  return wake_up;
}

// Returns true when the time domain moved time forward and so produced work; the upkeep below is
// then left for a later idle moment.
bool SequenceManagerImpl::EnterIdle() {
  if (main_.time_domain &&
      main_.time_domain->MaybeFastForwardToWakeUp(
          main_.wake_up_queue->NextWakeUp(),
          controller_->InnermostLoopQuitsWhenIdle())) {
    return true;
  }
  MaybeReclaimMemory();

  std::vector<SingleUseClosure> callbacks;
  // Swapped out before running, so a callback that registers another one gets it run at the next
  // idle moment and not in this loop.
  callbacks.swap(main_.on_next_idle_callbacks);
  for (SingleUseClosure& callback : callbacks)
    std::move(callback).Run();

  // When a nested loop goes idle, the task that started it is still running, so the thread is not
  // marked idle.
  if (main_.running_tasks.empty())
    work_tracker_.MarkIdle();
  return false;
}

// Second half of the periodic reclaim. SelectNextTask only sets the flag once the time has come;
// the sweep waits until the thread is idle, so that it does not delay tasks.
void SequenceManagerImpl::MaybeReclaimMemory() {
  if (!main_.memory_reclaim_scheduled)
    return;
  TRACE_EVENT("sequence_manager", "SequenceManagerImpl::MaybeReclaimMemory");
  ReclaimMemory();
  // The clock is read again after the sweep, so the next interval starts when this one has ended.
  main_.next_time_to_reclaim_memory = Now() + kReclaimMemoryInterval;
  main_.memory_reclaim_scheduled = false;
}

// All queues are swept against one clock reading. The sweep covers delayed tasks, and the second
// step clears cancelled tasks from the front of the work queues. Task destructors may run here,
// hence the careful iteration.
void SequenceManagerImpl::ReclaimMemory() {
  const MonotonicTime now = Now();
  ForEachActiveQueueSafely([now](TaskQueueImpl* queue) {
    queue->SweepCancelledDelayedTasks(now);
    DropCancelledFrontTasks(queue);
  });
}

void SequenceManagerImpl::AddTaskDetailsToTrace(
    trace_event::TracedValue* event, const TaskSelection& selection) {
  if (!TRACE_EVENT_CATEGORY_ENABLED("scheduler"))
    return;
  // The track event's sequence-manager task record: 1 priority, 2 queue name.
  const uint64_t priority = static_cast<uint64_t>(
      settings_.priority_settings.trace_priority_mapping(
          static_cast<QueuePriority>(selection.priority)));
  const uint64_t queue_name = static_cast<uint64_t>(selection.queue_name);
  // The writer captures the two numbers by value, so it does not depend on how long the selection
  // lives.
  event->AddEventWriter([priority, queue_name](
                            trace_event::EventContext& context) {
    trace_event::ProtoWriter& record = context.event();
    const size_t nested = record.BeginNested(kSequenceManagerTaskField);
    record.AppendVarInt(1, priority);
    record.AppendVarInt(2, queue_name);
    record.EndNested(nested);
  });
}

// --- Notifications ---

void SequenceManagerImpl::OnQueueEnabled(TaskQueueImpl* queue) {
  if (queue->HasRunnableTask() && !queue->IsBlockedByFence())
    ScheduleWork();
}

// Called by the selector, as its work observer; it ends the idle state that EnterIdle may have
// marked.
void SequenceManagerImpl::OnWorkBecameAvailable() {
  work_tracker_.BeginWork();
}

// The depth is raised before the observer is told, so tasks selected from here on already count as
// nested.
void SequenceManagerImpl::OnNestedLoopBegin() {
  ++main_.nesting_depth;
  if (main_.nesting_observer)
    main_.nesting_observer->OnBeginNestedRunLoop();
}

// Must pair with OnNestedLoopBegin. Going from depth 2 to 1 leaves deferred tasks waiting; only
// the return to 0 puts them back, and it does so before the observer is told.
void SequenceManagerImpl::OnNestedLoopEnd() {
  CHECK_GT(main_.nesting_depth, 0);
  --main_.nesting_depth;
  if (main_.nesting_depth == 0 && !main_.deferred_tasks.empty()) {
    const MonotonicTime now = Now();
    // From the last to the first, each to the front of its work queue: the
    // deferred tasks end up in their old order, ahead of newer tasks.
    while (!main_.deferred_tasks.empty()) {
      // With A then B deferred and C still queued in the same queue, B goes to the front first,
      // giving B C, and then A, giving A B C. The queue pointers are still valid, because
      // unregistered queues are kept until a task finishes at depth 0.
      DeferredTask& deferred = main_.deferred_tasks.back();
      // Stamped tasks get a new queue time, so the wait for the nested loop does not count as
      // queueing delay. Tasks without a stamp stay without one.
      if (!deferred.task.queue_time.IsNull())
        deferred.task.queue_time = now;
      deferred.queue->RequeueNonNestableTask(std::move(deferred.task),
                                             deferred.work_queue_type);
      main_.deferred_tasks.pop_back();
    }
  }
  if (main_.nesting_observer)
    main_.nesting_observer->OnExitNestedRunLoop();
}

// --- State ---

DictValue SequenceManagerImpl::DescribeState(const WorkQueue* selected,
                                             bool verbose) const {
  // One reading serves the whole description, so times given for different queues can be compared.
  const MonotonicTime now = Now();
  DictValue state;
  ListValue active_queues;
  for (TaskQueueImpl* queue : main_.active_queues)
    active_queues.AppendDict(queue->DescribeState(now, verbose));
  state.SetList("active_queues", std::move(active_queues));
  ListValue queues_to_delete;
  for (const auto& [key, queue] : main_.queues_to_delete)
    queues_to_delete.AppendDict(queue->DescribeState(now, verbose));
  state.SetList("queues_to_delete", std::move(queues_to_delete));
  state.SetDict("selector", main_.selector.DescribeState());
  // These two entries are present only in the snapshot of a selection that found a work queue.
  if (selected) {
    state.SetCString("selected_queue", selected->task_queue()->QueueNameText());
    state.SetCString("work_queue_name", selected->name());
  }
  state.SetDict("time_domain", main_.time_domain
                                   ? main_.time_domain->DescribeState()
                                   : DictValue());
  state.SetDict("wake_up_queue", main_.wake_up_queue->DescribeWakeUpQueue(now));
  state.SetDict("non_waking_wake_up_queue",
                main_.non_waking_wake_up_queue->DescribeWakeUpQueue(now));
  return state;
}

std::string SequenceManagerImpl::DescribeStateAsJson(const WorkQueue* selected,
                                                     bool verbose) const {
  // Falls back to an empty JSON object, so the trace argument is still valid JSON when writing
  // fails.
  std::optional<std::string> text =
      JsonWriteToString(kStateJsonMaxDepth, DescribeState(selected, verbose));
  return text && !text->empty() ? std::move(*text) : std::string("{}");
}

// The address identifies the manager in trace events; a later manager may get the same one after
// this has been destroyed.
uint64_t SequenceManagerImpl::TraceId() const {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
}

// Refers to the innermost running task, and is valid until that task's FinishTask.
const TaskTimingRecord* SequenceManagerImpl::CurrentTaskTimingForTesting()
    const {
  return main_.running_tasks.empty() ? nullptr
                                     : &main_.running_tasks.back().timing;
}

}  // namespace base
