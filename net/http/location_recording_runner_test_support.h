// LocationRecordingRunner: a task runner that keeps where each task was
// posted from. Kept apart from the HTTP road's other test helpers so that
// tests of the layers under the road can record posting locations too.

#ifndef NET_HTTP_LOCATION_RECORDING_RUNNER_TEST_SUPPORT_H_
#define NET_HTTP_LOCATION_RECORDING_RUNNER_TEST_SUPPORT_H_

#include <string>
#include <utility>
#include <vector>

#include "base/source_location.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"

namespace net::test {

// Passes every task on to the thread's runner, keeping the text of each
// posting location ("function@file:line").
class LocationRecordingRunner : public base::SingleThreadTaskRunner {
 public:
  explicit LocationRecordingRunner(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> target)
      : target_(std::move(target)) {}

  bool PostDelayedTask(const base::SourceLocation& from_here,
                       base::SingleUseClosure task,
                       base::TimeDelta delay) override {
    posted_from_.push_back(from_here.ToString());
    return target_->PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostNonNestableDelayedTask(const base::SourceLocation& from_here,
                                  base::SingleUseClosure task,
                                  base::TimeDelta delay) override {
    posted_from_.push_back(from_here.ToString());
    return target_->PostNonNestableDelayedTask(from_here, std::move(task),
                                               delay);
  }
  bool PostDelayedTaskAt(const base::SourceLocation& from_here,
                         base::SingleUseClosure task,
                         base::MonotonicTime run_time,
                         base::DelayPolicy policy) override {
    posted_from_.push_back(from_here.ToString());
    return target_->PostDelayedTaskAt(from_here, std::move(task), run_time,
                                      policy);
  }
  bool IsOnCurrentSequence() const override {
    return target_->IsOnCurrentSequence();
  }

  const std::vector<std::string>& posted_from() const { return posted_from_; }

 private:
  ~LocationRecordingRunner() override = default;

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> target_;
  std::vector<std::string> posted_from_;
};

}  // namespace net::test

#endif  // NET_HTTP_LOCATION_RECORDING_RUNNER_TEST_SUPPORT_H_
