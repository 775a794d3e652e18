/*
 * Implements the locking, reference counting and admission ticket that task sources share. A
 * transaction takes the source's lock, and closing it goes through Unlock, which also carries out
 * a runner release put off while the lock was held. The public task calls use the caller's
 * transaction or open their own, then hand over to the Impl override. A registration pairs a
 * counted source with its tracker and gives the source back when reset or destroyed.
 */
#include "base/task/thread_pool/task_source.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/threading/current_thread_type.h"

namespace base {

// With a cap the smaller number wins: context type 2 and cap 1 give 1. That result may exceed
// USER_BLOCKING, because the check below covers only the uncapped path.
int EffectivePriority(const TaskTraits& traits, int context_type) {
  if (std::optional<uint8_t> cap = traits.inherit_cap())
    return std::min(context_type, static_cast<int>(*cap));
  const int priority = static_cast<int>(traits.priority());
  CHECK_LE(priority, static_cast<int>(TaskPriority::USER_BLOCKING));
  return priority;
}

int CurrentContextType() { return static_cast<int>(TaskThreadType()); }

bool operator<(const SortKey& a, const SortKey& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  // This comparison and the next are reversed, since more workers or a later time makes a key less
  // important. At equal priority, three workers sort below none whatever the ready times.
  if (a.worker_count != b.worker_count) return a.worker_count > b.worker_count;
  return a.ready_time > b.ready_time;
}

// Transaction ----------------------------------------------------------------

TaskSource::Transaction::Transaction(TaskSource* source) : source_(source) {
  CHECK(source_);
  source_->lock_.Acquire();
}

// Ownership of the held lock moves without unlocking, and the emptied transaction's destructor
// then does nothing.
TaskSource::Transaction::Transaction(Transaction&& other) noexcept
    : source_(std::exchange(other.source_, nullptr)) {}

TaskSource::Transaction::~Transaction() { Release(); }

void TaskSource::Transaction::Release() {
  // Nulling the pointer first makes the destructor a no-op after an early Release, instead of a
  // second unlock.
  if (TaskSource* source = std::exchange(source_, nullptr)) source->Unlock();
}

// TaskSource -----------------------------------------------------------------

TaskSource::TaskSource(const TaskTraits& traits, ExecutionMode execution_mode,
                       int context_type)
    : traits_(traits),
      effective_priority_(EffectivePriority(traits, context_type)),
      context_type_(context_type),
      execution_mode_(execution_mode) {}

TaskSource::~TaskSource() = default;

void TaskSource::AddReference() const {
  const int32_t previous = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK(previous != std::numeric_limits<int32_t>::max());
}

void TaskSource::ReleaseReference() const {
  // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
  // order makes other threads' earlier writes visible before the destructor runs.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// A transaction passed in must be open on this source, as the lock is not taken again. With null,
// the result is built before `own` unlocks. AfterTaskRun, ShouldRequeue and Clear follow the same
// pattern.
TaskRecord TaskSource::TakeNextTask(Transaction* transaction) {
  if (transaction) return TakeNextTaskImpl();
  Transaction own(this);
  return TakeNextTaskImpl();
}

bool TaskSource::AfterTaskRun(Transaction* transaction) {
  if (transaction) return AfterTaskRunImpl();
  Transaction own(this);
  return AfterTaskRunImpl();
}

bool TaskSource::ShouldRequeue(MonotonicTime now, Transaction* transaction) {
  if (transaction) return ShouldRequeueImpl(now);
  Transaction own(this);
  return ShouldRequeueImpl(now);
}

std::optional<TaskRecord> TaskSource::Clear(Transaction* transaction) {
  if (transaction) return ClearImpl();
  Transaction own(this);
  return ClearImpl();
}

void TaskSource::UpdatePriority(TaskPriority priority,
                                const Transaction& transaction) {
  CHECK(transaction.task_source() == this);
  CHECK_LE(static_cast<int>(priority),
           static_cast<int>(TaskPriority::USER_BLOCKING));
  traits_.UpdatePriority(priority);
  effective_priority_.store(static_cast<int>(priority),
                            std::memory_order_relaxed);
}

void TaskSource::ReleaseRunnerAfterUnlock(TaskRunner* runner) {
  // A source has one runner, and it holds at most one reference to it.
  CHECK(pending_runner_release_ == nullptr);
  pending_runner_release_ = runner;
}

void TaskSource::Unlock() {
  // Taken while the lock is still held, because another thread may open a transaction as soon as
  // it is released.
  TaskRunner* runner = std::exchange(pending_runner_release_, nullptr);
  // The runner may hold the last reference to this source: keep it alive
  // until the lock is released.
  TaskSourceRef keep_alive;
  if (runner) keep_alive = TaskSourceRef(this);
  lock_.Release();
  if (runner) runner->ReleaseReference();
}

// TaskSourceRegistration ------------------------------------------------------

TaskSourceRegistration::TaskSourceRegistration(TaskSourceRef source,
                                               TaskTracker* tracker)
    : source_(std::move(source)), tracker_(tracker) {}

TaskSourceRegistration::TaskSourceRegistration(
    TaskSourceRegistration&& other) noexcept
    : source_(std::move(other.source_)),
      tracker_(std::exchange(other.tracker_, nullptr)) {}

TaskSourceRegistration& TaskSourceRegistration::operator=(
    TaskSourceRegistration&& other) noexcept {
  // Reset gives the old source back to its tracker before the new one moves in; without this test
  // a self-move would release the source being kept.
  if (this != &other) {
    Reset();
    source_ = std::move(other.source_);
    tracker_ = std::exchange(other.tracker_, nullptr);
  }
  return *this;
}

TaskSourceRegistration::~TaskSourceRegistration() { Reset(); }

void TaskSourceRegistration::Reset() {
  TaskTracker* tracker = std::exchange(tracker_, nullptr);
  // The local reference keeps the source alive through ReleaseTaskSource and is dropped only when
  // this function returns.
  TaskSourceRef source = std::move(source_);
  if (tracker && source) tracker->ReleaseTaskSource(*source);
}

// Members are initialized in declaration order, so `registration` is filled before get() reads it.
// Destruction runs the other way: the transaction unlocks before the registration may drop the
// last reference to the source that owns the lock.
RegistrationAndTransaction::RegistrationAndTransaction(
    TaskSourceRegistration registration_in)
    : registration(std::move(registration_in)),
      transaction(registration.get()) {}

RegistrationAndTransaction::RegistrationAndTransaction(
    TaskSourceRegistration registration_in,
    TaskSource::Transaction transaction_in)
    : registration(std::move(registration_in)),
      transaction(std::move(transaction_in)) {}

}  // namespace base
