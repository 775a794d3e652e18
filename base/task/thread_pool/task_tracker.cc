/*
 * Decides whether posted tasks and their sources are accepted, runs one task at a time from a
 * source, and tracks what still holds up shutdown or a flush. A source passes AdmitTaskSource, is
 * handed to RunNextTask for each turn, and ends in ReleaseTaskSource. BeginShutdown sets a bit in
 * an atomic state word, and CompleteShutdown waits until the items counted in the same word are
 * gone. A separate count of admitted sources serves the flush methods.
 */
#include "base/task/thread_pool/task_tracker.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/command_line.h"
#include "base/debug/leak_annotations.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_tags.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/sequence_local_storage_map.h"
#include "base/trace_event/proto_wire.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/task/thread_pool/task_tracker.cc";

// The track-event field of the record "ThreadPool_RunTask" carries.
constexpr uint32_t kThreadPoolTaskField = 1029;

// Tasks posted from this thread after shutdown began are refused, whatever
// their behaviour, while this is positive.
thread_local int32_t t_drop_counter = 0;
// The priority of the pool task this thread runs; -1 when none.
thread_local int8_t t_current_task_priority = -1;

class ScopedDropCounter {
 public:
  explicit ScopedDropCounter(bool active) : active_(active) {
    if (active_) TaskTracker::BeginDroppingBlockShutdownTasks();
  }
  ScopedDropCounter(const ScopedDropCounter&) = delete;
  ScopedDropCounter& operator=(const ScopedDropCounter&) = delete;
  ~ScopedDropCounter() {
    if (active_) TaskTracker::EndDroppingBlockShutdownTasks();
  }

 private:
  const bool active_;
};

// Saves the previous value instead of resetting to -1, so a task run inside another gives the
// outer one its priority back.
class ScopedTaskPriority {
 public:
  explicit ScopedTaskPriority(TaskPriority priority)
      : previous_(std::exchange(t_current_task_priority,
                                static_cast<int8_t>(priority))) {}
  ScopedTaskPriority(const ScopedTaskPriority&) = delete;
  ScopedTaskPriority& operator=(const ScopedTaskPriority&) = delete;
  ~ScopedTaskPriority() { t_current_task_priority = previous_; }

 private:
  const int8_t previous_;
};

// A process with no command line set up counts as not having the switch; the first test must come
// before the dereference.
bool LogBestEffortTasksSwitch() {
  return CommandLineInitialized() &&
         CommandLineHasSwitch(*CurrentProcessCommandLine(),
                              "log-best-effort-tasks");
}

// Holds a closure without ever running it: the closure is destroyed with it.
void DiscardClosure(SingleUseClosure) {}

}  // namespace

// Moves the record to the heap and never deletes it, so the destructors of the closure's bound
// arguments do not run. The annotation tells the leak checker that this is intended.
void LeakTaskRefusedAtShutdown(TaskRecord task) {
  TaskRecord* leaked = new TaskRecord(std::move(task));
  AnnotateLeakedObject(leaked);
  // Keeps the allocation from being optimised away.
  asm volatile("" : : "r"(leaked) : "memory");
}

// The shutdown state word -----------------------------------------------------

class TaskTracker::State {
 public:
  enum class Admission { kBeforeShutdown, kDuringShutdown, kShutdownComplete };

  // Adds an item for a BLOCK_SHUTDOWN source, unless shutdown has started
  // and nothing blocks it any more: shutdown is then complete (its event is
  // signalled or about to be, and workers stop), so an item added now would
  // never be worked off.
  Admission AddSourceItem() {
    int32_t previous = word_.load(std::memory_order_relaxed);
    do {
      // Only the exact value 1, the bit with no items, is refused. With the bit and one item the
      // word is 3, and an item may still be added, giving 5.
      if (previous == kShutdownBit) return Admission::kShutdownComplete;
    } while (!word_.compare_exchange_weak(previous, previous + kItem,
                                          std::memory_order_acq_rel));
    return (previous & kShutdownBit) ? Admission::kDuringShutdown
                                     : Admission::kBeforeShutdown;
  }
  // Adds an item for a task about to run, unless shutdown has started.
  // Never adding one after shutdown began keeps the count at zero once it
  // got there, which AddSourceItem relies on.
  bool AddItemBeforeShutdown() {
    int32_t previous = word_.load(std::memory_order_relaxed);
    do {
      if (previous & kShutdownBit) return false;
    } while (!word_.compare_exchange_weak(previous, previous + kItem,
                                          std::memory_order_acq_rel));
    return true;
  }
  // Returns whether this removed the last item after shutdown started.
  bool RemoveItem() {
    // Compares the value before the subtraction: 3 is the bit plus one item, so the word is now 1.
    // Without the bit, 2 goes to 0 and the result is false.
    return word_.fetch_sub(kItem, std::memory_order_acq_rel) ==
           (kShutdownBit | kItem);
  }
  // Returns whether items were blocking shutdown.
  bool StartShutdown() {
    int32_t previous = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(previous, previous | kShutdownBit,
                                        std::memory_order_acq_rel)) {
    }
    return previous >= kItem;
  }
  bool HasShutdownStarted() const {
    return word_.load(std::memory_order_acquire) & kShutdownBit;
  }

 private:
  static constexpr int32_t kShutdownBit = 1;
  // Bit 0 is the flag, and the items are counted above it in steps of 2. Two items before shutdown
  // give 4, then 5 once it starts, then 3 and 1 as they go. Keeping both in one word lets a single
  // atomic operation test the flag and change the count.
  static constexpr int32_t kItem = 2;

  std::atomic<int32_t> word_{0};
};

// TaskTracker ----------------------------------------------------------------

TaskTracker::TaskTracker()
    : log_best_effort_(LogBestEffortTasksSwitch()),
      state_(std::make_unique<State>()) {
  flush_condition_.MarkIdleOnly();
}

// Defined here because State is complete only from its definition above, and the unique_ptr needs
// the complete type to delete it.
TaskTracker::~TaskTracker() = default;

bool TaskTracker::ShouldAcceptTask(TaskRecord& task,
                                   TaskShutdownBehavior behavior) {
  // Refused tasks use up a number too, so accepted ones can have gaps between them.
  task.sequence_num = posted_count_.fetch_add(1, std::memory_order_relaxed);
  if (state_->HasShutdownStarted()) {
    // Once shutdown has begun, only an undelayed BLOCK_SHUTDOWN task passes, and only from a
    // thread whose drop counter is zero.
    if (behavior != TaskShutdownBehavior::BLOCK_SHUTDOWN || task.is_delayed() ||
        t_drop_counter > 0) {
      return false;
    }
    // Orders this post after BeginShutdown has finished.
    AutoLock hold(shutdown_lock_);
  }
  task_annotator_.TagPostedTask("ThreadPool_PostTask", &task);
  return true;
}

bool TaskTracker::ShouldQueueTaskNow(const TaskRecord& task,
                                     int effective_priority) {
  if (task.is_delayed() && state_->HasShutdownStarted()) return false;
  if (effective_priority == static_cast<int>(TaskPriority::BEST_EFFORT) &&
      log_best_effort_) {
    LOG_AT(INFO, kFixedFile, 335) << task.location.ToString();
  }
  return true;
}

TaskSourceRegistration TaskTracker::AdmitTaskSource(TaskSourceRef source) {
  CHECK(source);
  // A BLOCK_SHUTDOWN source holds an item from admission to release. SKIP_ON_SHUTDOWN holds one
  // only while a task runs, and CONTINUE_ON_SHUTDOWN holds none.
  if (source->shutdown_behavior() == TaskShutdownBehavior::BLOCK_SHUTDOWN) {
    switch (state_->AddSourceItem()) {
      case State::Admission::kBeforeShutdown:
        break;
      case State::Admission::kDuringShutdown: {
        // Orders this admission after BeginShutdown has finished.
        AutoLock hold(shutdown_lock_);
        break;
      }
      case State::Admission::kShutdownComplete:
        // No worker would ever run it: the post fails instead of leaving
        // the source queued for good.
        return TaskSourceRegistration();
    }
  } else if (state_->HasShutdownStarted()) {
    return TaskSourceRegistration();
  }
  incomplete_sources_.fetch_add(1, std::memory_order_relaxed);
  return TaskSourceRegistration(std::move(source), this);
}

void TaskTracker::ReleaseTaskSource(TaskSource& source) {
  if (source.shutdown_behavior() == TaskShutdownBehavior::BLOCK_SHUTDOWN)
    ReleaseBlockingItem();
  if (incomplete_sources_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    {
      // The broadcast takes the lock so that it cannot fall between a waiter's check of the count
      // and its wait, where it would be lost.
      AutoLock hold(flush_lock_);
      flush_condition_.Broadcast();
    }
    RunFlushCallbacks();
  }
}

TaskSourceRegistration TaskTracker::RunNextTask(
    TaskSourceRegistration registration) {
  CHECK(registration);
  TaskSource& source = *registration.get();
  const TaskShutdownBehavior behavior = source.shutdown_behavior();

  // Settled before a task is taken. When it stays false, the source is cleared instead of giving
  // up its next task.
  bool can_run = false;
  switch (behavior) {
    case TaskShutdownBehavior::SKIP_ON_SHUTDOWN:
      can_run = state_->AddItemBeforeShutdown();
      break;
    case TaskShutdownBehavior::BLOCK_SHUTDOWN:
      can_run = true;
      break;
    case TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN:
      can_run = !state_->HasShutdownStarted();
      break;
    default:
      NOTREACHED() << "bad shutdown behavior";
  }

  std::optional<TaskRecord> task;
  TaskTraits traits;
  int effective_priority = 0;
  {
    // Closed before the task runs. Traits and priority are read inside it, together with taking
    // the task.
    TaskSource::Transaction transaction(&source);
    if (can_run)
      task.emplace(registration.TakeNextTask(&transaction));
    else
      task = registration.Clear(&transaction);
    traits = source.traits();
    effective_priority = EffectivePriority(traits, source.context_type());
  }

  // Clear can also give a record, and it goes through the same scopes, so what it destroys is
  // destroyed as if by a task of this source.
  if (task) {
    // A delayed task that got here after shutdown began is never run; its
    // closure is destroyed inside the scopes like any other.
    if (task->is_delayed() && state_->HasShutdownStarted())
      task->callback = BindSingleUse(&DiscardClosure, std::move(task->callback));
    RunTaskInScope(*task, source, traits, effective_priority);
  }

  if (can_run && behavior == TaskShutdownBehavior::SKIP_ON_SHUTDOWN)
    ReleaseBlockingItem();

  // The registration goes back to the caller when the source needs another turn; otherwise it dies
  // with this call, which releases the source.
  if (registration.AfterTaskRun(nullptr)) return registration;
  return TaskSourceRegistration();
}

void TaskTracker::RunTaskInScope(TaskRecord& task, TaskSource& source,
                                 const TaskTraits& traits,
                                 int effective_priority) {
  const TaskSource::RunEnvironment environment = source.GetRunEnvironment();
  const TaskSource::ExecutionMode mode = source.execution_mode();
  const TaskShutdownBehavior behavior = traits.shutdown_behavior();
  {
    // A CONTINUE_ON_SHUTDOWN task can still be running after shutdown began. From then on,
    // whatever its thread posts during the run is refused, even BLOCK_SHUTDOWN tasks.
    ScopedDropCounter drop_counter(behavior ==
                                   TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN);
    TaskTagScope tag_scope(environment.sequence_tag,
                           mode == TaskSource::ExecutionMode::SINGLE_THREAD,
                           /*runs_synchronously=*/false);
    ScopedTaskPriority priority_scope(traits.priority());
    ScopedTaskThreadType thread_type_scope(static_cast<ThreadType>(
        std::clamp(effective_priority, 0,
                   static_cast<int>(ThreadType::kRealtime))));

    // Stands in when the source brings no storage of its own. It is declared before map_scope so
    // that the scope ends first and never refers to a destroyed map.
    std::optional<SequenceLocalSlotMap> fresh_map;
    SequenceLocalSlotMap* map = environment.local_storage;
    if (!map) map = &fresh_map.emplace();
    ScopedSetSequenceLocalSlotMap map_scope(map);

    // At most one of these is set; a source with neither runner runs without a current-runner
    // scope.
    std::optional<CurrentSequencedRunnerScope> sequenced_scope;
    std::optional<CurrentSingleThreadRunnerScope> single_thread_scope;
    if (environment.sequenced_runner) {
      sequenced_scope.emplace(
          TaskRunnerRef<SequencedTaskRunner>(environment.sequenced_runner),
          CurrentSequencedRunnerScope::Override());
    } else if (environment.single_thread_runner) {
      single_thread_scope.emplace(TaskRunnerRef<SingleThreadTaskRunner>(
                                      environment.single_thread_runner),
                                  CurrentSingleThreadRunnerScope::Override());
    }

    switch (behavior) {
      case TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN:
        RunContinueOnShutdown(task, environment.sequence_tag, traits, mode);
        break;
      case TaskShutdownBehavior::SKIP_ON_SHUTDOWN:
        RunSkipOnShutdown(task, environment.sequence_tag, traits, mode);
        break;
      case TaskShutdownBehavior::BLOCK_SHUTDOWN:
        RunBlockShutdown(task, environment.sequence_tag, traits, mode);
        break;
    }
    // Bound arguments go while the task's scopes are still in place.
    task.callback.Reset();
  }
}

// The marker value differs in the three functions that wrap RunTaskWithTraceEvent, so their bodies
// are not identical and cannot be folded into one. With noinline, each behaviour keeps a function
// of its own.
[[gnu::noinline]] void TaskTracker::RunContinueOnShutdown(
    TaskRecord& task, SequenceTag sequence_tag, const TaskTraits& traits,
    TaskSource::ExecutionMode mode) {
  const int marker = 666;
  asm volatile("" : : "r"(marker));
  RunTaskWithTraceEvent(task, sequence_tag, traits, mode);
}

[[gnu::noinline]] void TaskTracker::RunSkipOnShutdown(
    TaskRecord& task, SequenceTag sequence_tag, const TaskTraits& traits,
    TaskSource::ExecutionMode mode) {
  const int marker = 674;
  asm volatile("" : : "r"(marker));
  RunTaskWithTraceEvent(task, sequence_tag, traits, mode);
}

[[gnu::noinline]] void TaskTracker::RunBlockShutdown(
    TaskRecord& task, SequenceTag sequence_tag, const TaskTraits& traits,
    TaskSource::ExecutionMode mode) {
  const int marker = 682;
  asm volatile("" : : "r"(marker));
  RunTaskWithTraceEvent(task, sequence_tag, traits, mode);
}

void TaskTracker::RunTaskWithTraceEvent(TaskRecord& task,
                                        SequenceTag sequence_tag,
                                        const TaskTraits& traits,
                                        TaskSource::ExecutionMode mode) {
  // Read once, so that a begin event gets its end event even when the category changes during the
  // task.
  const bool traced = TRACE_EVENT_CATEGORY_ENABLED("toplevel");
  if (traced) {
    trace_event::TracedValue args;
    if (TRACE_EVENT_CATEGORY_ENABLED("scheduler.flow") &&
        !sequence_tag.is_none()) {
      args.AddFlow(trace_event::Flow::ProcessScoped(
                       static_cast<uint64_t>(sequence_tag.value()))
                       .id);
    }
    if (TRACE_EVENT_CATEGORY_ENABLED("scheduler")) {
      const int priority = static_cast<int>(traits.priority());
      const int execution_mode = static_cast<int>(mode);
      const int behavior = static_cast<int>(traits.shutdown_behavior());
      CHECK_LE(priority, 2);
      CHECK_LE(execution_mode, 3);
      CHECK_LE(behavior, 2);
      const std::optional<int64_t> tag =
          sequence_tag.is_none() ? std::nullopt
                                 : std::optional<int64_t>(sequence_tag.value());
      // The track event's thread-pool task record: 1 priority, 2 execution
      // mode, 3 sequence tag, 4 shutdown behaviour, each enum value + 1.
      args.AddEventWriter([priority, execution_mode, behavior,
                           tag](trace_event::EventContext& context) {
        trace_event::ProtoWriter& record = context.event();
        const size_t nested = record.BeginNested(kThreadPoolTaskField);
        record.AppendVarInt(1, static_cast<uint64_t>(priority + 1));
        record.AppendVarInt(2, static_cast<uint64_t>(execution_mode + 1));
        // Tasks without a sequence tag leave field 3 out; it carries the tag value itself, with no
        // 1 added.
        if (tag) record.AppendVarInt(3, static_cast<uint64_t>(*tag));
        record.AppendVarInt(4, static_cast<uint64_t>(behavior + 1));
        record.EndNested(nested);
      });
    }
    trace_event::AddTraceEvent(trace_event::TracePhase::kBegin, "toplevel",
                               "ThreadPool_RunTask", std::move(args));
  }
  task_annotator_.RunTask(task);
  if (traced) {
    trace_event::AddTraceEvent(trace_event::TracePhase::kEnd, "toplevel",
                               "ThreadPool_RunTask");
  }
}

void TaskTracker::BeginShutdown() {
  AutoLock hold(shutdown_lock_);
  // The event must exist before the bit is set, because the thread that removes the last item
  // signals it. Holding the lock across both steps makes that thread, and posts that see the bit,
  // wait until the event is ready. The manual reset keeps it signalled for IsShutdownDone after
  // the wait.
  shutdown_event_.emplace(WaitableEvent::ResetMode::MANUAL,
                          WaitableEvent::StartState::UNSIGNALED);
  // With no items left there is nobody else to signal the event, so it is done here.
  if (!state_->StartShutdown()) shutdown_event_->Signal();
}

void TaskTracker::CompleteShutdown() {
  WaitableEvent* event = nullptr;
  {
    AutoLock hold(shutdown_lock_);
    // Fails when BeginShutdown has not run.
    CHECK(shutdown_event_);
    event = &*shutdown_event_;
  }
  OnBeforeShutdownWait(event);
  // Waits without shutdown_lock_, which ReleaseBlockingItem needs in order to signal.
  event->Wait(SourceLocation("CompleteShutdown", kFixedFile, 247));
  {
    AutoLock hold(flush_lock_);
    // Wakes FlushForTesting, which also ends when shutdown is done, even with sources left.
    flush_condition_.Broadcast();
  }
  RunFlushCallbacks();
}

void TaskTracker::OnBeforeShutdownWait(WaitableEvent*) {}

bool TaskTracker::IsShuttingDown() const {
  return state_->HasShutdownStarted();
}

bool TaskTracker::IsShutdownDone() const {
  AutoLock hold(shutdown_lock_);
  return shutdown_event_ && shutdown_event_->IsSignaled();
}

void TaskTracker::SetRunPolicy(RunPolicy policy) {
  run_policy_.store(policy, std::memory_order_relaxed);
}

bool TaskTracker::MayRunPriority(int priority) const {
  switch (run_policy()) {
    case RunPolicy::RUN_ALL:
      return true;
    case RunPolicy::RUN_FOREGROUND_ONLY:
      return priority > static_cast<int>(TaskPriority::BEST_EFFORT);
    case RunPolicy::RUN_NONE:
      return false;
  }
  return false;
}

void TaskTracker::FlushForTesting() {
  // Held while IsShutdownDone takes shutdown_lock_, so no code may ask for flush_lock_ while
  // holding shutdown_lock_.
  AutoLock hold(flush_lock_);
  while (incomplete_sources_.load(std::memory_order_acquire) != 0 &&
         !IsShutdownDone()) {
    flush_condition_.Wait(SourceLocation("FlushForTesting", kFixedFile, 264));
  }
}

void TaskTracker::FlushWithCallbackForTesting(SingleUseClosure callback) {
  {
    // Queued before the count is read: if the last source goes in between, either that release or
    // the check below runs the callback, and the swap in RunFlushCallbacks keeps both from running
    // it.
    AutoLock hold(flush_lock_);
    flush_callbacks_.push_back(std::move(callback));
  }
  if (incomplete_sources_.load(std::memory_order_acquire) == 0 ||
      IsShutdownDone()) {
    RunFlushCallbacks();
  }
}

std::optional<TaskPriority> TaskTracker::CurrentTaskPriority() {
  if (t_current_task_priority < 0) return std::nullopt;
  return static_cast<TaskPriority>(t_current_task_priority);
}

// A counter and not a flag, so that nested scopes work: when 2 goes to 1, posts are still refused
// until the outer scope ends.
void TaskTracker::BeginDroppingBlockShutdownTasks() { ++t_drop_counter; }

void TaskTracker::EndDroppingBlockShutdownTasks() {
  --t_drop_counter;
  CHECK_GE(t_drop_counter, 0);
}

void TaskTracker::ReleaseBlockingItem() {
  if (!state_->RemoveItem()) return;
  // Waits until BeginShutdown has let go of the lock, so the event exists.
  AutoLock hold(shutdown_lock_);
  CHECK(shutdown_event_);
  shutdown_event_->Signal();
}

void TaskTracker::RunFlushCallbacks() {
  std::deque<SingleUseClosure> callbacks;
  {
    AutoLock hold(flush_lock_);
    // Takes the list out so that callbacks run without the lock; one that calls
    // FlushWithCallbackForTesting would otherwise block on it.
    callbacks.swap(flush_callbacks_);
  }
  for (SingleUseClosure& callback : callbacks) std::move(callback).Run();
}

}  // namespace base
