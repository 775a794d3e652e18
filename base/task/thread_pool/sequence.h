// Sequence: a FIFO of tasks that one worker at a time runs, the task source
// behind every pooled runner. A sequenced runner owns one, a parallel post
// makes a one-task sequence, a single-thread runner owns one that only its
// worker runs.
//
// While it has pending tasks a sequence holds one reference to the runner
// that owns it, so the runner lives as long as its work does even when its
// owner dropped it.

#ifndef BASE_TASK_THREAD_POOL_SEQUENCE_H_
#define BASE_TASK_THREAD_POOL_SEQUENCE_H_

#include <atomic>
#include <deque>
#include <optional>

#include "base/task/thread_pool/task_source.h"
#include "base/threading/sequence_local_storage_map.h"

namespace base {

class Sequence;
using SequenceRef = TaskRunnerRef<Sequence>;

class Sequence : public TaskSource {
 public:
  // `runner` owns the sequence (not counted here except while tasks are
  // pending); null for one-task parallel sequences. `context_type` is the
  // creating thread's type for inheritance.
  Sequence(const TaskTraits& traits, SequencedTaskRunner* runner,
           ExecutionMode execution_mode, int context_type);

  // Under a transaction ------------------------------------------------------

  // Atomically sets the queued flag; true when it was clear: the caller must
  // then admit the sequence and queue it.
  bool NeedsQueuingOnPush();
  // Appends `task`; takes the runner reference when the sequence was idle.
  void PushTask(TaskRecord task, const Transaction& transaction);
  // A push that set the queued flag was refused: an idle sequence drops the
  // flag again, so the next push queues it.
  void OnPushRefused(const Transaction& transaction);

  // TaskSource ----------------------------------------------------------------
  RunEnvironment GetRunEnvironment() override;
  size_t RemainingConcurrency() const override;
  SortKey SortKeyOf() const override;
  MonotonicTime DelayedSortTime() const override;
  bool HasReadyTask(MonotonicTime now) const override;
  bool MarkReady() override;
  RunStatus BeforeTaskRun() override;

  SequenceTag sequence_tag() const { return sequence_tag_; }
  SequencedTaskRunner* runner() const { return runner_; }
  // For tests: the number of queued tasks (needs the lock).
  size_t QueueSizeForTesting();

 private:
  ~Sequence() override;

  TaskRecord TakeNextTaskImpl() override;
  bool AfterTaskRunImpl() override;
  bool ShouldRequeueImpl(MonotonicTime now) override;
  std::optional<TaskRecord> ClearImpl() override;

  void SetReadyTimesFromFront();
  void DropRunnerReference();

  const SequenceTag sequence_tag_;
  SequencedTaskRunner* const runner_;
  std::deque<TaskRecord> queue_;
  std::atomic<MonotonicTime> latest_ready_time_{MonotonicTime()};
  std::atomic<MonotonicTime> earliest_ready_time_{MonotonicTime()};
  // Set by BeforeTaskRun (under the group's lock, not the sequence's).
  std::atomic<bool> running_{false};
  std::atomic<bool> queued_{false};
  SequenceLocalSlotMap local_storage_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_SEQUENCE_H_
