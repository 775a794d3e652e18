/*
 * Drives the scheduler with real BackgroundTaskImpl tasks in a mock environment, where posted work
 * waits until RunUntilIdle. Tasks append to a shared log when they run and when they reply, so one
 * comparison of the log checks order, retries and dropped tasks together. The last test reads
 * recorded trace events instead and groups them by flow.
 */
#include "net/device_bound_sessions/background_long_task_scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/device_bound_sessions/background_task_impl.h"

namespace unexportable_keys {
namespace {

using P = BackgroundTaskPriority;

// Owns the environment, the log and an idle scheduler for each test. Tasks hold a raw pointer to
// the log, so it has to outlive whatever they run.
class BackgroundLongTaskSchedulerTest : public testing::Test {
 protected:
  // A task that logs "<name>" when its work runs and "<name>:reply" when it
  // replies; it fails (asks for a retry) `failures` times.
  class LoggingTask : public BackgroundTaskImpl<int> {
   public:
    LoggingTask(std::vector<std::string>* log, std::string name, P priority,
                int failures, base::SingleUseCallback<void(int, uint64_t)> reply)
        : BackgroundTaskImpl(
              base::BindReusable(
                  [](std::vector<std::string>* log, std::string name,
                     std::shared_ptr<int> runs, base::trace_event::Flow) {
                    // The counter is shared by all runs of one task, so the result is the number
                    // of the current attempt, starting at 1.
                    log->push_back(name);
                    return ++*runs;
                  },
                  log, name, std::make_shared<int>(0)),
              std::move(reply), priority, BackgroundTaskType::kSign, 5),
          failures_(failures) {}

   protected:
    // With failures_ at 2, attempts 1 and 2 ask for a retry and attempt 3 is accepted. The limit
    // of 5 retries passed to the base class is not reached by these tests.
    bool ShouldRetryBasedOnResult(const int& runs) const override {
      return runs <= failures_;
    }

   private:
    int failures_;
  };

  // The reply logs name, attempt number and retry count: a task that succeeds at once gives
  // "first:reply:1:0", one that fails twice gives "flaky:reply:3:2".
  std::unique_ptr<BackgroundTask> Task(std::string name, P priority,
                                       int failures = 0) {
    return std::make_unique<LoggingTask>(
        &log_, name, priority, failures,
        base::BindSingleUse(
            [](std::vector<std::string>* log, std::string name, int runs,
               uint64_t retries) {
              log->push_back(name + ":reply:" + std::to_string(runs) + ":" +
                             std::to_string(retries));
            },
            &log_, name));
  }

  // Declared first because scheduler_ takes its runner during construction; members are destroyed
  // in reverse, so the scheduler goes before the environment and the log.
  base::MockTimeEnvironment env_;
  std::vector<std::string> log_;
  BackgroundLongTaskScheduler scheduler_{env_.runner()};
};

TEST_F(BackgroundLongTaskSchedulerTest, StrictPriorityThenArrivalOrder) {
  // Starts at once because the scheduler is idle, so it finishes first despite its low priority;
  // the later posts only queue up behind it.
  scheduler_.PostTask(Task("running", P::kBestEffort));
  scheduler_.PostTask(Task("best1", P::kBestEffort));
  scheduler_.PostTask(Task("visible", P::kUserVisible));
  scheduler_.PostTask(Task("best2", P::kBestEffort));
  scheduler_.PostTask(Task("blocking", P::kUserBlocking));
  env_.RunUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "running", "running:reply:1:0", "blocking",
                      "blocking:reply:1:0", "visible", "visible:reply:1:0",
                      "best1", "best1:reply:1:0", "best2", "best2:reply:1:0"}));
}

TEST_F(BackgroundLongTaskSchedulerTest, IdleSchedulerStartsAtOnce) {
  EXPECT_EQ(scheduler_.running_task(), nullptr);
  scheduler_.PostTask(Task("first", P::kBestEffort));
  // The work was posted to the background runner without waiting.
  EXPECT_EQ(env_.GetPendingTaskCount(), 1u);
  EXPECT_NE(scheduler_.running_task(), nullptr);
  env_.RunUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"first", "first:reply:1:0"}));
  EXPECT_EQ(scheduler_.running_task(), nullptr);
}

TEST_F(BackgroundLongTaskSchedulerTest, RetriesGoBehindTheirPriority) {
  // Attempt 1 fails and goes behind "other", which is already waiting. Attempt 2 fails with its
  // queue otherwise empty, so attempt 3 follows directly, still ahead of the lower-priority "low".
  scheduler_.PostTask(Task("flaky", P::kUserVisible, 2));
  scheduler_.PostTask(Task("other", P::kUserVisible));
  scheduler_.PostTask(Task("low", P::kBestEffort));
  env_.RunUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "flaky", "other", "other:reply:1:0", "flaky", "flaky",
                      "flaky:reply:3:2", "low", "low:reply:1:0"}));
}

TEST_F(BackgroundLongTaskSchedulerTest, CanceledTasksAreDroppedAtTheFront) {
  // Replies bound to a weak handle of this object count as canceled once it is destroyed.
  struct Receiver {
    void OnReply(int, uint64_t) { replied = true; }
    bool replied = false;
    base::WeakHandleFactory<Receiver> weak{this};
  };
  auto receiver = std::make_unique<Receiver>();
  // Keeps the scheduler busy so that the next task stays queued. Posted to an idle scheduler, that
  // task would start immediately and no longer be dropped as canceled.
  scheduler_.PostTask(Task("running", P::kBestEffort));
  scheduler_.PostTask(std::make_unique<LoggingTask>(
      &log_, "canceled", P::kBestEffort, 0,
      base::BindSingleUse(&Receiver::OnReply, receiver->weak.GetWeakHandle())));
  scheduler_.PostTask(Task("next", P::kBestEffort));
  // Cancels the reply while its task is still queued; neither its work nor its reply may then show
  // up in the log.
  receiver.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"running", "running:reply:1:0",
                                            "next", "next:reply:1:0"}));
}

TEST_F(BackgroundLongTaskSchedulerTest, DestroyedSchedulerDropsReplies) {
  // A separate scheduler on the same runner, so that the test can destroy it before any work has
  // run.
  auto scheduler = std::make_unique<BackgroundLongTaskScheduler>(env_.runner());
  scheduler->PostTask(Task("running", P::kBestEffort));
  scheduler->PostTask(Task("queued", P::kBestEffort));
  scheduler.reset();
  env_.RunUntilIdle();
  // The background step already posted still runs; nothing replies.
  EXPECT_EQ(log_, std::vector<std::string>{"running"});
}

// Every step of a task is a "browser" slice on the task's own flow: its
// post (with type and priority), its run, its completion, and for a
// canceled task only the post and the cancellation.
TEST_F(BackgroundLongTaskSchedulerTest, StepsAreSlicesOnTheTasksFlow) {
  // Start from an empty event buffer, so that slices recorded earlier cannot enter the comparison.
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("browser", true);
  struct Receiver {
    void OnReply(int, uint64_t) {}
    base::WeakHandleFactory<Receiver> weak{this};
  };
  auto receiver = std::make_unique<Receiver>();
  // The two tasks differ in priority so that the recorded arguments differ too. This one starts at
  // once, leaving the other queued when its receiver goes away.
  scheduler_.PostTask(Task("running", P::kUserVisible));
  scheduler_.PostTask(std::make_unique<LoggingTask>(
      &log_, "canceled", P::kBestEffort, 0,
      base::BindSingleUse(&Receiver::OnReply, receiver->weak.GetWeakHandle())));
  receiver.reset();
  env_.RunUntilIdle();
  base::trace_event::SetCategoryEnabledForTesting("browser", false);
  const std::string kPrefix = "unexportable_keys::BackgroundLongTaskScheduler::";
  // Per flow, the steps in the order they began.
  std::map<uint64_t, std::vector<std::string>> steps;
  std::set<std::string> arguments;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Count each slice once, by its begin event, and only if its name starts with the scheduler's
    // prefix.
    if (event.phase != base::trace_event::TracePhase::kBegin ||
        event.name.rfind(kPrefix, 0) != 0) {
      continue;
    }
    EXPECT_EQ("browser", event.category);
    // Fatal on a mismatch, because the first flow id is read just below.
    ASSERT_EQ(1u, event.flow_ids.size()) << event.name;
    const std::string step = event.name.substr(kPrefix.size());
    steps[event.flow_ids[0]].push_back(step);
    if (step == "PostTask") {
      const std::string* type = event.args.Find("type");
      const std::string* priority = event.args.Find("priority");
      // A missing argument becomes "-", which makes the final comparison fail rather than
      // dereferencing null.
      arguments.insert((type ? *type : "-") + "/" +
                       (priority ? *priority : "-"));
    }
  }
  base::trace_event::ClearTraceEventsForTesting();
  // Flow ids come from task addresses and vary between runs, so only the step lists are compared.
  // A multiset keeps equal lists from two flows apart instead of merging them. Both tasks are
  // alive at the same time, so they cannot share an address.
  std::multiset<std::vector<std::string>> flows;
  for (const auto& [flow, names] : steps) flows.insert(names);
  EXPECT_EQ((std::multiset<std::vector<std::string>>{
                {"PostTask", "MaybeRunNextPendingTask", "OnTaskCompleted"},
                {"PostTask", "OnTaskCanceled"}}),
            flows);
  // Both sign tasks (3), user-visible (1) and best-effort (0).
  EXPECT_EQ((std::set<std::string>{"3/1", "3/0"}), arguments);
}

}  // namespace
}  // namespace unexportable_keys
