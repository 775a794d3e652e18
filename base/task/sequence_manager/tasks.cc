/*
 * Carries a task from its post to the moment it runs. A PostedTaskRecord is moved into a
 * TaskRecord, which then answers for its age, its run window and whether it was cancelled;
 * WillRunTask is the last gate before the run. The thread checks rest on two atomics, the bound
 * thread and the thread of a synchronous run, so different threads may ask them.
 */
#include "base/task/sequence_manager/tasks.h"

#include <pthread.h>

#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/task_queue_cancel_token.h"

namespace base {

namespace {

thread_local DeferredPostingScope* g_current_deferred_posting_scope = nullptr;

uint64_t CurrentThreadIdentity() {
  return static_cast<uint64_t>(pthread_self());
}

}  // namespace

// --- PostedTaskRecord ---

PostedTaskRecord::PostedTaskRecord(TaskRunnerRef<TaskRunner> runner,
                                   SingleUseClosure callback,
                                   const SourceLocation& location,
                                   TimeDelta delay, bool nestable,
                                   uint8_t task_type, CancelLink link)
    : callback(std::move(callback)),
      location(location),
      nestable(nestable),
      task_type(task_type),
      delay_or_time(delay),
      delay_policy(DelayPolicy::MAY_RUN_LATE),
      runner(std::move(runner)),
      cancel_link(std::move(link)) {}

PostedTaskRecord::PostedTaskRecord(TaskRunnerRef<TaskRunner> runner,
                                   SingleUseClosure callback,
                                   const SourceLocation& location,
                                   MonotonicTime run_time, DelayPolicy policy,
                                   bool nestable, uint8_t task_type,
                                   CancelLink link)
    : callback(std::move(callback)),
      location(location),
      nestable(nestable),
      task_type(task_type),
      delay_or_time(run_time),
      delay_policy(policy),
      runner(std::move(runner)),
      cancel_link(std::move(link)) {}

PostedTaskRecord::PostedTaskRecord(PostedTaskRecord&& other) noexcept = default;
PostedTaskRecord& PostedTaskRecord::operator=(
    PostedTaskRecord&& other) noexcept = default;
PostedTaskRecord::~PostedTaskRecord() = default;

// Both forms count microseconds, so a delay of 3 ms gives 3000, while a run time gives its
// distance from the clock's zero.
int64_t PostedTaskRecord::raw_delay_or_time() const {
  return holds_run_time() ? run_time().ToMicroseconds()
                          : delay().InMicroseconds();
}

// --- TaskRecord ---

TaskRecord::TaskRecord() = default;

TaskRecord::TaskRecord(const SourceLocation& location,
                       SingleUseClosure callback, MonotonicTime queue_time,
                       MonotonicTime delayed_run_time, TimeDelta leeway,
                       DelayPolicy delay_policy)
    : location(location),
      queue_time(queue_time),
      delayed_run_time(delayed_run_time),
      leeway(leeway),
      delay_policy(delay_policy),
      callback(std::move(callback)) {}

// A delay held in the delay form is not carried over: 3 ms posted that way still yields an
// immediate record, so a caller that wants the wait must use the run-time form. The posted record
// is used up.
TaskRecord::TaskRecord(PostedTaskRecord posted, int32_t sequence_num,
                       EnqueueOrder enqueue_order, MonotonicTime queue_time,
                       TimeDelta leeway)
    : location(posted.location),
      queue_time(queue_time),
      delayed_run_time(posted.holds_run_time() ? posted.run_time()
                                               : MonotonicTime()),
      leeway(leeway),
      delay_policy(posted.delay_policy),
      sequence_num(sequence_num),
      callback(std::move(posted.callback)),
      nestable(posted.nestable),
      task_type(posted.task_type),
      runner(std::move(posted.runner)),
      enqueue_order(enqueue_order),
      cancel_link(std::move(posted.cancel_link)) {}

TaskRecord::TaskRecord(TaskRecord&& other) noexcept = default;
TaskRecord& TaskRecord::operator=(TaskRecord&& other) noexcept = default;
TaskRecord::~TaskRecord() = default;

MonotonicTime TaskRecord::EarliestRunTime() const {
  return EarliestTime(delayed_run_time, leeway, delay_policy);
}

MonotonicTime TaskRecord::LatestRunTime() const {
  return LatestTime(delayed_run_time, leeway, delay_policy);
}

MonotonicTime TaskRecord::DesiredRunTime() const {
  return delayed_run_time.IsNull() ? queue_time : delayed_run_time;
}

// The null test keeps leeway out of an immediate task's key. LatestRunTime could turn a null time
// with 1 ms leeway into 1000 us, and the key would no longer match the zero time of a fence.
TaskOrderKey TaskRecord::OrderKey() const {
  return {enqueue_order,
          delayed_run_time.IsNull() ? MonotonicTime() : LatestRunTime(),
          sequence_num};
}

bool TaskRecord::IsCancelled() const {
  if (callback.IsCancelled()) return true;
  return cancel_link.has_value() && !cancel_link->IsValid();
}

bool TaskRecord::WillRunTask() {
  if (!cancel_link.has_value()) return true;
  QueueCancelToken* token = cancel_link->get();
  if (token == nullptr) return false;
  // This cuts the handles to the token, this record's own link included, so IsCancelled has to be
  // asked before this call, not after.
  token->InvalidateWeakHandles();
  return true;
}

// Does nothing without a live link, so heap code can call it for each task it moves, cancellable
// or not.
void TaskRecord::SetHeapIndex(int64_t index) {
  if (!cancel_link.has_value()) return;
  if (QueueCancelToken* token = cancel_link->get())
    token->set_heap_index(index);
}

int64_t TaskRecord::HeapIndex() const {
  if (!cancel_link.has_value()) return -1;
  QueueCancelToken* token = cancel_link->get();
  return token ? token->heap_index() : -1;
}

// --- BoundThreadId ---

void BoundThreadId::BindToCurrentThread() {
  // The index goes in first: a thread that sees IsBound() return true then also sees the index,
  // not the initial -1.
  thread_index_.store(LazyThreadIndex().value());
  bound_thread_.store(CurrentThreadIdentity());
}

bool BoundThreadId::IsBoundToCurrentThread() const {
  const uint64_t self = CurrentThreadIdentity();
  // Foreign threads leave here, even the one making the synchronous run, so the check below can
  // only stop the bound thread.
  if (bound_thread_.load() != self) return false;
  // The owner must not act while a foreign thread runs its tasks.
  CHECK(sync_run_thread_.load() == 0);
  return true;
}

void BoundThreadId::AssertInSequence() const {
  // Read once, so both comparisons judge the same value even if the mark changes meanwhile.
  // Without a mark any thread passes, bound or not.
  const uint64_t sync = sync_run_thread_.load();
  CHECK(sync == 0 || sync == CurrentThreadIdentity());
}

void BoundThreadId::StartSyncRun() {
  // Test and mark are one atomic step, so two threads cannot both claim the run. It does not nest:
  // a second call from the same thread stops too.
  uint64_t expected = 0;
  CHECK(sync_run_thread_.compare_exchange_strong(expected,
                                                 CurrentThreadIdentity()));
}

void BoundThreadId::EndSyncRun() {
  uint64_t expected = CurrentThreadIdentity();
  CHECK(sync_run_thread_.compare_exchange_strong(expected, 0));
}

// --- DeferredPostingScope ---

DeferredPostingScope::DeferredPostingScope() {
  if (g_current_deferred_posting_scope == nullptr) {
    g_current_deferred_posting_scope = this;
    owner_ = true;
  }
}

DeferredPostingScope::~DeferredPostingScope() {
  // Inner scopes have owner_ false and must leave the slot alone, since the outermost one is still
  // open.
  if (owner_) g_current_deferred_posting_scope = nullptr;
}

}  // namespace base
