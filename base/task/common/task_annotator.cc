/*
 * Records where a task came from when it is posted and exposes that origin while it runs. Three
 * thread-local pointers carry the context: RunTask sets the current task, which TagPostedTask
 * reads as the parent of anything posted from inside the closure, and the innermost IPC scope
 * supplies the message context. Scopes and trackers form per-thread stacks linked through
 * previous_, so they must be destroyed in reverse order of creation on the thread that made them.
 * A tracker measures the time between its given start and its own destruction, and writes its
 * trace events only then.
 */
#include "base/task/common/task_annotator.h"

#include <array>
#include <cstring>
#include <utility>

#include "base/check.h"

namespace base {

namespace {

// Points to a record owned by RunTask's caller, so it may be used only while that run is on the
// stack.
thread_local const TaskRecord* t_current_task = nullptr;
thread_local IpcDispatchScope* t_current_ipc_scope = nullptr;
thread_local LongTaskTracker* t_current_long_task_tracker = nullptr;

// Frame markers that let a crash dump find a running task's origin on the
// stack.
constexpr uint64_t kStackMarkerStart = 0xc001c0ded017d00dull;
constexpr uint64_t kStackMarkerEnd = 0x00d00d1d1d178119ull;

int64_t DesiredRunTimeInSeconds(const TaskRecord& task) {
  const MonotonicTime time = task.DesiredRunTime();
  // The extreme values are markers, not times, so they pass through undivided and stay
  // recognizable. An ordinary 2,500,000 microseconds becomes 2.
  if (time.IsMax() || time.IsMin())
    return time.ToMicroseconds();
  return time.ToMicroseconds() / TimeDelta::kMicrosecondsPerSecond;
}

}  // namespace

void TaskAnnotator::TagPostedTask(const char* event_name,
                                  TaskRecord* task) const {
  // Emitted before the early return below, so every announcement shows up in the trace even when
  // the annotation is kept.
  TRACE_EVENT_INSTANT("toplevel.flow", event_name,
                      trace_event::Flow::ProcessScoped(TraceId(*task)));

  // A task announced before keeps its first annotation.
  if (task->task_backtrace[0])
    return;

  if (const IpcDispatchScope* scope = IpcDispatchScope::Current()) {
    task->message_context_hash = scope->message_context_hash();
    task->message_context_name = scope->message_context_name();
  }

  if (const TaskRecord* parent = t_current_task) {
    // Shifts the parent's chain down by one. A parent posted from P3 with the chain P2, P1, null,
    // null gives its child P3, P2, P1, null.
    task->task_backtrace[0] = parent->location.program_counter();
    for (size_t i = 1; i < task->task_backtrace.size(); ++i)
      task->task_backtrace[i] = parent->task_backtrace[i - 1];
    // The parent's last entry has no slot in the child, so a non-null one means the chain was cut.
    // The flag is inherited, since later descendants have lost that entry too.
    task->backtrace_overflow =
        parent->backtrace_overflow || parent->task_backtrace.back() != nullptr;
  }
}

void TaskAnnotator::RunTask(TaskRecord& task) const {
  // Kept on the stack for crash dumps: the posting location, the chain of
  // posts and the IPC message of the running task, framed by markers.
  volatile uint64_t origin[7] = {
      kStackMarkerStart,
      reinterpret_cast<uintptr_t>(task.location.program_counter()),
      reinterpret_cast<uintptr_t>(task.task_backtrace[0]),
      reinterpret_cast<uintptr_t>(task.task_backtrace[1]),
      reinterpret_cast<uintptr_t>(task.task_backtrace[2]),
      reinterpret_cast<uintptr_t>(task.task_backtrace[3]),
      kStackMarkerEnd,
  };
  volatile uint32_t ipc_hash = task.message_context_hash;
  volatile int64_t desired_run_time_seconds = DesiredRunTimeInSeconds(task);
  // Keeps the block alive in the frame even though nothing reads it.
  asm volatile("" : : "r"(origin), "r"(&ipc_hash),
               "r"(&desired_run_time_seconds) : "memory");

  // Saved because a closure may itself run another task on this thread. Restoring it afterwards
  // makes later posts name the outer task as their parent again.
  const TaskRecord* previous_task = std::exchange(t_current_task, &task);

  CHECK(task.callback);
  // The closure leaves the record before it runs, so the record is already empty during the run,
  // and running the same record again would stop at the CHECK above.
  SingleUseClosure callback = std::move(task.callback);
  std::move(callback).Run();

  t_current_task = previous_task;

  // Clears both markers so that stale stack memory is not taken for a task still running; the asm
  // statement after them makes the compiler treat the array as used.
  origin[0] = 0;
  origin[6] = 0;
  asm volatile("" : : "r"(origin) : "memory");
}

uint64_t TaskAnnotator::TraceId(const TaskRecord& task) const {
  // The address half keeps equal sequence numbers from different annotators apart. Sequence number
  // 7 with low address bits 0x1000 gives 0x0000000700001000; only the low 32 bits of the number
  // survive the cast.
  const uint64_t low =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  return (static_cast<uint64_t>(static_cast<uint32_t>(task.sequence_num))
          << 32) |
         low;
}

trace_event::TracedValue TaskAnnotator::RunTaskTraceArgs(
    const TaskRecord& task) const {
  trace_event::TracedValue args;
  trace_event::AddTraceArg(args, "src", task.location);
  if (task.is_delayed()) {
    // The delay is counted from queueing: queued at 1,000 and due at 6,000 microseconds gives
    // 5,000.
    args.SetInteger("delay_us",
                    (task.delayed_run_time - task.queue_time).InMicroseconds());
    args.SetInteger("delay_policy", static_cast<int64_t>(task.delay_policy));
  }
  if (TRACE_EVENT_CATEGORY_ENABLED("toplevel.flow"))
    args.AddFlow(trace_event::Flow::ProcessScoped(TraceId(task)).id);
  if (TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-toplevel.ipc"))
    args.SetInteger("ipc_hash", task.message_context_hash);
  return args;
}

// static
const TaskRecord* TaskAnnotator::CurrentTaskForThread() {
  return t_current_task;
}

IpcDispatchScope::IpcDispatchScope(const char* interface_name)
    : previous_(std::exchange(t_current_ipc_scope, this)),
      message_context_name_(interface_name) {}

IpcDispatchScope::~IpcDispatchScope() {
  // Fails in debug builds when scopes are not closed innermost first, which would leave the thread
  // pointing at the wrong scope.
  DCHECK(t_current_ipc_scope == this);
  t_current_ipc_scope = previous_;
}

// static
const IpcDispatchScope* IpcDispatchScope::Current() {
  return t_current_ipc_scope;
}

LongTaskTracker::LongTaskTracker(TimeSource* clock, const TaskRecord* task,
                                 const TaskAnnotator* annotator,
                                 MonotonicTime task_start)
    : previous_(std::exchange(t_current_long_task_tracker, this)),
      clock_(clock),
      task_start_(task_start),
      task_(task),
      annotator_(annotator) {}

LongTaskTracker::~LongTaskTracker() {
  // The end time is read inside the call, so with the category off the destructor does not touch
  // the clock.
  if (TRACE_EVENT_CATEGORY_ENABLED("scheduler.long_tasks"))
    MaybeRecordSlice();
  DCHECK(t_current_long_task_tracker == this);
  t_current_long_task_tracker = previous_;
}

void LongTaskTracker::MaybeRecordSlice() {
  const MonotonicTime task_end = clock_->Now();
  // Strictly less, so a task of exactly 4 ms is recorded.
  if (task_end - task_start_ < kLongTaskThreshold)
    return;
  // The slice spans the task itself, on the annotator's track: it is
  // written once the task is known to be long, with the times it had.
  const trace_event::Track track = trace_event::Track::FromPointer(annotator_);
  trace_event::TracedValue args;
  trace_event::AddTraceArgs(args, track,
                            trace_event::EventTimestamp{task_start_});
  // Reads the record after its run; RunTask moves out the closure but leaves the location in
  // place.
  if (task_)
    trace_event::AddTraceArg(args, "src", task_->location);
  // IPC arguments go in together or not at all. A tracker that was never given a method function,
  // or whose function returned 0, writes a slice without them.
  if (ipc_interface_name_ && ipc_hash_ != 0 && ipc_method_info_) {
    args.SetString("ipc_interface", ipc_interface_name_);
    args.SetInteger("ipc_hash", ipc_hash_);
    args.SetBoolean("ipc_is_response", is_response_);
    args.SetInteger("ipc_method_pc",
                    static_cast<int64_t>(
                        reinterpret_cast<uintptr_t>(ipc_method_info_)));
  }
  trace_event::AddTraceEvent(trace_event::TracePhase::kBegin,
                             "scheduler.long_tasks", "LongTaskTracker",
                             std::move(args));
  trace_event::TracedValue end_args;
  trace_event::AddTraceArgs(end_args, track,
                            trace_event::EventTimestamp{task_end});
  trace_event::AddTraceEvent(trace_event::TracePhase::kEnd,
                             "scheduler.long_tasks", "LongTaskTracker",
                             std::move(end_args));
}

// static
void LongTaskTracker::AttachIpcDetails(const char* interface_name,
                                       IpcMethodInfoFunction method_info,
                                       bool is_response) {
  LongTaskTracker* tracker = t_current_long_task_tracker;
  if (!tracker)
    return;
  tracker->ipc_interface_name_ = interface_name;
  tracker->is_response_ = is_response;
  // Without a method function the hash and function from an earlier call stay, while the name and
  // direction above are replaced.
  if (method_info) {
    tracker->ipc_hash_ = method_info();
    tracker->ipc_method_info_ = method_info;
  }
}

}  // namespace base
