/*
 * Hands out single-thread task runners and manages the worker threads behind them. An immediate
 * post passes the runner's liveness check and the tracker's shutdown check, then the worker's
 * delegate pushes the task into the runner's sequence and queues that sequence if it was idle. A
 * delayed post makes the same delegate call once its time has come. The delegate's lock guards its
 * queue and awake flag, the manager's lock guards the worker list, and workers are started,
 * signalled, joined and told to exit with neither lock held.
 */
#include "base/task/thread_pool/pooled_single_thread_task_runner_manager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/task/thread_pool/delayed_task_manager.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_source_queue.h"
#include "base/task/thread_pool/task_tracker.h"

namespace base {

namespace {

constinit const Feature kUseUtilityThreadGroup{"UseUtilityThreadGroup",
                                               FEATURE_DISABLED_BY_DEFAULT};

struct Environment {
  const char* suffix;
  ThreadType thread_type;
};

// EnvironmentIndexFor() computes positions in this table, so the order is fixed: foreground at 0,
// utility at 2, background at 4, each followed by its blocking twin. The table must also keep
// kNumEnvironments entries, because shared_workers_ is indexed by the same number.
constexpr Environment kEnvironments[] = {
    {"Foreground", ThreadType::kDefault},
    {"ForegroundBlocking", ThreadType::kDefault},
    {"Utility", ThreadType::kLow},
    {"UtilityBlocking", ThreadType::kLow},
    {"Background", ThreadType::kBackground},
    {"BackgroundBlocking", ThreadType::kBackground},
};

// The generation of the live manager, 0 when none exists. A runner whose
// manager's generation is not this one refuses to post: a generation, not an
// address, since a new manager may reuse a destroyed one's memory.
std::atomic<uint64_t> g_live_generation{0};
std::atomic<uint64_t> g_last_generation{0};
std::atomic<bool> g_use_utility{false};

// The acquire load pairs with the release store in the manager's constructor. Generations start at
// 1, so the 0 that stands for no live manager matches no runner.
bool IsLive(uint64_t generation) {
  return g_live_generation.load(std::memory_order_acquire) == generation;
}

}  // namespace

// SingleThreadWorkerDelegate --------------------------------------------------

class SingleThreadRunnerManager::SingleThreadWorkerDelegate
    : public WorkerThreadDelegate {
 public:
  SingleThreadWorkerDelegate(std::string thread_name, WorkerThreadLabel label,
                             TrackedRef<TaskTracker> task_tracker)
      : task_tracker_(std::move(task_tracker)),
        thread_name_(std::move(thread_name)),
        thread_label_(label) {}

  // The worker is constructed with its delegate, so this back pointer can only be filled in
  // afterwards. PostTaskNow() and OnRunPolicyChanged() use it unchecked and need it set first.
  void set_worker(WorkerThread* worker) { worker_ = worker; }

  // WorkerThreadDelegate:
  WorkerThreadLabel ThreadLabel() const override { return thread_label_; }

  void OnWorkerStarted(WorkerThread*) override {
    {
      AutoLock hold(lock_);
      thread_ = CurrentThreadHandle();
    }
    SetCurrentThreadName(thread_name_);
  }

  TaskSourceRegistration TakeWork(WorkerThread*) override {
    AutoLock hold(lock_);
    return GetWork();
  }

  TaskSourceRegistration FinishTaskAndTakeWork(
      TaskSourceRegistration task_source, WorkerThread*) override {
    // The transaction is taken before lock_, the same order as in PostTaskNow(); reversing it in
    // one of the two could deadlock a post against the worker.
    std::optional<TaskSource::Transaction> transaction;
    if (task_source) {
      transaction.emplace(task_source.get());
      // A single-thread source always goes back to its own queue.
      task_source.ShouldRequeue(MonotonicNow(), &*transaction);
    }
    AutoLock hold(lock_);
    if (task_source) {
      const SortKey key = task_source->SortKeyOf();
      queue_.Push(std::move(task_source), key);
    }
    // The result can be ignored since the worker itself is the caller and needs no signal. What
    // counts is the flag: while it is set, posts do not signal a worker that is already running.
    MarkAwakeIfRunnableWork();
    // A signal for queued work that is still pending here was sent after that work was pushed, and
    // GetWork() looks at the queue next under the same lock. Clearing it saves the worker an empty
    // round before it sleeps.
    wake_up_event()->Reset();
    return GetWork();
  }

  // The runners are bound to this one thread, so an idle worker waits for a wake-up without limit
  // instead of timing out.
  TimeDelta SleepTimeout() override { return TimeDelta::Max(); }

  // Pushes `task` into `sequence` and queues the sequence here when it was
  // idle. False when the tracker refused.
  bool PostTaskNow(SequenceRef sequence, TaskRecord task) {
    // A refused task and registration go after the lock: their destructors
    // may post or run flush callbacks.
    TaskSource::Transaction transaction(sequence.get());
    TaskSourceRegistration registration;
    // Only a push that finds the sequence idle registers and queues it. If three posts reach an
    // idle sequence before the worker gets to it, the first obtains a registration and the other
    // two merely append.
    if (sequence->NeedsQueuingOnPush()) {
      registration =
          task_tracker_->AdmitTaskSource(TaskSourceRef(sequence.get()));
      if (!registration) {
        // An idle sequence must not stay marked as queued, or every later
        // task posted to it would be stranded.
        sequence->OnPushRefused(transaction);
        transaction.Release();
        return false;
      }
    }
    if (!task_tracker_->ShouldQueueTaskNow(task,
                                           sequence->effective_priority())) {
      sequence->OnPushRefused(transaction);
      transaction.Release();
      return false;
    }
    sequence->PushTask(std::move(task), transaction);
    if (!registration)
      return true;

    // The decision is made under the lock and the signal sent after it, so the woken worker does
    // not run straight into a held lock_.
    bool wake = false;
    {
      AutoLock hold(lock_);
      const SortKey key = sequence->SortKeyOf();
      queue_.Push(std::move(registration), key);
      wake = MarkAwakeIfRunnableWork();
    }
    if (wake)
      worker_->WakeUp();
    return true;
  }

  // Wakes the worker when it sleeps although its queue holds work it may
  // run now.
  void OnRunPolicyChanged() {
    bool wake;
    {
      AutoLock hold(lock_);
      wake = MarkAwakeIfRunnableWork();
    }
    if (wake)
      worker_->WakeUp();
  }

  bool RunsOnCurrentThread() {
    AutoLock hold(lock_);
    return thread_ && *thread_ == CurrentThreadHandle();
  }

  void EnableFlushOnDestroy() {
    AutoLock hold(lock_);
    queue_.EnableFlushOnDestroy();
  }

 private:
  // Under lock_: sets awake when the worker is not awake and the queue's top
  // may run; true when it did (the caller wakes the worker).
  bool MarkAwakeIfRunnableWork() {
    // Only the head of the queue is tested against the run policy. If two runners post to a
    // sleeping shared worker, the first post sets awake_ and reports true; the second finds it set
    // and reports false, so one signal is sent.
    if (awake_ || queue_.IsEmpty() ||
        !task_tracker_->MayRunPriority(queue_.PeekSortKey().priority)) {
      return false;
    }
    awake_ = true;
    return true;
  }

  // Under lock_.
  TaskSourceRegistration GetWork() {
    // awake_ goes false in the same locked step that finds nothing to run. A post that comes just
    // after sees false and signals; were the flag cleared later, that post could take the worker
    // for awake and leave its task waiting.
    if (queue_.IsEmpty() ||
        !task_tracker_->MayRunPriority(queue_.PeekSortKey().priority)) {
      awake_ = false;
      return TaskSourceRegistration();
    }
    TaskSourceRegistration task_source = queue_.PopTaskSource();
    task_source.BeforeTaskRun();
    return task_source;
  }

  Lock lock_;
  bool awake_ = false;  // Under lock_.
  const TrackedRef<TaskTracker> task_tracker_;
  const std::string thread_name_;
  const WorkerThreadLabel thread_label_;
  WorkerThread* worker_ = nullptr;
  TaskSourceQueue queue_;                         // Under lock_.
  std::optional<PlatformThreadHandle> thread_;   // Under lock_.
};

// PoolSingleThreadTaskRunner --------------------------------------------------

class SingleThreadRunnerManager::PoolSingleThreadTaskRunner
    : public SingleThreadTaskRunner {
 public:
  PoolSingleThreadTaskRunner(SingleThreadRunnerManager* manager,
                             const TaskTraits& traits, WorkerThread* worker,
                             SingleThreadTaskRunnerThreadMode thread_mode)
      : manager_(manager),
        generation_(manager->generation_),
        worker_(worker),
        thread_mode_(thread_mode),
        sequence_(MakeTaskRunnerRef<Sequence>(
            traits, this, TaskSource::ExecutionMode::SINGLE_THREAD,
            CurrentContextType())) {}

  bool PostDelayedTask(const SourceLocation& from_here, SingleUseClosure task,
                       TimeDelta delay) override {
    if (!IsLive(generation_))
      return false;
    const MonotonicTime now = MonotonicNow();
    // A zero delay becomes a null run time, which PostTaskRecord() treats as run now. With a delay
    // of 100 ms the run time is now plus 100 ms and the task goes to the delayed task manager.
    return PostTaskRecord(TaskRecord(
        from_here, std::move(task), now,
        delay.IsZero() ? MonotonicTime() : now + delay, DefaultLeeway(),
        DelayPolicy::MAY_RUN_LATE));
  }

  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override {
    // Pool workers never run nested loops.
    return PostDelayedTask(from_here, std::move(task), delay);
  }

  bool PostDelayedTaskAt(const SourceLocation& from_here,
                         SingleUseClosure task, MonotonicTime run_time,
                         DelayPolicy policy) override {
    if (!IsLive(generation_))
      return false;
    return PostTaskRecord(TaskRecord(from_here, std::move(task),
                                     MonotonicNow(), run_time, DefaultLeeway(),
                                     policy));
  }

  bool IsOnCurrentSequence() const override {
    return IsLive(generation_) && delegate()->RunsOnCurrentThread();
  }

 private:
  // Runs on whichever thread drops the last reference, possibly the worker itself. It takes the
  // manager's lock through UnregisterWorker(), so a dedicated runner must not be released with
  // that lock held.
  ~PoolSingleThreadTaskRunner() override {
    // A dedicated thread serves only this runner.
    if (IsLive(generation_) &&
        thread_mode_ == SingleThreadTaskRunnerThreadMode::DEDICATED) {
      manager_->UnregisterWorker(worker_);
    }
  }

  SingleThreadWorkerDelegate* delegate() const {
    WorkerThreadDelegate* delegate = worker_->delegate();
    CHECK(delegate);
    return static_cast<SingleThreadWorkerDelegate*>(delegate);
  }

  bool PostTaskRecord(TaskRecord task) {
    if (!manager_->task_tracker_->ShouldAcceptTask(
            task, sequence_->shutdown_behavior())) {
      LeakTaskRefusedAtShutdown(std::move(task));
      return false;
    }
    if (task.delayed_run_time.IsNull())
      return delegate()->PostTaskNow(sequence_, std::move(task));
    // The callback keeps this runner (and so its worker) alive until the
    // task is handed over.
    manager_->delayed_task_manager_->AddDelayedTask(
        std::move(task),
        BindSingleUse(
            [](WorkerThreadRef worker, SequenceRef sequence,
               TaskRunnerRef<PoolSingleThreadTaskRunner>, TaskRecord ripe) {
              // The bound reference keeps the worker, and with it the delegate, alive even if the
              // manager has dropped the worker by now.
              static_cast<SingleThreadWorkerDelegate*>(worker->delegate())
                  ->PostTaskNow(std::move(sequence), std::move(ripe));
            },
            WorkerThreadRef(worker_), sequence_,
            TaskRunnerRef<PoolSingleThreadTaskRunner>(this)));
    return true;
  }

  SingleThreadRunnerManager* const manager_;
  const uint64_t generation_;
  WorkerThread* const worker_;
  const SingleThreadTaskRunnerThreadMode thread_mode_;
  SequenceRef sequence_;
};

// SingleThreadRunnerManager ---------------------------------------------------

SingleThreadRunnerManager::SingleThreadRunnerManager(
    TrackedRef<TaskTracker> task_tracker,
    DelayedTaskManager* delayed_task_manager)
    : generation_(g_last_generation.fetch_add(1) + 1),
      task_tracker_(std::move(task_tracker)),
      delayed_task_manager_(delayed_task_manager) {
  CHECK(task_tracker_);
  CHECK(delayed_task_manager_);
  g_live_generation.store(generation_, std::memory_order_release);
}

SingleThreadRunnerManager::~SingleThreadRunnerManager() {
  uint64_t expected = generation_;
  // Clears the value only if it is still this manager's. With manager 2 already live, destroying
  // manager 1 expects 1, finds 2 and leaves it.
  g_live_generation.compare_exchange_strong(expected, 0,
                                            std::memory_order_acq_rel);
  g_use_utility.store(false, std::memory_order_relaxed);
}

void SingleThreadRunnerManager::Start(
    TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
    WorkerThreadObserver* worker_observer) {
  // Both members are stored before started_ is set under the lock. CreateSingleThreadRunner()
  // reads them without the lock, but only after it has seen started_ true under it.
  service_task_runner_ = std::move(service_task_runner);
  worker_observer_ = worker_observer;
  g_use_utility.store(CanUseLowThreadTypeForWorkers() &&
                          IsFeatureEnabled(kUseUtilityThreadGroup),
                      std::memory_order_relaxed);
  std::vector<WorkerThreadRef> workers;
  {
    AutoLock hold(lock_);
    // Setting the flag and copying the list in one locked step gives each worker one starter: a
    // worker registered earlier is in the copy, a later one is started by
    // CreateSingleThreadRunner().
    started_ = true;
    workers = workers_;
  }
  // A thread that cannot be created is logged by the platform layer; its
  // runner keeps accepting tasks, which wait as they do before the start.
  for (const WorkerThreadRef& worker : workers)
    (void)worker->Start(service_task_runner_, worker_observer_);
}

size_t SingleThreadRunnerManager::EnvironmentIndexFor(
    const TaskTraits& traits) const {
  const int priority = EffectivePriority(traits, CurrentContextType());
  const bool allow_background =
      traits.thread_policy() == ThreadPolicy::ALLOW_BACKGROUND;
  const bool background =
      priority == static_cast<int>(TaskPriority::BEST_EFFORT) &&
      allow_background && CanUseBackgroundThreadTypeForWorkers();
  const bool utility =
      !background &&
      priority < static_cast<int>(TaskPriority::USER_BLOCKING) &&
      allow_background && g_use_utility.load(std::memory_order_relaxed);
  // Background wins over utility, and blocking adds one. With ALLOW_BACKGROUND, BEST_EFFORT and
  // MayBlock() give 4 + 1 = 5 where background threads may be used; where they may not, 2 + 1 = 3
  // with the utility flag on and 0 + 1 = 1 with it off.
  const size_t base = background ? 4 : utility ? 2 : 0;
  const bool blocking =
      traits.may_block() || traits.with_base_sync_primitives();
  return base + (blocking ? 1 : 0);
}

TaskRunnerRef<SingleThreadTaskRunner>
SingleThreadRunnerManager::CreateSingleThreadRunner(
    const TaskTraits& traits, SingleThreadTaskRunnerThreadMode thread_mode) {
  const size_t environment = EnvironmentIndexFor(traits);
  // CONTINUE_ON_SHUTDOWN work is kept on a separate shared thread, since a long task of that kind
  // would otherwise hold up tasks that shutdown waits for.
  const size_t shutdown_class =
      traits.shutdown_behavior() == TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN
          ? 0
          : 1;
  WorkerThread* worker = nullptr;
  bool created = false;
  bool started;
  {
    // Lookup, creation and the read of started_ share one locked step. Otherwise two callers could
    // both find the cell empty and create two shared workers, or a new worker could be missed by
    // Start() and by this call alike.
    AutoLock hold(lock_);
    if (thread_mode == SingleThreadTaskRunnerThreadMode::SHARED)
      worker = shared_workers_[environment][shutdown_class];
    if (!worker) {
      worker = CreateAndRegisterWorker(environment, thread_mode);
      created = true;
      if (thread_mode == SingleThreadTaskRunnerThreadMode::SHARED)
        shared_workers_[environment][shutdown_class] = worker;
    }
    started = started_;
  }
  // As in Start(): a failure to create the thread is logged where it happens.
  if (created && started)
    (void)worker->Start(service_task_runner_, worker_observer_);
  return TaskRunnerRef<SingleThreadTaskRunner>(
      new PoolSingleThreadTaskRunner(this, traits, worker, thread_mode));
}

// Must be called with lock_ held, as it changes workers_. The list keeps the reference that the
// returned raw pointer relies on; starting the thread is left to the caller.
WorkerThread* SingleThreadRunnerManager::CreateAndRegisterWorker(
    size_t environment, SingleThreadTaskRunnerThreadMode mode) {
  const bool shared = mode == SingleThreadTaskRunnerThreadMode::SHARED;
  std::string name = "ThreadPoolSingleThread";
  if (shared)
    name += "Shared";
  name += kEnvironments[environment].suffix;
  ++next_worker_id_;
  auto delegate = std::make_unique<SingleThreadWorkerDelegate>(
      std::move(name),
      shared ? WorkerThreadLabel::SHARED : WorkerThreadLabel::DEDICATED,
      task_tracker_);
  SingleThreadWorkerDelegate* raw_delegate = delegate.get();
  WorkerThreadRef worker = MakeTaskRunnerRef<WorkerThread>(
      kEnvironments[environment].thread_type, std::move(delegate),
      task_tracker_, workers_.size());
  raw_delegate->set_worker(worker.get());
  workers_.push_back(worker);
  return worker.get();
}

void SingleThreadRunnerManager::NotifyRunPolicyChanged() {
  std::vector<WorkerThreadRef> workers;
  {
    AutoLock hold(lock_);
    if (!started_)
      return;
    workers = workers_;
  }
  for (const WorkerThreadRef& worker : workers) {
    static_cast<SingleThreadWorkerDelegate*>(worker->delegate())
        ->OnRunPolicyChanged();
  }
}

void SingleThreadRunnerManager::JoinWorkersForTesting() {
  // The workers stay registered while they are joined: a dedicated runner
  // whose last reference goes meanwhile (possibly on its own worker, when
  // its sequence lets go) must still find its worker.
  std::vector<WorkerThreadRef> workers;
  {
    AutoLock hold(lock_);
    workers = workers_;
  }
  // lock_ must not be held across Join(): a worker that drops a dedicated runner's last reference
  // enters UnregisterWorker(), which takes lock_, and the join would never return.
  for (const WorkerThreadRef& worker : workers) {
    static_cast<SingleThreadWorkerDelegate*>(worker->delegate())
        ->EnableFlushOnDestroy();
    worker->Join();
  }
  std::vector<WorkerThread*> shared;
  {
    AutoLock hold(lock_);
    for (auto& cells : shared_workers_) {
      for (WorkerThread*& cell : cells) {
        // Emptying the cell makes a later SHARED request create a fresh worker instead of finding
        // one that was let go. The pointers are collected first because UnregisterWorker() takes
        // lock_ itself.
        if (cell)
          shared.push_back(std::exchange(cell, nullptr));
      }
    }
  }
  for (WorkerThread* worker : shared)
    UnregisterWorker(worker);
}

void SingleThreadRunnerManager::UnregisterWorker(WorkerThread* worker) {
  // Declared outside the locked scope so that, if this is the last reference, the worker is
  // destroyed after the lock is released.
  WorkerThreadRef removed;
  {
    AutoLock hold(lock_);
    auto it = std::find_if(
        workers_.begin(), workers_.end(),
        [worker](const WorkerThreadRef& ref) { return ref.get() == worker; });
    CHECK(it != workers_.end()) << "unregistering an unknown worker";
    removed = std::move(*it);
    workers_.erase(it);
  }
  // A request and not a join: this can run on the very worker being removed, and a thread cannot
  // join itself.
  removed->RequestExit();
}

size_t SingleThreadRunnerManager::NumWorkersForTesting() {
  AutoLock hold(lock_);
  return workers_.size();
}

}  // namespace base
