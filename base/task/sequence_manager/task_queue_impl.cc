/*
 * Accepts tasks posted from any thread and brings them to the work queues they run from. Immediate
 * posts enter the incoming queue under lock_, and TakeIncomingTasks swaps it out whole. Delayed
 * posts wait in a heap until MoveReadyDelayedTasks moves the due ones; from another thread they
 * first travel inside a wrapper task in the incoming queue. lock_ guards any_thread_, while the
 * owning thread uses main_ without it, and RefreshSharedState copies over what posters need.
 * UnregisterTaskQueue shuts the gate before it takes anything apart.
 */
#include "base/task/sequence_manager/task_queue_impl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/observer_list_checks.h"
#include "base/task/sequence_manager/task_queue_cancel_token.h"
#include "base/task/sequence_manager/task_queue_services.h"
#include "base/task/sequence_manager/wake_up_queue.h"
#include "base/task/task_tags.h"
#include "base/threading/thread_restrictions.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// A PRECISE delay this long or longer is treated as MAY_RUN_LATE.
constexpr TimeDelta kMaxPreciseDelay = TimeDelta::FromMilliseconds(36);

// Differences as doubles; infinities become the largest or smallest double.
double MillisecondsOrLimit(TimeDelta delta) {
  // The two extremes stand for infinity, so they are caught before the conversion to milliseconds.
  if (delta.IsMax()) return std::numeric_limits<double>::max();
  if (delta.IsMin()) return std::numeric_limits<double>::lowest();
  return delta.InMillisecondsF();
}
double SecondsOrLimit(TimeDelta delta) {
  if (delta.IsMax()) return std::numeric_limits<double>::max();
  if (delta.IsMin()) return std::numeric_limits<double>::lowest();
  return delta.InSecondsF();
}

int32_t AsInt(size_t value) { return static_cast<int32_t>(value); }

// The crash keys DropCancelledTasks records, created once per process.
struct CancelledTaskCrashKeys {
  CrashKeyHandle* pre_incoming;
  CrashKeyHandle* post_incoming;
  CrashKeyHandle* pre_immediate;
  CrashKeyHandle* post_immediate;
  CrashKeyHandle* pre_delayed;
  CrashKeyHandle* post_delayed;
};

const CancelledTaskCrashKeys& GetCancelledTaskCrashKeys() {
  // A function-local static is initialised once, even when several threads arrive together. The
  // braces fill the fields in declaration order, so this list and the struct must stay in step.
  static const CancelledTaskCrashKeys keys = {
      CrashKey::Create("pre_rct_immediate_incoming_queue_size",
                       CrashKey::kSmall),
      CrashKey::Create("post_rct_immediate_incoming_queue_size",
                       CrashKey::kSmall),
      CrashKey::Create("pre_rct_immediate_work_queue_size", CrashKey::kSmall),
      CrashKey::Create("post_rct_immediate_work_queue_size", CrashKey::kSmall),
      CrashKey::Create("pre_rct_delayed_work_queue_size", CrashKey::kSmall),
      CrashKey::Create("post_rct_delayed_work_queue_size", CrashKey::kSmall),
  };
  return keys;
}

void SetSizeKey(CrashKeyHandle* key, size_t size) {
  CrashKey::Set(key, std::to_string(size));
}

// Drops a work queue's cancelled tasks wherever they are, noting its size
// before and after. A dropped task's destructor may unregister the task
// queue, which destroys the work queue: it is read through its owner each
// time, and counts as empty once gone.
void DropCancelledEverywhere(const std::unique_ptr<WorkQueue>& work_queue,
                             CrashKeyHandle* pre, CrashKeyHandle* post) {
  // Null when the owner is already unregistered: DropCancelledTasks calls this for both work
  // queues in turn, and dropping tasks of the first may have destroyed the second.
  if (!work_queue) return;
  SetSizeKey(pre, work_queue->Size());
  work_queue->DropCancelledWorkTasks(/*everywhere=*/true);
  SetSizeKey(post, work_queue ? work_queue->Size() : 0);
}

}  // namespace

// --- QueueTaskRunner ---

QueueTaskRunner::QueueTaskRunner(std::shared_ptr<QueuePostGate> gate,
                                 std::shared_ptr<BoundThreadId> bound_thread,
                                 uint8_t task_type)
    : gate_(std::move(gate)),
      bound_thread_(std::move(bound_thread)),
      task_type_(task_type) {}

QueueTaskRunner::~QueueTaskRunner() = default;

// The runner holds the shared gate and no queue pointer, so it may outlive the queue; after the
// gate is shut, posts return false.
bool QueueTaskRunner::Post(PostedTaskRecord record) {
  return TaskQueueImpl::PostToQueue(*gate_, std::move(record));
}

bool QueueTaskRunner::PostDelayedTask(const SourceLocation& from_here,
                                      SingleUseClosure task, TimeDelta delay) {
  // The delay is stored as given. PostToQueue treats zero as an immediate post, and ResolveRunTime
  // turns other delays into a run time.
  return Post(PostedTaskRecord(this, std::move(task), from_here, delay,
                               /*nestable=*/true, task_type_));
}

bool QueueTaskRunner::PostNonNestableDelayedTask(
    const SourceLocation& from_here, SingleUseClosure task, TimeDelta delay) {
  return Post(PostedTaskRecord(this, std::move(task), from_here, delay,
                               /*nestable=*/false, task_type_));
}

bool QueueTaskRunner::PostDelayedTaskAt(const SourceLocation& from_here,
                                        SingleUseClosure task,
                                        MonotonicTime run_time,
                                        DelayPolicy policy) {
  // Carries an absolute time. ResolveRunTime works out the delay from it, so the limit on PRECISE
  // delays applies here too.
  return Post(PostedTaskRecord(this, std::move(task), from_here, run_time,
                               policy, /*nestable=*/true, task_type_));
}

// Links the record to its token before posting, since another thread may pick up the task as soon
// as it is queued.
DelayedTaskHandle QueueTaskRunner::PostCancelable(PostedTaskRecord record) {
  // The token needs the queue, which may only be read inside an operation.
  OperationTicket ticket = gate_->controller.TryEnter();
  if (!ticket) return DelayedTaskHandle();
  auto token = std::make_unique<QueueCancelToken>(gate_->queue);
  record.cancel_link = token->GetWeakHandle();
  // Shutdown waits for the ticket held above, so the queue pointer in the token is still valid
  // here. Shutdown may have begun all the same; the post is then refused, the token dies and the
  // caller gets an empty handle.
  if (!TaskQueueImpl::PostToQueue(*gate_, std::move(record)))
    return DelayedTaskHandle();
  return DelayedTaskHandle(std::move(token));
}

DelayedTaskHandle QueueTaskRunner::PostCancelableDelayedTask(
    const SourceLocation& from_here, SingleUseClosure task, TimeDelta delay) {
  return PostCancelable(PostedTaskRecord(this, std::move(task), from_here,
                                         delay, /*nestable=*/true, task_type_));
}

DelayedTaskHandle QueueTaskRunner::PostCancelableDelayedTaskAt(
    const SourceLocation& from_here, SingleUseClosure task,
    MonotonicTime run_time, DelayPolicy policy) {
  return PostCancelable(PostedTaskRecord(this, std::move(task), from_here,
                                         run_time, policy,
                                         /*nestable=*/true, task_type_));
}

// Runs the task on the calling thread if the services authorise it and the queue is enabled, and
// posts it otherwise. True means it ran or was queued.
bool QueueTaskRunner::RunOrPostTask(const SourceLocation& from_here,
                                    SingleUseClosure task) {
  PostedTaskRecord record(this, std::move(task), from_here, TimeDelta(),
                          /*nestable=*/true, task_type_);
  OperationTicket ticket = gate_->controller.TryEnter();
  if (!ticket) return false;
  TaskQueueImpl* queue = gate_->queue;
  SyncWorkAuthorization authorization = queue->services_->TryStartSyncRun();
  bool enabled;
  {
    // The lock ends with this block, because both the fallback post and a task that posts to this
    // queue take lock_ again.
    AutoLock hold(queue->lock_);
    enabled = queue->any_thread_.enabled;
  }
  if (!authorization || !enabled)
    return TaskQueueImpl::PostToQueue(*gate_, std::move(record));

  // The owning thread is idle and waits for this run to end: run the task
  // here, looking to it as if it ran on its own sequence.
  TaskRunnerRef<SingleThreadTaskRunner> default_runner =
      queue->services_->CurrentDefaultRunner();
  {
    TaskTagScope tags(bound_thread_->sequence_tag(), /*thread_bound=*/false,
                      /*runs_synchronously=*/true);
    // The null runner hides the calling thread's own one: the task has the queue's sequence here,
    // but not its thread.
    CurrentSingleThreadRunnerScope no_thread_runner(
        nullptr, CurrentSingleThreadRunnerScope::Override());
    CurrentSequencedRunnerScope sequenced_runner(std::move(default_runner));
    bound_thread_->StartSyncRun();
    CHECK(record.callback);
    std::move(record.callback).Run();
    bound_thread_->EndSyncRun();
  }
  return true;
}

// True on the bound thread, and on another thread that carries the same sequence tag for now, as
// during the synchronous run in RunOrPostTask.
bool QueueTaskRunner::IsOnCurrentSequence() const {
  if (bound_thread_->IsBoundToCurrentThread()) return true;
  if (!bound_thread_->IsBound()) return false;
  const SequenceTag current = LazyThreadIndex();
  // Without the is_none() test, a thread that has no tag could match a bound id whose tag is none
  // as well.
  return !current.is_none() && current == bound_thread_->sequence_tag();
}

bool QueueTaskRunner::IsOnBoundThread() const {
  return bound_thread_->IsBoundToCurrentThread();
}

// --- QueueVoter ---

QueueVoter::QueueVoter(WeakHandle<TaskQueueImpl> queue)
    : queue_(std::move(queue)) {
  // A voter can be built only while the queue is reachable, and it counts as an enabling vote from
  // the start.
  TaskQueueImpl* target = queue_.get();
  CHECK(target);
  target->main_.voter_count++;
  target->main_.enabled_voter_count++;
}

QueueVoter::~QueueVoter() = default;

// --- TaskPostedHookHandle ---

TaskPostedHookHandle::TaskPostedHookHandle(
    TaskQueueImpl* queue, std::shared_ptr<BoundThreadId> bound_thread)
    : queue_(queue), bound_thread_(std::move(bound_thread)) {}

TaskPostedHookHandle::~TaskPostedHookHandle() {
  // UnregisterTaskQueue nulls this pointer when it takes the hooks away, so nothing is left to
  // remove.
  if (queue_ == nullptr) return;
  AutoLock hold(queue_->lock_);
  auto& hooks = queue_->any_thread_.task_posted_hooks;
  // AddTaskPostedHook keeps the list sorted by handle address, which is what allows a binary
  // search here.
  auto it = std::lower_bound(
      hooks.begin(), hooks.end(), this,
      [](const auto& entry, const TaskPostedHookHandle* handle) {
        return entry.first < handle;
      });
  // lower_bound gives the first entry not below this handle, which may belong to another handle.
  if (it != hooks.end() && it->first == this) hooks.erase(it);
}

// --- DescribeTaskRecord ---

DictValue DescribeTaskRecord(const TaskRecord& task, MonotonicTime now) {
  DictValue state;
  state.SetString("posted_from", task.location.ToString());
  // A delayed task gets its order when it moves to a work queue. One still in the heap has none,
  // and the key is left out.
  if (!task.enqueue_order.is_null())
    state.SetInt("enqueue_order",
                 static_cast<int32_t>(task.enqueue_order.value()));
  state.SetInt("sequence_num", task.sequence_num);
  state.SetBool("nestable", task.nestable);
  // A record whose closure has been moved out is reported as not cancelled, without asking it.
  state.SetBool("is_cancelled", task.callback && task.IsCancelled());
  state.SetDouble("delayed_run_time",
                  task.delayed_run_time.SinceOrigin().InMillisecondsF());
  // A null run time would give a meaningless distance from now, so it is written as 0.
  state.SetDouble("delayed_run_time_milliseconds_from_now",
                  task.delayed_run_time.IsNull()
                      ? 0.0
                      : MillisecondsOrLimit(task.delayed_run_time - now));
  return state;
}

// --- TaskQueueImpl::DelayedIncomingHeap ---

bool TaskQueueImpl::DelayedIncomingHeap::Less(const TaskRecord& a,
                                              const TaskRecord& b) {
  // Sorts by the latest time a task may run, not the earliest: a task allowed from 10 to 50 comes
  // after one allowed from 20 to 30. Equal times fall back to the sequence number.
  const MonotonicTime a_latest = a.LatestRunTime();
  const MonotonicTime b_latest = b.LatestRunTime();
  if (a_latest != b_latest) return a_latest < b_latest;
  return a.sequence_num < b.sequence_num;
}

void TaskQueueImpl::DelayedIncomingHeap::Place(size_t position,
                                               TaskRecord task) {
  // The token linked to the task learns its new position here. A move that skipped this would make
  // a later cancellation erase some other task.
  task.SetHeapIndex(static_cast<int64_t>(position));
  tasks_[position] = std::move(task);
}

// Moves a hole up instead of swapping: parents that sort after the task drop into the hole, and
// the task is placed once at the end. From position 4 the parents tried are 1 and then 0.
void TaskQueueImpl::DelayedIncomingHeap::SiftUp(size_t hole, TaskRecord task) {
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!Less(task, tasks_[parent])) break;
    Place(hole, std::move(tasks_[parent]));
    hole = parent;
  }
  Place(hole, std::move(task));
}

void TaskQueueImpl::DelayedIncomingHeap::SiftDown(size_t hole,
                                                  TaskRecord task) {
  const size_t size = tasks_.size();
  while (true) {
    // The children of position 1 are 3 and 4. With four tasks only 3 exists, so the right child is
    // checked against the size before it is compared.
    const size_t left = 2 * hole + 1;
    if (left >= size) break;
    size_t child = left;
    // The left child wins ties.
    if (left + 1 < size && Less(tasks_[left + 1], tasks_[left])) child++;
    if (!Less(tasks_[child], task)) break;
    Place(hole, std::move(tasks_[child]));
    hole = child;
  }
  Place(hole, std::move(task));
}

void TaskQueueImpl::DelayedIncomingHeap::Push(TaskRecord task) {
  // The empty record only makes room. It is the hole SiftUp starts from, so it is never compared.
  tasks_.emplace_back();
  SiftUp(tasks_.size() - 1, std::move(task));
}

TaskRecord TaskQueueImpl::DelayedIncomingHeap::Pop() { return EraseAt(0); }

// Fills the gap with the last task and sifts that one to its place. Removing any position takes
// logarithmic time, which is why tokens track the index.
TaskRecord TaskQueueImpl::DelayedIncomingHeap::EraseAt(size_t position) {
  CHECK(position < tasks_.size());
  TaskRecord removed = std::move(tasks_[position]);
  // With a stale index, a later Cancel would erase whichever task holds this position by then.
  removed.ClearHeapIndex();
  TaskRecord last = std::move(tasks_.back());
  tasks_.pop_back();
  // False when the erased task was itself the last one: its slot is already popped and `last` is
  // just a moved-from record.
  if (position < tasks_.size()) {
    // The last task may come from another branch and sort before the gap's parent. With keys 1,
    // 10, 2, 11, 12, 3, erasing position 3 puts key 3 below key 10, so it must go up.
    if (position > 0 && Less(last, tasks_[(position - 1) / 2])) {
      SiftUp(position, std::move(last));
    } else {
      SiftDown(position, std::move(last));
    }
  }
  return removed;
}

// Returns the cancelled tasks instead of destroying them, so that their destructors run in the
// caller, when the heap is whole again.
std::vector<TaskRecord> TaskQueueImpl::DelayedIncomingHeap::TakeCancelled() {
  auto live_end = std::stable_partition(
      tasks_.begin(), tasks_.end(),
      [](const TaskRecord& task) { return !task.IsCancelled(); });
  std::vector<TaskRecord> cancelled;
  cancelled.reserve(static_cast<size_t>(tasks_.end() - live_end));
  for (auto it = live_end; it != tasks_.end(); ++it) {
    it->ClearHeapIndex();
    cancelled.push_back(std::move(*it));
  }
  tasks_.erase(live_end, tasks_.end());
  // The partition broke the heap order, so it is rebuilt from the last parent back to the root:
  // with five tasks, positions 1 and then 0. Testing before the decrement keeps the unsigned index
  // from wrapping inside the loop.
  for (size_t i = tasks_.size() / 2; i-- > 0;)
    SiftDown(i, std::move(tasks_[i]));
  // Leaves that no sift touched still carry their index from before the partition.
  for (size_t i = 0; i < tasks_.size(); ++i)
    tasks_[i].SetHeapIndex(static_cast<int64_t>(i));
  return cancelled;
}

std::vector<TaskRecord> TaskQueueImpl::DelayedIncomingHeap::TakeAll() {
  // Cleared before the tasks leave, so a token that outlives them has no position left to erase.
  for (TaskRecord& task : tasks_) task.ClearHeapIndex();
  return std::exchange(tasks_, {});
}

// --- TaskQueueImpl::TaskObserverList ---

void TaskQueueImpl::TaskObserverList::Add(TaskObserver* observer) {
  CHECK(observer);
  // A pointer listed twice would be notified twice, and Remove takes out just the first match.
  if (std::find(observers_.begin(), observers_.end(), observer) !=
      observers_.end()) {
    base::internal::FailDuplicateObserver();
  }
  observers_.push_back(observer);
}

void TaskQueueImpl::TaskObserverList::Remove(TaskObserver* observer) {
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) return;
  if (notifying_) {
    // Keep positions stable for the running notification.
    *it = nullptr;
    // Tells Notify to erase the null entries when its walk ends.
    needs_compaction_ = true;
  } else {
    observers_.erase(it);
  }
}

template <typename F>
void TaskQueueImpl::TaskObserverList::Notify(F&& f) {
  // A notification must not start another one of the same list.
  base::internal::CheckObserverListWalk(
      /*check_reentrancy=*/true,
      ObserverListReentrancyPolicy::kDisallowReentrancy, notifying_ ? 1 : 0,
      /*fatal=*/true);
  notifying_ = true;
  // By index: observers added meanwhile are reached too.
  for (size_t i = 0; i < observers_.size(); ++i) {
    // A null entry is an observer removed during this walk. The element is looked up by index each
    // time, since an Add from inside `f` may move the vector's storage.
    if (observers_[i]) f(observers_[i]);
  }
  notifying_ = false;
  if (needs_compaction_) {
    std::erase(observers_, nullptr);
    needs_compaction_ = false;
  }
}

// --- TaskQueueImpl ---

TaskQueueImpl::TaskQueueImpl(TaskQueueServices* services,
                             WakeUpQueue* wake_up_queue,
                             const TaskQueueSpec& spec)
    : name_(spec.name),
      services_(services),
      bound_thread_(services ? services->bound_thread()
                             : std::make_shared<BoundThreadId>()),
      gate_(std::make_shared<QueuePostGate>()),
      monitor_quiescence_(spec.monitor_quiescence),
      notify_observers_(spec.notify_observers),
      delayed_fences_allowed_(spec.delayed_fences_allowed),
      fourth_spec_flag_(spec.fourth_flag) {
  // The gate is shared with the runners and may outlive the queue, so UnregisterTaskQueue sets
  // this pointer back to null.
  gate_->queue = this;
  main_.wake_up_queue = wake_up_queue;
  main_.delayed_work_queue = std::make_unique<WorkQueue>(
      this, "delayed", WorkQueue::QueueType::kDelayed);
  main_.immediate_work_queue = std::make_unique<WorkQueue>(
      this, "immediate", WorkQueue::QueueType::kImmediate);
  if (services_) reload_flag_ = services_->RegisterReloadFlag(this);
  default_runner_ = MakeTaskRunner(0);
  {
    AutoLock hold(lock_);
    RefreshSharedState();
  }
  // Comes last, because a post that gets through relies on the work queues, the reload flag and
  // the shared state. A queue without services is never opened here.
  if (services_) gate_->controller.OpenForOperations();
}

TaskQueueImpl::~TaskQueueImpl() {
  // A queue destroyed while registered shuts down first, so that no post
  // can be in progress while it goes away.
  if (!main_.unregistered) UnregisterTaskQueue();
}

bool TaskQueueImpl::IsOwnerThread() const {
  return bound_thread_->IsBoundToCurrentThread();
}

// --- Posting ---

bool TaskQueueImpl::PostToQueue(QueuePostGate& gate, PostedTaskRecord record) {
  DeferredPostingScope deferred_posting;
  OperationTicket ticket = gate.controller.TryEnter();
  // A refused record, and its closure, die here on the posting thread.
  if (!ticket) return false;
  // Read only with a ticket held: unregistration waits for open tickets before it nulls the
  // pointer.
  TaskQueueImpl* queue = gate.queue;
  // Zero means an immediate post. Any other value takes the delayed path, even a run time that has
  // already passed.
  if (record.raw_delay_or_time() == 0) {
    queue->PostImmediate(std::move(record));
  } else {
    const bool from_owner = queue->IsOwnerThread();
    queue->PostDelayed(std::move(record), from_owner);
  }
  return true;
}

void TaskQueueImpl::PostImmediate(PostedTaskRecord record) {
  CHECK(record.callback);
  bool schedule_work = false;
  {
    AutoLock hold(lock_);
    MonotonicTime queue_time;
    // The clock is read only when somebody uses the time; otherwise queue_time stays null. Queues
    // that allow delayed fences need it, because TakeIncomingTasks compares it with the fence's
    // time.
    if (services_->ShouldAddQueueTime() ||
        TRACE_EVENT_CATEGORY_ENABLED(
            "config.scheduler.record_task_post_time") ||
        delayed_fences_allowed_) {
      queue_time = services_->GetClock()->Now();
    }
    // Drawn under the lock, so orders rise along the incoming queue.
    const EnqueueOrder order = services_->NextEnqueueOrder();
    TaskDeque& incoming = any_thread_.immediate_incoming_queue;
    const bool was_empty = incoming.empty();
    // Sequence number and enqueue order come from the same draw here, whereas a delayed task gets
    // its order only once it is due.
    incoming.emplace_back(std::move(record),
                          static_cast<int32_t>(order.value()), order,
                          queue_time, TimeDelta());
    TaskRecord& task = incoming.back();
    services_->AnnounceQueuedTask(task);
    // Hooks run with lock_ held, so a hook must not post to this queue or add or destroy a hook
    // handle; those paths take the same lock.
    for (auto& [handle, hook] : any_thread_.task_posted_hooks) hook.Run(task);

    // Only the post that makes an idle queue non-empty wakes the thread.
    if (was_empty && any_thread_.immediate_work_queue_empty) {
      services_->NoteImmediateQueueNeedsReload();
      reload_flag_.SetRaised(true);
      // False for a disabled queue, and for a fenced one without a throttler: the reload is noted,
      // but the thread is not woken for a task it could not run.
      schedule_work = any_thread_.post_should_schedule_work;
    }
  }
  // Both calls come after the lock is released; ReportQueueSize takes lock_ itself.
  if (schedule_work) services_->ScheduleWork();
  ReportQueueSize();
}

// Rewrites the record in place so that it holds an absolute run time, whichever form it arrived
// in, and returns that time.
MonotonicTime TaskQueueImpl::ResolveRunTime(PostedTaskRecord& record,
                                            MonotonicTime now) {
  TimeDelta delay;
  MonotonicTime run_time;
  if (record.holds_run_time()) {
    run_time = record.run_time();
    delay = run_time - now;
  } else {
    // Infinite delays saturate into infinite run times.
    delay = record.delay();
    run_time = now + delay;
  }
  // Measured from `now` for absolute times too. A precise task 35 ms away stays PRECISE, and one
  // 36 ms away does not.
  if (record.delay_policy == DelayPolicy::PRECISE && delay >= kMaxPreciseDelay)
    record.delay_policy = DelayPolicy::MAY_RUN_LATE;
  // Callers build the TaskRecord after this point, when the record no longer holds a delay.
  record.delay_or_time = run_time;
  return run_time;
}

void TaskQueueImpl::PostDelayed(PostedTaskRecord record, bool from_owner) {
  CHECK(record.callback);
  // Drawn on the posting thread, not on arrival at the owner, so tasks with equal latest run times
  // sort by when they were posted.
  const int32_t sequence_num =
      static_cast<int32_t>(services_->NextEnqueueOrder().value());
  if (from_owner) {
    CachedNow now(services_->GetClock());
    ResolveRunTime(record, now.Get());
    // The enqueue order stays null until MoveReadyDelayedTasks assigns one. The single clock
    // reading serves the run time, the queue time and the wake-up below.
    TaskRecord task(std::move(record), sequence_num, EnqueueOrder(), now.Get(),
                    TimeDelta());
    services_->ApplyThreadLeeway(task);
    PushDelayedFromOwner(std::move(task), &now, /*announce=*/true);
    return;
  }
  // From another thread: the task travels to the owner through the
  // incoming queue, which also wakes the owner like any immediate post.
  PushOntoDelayedIncomingQueue(
      MakeDelayedTaskRecord(std::move(record), sequence_num));
}

TaskRecord TaskQueueImpl::MakeDelayedTaskRecord(PostedTaskRecord record,
                                                int32_t sequence_num) {
  const MonotonicTime now = services_->GetClock()->Now();
  ResolveRunTime(record, now);
  return TaskRecord(std::move(record), sequence_num, EnqueueOrder(), now,
                    TimeDelta());
}

void TaskQueueImpl::PushOntoDelayedIncomingQueue(TaskRecord task) {
  // Announced here on the posting thread, which is why ScheduleDelayedTaskOnOwner passes announce
  // as false.
  services_->AnnounceQueuedTask(task);
  // Both values are copied out first, because the call below moves from `task` and the evaluation
  // order of arguments is not fixed.
  TaskRunnerRef<TaskRunner> runner = task.runner;
  const uint8_t task_type = task.task_type;
  // The wrapper is an immediate task of this same queue. Its bound `this` is a raw pointer, and
  // wrappers still waiting at unregistration are destroyed with the incoming queue instead of run.
  PostImmediate(PostedTaskRecord(
      std::move(runner),
      BindSingleUse(&TaskQueueImpl::ScheduleDelayedTaskOnOwner, this,
                    std::move(task)),
      SourceLocation("PushOntoDelayedIncomingQueue",
                     "../../base/task/sequence_manager/task_queue_impl.cc",
                     524),
      TimeDelta(), /*nestable=*/false, task_type));
}

void TaskQueueImpl::ScheduleDelayedTaskOnOwner(TaskRecord task) {
  services_->ApplyThreadLeeway(task);
  CachedNow now(services_->GetClock());
  // Time has passed on the way between the threads, so the task may have become due since it was
  // posted.
  if (now.Get() < task.EarliestRunTime()) {
    PushDelayedFromOwner(std::move(task), &now, /*announce=*/false);
  } else {
    // Already due: straight into the delayed work queue.
    task.delayed_run_time = now.Get();
    // It still passes through the heap, as MoveReadyDelayedTasks takes tasks from there. That call
    // also moves other due tasks, and gives them all a newly drawn order, behind immediate tasks
    // already posted.
    main_.delayed_incoming_queue.Push(std::move(task));
    MoveReadyDelayedTasks(&now, services_->NextEnqueueOrder());
  }
  ReportQueueSize();
}

void TaskQueueImpl::PushDelayedFromOwner(TaskRecord task, CachedNow* now,
                                         bool announce) {
  if (announce) services_->AnnounceQueuedTask(task);
  main_.delayed_incoming_queue.Push(std::move(task));
  // Reaches the wake-up queue only if the push changed the wake-up this queue wants, typically by
  // giving the heap a new top.
  RefreshWakeUp(now);
  ReportQueueSize();
}

void TaskQueueImpl::ReportQueueSize() {
  if (!TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-sequence_manager"))
    return;
  // Just the owner may read the sizes in main_, so posts from other threads report nothing. After
  // unregistration the work queues are null.
  if (!IsOwnerThread() || main_.unregistered) return;
  size_t total;
  {
    AutoLock hold(lock_);
    total = any_thread_.immediate_incoming_queue.size();
  }
  total += main_.immediate_work_queue->Size() +
           main_.delayed_work_queue->Size() +
           main_.delayed_incoming_queue.size();
  TRACE_COUNTER("disabled-by-default-sequence_manager", QueueNameText(),
                static_cast<int32_t>(total));
}

// --- Moving tasks into work queues ---

void TaskQueueImpl::MoveReadyDelayedTasks(CachedNow* now,
                                          EnqueueOrder enqueue_order) {
  std::vector<TaskRecord> cancelled;
  cancelled.reserve(8);
  {
    WorkQueueAppender appender(main_.delayed_work_queue.get());
    DelayedIncomingHeap& heap = main_.delayed_incoming_queue;
    while (!heap.empty()) {
      const TaskRecord& top = heap.top();
      CHECK(top.callback);
      if (top.IsCancelled()) {
        cancelled.push_back(heap.Pop());
        continue;
      }
      if (top.EarliestRunTime() > now->Get()) break;
      TaskRecord task = heap.Pop();
      // Must be set before OrderKey() is read below. Tasks moved by the same call share this
      // order.
      task.enqueue_order = enqueue_order;
      // The fence goes in before the task is appended, so the task arrives already blocked. With a
      // delayed fence at 100, a task for 90 passes, and the first one for 100 or later becomes the
      // fence.
      if (main_.delayed_fence &&
          task.delayed_run_time >= *main_.delayed_fence) {
        // The first task at or after the delayed fence's time is blocked.
        PlaceQueueFence(task.OrderKey());
        main_.delayed_fence.reset();
      }
      appender.Append(std::move(task));
    }
  }  // The appender tells the sets about the delayed work queue here.
  // Destroyed only now, with the heap and the work queue consistent: their
  // destructors may post, or unregister this queue, which destroys the work
  // queue the appender wrote to (RefreshWakeUp then does nothing).
  cancelled.clear();
  RefreshWakeUp(now);
}

void TaskQueueImpl::TakeIncomingTasks(TaskDeque* storage) {
  AutoLock hold(lock_);
  CHECK(storage->empty());
  // Swapping takes the whole batch in constant time, and posters carry on with the caller's empty
  // deque, so the lock is held briefly.
  storage->swap(any_thread_.immediate_incoming_queue);
  if (main_.delayed_fence) {
    for (const TaskRecord& task : *storage) {
      // The first task posted at or after the fence's time becomes the fence, and tasks in front
      // of it stay runnable.
      if (task.queue_time < *main_.delayed_fence) continue;
      main_.delayed_fence.reset();
      // PlaceQueueFence would take lock_, which is already held, so the fence is set directly on
      // both work queues.
      const QueueFence fence = task.OrderKey();
      main_.current_fence = fence;
      main_.immediate_work_queue->PlaceFenceQuietly(fence);
      main_.delayed_work_queue->PlaceFenceQuietly(fence);
      break;
    }
  }
  // If a fence was just set, this also stops later posts from waking the thread, unless a
  // throttler is attached.
  RefreshSharedState();
}

void TaskQueueImpl::ReloadEmptyImmediateWorkQueue() {
  if (main_.unregistered || !main_.immediate_work_queue->Empty()) return;
  main_.immediate_work_queue->ReloadFromIncoming();
}

void TaskQueueImpl::RequeueNonNestableTask(TaskRecord task,
                                           WorkQueue::QueueType type) {
  // The work queues are gone by now, so the task is simply destroyed.
  if (main_.unregistered) return;
  if (type == WorkQueue::QueueType::kDelayed) {
    main_.delayed_work_queue->PushFrontNonNestable(std::move(task));
    return;
  }
  // If the work queue already holds tasks, its emptiness does not change and the shared state can
  // stay as it is.
  if (!main_.immediate_work_queue->Empty()) {
    main_.immediate_work_queue->PushFrontNonNestable(std::move(task));
    return;
  }
  // Under the lock, so a concurrent post cannot raise the reload flag
  // before the work queue is non-empty again.
  AutoLock hold(lock_);
  reload_flag_.SetRaised(false);
  // Written by hand, because the work queue is still empty at this point and RefreshSharedState
  // would store true.
  any_thread_.immediate_work_queue_empty = false;
  main_.immediate_work_queue->PushFrontNonNestable(std::move(task));
}

// The caller holds lock_. Call it after a change to the fence, the throttler or the enabled state
// in main_, or posters go on deciding by the old values.
void TaskQueueImpl::RefreshSharedState() {
  any_thread_.immediate_work_queue_empty = main_.immediate_work_queue->Empty();
  any_thread_.enabled = main_.enabled;
  // With a throttler attached, a fence does not keep posts from scheduling work; without one it
  // does.
  any_thread_.post_should_schedule_work =
      main_.throttler ? main_.enabled
                      : main_.enabled && !main_.current_fence.has_value();
}

// --- Queries ---

std::unique_ptr<QueueVoter> TaskQueueImpl::MakeVoter() {
  return std::make_unique<QueueVoter>(voter_weak_factory_.GetWeakHandle());
}

bool TaskQueueImpl::HasNoTasks() const {
  if (!main_.delayed_work_queue->Empty() ||
      !main_.delayed_incoming_queue.empty() ||
      !main_.immediate_work_queue->Empty()) {
    return false;
  }
  AutoLock hold(lock_);
  return any_thread_.immediate_incoming_queue.empty();
}

// Cancelled tasks that have not been dropped yet still count in the heap and the incoming queue.
size_t TaskQueueImpl::QueuedTaskCount() const {
  size_t count = main_.delayed_work_queue->Size() +
                 main_.delayed_incoming_queue.size() +
                 main_.immediate_work_queue->Size();
  AutoLock hold(lock_);
  return count + any_thread_.immediate_incoming_queue.size();
}

// Looks at neither fences nor the enabled state: true means a task is waiting or due, not that it
// may run now.
bool TaskQueueImpl::HasRunnableTask() const {
  if (!main_.delayed_work_queue->Empty() ||
      !main_.immediate_work_queue->Empty()) {
    return true;
  }
  // A due task counts although it has not been moved to the work queue yet. Only the top of the
  // heap is examined.
  if (!main_.delayed_incoming_queue.empty() &&
      main_.delayed_incoming_queue.top().delayed_run_time <=
          services_->GetClock()->Now()) {
    return true;
  }
  AutoLock hold(lock_);
  return !any_thread_.immediate_incoming_queue.empty();
}

std::optional<WakeUp> TaskQueueImpl::DesiredWakeUp() const {
  // A disabled queue asks for no wake-up, so its delayed tasks alone do not rouse the thread.
  if (main_.delayed_incoming_queue.empty() || !IsEnabled()) return std::nullopt;
  const TaskRecord& top = main_.delayed_incoming_queue.top();
  DelayPolicy policy = top.delay_policy;
  // Precision is not worth a wake-up for a queue of low priority.
  if (policy == DelayPolicy::PRECISE && services_ &&
      Priority() > services_->DefaultPriority()) {
    policy = DelayPolicy::MAY_RUN_LATE;
  }
  return WakeUp{top.delayed_run_time, top.leeway, policy};
}

const char* TaskQueueImpl::QueueNameText() const {
  return base::QueueNameText(name_);
}

bool TaskQueueImpl::NeedsTaskTiming() const {
  return static_cast<bool>(main_.task_started_hook) ||
         static_cast<bool>(main_.task_completed_hook);
}

// --- Priority ---

void TaskQueueImpl::SetPriority(QueuePriority priority) {
  // Saved first, since Priority() reflects the change as soon as the queue has moved to another
  // set.
  const QueuePriority old_priority = Priority();
  if (priority == old_priority) return;
  services_->ChangeQueuePriority(this, priority);
  const QueuePriority default_priority = services_->DefaultPriority();
  // A larger number is a lower priority. The maximum makes PostedBeforeUnblock true for
  // practically any task while the queue stays low. On the way back a fresh order draws the line:
  // if it is 500, a task with order 499 still counts and one with 501 does not.
  if (priority > default_priority) {
    main_.unblocked_at_normal_priority =
        EnqueueOrder(std::numeric_limits<uint64_t>::max());
  } else if (old_priority > default_priority) {
    main_.unblocked_at_normal_priority = services_->NextEnqueueOrder();
  }
}

QueuePriority TaskQueueImpl::Priority() const {
  // The priority is not stored separately; it is the index of the set that the work queue sits in.
  return static_cast<QueuePriority>(main_.immediate_work_queue->set_index());
}

// --- Fences ---

void TaskQueueImpl::PlaceFence(FencePosition position) {
  if (position == FencePosition::kBeginningOfTime) {
    PlaceQueueFence(FenceAt(EnqueueOrder::BlockingFence()));
  } else {
    // Immediate tasks posted so far have smaller orders and pass, and later ones are blocked. A
    // delayed task still in the heap gets its order when it is moved, so having been posted
    // earlier does not let it through.
    PlaceQueueFence(FenceAt(services_->NextEnqueueOrder()));
  }
}

void TaskQueueImpl::PlaceQueueFence(QueueFence fence) {
  main_.delayed_fence.reset();
  const std::optional<QueueFence> old_fence = main_.current_fence;
  main_.current_fence = fence;
  bool unblocked = main_.immediate_work_queue->PlaceFence(fence);
  // The call stands left of ||, because the other way round a true `unblocked` would skip placing
  // the fence on the delayed work queue.
  unblocked = main_.delayed_work_queue->PlaceFence(fence) || unblocked;
  {
    AutoLock hold(lock_);
    // The incoming queue can gain a runnable front only when an existing fence moves forward. A
    // first fence, or an earlier one, frees nothing there.
    if (!unblocked && old_fence && *old_fence < fence)
      unblocked = IncomingFrontUnblocked(old_fence, fence);
    RefreshSharedState();
  }
  if (IsEnabled() && unblocked) {
    NoteUnblocked();
    services_->ScheduleWork();
  }
}

void TaskQueueImpl::PlaceFenceAt(MonotonicTime time) {
  // Must come first, as ClearFence also drops the delayed fence. The queue then runs freely until
  // TakeIncomingTasks or MoveReadyDelayedTasks meets a task at or past `time` and turns it into a
  // real fence.
  ClearFence();
  main_.delayed_fence = time;
}

void TaskQueueImpl::ClearFence() {
  const std::optional<QueueFence> old_fence = main_.current_fence;
  main_.current_fence.reset();
  main_.delayed_fence.reset();
  bool unblocked = main_.immediate_work_queue->ClearFence();
  unblocked = main_.delayed_work_queue->ClearFence() || unblocked;
  {
    AutoLock hold(lock_);
    // Tasks held back by the fence may still be in the incoming queue while both work queues are
    // empty, so its front is examined as well.
    if (!unblocked && old_fence)
      unblocked = IncomingFrontUnblocked(old_fence, std::nullopt);
    RefreshSharedState();
  }
  if (IsEnabled() && unblocked) {
    NoteUnblocked();
    services_->ScheduleWork();
  }
}

bool TaskQueueImpl::IncomingFrontUnblocked(
    const std::optional<QueueFence>& old_fence,
    const std::optional<QueueFence>& new_fence) const {
  // The caller holds lock_ and passes an old fence that has a value. With the old fence at order
  // 10 and the new one at 20, a front of 15 was blocked and is now free, while one of 25 stays
  // blocked.
  const TaskDeque& incoming = any_thread_.immediate_incoming_queue;
  if (incoming.empty()) return false;
  const TaskOrderKey front = incoming.front().OrderKey();
  return front > *old_fence && (!new_fence || front < *new_fence);
}

bool TaskQueueImpl::HasLiveFence() {
  // A delayed fence whose time has passed counts as live even though no task has turned it into a
  // current fence yet.
  if (main_.delayed_fence &&
      *main_.delayed_fence < services_->GetClock()->Now()) {
    return true;
  }
  return main_.current_fence.has_value();
}

bool TaskQueueImpl::IsBlockedByFence() const {
  if (!main_.current_fence) return false;
  // One unblocked place is enough to answer false. If both work queues are blocked, the front of
  // the incoming queue decides, as its orders only rise from there.
  if (!main_.immediate_work_queue->IsBlockedByFence() ||
      !main_.delayed_work_queue->IsBlockedByFence()) {
    return false;
  }
  AutoLock hold(lock_);
  const TaskDeque& incoming = any_thread_.immediate_incoming_queue;
  if (incoming.empty()) return true;
  return incoming.front().OrderKey() > *main_.current_fence;
}

void TaskQueueImpl::NoteUnblocked() {
  main_.unblocked_at = services_->NextEnqueueOrder();
  // Below default priority the field keeps the maximum that SetPriority stored, so tasks go on
  // counting as posted at low priority after the fence lifts.
  if (Priority() <= services_->DefaultPriority())
    main_.unblocked_at_normal_priority = main_.unblocked_at;
}

bool TaskQueueImpl::PostedBeforeUnblock(EnqueueOrder order) const {
  return order < main_.unblocked_at_normal_priority;
}

// --- Throttling ---

void TaskQueueImpl::AttachThrottler(QueueThrottler* throttler) {
  main_.throttler = throttler;
  AutoLock hold(lock_);
  // With a throttler in place a fence no longer keeps posts from scheduling work, and posters must
  // see that.
  RefreshSharedState();
}

void TaskQueueImpl::ClearThrottler() {
  if (!main_.throttler) return;
  main_.throttler = nullptr;
  {
    AutoLock hold(lock_);
    RefreshSharedState();
  }
  CachedNow now(services_->GetClock());
  RefreshWakeUp(&now);
}

// --- Wake-ups ---

void TaskQueueImpl::RefreshWakeUp(CachedNow* now) {
  if (main_.unregistered || main_.wake_up_queue == nullptr) return;
  std::optional<WakeUp> wake_up = DesiredWakeUp();
  // Comparing with the last request keeps repeated calls from disturbing the wake-up queue.
  // scheduled_wake_up must therefore always match what was last sent there.
  if (wake_up == main_.scheduled_wake_up) return;
  main_.scheduled_wake_up = wake_up;
  main_.wake_up_queue->SetQueueWakeUp(this, now, wake_up);
}

void TaskQueueImpl::SetReportPostsWhileDisabled(bool report) {
  if (report == main_.report_posts_while_disabled) return;
  // Switching on needs the trace category to be enabled, while switching off always goes through.
  if (report &&
      !TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-lifecycles")) {
    return;
  }
  // Kept twice: this copy lets the early return above work without the lock, and the one in
  // any_thread_ is written under it.
  main_.report_posts_while_disabled = report;
  AutoLock hold(lock_);
  any_thread_.report_posts_while_disabled = report;
}

// --- Runners ---

TaskRunnerRef<SingleThreadTaskRunner> TaskQueueImpl::MakeTaskRunner(
    uint8_t task_type) {
  // All runners of a queue share its gate and thread id and differ in the task type, so shutting
  // the gate once stops them all.
  return MakeTaskRunnerRef<QueueTaskRunner>(gate_, bound_thread_, task_type);
}

// --- Observers and hooks ---

void TaskQueueImpl::AttachTaskObserver(TaskObserver* observer) {
  main_.task_observers.Add(observer);
}

void TaskQueueImpl::DetachTaskObserver(TaskObserver* observer) {
  main_.task_observers.Remove(observer);
}

void TaskQueueImpl::NotifyWillProcessTask(const TaskRecord& task,
                                          bool was_blocked_or_low_priority) {
  main_.task_observers.Notify([&](TaskObserver* observer) {
    observer->WillProcessTask(task, was_blocked_or_low_priority);
  });
}

void TaskQueueImpl::NotifyDidProcessTask(const TaskRecord& task) {
  main_.task_observers.Notify(
      [&](TaskObserver* observer) { observer->DidProcessTask(task); });
}

void TaskQueueImpl::SetTaskStartedHook(TaskTimingHook hook) {
  main_.task_started_hook = std::move(hook);
}

void TaskQueueImpl::SetTaskCompletedHook(TaskTimingHook hook) {
  main_.task_completed_hook = std::move(hook);
}

void TaskQueueImpl::OnTaskStarted(const TaskRecord& task,
                                  TaskTimingRecord* timing) {
  if (main_.task_started_hook) main_.task_started_hook.Run(task, timing);
}

void TaskQueueImpl::OnTaskCompleted(const TaskRecord& task,
                                    TaskTimingRecord* timing) {
  // The task may have unregistered its own queue while it ran, which resets this hook; hence the
  // test before the call.
  if (main_.task_completed_hook) main_.task_completed_hook.Run(task, timing);
}

std::unique_ptr<TaskPostedHookHandle> TaskQueueImpl::AddTaskPostedHook(
    TaskPostedHook hook) {
  // The handle is created first because its address is the sort key. Holding it by unique_ptr
  // keeps that address fixed while the caller passes ownership around.
  auto handle = std::make_unique<TaskPostedHookHandle>(this, bound_thread_);
  AutoLock hold(lock_);
  auto& hooks = any_thread_.task_posted_hooks;
  auto it =
      std::lower_bound(hooks.begin(), hooks.end(), handle.get(),
                       [](const auto& entry, const TaskPostedHookHandle* key) {
                         return entry.first < key;
                       });
  hooks.insert(it, {handle.get(), std::move(hook)});
  return handle;
}

void TaskQueueImpl::SetTaskTraceLogger(TaskTraceLogger logger) {
  main_.task_trace_logger = std::move(logger);
}

// --- Cancelled tasks ---

void TaskQueueImpl::RemoveCancelableDelayedTask(int64_t heap_index) {
  if (main_.unregistered) return;
  CHECK(heap_index >= 0 &&
        static_cast<size_t>(heap_index) < main_.delayed_incoming_queue.size());
  TaskRecord removed =
      main_.delayed_incoming_queue.EraseAt(static_cast<size_t>(heap_index));
  // Only the top of the heap decides the wake-up, so removing a task further down leaves it
  // unchanged.
  if (heap_index == 0 && IsOwnerThread()) {
    CachedNow now(services_->GetClock());
    RefreshWakeUp(&now);
  }
  // `removed` is destroyed last, with the heap consistent.
}

bool TaskQueueImpl::DropCancelledDelayedTasksFromFront(CachedNow* now) {
  std::vector<TaskRecord> cancelled;
  DelayedIncomingHeap& heap = main_.delayed_incoming_queue;
  // Stops at the first live task. Cancelled tasks deeper in the heap stay until they reach the top
  // or SweepCancelledDelayedTasks takes them.
  while (!heap.empty() && heap.top().IsCancelled())
    cancelled.push_back(heap.Pop());
  if (cancelled.empty()) return false;
  // Done before the dropped tasks are destroyed on return, as their destructors may run code that
  // calls back into this queue.
  RefreshWakeUp(now);
  return true;
}

void TaskQueueImpl::SweepCancelledDelayedTasks(MonotonicTime now) {
  if (!main_.delayed_incoming_queue.empty()) {
    std::vector<TaskRecord> cancelled =
        main_.delayed_incoming_queue.TakeCancelled();
    // Destroying the tasks may unregister this queue, so the flag is tested after this step and
    // not at the start.
    cancelled.clear();
  }
  if (main_.unregistered) return;
  CachedNow cached_now(now);
  RefreshWakeUp(&cached_now);
}

void TaskQueueImpl::DropCancelledTasks() {
  const CancelledTaskCrashKeys& keys = GetCancelledTaskCrashKeys();
  std::vector<SingleUseClosure> held;
  {
    AutoLock hold(lock_);
    TaskDeque& incoming = any_thread_.immediate_incoming_queue;
    SetSizeKey(keys.pre_incoming, incoming.size());
    // Compacts in place and keeps the order: of A, a cancelled B, and C, C moves to position 1 and
    // the size becomes 2.
    size_t kept = 0;
    for (size_t i = 0; i < incoming.size(); ++i) {
      if (incoming[i].IsCancelled()) {
        // Just the closure is taken out. The record left behind is overwritten by a later task or
        // cut off by resize().
        held.push_back(std::move(incoming[i].callback));
        continue;
      }
      if (kept != i) incoming[kept] = std::move(incoming[i]);
      ++kept;
    }
    incoming.resize(kept);
    SetSizeKey(keys.post_incoming, incoming.size());
  }
  DropCancelledEverywhere(main_.immediate_work_queue, keys.pre_immediate,
                          keys.post_immediate);
  DropCancelledEverywhere(main_.delayed_work_queue, keys.pre_delayed,
                          keys.post_delayed);
  // Destroyed outside the lock: their destructors may post.
  held.clear();
}

// --- Shutdown ---

void TaskQueueImpl::UnregisterTaskQueue() {
  TRACE_EVENT("base", "TaskQueueImpl::UnregisterTaskQueue");
  // Voters reach the queue through weak handles, so these are cut before anything they might use
  // is taken apart.
  voter_weak_factory_.InvalidateAndDetach();
  {
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(SourceLocation(
        "UnregisterTaskQueue",
        "../../base/task/sequence_manager/task_queue_impl.cc", 312));
    // Blocks until posts in progress have finished, and new ones are refused. Only then can the
    // gate's pointer be cleared without a poster still using it.
    gate_->controller.ShutdownAndWaitForZeroOperations();
  }
  gate_->queue = nullptr;

  TaskDeque incoming;
  std::vector<std::pair<TaskPostedHookHandle*, TaskPostedHook>> hooks;
  {
    AutoLock hold(lock_);
    any_thread_.unregistered = true;
    incoming.swap(any_thread_.immediate_incoming_queue);
    hooks.swap(any_thread_.task_posted_hooks);
    // Each surviving handle forgets the queue, so its destructor will not look for a hook that is
    // no longer listed.
    for (auto& entry : hooks) entry.first->queue_ = nullptr;
  }

  main_.unregistered = true;
  // Needs the pointer that is cleared below, and ends any wake-up still requested for this queue.
  if (main_.wake_up_queue) main_.wake_up_queue->ForgetQueue(this);
  main_.task_started_hook.Reset();
  main_.task_completed_hook.Reset();
  main_.wake_up_queue = nullptr;
  main_.throttler = nullptr;
  // Gives the slot back and drops its callback, so even a flag already raised no longer leads to
  // this queue.
  reload_flag_.Release();
  // Emptied through TakeAll, which clears the heap indexes, so tokens still held by users do not
  // reach into the heap afterwards.
  std::vector<TaskRecord> delayed = main_.delayed_incoming_queue.TakeAll();
  main_.delayed_work_queue.reset();
  main_.immediate_work_queue.reset();

  // Outside the lock: task destructors may post (and now be refused).
  delayed.clear();
  hooks.clear();
  incoming.clear();
}

DictValue TaskQueueImpl::DescribeState(MonotonicTime now, bool verbose) const {
  // Held for the whole snapshot, so the incoming queue's size and its task list describe the same
  // moment. Posts wait meanwhile.
  AutoLock hold(lock_);
  DictValue state;
  state.SetCString("name", QueueNameText());
  // Must return before the sizes below are read, since unregistration destroys the work queues.
  if (any_thread_.unregistered) {
    state.SetBool("unregistered", true);
    return state;
  }
  char id[32];
  std::snprintf(id, sizeof(id), "0x%" PRIxPTR,
                reinterpret_cast<uintptr_t>(this));
  state.SetCString("task_queue_id", id);
  state.SetBool("enabled", IsEnabled());
  state.SetInt("any_thread_.immediate_incoming_queuesize",
               AsInt(any_thread_.immediate_incoming_queue.size()));
  state.SetInt("delayed_incoming_queue_size",
               AsInt(main_.delayed_incoming_queue.size()));
  state.SetInt("immediate_work_queue_size",
               AsInt(main_.immediate_work_queue->Size()));
  state.SetInt("delayed_work_queue_size",
               AsInt(main_.delayed_work_queue->Size()));
  if (!main_.delayed_incoming_queue.empty()) {
    state.SetDouble(
        "delay_to_next_task_ms",
        MillisecondsOrLimit(
            main_.delayed_incoming_queue.top().delayed_run_time - now));
  }
  if (main_.current_fence) {
    DictValue fence;
    fence.SetInt(
        "enqueue_order",
        static_cast<int32_t>(main_.current_fence->enqueue_order.value()));
    // True when the fence's key carries a delayed run time, as one made from a delayed task in
    // MoveReadyDelayedTasks does.
    fence.SetBool("activated_in_wake_up",
                  !main_.current_fence->latest_delayed_run_time.IsNull());
    state.SetDict("current_fence", std::move(fence));
  }
  if (main_.delayed_fence) {
    state.SetDouble("delayed_fence_seconds_from_now",
                    SecondsOrLimit(*main_.delayed_fence - now));
  }
  // The per-task lists grow with the queue, so they are written only on request or when the
  // verbose category is traced.
  if (verbose ||
      TRACE_EVENT_CATEGORY_ENABLED(
          "disabled-by-default-sequence_manager.verbose_snapshots")) {
    ListValue incoming;
    for (const TaskRecord& task : any_thread_.immediate_incoming_queue)
      incoming.AppendDict(DescribeTaskRecord(task, now));
    state.SetList("immediate_incoming_queue", std::move(incoming));
    state.SetList("delayed_work_queue",
                  main_.delayed_work_queue->DescribeTasks(now));
    state.SetList("immediate_work_queue",
                  main_.immediate_work_queue->DescribeTasks(now));
    ListValue delayed;
    // Listed in the heap's array order: the first entry is the top, but the rest are not sorted by
    // run time.
    for (const TaskRecord& task : main_.delayed_incoming_queue.tasks())
      delayed.AppendDict(DescribeTaskRecord(task, now));
    state.SetList("delayed_incoming_queue", std::move(delayed));
  }
  state.SetInt("priority", Priority());
  return state;
}

}  // namespace base
