/*
 * A decorator over a single-thread runner: each posting call first notes its location, then
 * forwards the post and returns the target's answer. Where tasks run and in which order is thus
 * left to the target. The list of locations is the only state that changes, guarded by a lock that
 * is held for the append or the copy but not while the target is called.
 */
#ifndef BASE_TEST_LOCATION_RECORDING_RUNNER_FOR_TESTING_H_
#define BASE_TEST_LOCATION_RECORDING_RUNNER_FOR_TESTING_H_

#include <string>
#include <utility>
#include <vector>

#include "base/source_location.h"
#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner.h"

namespace base::test {

// Passes every task on to the thread's runner, keeping the text of each
// posting location ("function@file:line"). Tasks may be posted through it
// from any thread.
class LocationRecordingRunner : public SingleThreadTaskRunner {
 public:
  explicit LocationRecordingRunner(
      TaskRunnerRef<SingleThreadTaskRunner> target)
      : target_(std::move(target)) {}

  bool PostDelayedTask(const SourceLocation& from_here,
                       SingleUseClosure task, TimeDelta delay) override {
    // Recorded before the post, since the target may run the task on its own thread before this
    // call returns; a post the target refuses is recorded too.
    Record(from_here);
    return target_->PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override {
    Record(from_here);
    return target_->PostNonNestableDelayedTask(from_here, std::move(task),
                                               delay);
  }
  bool PostDelayedTaskAt(const SourceLocation& from_here,
                         SingleUseClosure task, MonotonicTime run_time,
                         DelayPolicy policy) override {
    Record(from_here);
    return target_->PostDelayedTaskAt(from_here, std::move(task), run_time,
                                      policy);
  }
  bool IsOnCurrentSequence() const override {
    return target_->IsOnCurrentSequence();
  }

  // Returns a copy made under the lock, so callers can walk it while other threads keep posting.
  std::vector<std::string> posted_from() const {
    AutoLock hold(lock_);
    return posted_from_;
  }

  // The function names of the posting locations, in posting order.
  std::vector<std::string> posted_from_functions() const {
    std::vector<std::string> names;
    for (const std::string& text : posted_from())
      names.push_back(text.substr(0, text.find('@')));
    return names;
  }

 private:
  ~LocationRecordingRunner() override = default;

  void Record(const SourceLocation& from_here) {
    AutoLock hold(lock_);
    posted_from_.push_back(from_here.ToString());
  }

  const TaskRunnerRef<SingleThreadTaskRunner> target_;
  mutable Lock lock_;
  std::vector<std::string> posted_from_;
};

}  // namespace base::test

#endif  // BASE_TEST_LOCATION_RECORDING_RUNNER_FOR_TESTING_H_
