/*
 * Keeps a FIFO of tasks behind the source's lock and uses two flags, queued and running, to decide
 * when the sequence must enter a queue and when it holds its runner alive. A push first sets the
 * queued flag through NeedsQueuingOnPush, then appends. A worker goes through BeforeTaskRun,
 * TakeNextTask and AfterTaskRun for each task, and the last step says whether to queue the
 * sequence again. Ready times are copied from the front task into atomics, so sort keys can be
 * read without the lock.
 */
#include "base/task/thread_pool/sequence.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/task/thread_pool/sequence.cc";

// Destroys the tasks of a cleared sequence, front to back, without running
// them.
void DestroyTasks(std::deque<TaskRecord> tasks) {
  while (!tasks.empty()) tasks.pop_front();
}

}  // namespace

Sequence::Sequence(const TaskTraits& traits, SequencedTaskRunner* runner,
                   ExecutionMode execution_mode, int context_type)
    : TaskSource(traits, execution_mode, context_type),
      sequence_tag_(SequenceTag::Create()),
      runner_(runner) {}

Sequence::~Sequence() = default;

bool Sequence::NeedsQueuingOnPush() {
  return !queued_.exchange(true, std::memory_order_relaxed);
}

void Sequence::PushTask(TaskRecord task, const Transaction& transaction) {
  CHECK(transaction.task_source() == this);
  CHECK(task.callback);
  // Both values are read before the append, which would hide that the queue was empty. An empty
  // queue with a task running still has its runner reference, so only the step from idle to
  // pending adds one: three pushes into an idle sequence add one reference, not three.
  const bool was_empty = queue_.empty();
  const bool retaining = was_empty && !running_.load(std::memory_order_relaxed);
  queue_.push_back(std::move(task));
  if (was_empty) SetReadyTimesFromFront();
  if (retaining && runner_) runner_->AddReference();
}

void Sequence::OnPushRefused(const Transaction& transaction) {
  CHECK(transaction.task_source() == this);
  if (queue_.empty() && !running_.load(std::memory_order_relaxed))
    queued_.store(false, std::memory_order_relaxed);
}

TaskSource::RunEnvironment Sequence::GetRunEnvironment() {
  RunEnvironment environment;
  environment.sequence_tag = sequence_tag_;
  environment.local_storage = &local_storage_;
  if (execution_mode() == ExecutionMode::SINGLE_THREAD)
    environment.single_thread_runner =
        static_cast<SingleThreadTaskRunner*>(runner_);
  else
    environment.sequenced_runner = runner_;
  return environment;
}

size_t Sequence::RemainingConcurrency() const { return 1; }

SortKey Sequence::SortKeyOf() const {
  return SortKey{effective_priority(), 0,
                 latest_ready_time_.load(std::memory_order_relaxed)};
}

MonotonicTime Sequence::DelayedSortTime() const {
  return latest_ready_time_.load(std::memory_order_relaxed);
}

bool Sequence::HasReadyTask(MonotonicTime now) const {
  return earliest_ready_time_.load(std::memory_order_relaxed) <= now;
}

bool Sequence::MarkReady() {
  return !queued_.exchange(true, std::memory_order_relaxed);
}

TaskSource::RunStatus Sequence::BeforeTaskRun() {
  running_.store(true, std::memory_order_relaxed);
  return RunStatus::RUN_SATURATED;
}

TaskRecord Sequence::TakeNextTaskImpl() {
  CHECK(!queue_.empty());
  TaskRecord task = std::move(queue_.front());
  queue_.pop_front();
  // After the last task is taken the times keep their old values until a push into the empty queue
  // sets them again.
  if (!queue_.empty()) SetReadyTimesFromFront();
  return task;
}

bool Sequence::AfterTaskRunImpl() {
  running_.store(false, std::memory_order_relaxed);
  // With tasks left, the queued flag and the runner reference both stay in place for the requeue;
  // a drained sequence gives up both.
  if (!queue_.empty()) return true;
  queued_.store(false, std::memory_order_relaxed);
  DropRunnerReference();
  return false;
}

bool Sequence::ShouldRequeueImpl(MonotonicTime now) {
  if (earliest_ready_time_.load(std::memory_order_relaxed) <= now) return true;
  queued_.store(false, std::memory_order_relaxed);
  return false;
}

std::optional<TaskRecord> Sequence::ClearImpl() {
  const bool running = running_.load(std::memory_order_relaxed);
  // While a task runs, AfterTaskRunImpl still has to drop the reference, so dropping it here too
  // would release it twice.
  if (!queue_.empty() && !running) {
    DropRunnerReference();
    // Nothing holds the emptied sequence any more: a later push queues it.
    queued_.store(false, std::memory_order_relaxed);
  }
  const SourceLocation location = queue_.empty()
                                      ? SourceLocation("Clear", kFixedFile, 317)
                                      : queue_.front().location;
  std::deque<TaskRecord> tasks = std::move(queue_);
  // A moved-from deque has unspecified contents, so it is emptied explicitly.
  queue_.clear();
  // Binding the deque into the closure leaves the tasks' destructors to whoever runs or destroys
  // the returned task, instead of running them here under the lock.
  TaskRecord task(location, BindSingleUse(&DestroyTasks, std::move(tasks)),
                  MonotonicTime(), MonotonicTime(), TimeDelta());
  // Holds the low 32 bits of this sequence's address, not a posting order: 0x7f0012345678 gives
  // 0x12345678.
  task.sequence_num =
      static_cast<int32_t>(reinterpret_cast<uintptr_t>(this) & 0xffffffffu);
  return task;
}

size_t Sequence::QueueSizeForTesting() {
  Transaction transaction(this);
  return queue_.size();
}

void Sequence::SetReadyTimesFromFront() {
  latest_ready_time_.store(queue_.front().queue_time,
                           std::memory_order_relaxed);
  earliest_ready_time_.store(MonotonicTime(), std::memory_order_relaxed);
}

void Sequence::DropRunnerReference() {
  if (runner_) ReleaseRunnerAfterUnlock(runner_);
}

}  // namespace base
