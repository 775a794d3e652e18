// Helpers shared by the thread pool's tests: task records, sequences and
// registrations without a running pool, and a runner that counts its
// destruction.

#ifndef BASE_TASK_THREAD_POOL_THREAD_POOL_TEST_SUPPORT_H_
#define BASE_TASK_THREAD_POOL_THREAD_POOL_TEST_SUPPORT_H_

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/time/time.h"

namespace base {
namespace test {

// An immediate task (queued at `queue_time`) running `closure`.
inline TaskRecord MakeTask(SingleUseClosure closure,
                           MonotonicTime queue_time = MonotonicTime(),
                           const SourceLocation& location =
                               SourceLocation(__builtin_FUNCTION(),
                                              __builtin_FILE(),
                                              __builtin_LINE())) {
  return TaskRecord(location, std::move(closure), queue_time, MonotonicTime(),
                    TimeDelta());
}

inline SequenceRef MakeSequence(
    const TaskTraits& traits = TaskTraits(),
    SequencedTaskRunner* runner = nullptr,
    TaskSource::ExecutionMode mode = TaskSource::ExecutionMode::SEQUENCED) {
  return SequenceRef(new Sequence(traits, runner, mode, /*context_type=*/2));
}

// Pushes `task` into `sequence` as the pool does, admitting the sequence
// when the push makes it ready. Returns the registration (empty when the
// sequence was already queued).
inline TaskSourceRegistration PushAndAdmit(TaskTracker& tracker,
                                           const SequenceRef& sequence,
                                           TaskRecord task) {
  TaskSource::Transaction transaction(sequence.get());
  TaskSourceRegistration registration;
  if (sequence->NeedsQueuingOnPush())
    registration = tracker.AdmitTaskSource(TaskSourceRef(sequence));
  sequence->PushTask(std::move(task), transaction);
  return registration;
}

// Sets a flag when destroyed; bind one into a closure to see whether the
// closure's bound objects were destroyed.
class DestructionFlag {
 public:
  explicit DestructionFlag(std::atomic<int>* count) : count_(count) {}
  DestructionFlag(DestructionFlag&& other) noexcept
      : count_(std::exchange(other.count_, nullptr)) {}
  DestructionFlag(const DestructionFlag&) = delete;
  DestructionFlag& operator=(const DestructionFlag&) = delete;
  ~DestructionFlag() {
    if (count_) ++*count_;
  }

 private:
  std::atomic<int>* count_;
};

// A closure that increments `runs` when run and `destroyed` when its bound
// state goes.
inline SingleUseClosure CountingClosure(std::atomic<int>* runs,
                                        std::atomic<int>* destroyed) {
  return BindSingleUse(
      [](std::atomic<int>* runs, const DestructionFlag&) { ++*runs; }, runs,
      DestructionFlag(destroyed));
}

// A sequenced runner that runs nothing and reports its destruction. It
// answers `on_current_sequence` when asked whether it is the current one.
class DestructionObservingRunner : public SequencedTaskRunner {
 public:
  explicit DestructionObservingRunner(std::atomic<bool>* destroyed,
                                      bool on_current_sequence = false)
      : destroyed_(destroyed), on_current_sequence_(on_current_sequence) {}

  bool PostDelayedTask(const SourceLocation&, SingleUseClosure,
                       TimeDelta) override {
    return false;
  }
  bool PostNonNestableDelayedTask(const SourceLocation&, SingleUseClosure,
                                  TimeDelta) override {
    return false;
  }
  bool PostDelayedTaskAt(const SourceLocation&, SingleUseClosure,
                         MonotonicTime, DelayPolicy) override {
    return false;
  }
  bool IsOnCurrentSequence() const override { return on_current_sequence_; }

 private:
  ~DestructionObservingRunner() override { *destroyed_ = true; }

  std::atomic<bool>* destroyed_;
  const bool on_current_sequence_;
};

// Adds a switch to the process command line for the scope's life.
class ScopedCommandLineSwitch {
 public:
  explicit ScopedCommandLineSwitch(std::string_view name) {
    if (!CommandLineInitialized()) {
      const char* argv[] = {"base_unittests"};
      CommandLineInit(1, argv);
    }
    saved_argv_ = CurrentProcessCommandLine()->argv();
    CommandLineAppendSwitch(*CurrentProcessCommandLine(), name);
  }
  ScopedCommandLineSwitch(const ScopedCommandLineSwitch&) = delete;
  ScopedCommandLineSwitch& operator=(const ScopedCommandLineSwitch&) = delete;
  ~ScopedCommandLineSwitch() {
    CommandLineInitFromArgv(*CurrentProcessCommandLine(), saved_argv_);
  }

 private:
  std::vector<std::string> saved_argv_;
};

}  // namespace test
}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_POOL_TEST_SUPPORT_H_
