#ifndef BASE_TASK_COMMON_TASK_ANNOTATOR_H_
#define BASE_TASK_COMMON_TASK_ANNOTATOR_H_

// Every task passes through a TaskAnnotator twice: when it is posted
// (TagPostedTask records where it came from: the chain of posting locations
// and the IPC message being handled) and when it runs (RunTask makes it the
// thread's current task, keeps its origin on the stack for crash analysis
// and runs its closure).
//
// LongTaskTracker wraps a task run and records a trace slice for tasks of
// 4 ms or more; IpcDispatchScope names the IPC interface whose message is
// being handled, so tasks posted meanwhile carry it.

#include <cstdint>

#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"

namespace base {

class TaskAnnotator {
 public:
  TaskAnnotator() = default;
  TaskAnnotator(const TaskAnnotator&) = delete;
  TaskAnnotator& operator=(const TaskAnnotator&) = delete;

  // On the posting thread, before `task` enters its queue: records the
  // instant `event_name` ("toplevel.flow") and, unless the task was
  // annotated before, its message context and posting backtrace.
  void TagPostedTask(const char* event_name, TaskRecord* task) const;

  // On the running thread: makes `task` the current task and runs (and
  // releases) its closure. A task without a closure stops the process.
  void RunTask(TaskRecord& task) const;

  // The task's trace flow id: (sequence number << 32) | the low 32 bits of
  // this annotator's address.
  uint64_t TraceId(const TaskRecord& task) const;

  // The arguments of the slice the thread controller opens around RunTask:
  // the posting location, for delayed tasks the delay and policy, the flow
  // id when "toplevel.flow" is on, and the message context hash when
  // "disabled-by-default-toplevel.ipc" is on.
  trace_event::TracedValue RunTaskTraceArgs(const TaskRecord& task) const;

  // The task the calling thread is running, or null.
  static const TaskRecord* CurrentTaskForThread();
};

// Names the IPC interface whose message the calling thread is dispatching.
// Tasks posted while it is the innermost scope carry the name.
class IpcDispatchScope {
 public:
  explicit IpcDispatchScope(const char* interface_name);
  IpcDispatchScope(const IpcDispatchScope&) = delete;
  IpcDispatchScope& operator=(const IpcDispatchScope&) = delete;
  ~IpcDispatchScope();

  uint32_t message_context_hash() const { return message_context_hash_; }
  const char* message_context_name() const { return message_context_name_; }

  // The innermost scope of the calling thread, or null.
  static const IpcDispatchScope* Current();

 private:
  IpcDispatchScope* const previous_;
  uint32_t message_context_hash_ = 0;
  const char* message_context_name_;
};

// Wraps one task run by the thread controller and records the slice
// "LongTaskTracker" ("scheduler.long_tasks") when the task took 4 ms or
// more, with the IPC details attached to it meanwhile.
class LongTaskTracker {
 public:
  // Returns the IPC method's 32-bit hash.
  using IpcMethodInfoFunction = uint32_t (*)();

  static constexpr TimeDelta kLongTaskThreshold =
      TimeDelta::FromMilliseconds(4);

  // `clock`, `task` and `annotator` must outlive the tracker.
  LongTaskTracker(TimeSource* clock, const TaskRecord* task,
                  const TaskAnnotator* annotator, MonotonicTime task_start);
  LongTaskTracker(const LongTaskTracker&) = delete;
  LongTaskTracker& operator=(const LongTaskTracker&) = delete;
  ~LongTaskTracker();

  // Sets IPC details on the calling thread's current tracker; a given
  // method function is called for the IPC hash. Nothing without a tracker.
  static void AttachIpcDetails(const char* interface_name,
                               IpcMethodInfoFunction method_info,
                               bool is_response);

 private:
  void MaybeRecordSlice();

  LongTaskTracker* const previous_;
  TimeSource* const clock_;
  const MonotonicTime task_start_;
  const char* ipc_interface_name_ = nullptr;
  uint32_t ipc_hash_ = 0;
  IpcMethodInfoFunction ipc_method_info_ = nullptr;
  bool is_response_ = false;
  const TaskRecord* const task_;
  const TaskAnnotator* const annotator_;
};

}  // namespace base

#endif  // BASE_TASK_COMMON_TASK_ANNOTATOR_H_
