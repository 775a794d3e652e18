// TaskSource: what thread-pool workers take. A task source is a counted
// object that yields tasks under its own lock and says after each task
// whether it has more. Its main kind is Sequence (sequence.h).
//
//   TaskSource::Transaction transaction(source);   // holds the source's lock
//   TaskRecord task = registration.TakeNextTask(&transaction);
//
// TaskSourceRegistration is the ticket an admitted source travels with
// between queues and workers: destroying a non-empty one tells the task
// tracker that the source is released.
//
// SortKey orders idle sources in a TaskSourceQueue (task_source_queue.h).

#ifndef BASE_TASK_THREAD_POOL_TASK_SOURCE_H_
#define BASE_TASK_THREAD_POOL_TASK_SOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/synchronization/lock.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/task_runner.h"
#include "base/task/task_tags.h"
#include "base/task/task_traits.h"
#include "base/time/time.h"

namespace base {

class SequenceLocalSlotMap;
class SequencedTaskRunner;
class SingleThreadTaskRunner;
class TaskSource;
class TaskSourceQueue;
class TaskTracker;

using TaskSourceRef = TaskRunnerRef<TaskSource>;

// The priority a source runs at: with an inherit cap, min(context type, cap)
// (so 0 to 5, 3 and above selecting the presentation and audio groups);
// otherwise the traits' priority (above USER_BLOCKING is a fatal check).
// `context_type` is the posting thread's type for inheritance.
int EffectivePriority(const TaskTraits& traits, int context_type);

// The calling thread's type for inheritance, as a number (TaskThreadType).
int CurrentContextType();

// How idle task sources are ordered. The top of a queue is the most
// important key.
struct SortKey {
  int32_t priority = 0;
  uint8_t worker_count = 0;
  MonotonicTime ready_time;

  // Whether `a` is less important than `b`: lower priority; on equal
  // priority more workers; on equal workers the later ready time.
  friend bool operator<(const SortKey& a, const SortKey& b);
  friend bool operator==(const SortKey&, const SortKey&) = default;
};

class TaskSource {
 public:
  enum class ExecutionMode : int32_t {
    PARALLEL = 0,
    SEQUENCED = 1,
    SINGLE_THREAD = 2,
    JOB = 3,
  };

  // A worker's answer from BeforeTaskRun.
  enum class RunStatus : int32_t {
    RUN_REFUSED = 0,
    // More workers may take the source too.
    RUN_ALLOWED = 1,
    // The worker that got this answer is the last one the source admits.
    RUN_SATURATED = 2,
  };

  // What a worker installs while one of the source's tasks runs.
  struct RunEnvironment {
    SequenceTag sequence_tag = SequenceTag::None();
    SequenceLocalSlotMap* local_storage = nullptr;
    SingleThreadTaskRunner* single_thread_runner = nullptr;
    SequencedTaskRunner* sequenced_runner = nullptr;
  };

  // Holds the source's lock; the source's state may be changed only inside
  // one. Movable; Release unlocks early. Work deferred by the source while
  // locked (dropping its runner reference, which may run a destructor) runs
  // after the lock is released.
  class Transaction {
   public:
    explicit Transaction(TaskSource* source);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    TaskSource* task_source() const { return source_; }
    bool is_open() const { return source_ != nullptr; }
    // Unlocks now; the transaction is closed afterwards.
    void Release();

   private:
    friend class TaskSource;
    TaskSource* source_;
  };

  TaskSource(const TaskSource&) = delete;
  TaskSource& operator=(const TaskSource&) = delete;

  // The reference count; dropping the last reference deletes the source.
  void AddReference() const;
  void ReleaseReference() const;

  virtual RunEnvironment GetRunEnvironment() = 0;
  // How many more workers could run the source now.
  virtual size_t RemainingConcurrency() const = 0;
  virtual SortKey SortKeyOf() const = 0;
  virtual MonotonicTime DelayedSortTime() const = 0;
  virtual bool HasReadyTask(MonotonicTime now) const = 0;
  // Sets the queued flag; true when it was clear.
  virtual bool MarkReady() = 0;
  // A worker is about to run the source.
  virtual RunStatus BeforeTaskRun() = 0;

  // These lock the source themselves when `transaction` is null.
  TaskRecord TakeNextTask(Transaction* transaction);
  // After one task ran: whether the source must be queued again.
  bool AfterTaskRun(Transaction* transaction);
  bool ShouldRequeue(MonotonicTime now, Transaction* transaction);
  // Empties the source: one task that destroys the queued tasks when run.
  std::optional<TaskRecord> Clear(Transaction* transaction);

  // Only the priority changes after construction (under a transaction).
  const TaskTraits& traits() const { return traits_; }
  TaskShutdownBehavior shutdown_behavior() const {
    return traits_.shutdown_behavior();
  }
  ThreadPolicy thread_policy() const { return traits_.thread_policy(); }
  int effective_priority() const {
    return effective_priority_.load(std::memory_order_relaxed);
  }
  int context_type() const { return context_type_; }
  ExecutionMode execution_mode() const { return execution_mode_; }

  // Sets the traits' priority (explicitly) and the stored effective priority
  // to it. Needs an open transaction. Above USER_BLOCKING is a fatal check.
  void UpdatePriority(TaskPriority priority, const Transaction& transaction);

  // Whether a TaskSourceQueue currently holds the source.
  bool IsInQueue() const { return heap_index() != kNoIndex; }

 protected:
  static constexpr uint64_t kNoIndex = ~uint64_t{0};

  TaskSource(const TaskTraits& traits, ExecutionMode execution_mode,
             int context_type);
  virtual ~TaskSource();

  virtual TaskRecord TakeNextTaskImpl() = 0;
  virtual bool AfterTaskRunImpl() = 0;
  virtual bool ShouldRequeueImpl(MonotonicTime now) = 0;
  virtual std::optional<TaskRecord> ClearImpl() = 0;

  // Drops one reference to `runner` when the current transaction closes
  // (the drop may destroy the runner, which must not run under the lock).
  void ReleaseRunnerAfterUnlock(TaskRunner* runner);

 private:
  friend class TaskSourceQueue;

  uint64_t heap_index() const {
    return heap_index_.load(std::memory_order_relaxed);
  }
  void set_heap_index(uint64_t index) {
    heap_index_.store(index, std::memory_order_relaxed);
  }
  void Unlock();

  mutable std::atomic<int32_t> ref_count_{0};
  TaskTraits traits_;
  std::atomic<int32_t> effective_priority_;
  const int32_t context_type_;
  Lock lock_;
  // Written by the owning queue only; read by groups deciding whether the
  // source is queued somewhere already.
  std::atomic<uint64_t> heap_index_{kNoIndex};
  const ExecutionMode execution_mode_;
  // Runner references to drop once the lock is released.
  TaskRunner* pending_runner_release_ = nullptr;
};

// An admitted task source and the tracker that admitted it. Move-only.
// Destroying a non-empty registration releases the source from the tracker
// and then drops the reference.
class TaskSourceRegistration {
 public:
  TaskSourceRegistration() = default;
  TaskSourceRegistration(TaskSourceRegistration&& other) noexcept;
  TaskSourceRegistration& operator=(TaskSourceRegistration&& other) noexcept;
  TaskSourceRegistration(const TaskSourceRegistration&) = delete;
  TaskSourceRegistration& operator=(const TaskSourceRegistration&) = delete;
  ~TaskSourceRegistration();

  explicit operator bool() const { return static_cast<bool>(source_); }
  TaskSource* get() const { return source_.get(); }
  TaskSource* operator->() const { return source_.operator->(); }

  TaskSource::RunStatus BeforeTaskRun() { return source_->BeforeTaskRun(); }
  TaskRecord TakeNextTask(TaskSource::Transaction* transaction) {
    return source_->TakeNextTask(transaction);
  }
  std::optional<TaskRecord> Clear(TaskSource::Transaction* transaction) {
    return source_->Clear(transaction);
  }
  bool AfterTaskRun(TaskSource::Transaction* transaction) {
    return source_->AfterTaskRun(transaction);
  }
  bool ShouldRequeue(MonotonicTime now, TaskSource::Transaction* transaction) {
    return source_->ShouldRequeue(now, transaction);
  }

  // Releases the source from the tracker now and empties the registration.
  void Reset();

 private:
  friend class TaskTracker;
  TaskSourceRegistration(TaskSourceRef source, TaskTracker* tracker);

  TaskSourceRef source_;
  TaskTracker* tracker_ = nullptr;
};

// A registration carried together with an open transaction of its source.
struct RegistrationAndTransaction {
  // Opens a transaction on the registration's source.
  explicit RegistrationAndTransaction(TaskSourceRegistration registration);
  RegistrationAndTransaction(TaskSourceRegistration registration,
                             TaskSource::Transaction transaction);
  RegistrationAndTransaction(RegistrationAndTransaction&&) noexcept = default;

  TaskSourceRegistration registration;
  TaskSource::Transaction transaction;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_TASK_SOURCE_H_
