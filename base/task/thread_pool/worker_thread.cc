/*
 * Carries one pool thread from creation to exit. Start() gives the worker a reference to itself
 * and creates the thread; EnterThread() picks an entry function by label, and RunWorker()
 * alternates between sleeping in the delegate and passing task sources between the delegate and
 * the task tracker. Other threads steer it by setting an atomic flag and then signalling the
 * delegate's wake-up event. The thread lock guards the handle, the observer, the service runner
 * and the last-used time, while the thread type belongs to the worker's own thread once that runs.
 */
#include "base/task/thread_pool/worker_thread.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/allocator/heap/thread_cache.h"
#include "base/check.h"
#include "base/files/file_descriptor_watcher.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

constexpr char kTraceCategory[] = "base";
constexpr char kWakeUpFlowCategory[] = "wakeup.flow";

constexpr TimeDelta kFirstPurgeDelay = TimeDelta::FromSeconds(60);
constexpr TimeDelta kPurgeDelay = TimeDelta::FromSeconds(1);

// The first time any worker of the process went to sleep.
MonotonicTime ProcessFirstSleepTime(MonotonicTime now) {
  // Initialized by the first call only; later values of `now` are ignored.
  static const MonotonicTime first_sleep_time = now;
  return first_sleep_time;
}

// `time` rounded up to a whole second of the monotonic clock.
MonotonicTime RoundUpToWholeSecond(MonotonicTime time) {
  if (time.IsInf())
    return time;
  constexpr int64_t kSecond = TimeDelta::kMicrosecondsPerSecond;
  const int64_t us = time.ToMicroseconds();
  // The remainder takes the sign of `us`: -300,000 gives -300,000, corrected to 700,000, so the
  // result rounds up to 0.
  int64_t remainder = us % kSecond;
  if (remainder < 0)
    remainder += kSecond;
  if (remainder == 0)
    return time;
  return time + TimeDelta::FromMicroseconds(kSecond - remainder);
}

std::atomic<bool> g_thread_creation_fails_for_testing{false};

}  // namespace

bool CanUseBackgroundThreadTypeForWorkers() {
  // A background thread could never be moved back to the default type here.
  return false;
}

bool CanUseLowThreadTypeForWorkers() {
  static const bool can_use =
      MayChangeThreadType(ThreadType::kLow, ThreadType::kDefault);
  return can_use;
}

// WorkerThreadDelegate --------------------------------------------------------

WorkerThreadDelegate::WorkerThreadDelegate()
    : wake_up_event_(WaitableEvent::ResetMode::AUTO,
                     WaitableEvent::StartState::UNSIGNALED) {}

WorkerThreadDelegate::~WorkerThreadDelegate() = default;

WorkerThreadLabel WorkerThreadDelegate::ThreadLabel() const {
  return WorkerThreadLabel::POOLED;
}

void WorkerThreadDelegate::WaitForWork() {
  const TimeDelta timeout = SleepTimeout();
  const MonotonicTime now = MonotonicNow();
  const TimeDelta purge_delay = PurgeDelay(now);
  if (TimedWait(std::min(timeout, purge_delay)))
    return;
  // A worker that sleeps this long gives its cached heap slots back.
  allocator::ThreadCachePurgeCurrentThread();
  // Woken or timed out, the caller looks for work next either way.
  if (purge_delay < timeout) {
    static_cast<void>(
        TimedWait(timeout.IsMax() ? TimeDelta::Max() : timeout - purge_delay));
  }
}

void WorkerThreadDelegate::OnWorkerExiting(WorkerThread*) {}

void WorkerThreadDelegate::RecordUnnecessaryWakeup() {}

// Returns true when signalled and false when the timeout ran out. The event resets itself, so a
// true result uses up the signal.
bool WorkerThreadDelegate::TimedWait(TimeDelta timeout) {
  // A fixed place, not this line: it does not shift as this file changes.
  return wake_up_event_.TimedWait(
      timeout,
      SourceLocation("TimedWait",
                     "../../base/task/thread_pool/worker_thread.cc", 54));
}

TimeDelta WorkerThreadDelegate::PurgeDelay(MonotonicTime now) {
  const MonotonicTime first_sleep_time =
      first_sleep_time_override_.IsNull() ? ProcessFirstSleepTime(now)
                                          : first_sleep_time_override_;
  // Within 60 s of the first sleep the delay is long, afterwards short. With a first sleep at 10 s
  // and `now` at 100.3 s, the target 101.3 s is rounded up to 102 s and 1.7 s is returned.
  // Rounding lets workers that fell asleep at slightly different moments purge on the same tick.
  const TimeDelta delay =
      now <= first_sleep_time + kFirstPurgeDelay ? kFirstPurgeDelay
                                                 : kPurgeDelay;
  return RoundUpToWholeSecond(now + delay) - now;
}

// WorkerThread ----------------------------------------------------------------

WorkerThread::WorkerThread(ThreadType thread_type_hint,
                           std::unique_ptr<WorkerThreadDelegate> delegate,
                           TrackedRef<TaskTracker> task_tracker,
                           size_t sequence_number, const void* flow_id)
    : task_tracker_(std::move(task_tracker)),
      thread_type_hint_(thread_type_hint),
      current_thread_type_(ThreadType::kDefault),
      sequence_number_(sequence_number),
      flow_id_(flow_id ? flow_id : this),
      delegate_(std::move(delegate)) {
  CHECK(task_tracker_);
  CHECK(delegate_);
  CHECK(thread_type_hint_ != ThreadType::kBackground ||
        CanUseBackgroundThreadTypeForWorkers());
  CHECK(thread_type_hint_ != ThreadType::kLow ||
        CanUseLowThreadTypeForWorkers());
  // Same rule as UpdateThreadType(): during shutdown a worker starts at the default type. Start()
  // creates the thread with this value.
  if (!task_tracker_->IsShuttingDown())
    current_thread_type_ = thread_type_hint_;
  delegate_->wake_up_event()->SetIdleOnly();
}

// A null handle means that Join() took it or that no thread was created, so a thread is either
// joined or detached, not both.
WorkerThread::~WorkerThread() {
  AutoLock hold(thread_lock_);
  // Never joined: let the thread clean up by itself.
  if (!thread_handle_.is_null())
    PlatformThreadDetach(thread_handle_);
}

void WorkerThread::AddReference() const {
  const int32_t previous = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK(previous < std::numeric_limits<int32_t>::max());
}

void WorkerThread::ReleaseReference() const {
  // acq_rel makes the other holders' writes to the worker visible before it is deleted.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

bool WorkerThread::Start(
    TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
    WorkerThreadObserver* worker_observer) {
  AutoLock hold(thread_lock_);
  CHECK(thread_handle_.is_null()) << "worker started twice";
  service_task_runner_ = std::move(service_task_runner);
  // Exit was requested before any thread existed: none is created, and this counts as success.
  if (should_exit_.load(std::memory_order_relaxed) ||
      join_called_.load(std::memory_order_relaxed)) {
    return true;
  }
  worker_observer_ = worker_observer;
  // Set before the thread exists, because RunWorker() moves it out at its end. The new thread
  // takes the lock first, so it cannot get there until Start() is done.
  self_reference_ = WorkerThreadRef(this);
  if (g_thread_creation_fails_for_testing.load(std::memory_order_relaxed) ||
      !PlatformThreadCreate(0, this, &thread_handle_, current_thread_type_)) {
    // No thread will drop this reference. The caller must hold its own, or the worker would be
    // deleted here with its lock held.
    self_reference_ = nullptr;
    return false;
  }
  return true;
}

void WorkerThread::WakeUp() {
  TRACE_EVENT_INSTANT(kWakeUpFlowCategory, "WorkerThread::WakeUp",
                      trace_event::Flow::FromPointer(flow_id_));
  delegate_->wake_up_event()->Signal();
}

void WorkerThread::RequestExit() {
  // The flag goes before the signal, so the thread that wakes finds it set.
  should_exit_.store(true, std::memory_order_relaxed);
  delegate_->wake_up_event()->Signal();
}

void WorkerThread::Join() {
  join_called_.store(true, std::memory_order_relaxed);
  delegate_->wake_up_event()->Signal();
  PlatformThreadHandle handle;
  {
    // The handle is taken under the lock but joined outside it: the starting thread needs the same
    // lock, and joining while holding it could deadlock. A second Join() finds a null handle and
    // returns.
    AutoLock hold(thread_lock_);
    handle = std::exchange(thread_handle_, PlatformThreadHandle());
  }
  if (handle.is_null())
    return;
  // The join opens its own blocking scope.
  PlatformThreadJoin(handle);
}

bool WorkerThread::ShouldExit() const {
  return should_exit_.load(std::memory_order_relaxed) ||
         join_called_.load(std::memory_order_relaxed) ||
         task_tracker_->IsShutdownDone();
}

MonotonicTime WorkerThread::LastUsedTime() const {
  AutoLock hold(thread_lock_);
  return last_used_time_;
}

void WorkerThread::StartReclaimClock() {
  // Reclaim must not be fooled by clock overrides in tests; this clock has
  // none.
  const MonotonicTime now = MonotonicNow();
  AutoLock hold(thread_lock_);
  last_used_time_ = now;
}

void WorkerThread::StopReclaimClock() {
  AutoLock hold(thread_lock_);
  last_used_time_ = MonotonicTime();
}

void WorkerThread::SetThreadCreationFailsForTesting(bool fails) {
  g_thread_creation_fails_for_testing.store(fails, std::memory_order_relaxed);
}

bool WorkerThread::has_thread_for_testing() const {
  AutoLock hold(thread_lock_);
  return !thread_handle_.is_null();
}

void WorkerThread::UpdateThreadType() {
  const ThreadType desired = task_tracker_->IsShuttingDown()
                                 ? ThreadType::kDefault
                                 : thread_type_hint_;
  // This runs after each task, so an unchanged type costs no call.
  if (desired == current_thread_type_)
    return;
  ApplyThreadType(desired);
  current_thread_type_ = desired;
}

void WorkerThread::EnterThread() {
  // Pool tasks watch descriptors through the service thread's IO pump.
  TaskRunnerRef<SingleThreadTaskRunner> service_task_runner;
  {
    AutoLock hold(thread_lock_);
    service_task_runner = service_task_runner_;
  }
  // A local, so it lasts through the whole run loop and can still be destroyed after the worker
  // itself is gone.
  std::optional<FileDescriptorWatcher> watcher_registration;
  if (service_task_runner)
    watcher_registration.emplace(std::move(service_task_runner));

  const bool background = thread_type_hint_ == ThreadType::kBackground;
  switch (delegate_->ThreadLabel()) {
    case WorkerThreadLabel::POOLED:
      background ? RunBackgroundPooledWorker() : RunPooledWorker();
      return;
    case WorkerThreadLabel::SHARED:
      background ? RunBackgroundSharedWorker() : RunSharedWorker();
      return;
    case WorkerThreadLabel::DEDICATED:
      background ? RunBackgroundDedicatedWorker() : RunDedicatedWorker();
      return;
  }
  CHECK(false) << "unknown worker label";
}

// The barrier keeps the compiler from folding the six into one.
#define ZV_WORKER_ENTRY(name) \
  void WorkerThread::name() { \
    RunWorker();              \
    asm volatile("");         \
  }
// The entry's name on the stack shows the worker's label; the barrier after the call also keeps
// RunWorker() from becoming a tail call that would drop that frame.
ZV_WORKER_ENTRY(RunPooledWorker)
ZV_WORKER_ENTRY(RunBackgroundPooledWorker)
ZV_WORKER_ENTRY(RunSharedWorker)
ZV_WORKER_ENTRY(RunBackgroundSharedWorker)
ZV_WORKER_ENTRY(RunDedicatedWorker)
ZV_WORKER_ENTRY(RunBackgroundDedicatedWorker)
#undef ZV_WORKER_ENTRY

void WorkerThread::RunWorker() {
  TRACE_EVENT_INSTANT(kTraceCategory, "WorkerThread born");
  TRACE_EVENT_BEGIN(kTraceCategory, "WorkerThread active");

  // Kept in a local for the exit call too; the observer must outlive the thread's main loop.
  WorkerThreadObserver* observer;
  {
    AutoLock hold(thread_lock_);
    observer = worker_observer_;
  }
  if (observer)
    observer->OnWorkerThreadMainEntry();

  delegate_->OnWorkerStarted(this);

  while (!ShouldExit()) {
    // The slice is closed while asleep and reopened on waking, so one is open however the loop
    // ends, for the final end event to close.
    TRACE_EVENT_END(kTraceCategory);
    delegate_->WaitForWork();
    TRACE_EVENT_BEGIN(kTraceCategory, "WorkerThread active",
                      trace_event::TerminatingFlow::FromPointer(flow_id_));
    // Exit may have been requested during the sleep.
    if (ShouldExit())
      break;

    UpdateThreadType();
    TaskSourceRegistration task_source = delegate_->TakeWork(this);
    if (!task_source) {
      if (!ShouldExit())
        delegate_->RecordUnnecessaryWakeup();
      continue;
    }
    // Exit flags are not checked here: a worker with work keeps going until the delegate hands
    // back an empty registration.
    while (task_source) {
      task_source = task_tracker_->RunNextTask(std::move(task_source));
      task_source =
          delegate_->FinishTaskAndTakeWork(std::move(task_source), this);
      UpdateThreadType();
    }
  }

  delegate_->OnWorkerExiting(this);
  if (observer)
    observer->OnWorkerThreadMainExit();

  // The worker may be destroyed here: touch nothing of it afterwards.
  WorkerThreadRef self = std::move(self_reference_);
  // Released from a local, so the member is already empty if this runs the destructor.
  self = nullptr;

  TRACE_EVENT_END(kTraceCategory);
  TRACE_EVENT_INSTANT(kTraceCategory, "WorkerThread dead");
}

}  // namespace base
