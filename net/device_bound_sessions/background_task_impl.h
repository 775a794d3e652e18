// The one background task: reusable work that computes a result of type R
// on the background runner, and a single-use reply that receives it with
// the number of retries made. The work is given the task's trace flow, so
// that what it traces joins the task's other steps.

#ifndef NET_DEVICE_BOUND_SESSIONS_BACKGROUND_TASK_IMPL_H_
#define NET_DEVICE_BOUND_SESSIONS_BACKGROUND_TASK_IMPL_H_

#include <memory>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/trace_event/trace_event.h"
#include "net/device_bound_sessions/background_task.h"

namespace unexportable_keys {

// One attempt goes through Run, OnWorkDone and the completion, after which the owner calls either
// ReplyWithResult or ResetForRetry followed by another Run. Only the work callback runs on the
// background runner; the members are touched on the calling sequence.
template <typename R>
class BackgroundTaskImpl : public BackgroundTask {
 public:
  using Work = base::ReusableCallback<R(base::trace_event::Flow)>;
  using Reply = base::SingleUseCallback<void(R, uint64_t)>;

  BackgroundTaskImpl(Work work, Reply reply, BackgroundTaskPriority priority,
                     BackgroundTaskType type, uint64_t max_retries,
                     base::MonotonicClockSource* clock = nullptr)
      : background_work_(std::move(work)),
        reply_(std::move(reply)),
        priority_(priority),
        type_(type),
        max_retries_(max_retries),
        clock_(clock ? clock
                     : base::DefaultClocks::Get<base::MonotonicClockSource>()),
        queued_time_(clock_->Now()) {}

  void Run(base::TaskRunnerRef<base::SequencedTaskRunner> runner,
           base::SingleUseClosure completion) override {
    CHECK(!result_);
    run_time_ = clock_->Now();
    // The work writes to this shared slot and not to the task, and it gets its own copy of the
    // callback and the flow. The task can therefore be destroyed while the work is in flight; the
    // weak handle then drops OnWorkDone.
    auto slot = std::make_shared<std::optional<R>>();
    runner->PostTaskWithReply(
        FROM_HERE,
        base::BindSingleUse(
            [](Work work, base::trace_event::Flow flow,
               std::shared_ptr<std::optional<R>> slot) {
              slot->emplace(work.Run(flow));
            },
            background_work_, base::trace_event::Flow::FromPointer(this), slot),
        base::BindSingleUse(&BackgroundTaskImpl::OnWorkDone,
                            weak_factory_.GetWeakHandle(), slot,
                            std::move(completion)));
  }

  void ReplyWithResult() override {
    CHECK(result_);
    // Moved to a local first, because the reply may destroy the scheduler and this task with it.
    // No member is used after the reply runs.
    R result = std::move(*result_);
    result_.reset();
    std::move(reply_).Run(std::move(result), retry_count_);
  }

  void ResetForRetry() override {
    result_.reset();
    run_time_.reset();
    // Waiting time is measured per attempt, so a retried task does not carry over the time of its
    // earlier ones.
    queued_time_ = clock_->Now();
    ++retry_count_;
  }

  BackgroundTaskStatus GetStatus() const override {
    // Once started, a task reports kStarted even if its reply is canceled. ResetForRetry clears
    // run_time_, so cancellation shows again while a retry is queued.
    if (run_time_) return BackgroundTaskStatus::kStarted;
    return reply_.IsCancelled() ? BackgroundTaskStatus::kCanceled
                                : BackgroundTaskStatus::kPending;
  }
  BackgroundTaskPriority GetPriority() const override { return priority_; }
  BackgroundTaskType GetType() const override { return type_; }
  base::TimeDelta GetElapsedTimeSinceCreation() const override {
    return clock_->Now() - queued_time_;
  }
  // Set at construction and again by every retry.
  base::MonotonicTime queued_time() const { return queued_time_; }
  std::optional<base::TimeDelta> GetElapsedTimeSinceRun() const override {
    if (!run_time_) return std::nullopt;
    return clock_->Now() - *run_time_;
  }
  uint64_t GetRetryCount() const override { return retry_count_; }

  bool ShouldRetry() const override {
    CHECK(result_);
    // A limit of 5 permits retries at counts 0 to 4, so at most six runs; the sixth result is
    // delivered whatever it is. A canceled reply ends the retries early.
    if (reply_.IsCancelled() || retry_count_ >= max_retries_) return false;
    return ShouldRetryBasedOnResult(*result_);
  }

 protected:
  // Only signing retries, on any error.
  virtual bool ShouldRetryBasedOnResult(const R&) const { return false; }

 private:
  void OnWorkDone(std::shared_ptr<std::optional<R>> slot,
                  base::SingleUseClosure completion) {
    result_ = std::move(*slot);
    // Has to stay last: the completion may destroy this task.
    std::move(completion).Run();
  }

  Work background_work_;
  Reply reply_;
  uint64_t retry_count_ = 0;
  std::optional<R> result_;
  BackgroundTaskPriority priority_;
  BackgroundTaskType type_;
  uint64_t max_retries_;
  // Not owned, so a clock passed in must outlive the task. Declared before queued_time_, whose
  // initializer reads it.
  base::MonotonicClockSource* clock_;
  base::MonotonicTime queued_time_;
  std::optional<base::MonotonicTime> run_time_;
  // Last member, so it is destroyed first and its handles are invalidated before the other members
  // go away.
  base::WeakHandleFactory<BackgroundTaskImpl> weak_factory_{this};
};

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_BACKGROUND_TASK_IMPL_H_
