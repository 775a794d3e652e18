// The value types that carry a task from its post to the code that runs
// it: PostedTaskRecord (what a runner hands its queue), TaskRecord (a task
// as queues hold it), EnqueueOrder and TaskOrderKey (how tasks are ordered
// by age), WakeUp (a wanted delayed wake-up), BoundThreadId (the thread
// affinity shared by one sequence manager's parts) and DeferredPostingScope.
//
// CachedNow and TimeSource, the lazily read clock these types are used
// with, are in cached_now.h.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASKS_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASKS_H_

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/task/delay_policy.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/task/task_runner.h"
#include "base/task/task_tags.h"
#include "base/time/time.h"

namespace base {

class QueueCancelToken;

// The stamp a task gets when it enters a work queue. 0 is "none", 1 the
// blocking fence (older than every task), real orders start at 2 and rise in
// the order tasks enter work queues.
class EnqueueOrder {
 public:
  static constexpr uint64_t kNone = 0;
  static constexpr uint64_t kBlockingFence = 1;
  static constexpr uint64_t kFirst = 2;

  constexpr EnqueueOrder() = default;
  constexpr explicit EnqueueOrder(uint64_t value) : value_(value) {}

  static constexpr EnqueueOrder None() { return EnqueueOrder(); }
  static constexpr EnqueueOrder BlockingFence() {
    return EnqueueOrder(kBlockingFence);
  }

  constexpr uint64_t value() const { return value_; }
  constexpr bool is_null() const { return value_ == kNone; }

  friend constexpr auto operator<=>(EnqueueOrder, EnqueueOrder) = default;

 private:
  uint64_t value_ = kNone;
};

// The age of a task: the smaller key is the older task. Immediate tasks
// have a zero latest run time.
struct TaskOrderKey {
  EnqueueOrder enqueue_order;
  MonotonicTime latest_delayed_run_time;
  int32_t sequence_num = 0;

  friend constexpr auto operator<=>(const TaskOrderKey&,
                                    const TaskOrderKey&) = default;
};

// A task queue's fence: tasks whose key is at or after it are blocked.
using QueueFence = TaskOrderKey;
// The fence made from an enqueue order alone: {order, 0, 0}.
constexpr QueueFence FenceAt(EnqueueOrder order) { return {order, {}, 0}; }

// Time arithmetic below saturates; opposite infinities stop the process.
inline MonotonicTime EarliestTime(MonotonicTime time, TimeDelta leeway,
                                  DelayPolicy policy) {
  return policy == DelayPolicy::MAY_RUN_EARLY ? time - leeway : time;
}
inline MonotonicTime LatestTime(MonotonicTime time, TimeDelta leeway,
                                DelayPolicy policy) {
  return policy == DelayPolicy::MAY_RUN_LATE ? time + leeway : time;
}

// A wanted wake-up; a zero time means "now".
struct WakeUp {
  MonotonicTime time;
  TimeDelta leeway;
  DelayPolicy delay_policy = DelayPolicy::MAY_RUN_LATE;

  MonotonicTime earliest_time() const {
    return EarliestTime(time, leeway, delay_policy);
  }
  MonotonicTime latest_time() const {
    return LatestTime(time, leeway, delay_policy);
  }
  bool is_immediate() const { return time.IsNull(); }

  friend bool operator==(const WakeUp&, const WakeUp&) = default;
};

// The link from a cancellable task to its token; empty for other tasks.
using CancelLink = std::optional<WeakHandle<QueueCancelToken>>;

// What a task runner hands to its task queue.
struct PostedTaskRecord {
  // Delay form: the policy is MAY_RUN_LATE.
  PostedTaskRecord(TaskRunnerRef<TaskRunner> runner, SingleUseClosure callback,
                   const SourceLocation& location, TimeDelta delay,
                   bool nestable, uint8_t task_type, CancelLink link = {});
  // Run-time form.
  PostedTaskRecord(TaskRunnerRef<TaskRunner> runner, SingleUseClosure callback,
                   const SourceLocation& location, MonotonicTime run_time,
                   DelayPolicy policy, bool nestable, uint8_t task_type,
                   CancelLink link = {});
  PostedTaskRecord(PostedTaskRecord&& other) noexcept;
  PostedTaskRecord& operator=(PostedTaskRecord&& other) noexcept;
  ~PostedTaskRecord();

  // Delay or run time as its raw count: 0 means an immediate task.
  int64_t raw_delay_or_time() const;
  bool holds_run_time() const { return delay_or_time.index() == 1; }
  TimeDelta delay() const { return std::get<TimeDelta>(delay_or_time); }
  MonotonicTime run_time() const {
    return std::get<MonotonicTime>(delay_or_time);
  }

  SingleUseClosure callback;
  SourceLocation location;
  bool nestable = true;
  uint8_t task_type = 0;
  // Index 0: a delay; index 1: a run time.
  std::variant<TimeDelta, MonotonicTime> delay_or_time;
  DelayPolicy delay_policy = DelayPolicy::MAY_RUN_LATE;
  TaskRunnerRef<TaskRunner> runner;
  CancelLink cancel_link;
};

// A task as the queues hold it. The first group of fields is shared with
// the thread pool's tasks; the second only matters inside task queues.
struct TaskRecord {
  TaskRecord();
  // The common part; the pool sets the sequence number afterwards.
  TaskRecord(const SourceLocation& location, SingleUseClosure callback,
             MonotonicTime queue_time, MonotonicTime delayed_run_time,
             TimeDelta leeway,
             DelayPolicy delay_policy = DelayPolicy::MAY_RUN_LATE);
  // A task-queue record from a posted one. The delayed run time is the
  // posted run time for the run-time form and zero for the delay form.
  TaskRecord(PostedTaskRecord posted, int32_t sequence_num,
             EnqueueOrder enqueue_order, MonotonicTime queue_time,
             TimeDelta leeway);
  TaskRecord(TaskRecord&& other) noexcept;
  TaskRecord& operator=(TaskRecord&& other) noexcept;
  ~TaskRecord();

  // Delayed run time minus leeway for MAY_RUN_EARLY, else the run time.
  MonotonicTime EarliestRunTime() const;
  // Delayed run time plus leeway for MAY_RUN_LATE, else the run time.
  MonotonicTime LatestRunTime() const;
  // The delayed run time when set, else the queue time.
  MonotonicTime DesiredRunTime() const;
  // {enqueue order, latest run time (0 if immediate), sequence number}.
  TaskOrderKey OrderKey() const;
  bool is_delayed() const { return !delayed_run_time.IsNull(); }

  // Whether the task is known to be cancelled: its callback is, or its
  // cancel handle was cancelled or destroyed. Needs a callback.
  bool IsCancelled() const;
  // Called just before the task runs: false when the handle was cancelled;
  // otherwise the handle can no longer cancel the task, and true.
  bool WillRunTask();

  // The task's position in its queue's delayed heap, kept in the cancel
  // token so a cancellation can find it; -1 without a live link.
  void SetHeapIndex(int64_t index);
  void ClearHeapIndex() { SetHeapIndex(-1); }
  int64_t HeapIndex() const;

  // Common part.
  SourceLocation location;
  MonotonicTime queue_time;
  MonotonicTime delayed_run_time;
  TimeDelta leeway;
  DelayPolicy delay_policy = DelayPolicy::MAY_RUN_LATE;
  std::array<const void*, 4> task_backtrace = {};
  uint32_t message_context_hash = 0;
  const char* message_context_name = nullptr;
  int32_t sequence_num = 0;
  bool backtrace_overflow = false;
  SingleUseClosure callback;

  // Task-queue part.
  bool nestable = true;
  uint8_t task_type = 0;
  TaskRunnerRef<TaskRunner> runner;
  EnqueueOrder enqueue_order;
  CancelLink cancel_link;
};

// The thread affinity of one sequence manager, shared (counted) by the
// manager, its controller, selector, queues, work queues and runners. The
// bound thread and index are written once, when binding, before other
// threads use them.
class BoundThreadId {
 public:
  BoundThreadId() = default;
  BoundThreadId(const BoundThreadId&) = delete;
  BoundThreadId& operator=(const BoundThreadId&) = delete;

  // Binds to the calling thread.
  void BindToCurrentThread();
  bool IsBound() const { return bound_thread_.load() != 0; }

  // Whether the caller is the bound thread. Asking from the bound thread
  // while another thread runs one of the sequence's tasks synchronously
  // stops the process.
  bool IsBoundToCurrentThread() const;
  // Stops the process when a thread other than the caller is running one of
  // the sequence's tasks synchronously.
  void AssertInSequence() const;

  // Marks the caller as running a task of the sequence synchronously; a
  // second mark stops the process. EndSyncRun clears the caller's mark.
  void StartSyncRun();
  void EndSyncRun();

  // The sequence tag of the bound thread (none until bound).
  SequenceTag sequence_tag() const { return SequenceTag(thread_index_.load()); }

 private:
  // Thread identities are pthread_self() values (0 is no thread).
  std::atomic<uint64_t> bound_thread_{0};
  std::atomic<uint64_t> sync_run_thread_{0};
  std::atomic<int32_t> thread_index_{-1};
};

// Defers posting: opened around each post into a task queue and around
// waits for a synchronous run. Only the outermost scope of a thread owns
// the thread's slot. Nothing ever defers a post, so closing one posts
// nothing.
class DeferredPostingScope {
 public:
  DeferredPostingScope();
  DeferredPostingScope(const DeferredPostingScope&) = delete;
  DeferredPostingScope& operator=(const DeferredPostingScope&) = delete;
  ~DeferredPostingScope();

 private:
  bool owner_ = false;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASKS_H_
