/*
 * Exercises TaskTracker by itself, with the test standing in for both the posting code and the
 * worker. The usual path is that a post passes ShouldAcceptTask, its sequence is pushed and
 * admitted, and the registration that comes back goes through BeforeTaskRun and then RunNextTask.
 * Shutdown begins at a chosen point on that path, so the outcome shows which step refuses, clears
 * or runs the task and what keeps CompleteShutdown waiting. A call that has to block gets its own
 * thread, and events fix the order between threads. Counters of runs and destructions tell a task
 * that ran from one destroyed unrun.
 */
#include "base/task/thread_pool/task_tracker.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_tags.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/track_event_record_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::CountingClosure;
using test::MakeSequence;
using test::MakeTask;

constexpr TaskShutdownBehavior kContinue =
    TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN;
constexpr TaskShutdownBehavior kSkip = TaskShutdownBehavior::SKIP_ON_SHUTDOWN;
constexpr TaskShutdownBehavior kBlock = TaskShutdownBehavior::BLOCK_SHUTDOWN;

// The run time lies one second ahead, but no test here waits for it: having a delay at all is what
// gets the task refused or cleared once shutdown has begun.
TaskRecord MakeDelayedTask(SingleUseClosure closure) {
  const MonotonicTime now = MonotonicNow();
  return TaskRecord(FROM_HERE, std::move(closure), now,
                    now + TimeDelta::FromSeconds(1), TimeDelta());
}

// Posts a one-task sequence as the pool does; the registration (empty when
// refused) is returned.
TaskSourceRegistration Post(TaskTracker& tracker, TaskShutdownBehavior behavior,
                            SingleUseClosure closure) {
  SequenceRef sequence = MakeSequence({behavior});
  TaskRecord task = MakeTask(std::move(closure));
  // Comes before the push because it also gives the task its sequence number. On refusal the task
  // goes out of scope here with its closure unrun, and the empty registration leaves nothing to
  // release.
  if (!tracker.ShouldAcceptTask(task, behavior)) return {};
  return test::PushAndAdmit(tracker, sequence, std::move(task));
}

TEST(TaskTrackerTest, ShutdownWithNothingBlockingCompletesAtOnce) {
  TaskTracker tracker;
  EXPECT_FALSE(tracker.IsShuttingDown());
  EXPECT_FALSE(tracker.IsShutdownDone());
  tracker.BeginShutdown();
  EXPECT_TRUE(tracker.IsShuttingDown());
  // With nothing blocking, BeginShutdown completes the shutdown by itself, so CompleteShutdown
  // below has nothing to wait for. If completion were signalled only when a blocking item is
  // released, that call would hang.
  EXPECT_TRUE(tracker.IsShutdownDone());
  tracker.CompleteShutdown();
  tracker.FlushForTesting();  // Returns: shutdown is done.
}

// What happens to a task posted before shutdown that reaches a worker after
// shutdown began, and whether a post after shutdown began is accepted.
struct ShutdownCase {
  TaskShutdownBehavior behavior;
  bool runs_after_shutdown_began;
  bool accepted_after_shutdown_began;
};

class TaskTrackerShutdownTableTest
    : public testing::TestWithParam<ShutdownCase> {};

TEST_P(TaskTrackerShutdownTableTest, QueuedTaskAndLatePost) {
  const ShutdownCase c = GetParam();
  TaskTracker tracker;
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  // Posted while shutdown has not begun, so it is accepted for each behaviour; the cases part only
  // after BeginShutdown.
  TaskSourceRegistration registration =
      Post(tracker, c.behavior, CountingClosure(&runs, &destroyed));
  ASSERT_TRUE(registration);

  tracker.BeginShutdown();
  // A BLOCK_SHUTDOWN source blocks shutdown until released.
  EXPECT_EQ(tracker.IsShutdownDone(), c.behavior != kBlock);

  registration.BeforeTaskRun();
  // The sequence held a single task, so there is nothing to queue again and the result is empty.
  // The registration is given up inside the call, which for BLOCK_SHUTDOWN releases the last
  // blocking item and lets IsShutdownDone turn true below.
  EXPECT_FALSE(tracker.RunNextTask(std::move(registration)));
  EXPECT_EQ(runs, c.runs_after_shutdown_began ? 1 : 0);
  // One destruction is due whether the closure ran first or was cleared unrun; zero would mean it
  // was kept alive somewhere.
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(tracker.IsShutdownDone());

  TaskRecord late = MakeTask(BindSingleUse([] {}));
  // Shutdown is already complete here, yet a BLOCK_SHUTDOWN post still passes: completion is
  // tested when the source is admitted, not when the task is posted.
  EXPECT_EQ(tracker.ShouldAcceptTask(late, c.behavior),
            c.accepted_after_shutdown_began);
  // Delayed posts are refused whatever the behaviour.
  TaskRecord delayed = MakeDelayedTask(BindSingleUse([] {}));
  EXPECT_FALSE(tracker.ShouldAcceptTask(delayed, c.behavior));
  tracker.CompleteShutdown();
}

// CONTINUE_ON_SHUTDOWN and SKIP_ON_SHUTDOWN give the same row because the queued task has not
// started. They part once a task is running: only the second then holds shutdown open.
INSTANTIATE_TEST_SUITE_P(Behaviors, TaskTrackerShutdownTableTest,
                         testing::Values(ShutdownCase{kContinue, false, false},
                                         ShutdownCase{kSkip, false, false},
                                         ShutdownCase{kBlock, true, true}));

TEST(TaskTrackerTest, RunningSkipOnShutdownTaskDelaysShutdownCompletion) {
  TaskTracker tracker;
  WaitableEvent started;
  WaitableEvent release;
  TaskSourceRegistration registration = Post(
      tracker, kSkip,
      BindSingleUse(
          [](WaitableEvent* started, WaitableEvent* release) {
            started->Signal();
            release->Wait();
          },
          &started, &release));
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  // Admitted before shutdown but kept away from a worker, so the same behaviour is seen in both
  // states: one task running, one merely queued.
  TaskSourceRegistration not_started =
      Post(tracker, kSkip, CountingClosure(&runs, &destroyed));

  std::thread worker([&] {
    registration.BeforeTaskRun();
    tracker.RunNextTask(std::move(registration));
  });
  // The task must be running before shutdown begins. Were BeginShutdown first, nothing would block
  // it, shutdown would complete at once and the task would be cleared unrun.
  started.Wait();
  tracker.BeginShutdown();
  std::atomic<bool> completed{false};
  std::thread shutdown([&] {
    tracker.CompleteShutdown();
    completed = true;
  });
  // Gives CompleteShutdown time to return too early. A slow machine can only hide such an error,
  // not cause a false failure, since the task cannot end before `release` is signalled.
  SleepFor(TimeDelta::FromMilliseconds(100));
  EXPECT_FALSE(completed);
  EXPECT_FALSE(tracker.IsShutdownDone());

  // The task that had not started is destroyed unrun.
  not_started.BeforeTaskRun();
  tracker.RunNextTask(std::move(not_started));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);

  // Ends the running task, which drops the last blocking item and so frees the thread in
  // CompleteShutdown. Both joins are needed before the locals those threads use go away.
  release.Signal();
  worker.join();
  shutdown.join();
  EXPECT_TRUE(completed);
}

TEST(TaskTrackerTest, BlockShutdownSourceDelaysCompletionUntilReleased) {
  TaskTracker tracker;
  TaskSourceRegistration registration =
      Post(tracker, kBlock, BindSingleUse([] {}));
  tracker.BeginShutdown();
  std::atomic<bool> completed{false};
  std::thread shutdown([&] {
    tracker.CompleteShutdown();
    completed = true;
  });
  SleepFor(TimeDelta::FromMilliseconds(50));
  EXPECT_FALSE(completed);
  // Drops the source without running its task. What blocks shutdown is the admitted registration,
  // not the run, so giving it up is enough to let the waiting thread return.
  registration.Reset();
  shutdown.join();
  EXPECT_TRUE(completed);
}

// Once shutdown has begun and nothing holds it open any more, it is
// complete and workers stop: a BLOCK_SHUTDOWN source admitted then would never
// run, so it is refused. Up to that moment one is admitted and holds shutdown
// open by itself.
TEST(TaskTrackerTest, BlockShutdownSourceIsRefusedOnceShutdownIsComplete) {
  // Complete at once: nothing blocked shutdown when it began.
  TaskTracker at_once;
  at_once.BeginShutdown();
  // Complete when the last blocking source goes, here one admitted after
  // shutdown began.
  TaskTracker on_release;
  TaskSourceRegistration blocker =
      Post(on_release, kBlock, BindSingleUse([] {}));
  on_release.BeginShutdown();
  // Both the post and the admission pass after BeginShutdown because `blocker` still holds
  // shutdown open. By the layout of the state word it now holds 5: two blocking items counted as
  // 4, plus the started bit.
  TaskSourceRegistration during =
      Post(on_release, kBlock, BindSingleUse([] {}));
  EXPECT_TRUE(during);
  // Takes the state word from 5 to 3, so `during` alone keeps shutdown open. Its own release below
  // leaves 1, the started bit without any item, and that is completion.
  blocker.Reset();
  EXPECT_FALSE(on_release.IsShutdownDone());
  during.Reset();

  for (TaskTracker* tracker : {&at_once, &on_release}) {
    ASSERT_TRUE(tracker->IsShutdownDone());
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    {
      TaskRecord late = MakeTask(CountingClosure(&runs, &destroyed));
      // The post itself passes; its source is what is refused.
      EXPECT_TRUE(tracker->ShouldAcceptTask(late, kBlock));
      // An empty sequence will do, as the refusal rests on the source's behaviour and the
      // tracker's state. `late` is never pushed and dies unrun at the end of this scope, which
      // accounts for the counts checked next.
      EXPECT_FALSE(tracker->AdmitTaskSource(MakeSequence({kBlock})));
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(destroyed, 1);
    // A refused admission must leave the count as it was; a leftover 1 would stand for a source
    // that no registration will ever release.
    EXPECT_EQ(tracker->NumIncompleteTaskSourcesForTesting(), 0);
    EXPECT_TRUE(tracker->IsShutdownDone());
    tracker->CompleteShutdown();
  }
}

TEST(TaskTrackerTest, LateBlockShutdownPostFromPlainThreadOrWhileDropping) {
  TaskTracker tracker;
  // Keeps shutdown begun but not complete while the posts below are checked, so completion can
  // play no part in their results.
  TaskSourceRegistration blocker = Post(tracker, kBlock, BindSingleUse([] {}));
  tracker.BeginShutdown();

  // From a plain thread: accepted.
  TaskRecord plain = MakeTask(BindSingleUse([] {}));
  EXPECT_TRUE(tracker.ShouldAcceptTask(plain, kBlock));

  // Between Begin/EndDroppingBlockShutdownTasks: refused.
  TaskTracker::BeginDroppingBlockShutdownTasks();
  // The counter belongs to the calling thread and outlives the tracker, so each Begin needs its
  // End. Left positive, it would make later BLOCK_SHUTDOWN posts from this thread fail, in other
  // tests too.
  TaskRecord dropped = MakeTask(BindSingleUse([] {}));
  EXPECT_FALSE(tracker.ShouldAcceptTask(dropped, kBlock));
  TaskTracker::EndDroppingBlockShutdownTasks();
  TaskRecord again = MakeTask(BindSingleUse([] {}));
  EXPECT_TRUE(tracker.ShouldAcceptTask(again, kBlock));

  // The accepted tasks were never pushed into a source, so `blocker` is the one item holding
  // shutdown open. Without this reset CompleteShutdown would wait forever.
  blocker.Reset();
  tracker.CompleteShutdown();
}

TEST(TaskTrackerTest, ContinueOnShutdownTaskDropsBlockShutdownPosts) {
  TaskTracker tracker;
  WaitableEvent started;
  WaitableEvent shutdown_begun;
  // Starts empty so that a task which never ran can be told from one whose post was refused.
  std::optional<bool> accepted_inside;
  TaskSourceRegistration registration = Post(
      tracker, kContinue,
      BindSingleUse(
          [](TaskTracker* tracker, WaitableEvent* started,
             WaitableEvent* shutdown_begun, std::optional<bool>* accepted) {
            started->Signal();
            shutdown_begun->Wait();
            TaskRecord task = MakeTask(BindSingleUse([] {}));
            *accepted = tracker->ShouldAcceptTask(task, kBlock);
          },
          &tracker, &started, &shutdown_begun, &accepted_inside));
  std::thread worker([&] {
    registration.BeforeTaskRun();
    tracker.RunNextTask(std::move(registration));
  });
  started.Wait();
  // The task is held at its wait until this call is done, so its own post is sure to come after
  // shutdown began. The same post from a plain thread is accepted in the test above; the
  // difference is that it comes from inside a CONTINUE_ON_SHUTDOWN task.
  tracker.BeginShutdown();
  shutdown_begun.Signal();
  // `accepted_inside` is not atomic, so it may be read only after this join.
  worker.join();
  ASSERT_TRUE(accepted_inside.has_value());
  EXPECT_FALSE(*accepted_inside);
  tracker.CompleteShutdown();
}

TEST(TaskTrackerTest, EveryPostConsumesASequenceNumber) {
  TaskTracker tracker;
  TaskRecord first = MakeTask(BindSingleUse([] {}));
  ASSERT_TRUE(tracker.ShouldAcceptTask(first, kSkip));
  tracker.BeginShutdown();
  TaskRecord refused = MakeTask(BindSingleUse([] {}));
  EXPECT_FALSE(tracker.ShouldAcceptTask(refused, kSkip));
  TaskRecord accepted = MakeTask(BindSingleUse([] {}));
  EXPECT_TRUE(tracker.ShouldAcceptTask(accepted, kBlock));
  EXPECT_EQ(refused.sequence_num, first.sequence_num + 1);
  // If the first post gets number n, the refused one gets n + 1 and this one n + 2. Were refusals
  // not numbered, it would get n + 1.
  EXPECT_EQ(accepted.sequence_num, first.sequence_num + 2);
  tracker.CompleteShutdown();
}

TEST(TaskTrackerTest, DelayedTaskRipeAfterShutdownIsNotQueuedOrRun) {
  TaskTracker tracker;
  TaskRecord delayed = MakeDelayedTask(BindSingleUse([] {}));
  ASSERT_TRUE(tracker.ShouldAcceptTask(delayed, kBlock));
  EXPECT_TRUE(tracker.ShouldQueueTaskNow(delayed, 2));

  // A delayed task already in its source when shutdown begins is destroyed
  // by the worker, even for BLOCK_SHUTDOWN.
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  SequenceRef sequence = MakeSequence({kBlock});
  // Puts the delayed task into its source ahead of its run time, which lets the worker's own check
  // be tested apart from ShouldQueueTaskNow.
  TaskSourceRegistration registration = test::PushAndAdmit(
      tracker, sequence, MakeDelayedTask(CountingClosure(&runs, &destroyed)));
  tracker.BeginShutdown();
  EXPECT_FALSE(tracker.ShouldQueueTaskNow(delayed, 2));
  registration.BeforeTaskRun();
  // Clears the task and gives up the source. Although nothing ran, that releases the blocking
  // item, so CompleteShutdown below returns.
  tracker.RunNextTask(std::move(registration));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);
  tracker.CompleteShutdown();
}

TEST(TaskTrackerTest, FlushWaitsForAdmittedSources) {
  TaskTracker tracker;
  tracker.FlushForTesting();  // Nothing admitted: returns at once.
  int flushed = 0;
  TaskSourceRegistration registration =
      Post(tracker, kSkip, BindSingleUse([] {}));
  tracker.FlushWithCallbackForTesting(
      BindSingleUse([](int* flushed) { ++*flushed; }, &flushed));
  EXPECT_EQ(flushed, 0);

  // The flusher may begin waiting before or after the source is released; it returns in either
  // order, so no event is needed here.
  std::thread flusher([&] { tracker.FlushForTesting(); });
  registration.BeforeTaskRun();
  tracker.RunNextTask(std::move(registration));
  flusher.join();
  EXPECT_EQ(flushed, 1);
  // No source is admitted any more, so the callback runs within this call and the count is 2 right
  // after it.
  tracker.FlushWithCallbackForTesting(
      BindSingleUse([](int* flushed) { ++*flushed; }, &flushed));
  EXPECT_EQ(flushed, 2);
}

TEST(TaskTrackerTest, FlushReturnsWhenShutdownCompletesWithSourcesLeft) {
  TaskTracker tracker;
  // Never handed to a worker. It does not block shutdown but still counts as incomplete, so
  // FlushForTesting can return only because shutdown is done. Declared after the tracker, it is
  // destroyed first and its release finds the tracker alive.
  TaskSourceRegistration left = Post(tracker, kSkip, BindSingleUse([] {}));
  tracker.BeginShutdown();
  tracker.CompleteShutdown();
  tracker.FlushForTesting();
  EXPECT_EQ(tracker.NumIncompleteTaskSourcesForTesting(), 1);
}

TEST(TaskTrackerTest, RunPolicyDecidesWhichPrioritiesRun) {
  TaskTracker tracker;
  EXPECT_TRUE(tracker.MayRunPriority(TaskPriority::BEST_EFFORT));
  tracker.SetRunPolicy(RunPolicy::RUN_FOREGROUND_ONLY);
  EXPECT_FALSE(tracker.MayRunPriority(TaskPriority::BEST_EFFORT));
  EXPECT_TRUE(tracker.MayRunPriority(TaskPriority::USER_VISIBLE));
  // The overload for plain numbers asks only whether the value lies above BEST_EFFORT under this
  // policy.
  EXPECT_TRUE(tracker.MayRunPriority(4));
  tracker.SetRunPolicy(RunPolicy::RUN_NONE);
  EXPECT_FALSE(tracker.MayRunPriority(TaskPriority::USER_BLOCKING));
}

TEST(TaskTrackerTest, TasksRunInTheirSequencesScopes) {
  TaskTracker tracker;
  std::atomic<bool> destroyed{false};
  TaskRunnerRef<SequencedTaskRunner> runner =
      MakeTaskRunnerRef<test::DestructionObservingRunner>(&destroyed);
  SequenceRef sequence = MakeSequence({TaskPriority::BEST_EFFORT}, runner.get());

  // The starting values differ from the expected ones, so a scope that was not set up fails the
  // checks instead of passing by chance.
  struct Seen {
    SequenceTag tag = SequenceTag::None();
    SequencedTaskRunner* runner = nullptr;
    std::optional<TaskPriority> priority;
    ThreadType thread_type = ThreadType::kRealtime;
  } seen;
  TaskRecord task = MakeTask(BindSingleUse(
      [](Seen* seen) {
        seen->tag = LazyThreadIndex();
        seen->runner = GetCurrentSequencedTaskRunner().get();
        seen->priority = TaskTracker::CurrentTaskPriority();
        seen->thread_type = TaskThreadType();
      },
      &seen));
  ASSERT_TRUE(tracker.ShouldAcceptTask(task, kSkip));
  TaskSourceRegistration registration =
      test::PushAndAdmit(tracker, sequence, std::move(task));
  registration.BeforeTaskRun();
  tracker.RunNextTask(std::move(registration));

  EXPECT_EQ(seen.tag, sequence->sequence_tag());
  EXPECT_EQ(seen.runner, runner.get());
  EXPECT_EQ(seen.priority, TaskPriority::BEST_EFFORT);
  EXPECT_EQ(seen.thread_type, ThreadType::kBackground);
  // The scopes last only for the run: afterwards this thread has neither a task priority nor a
  // current runner.
  EXPECT_FALSE(TaskTracker::CurrentTaskPriority().has_value());
  EXPECT_FALSE(HasCurrentSequencedTaskRunner());
}

TEST(TaskTrackerTest, RunTaskEventCarriesTheThreadPoolTaskRecord) {
  using Mode = TaskSource::ExecutionMode;
  struct Case {
    TaskTraits traits;
    Mode mode;
    bool scheduler;  // Whether the "scheduler" category is on.
  };
  // The last two cases differ only in the category flag, so a record missing from the last one can
  // be put down to that flag alone.
  const Case cases[] = {
      {{TaskPriority::BEST_EFFORT, kContinue}, Mode::PARALLEL, true},
      {{TaskPriority::USER_VISIBLE, kBlock}, Mode::SEQUENCED, true},
      {{TaskPriority::USER_BLOCKING, kSkip}, Mode::SEQUENCED, true},
      {{TaskPriority::USER_BLOCKING, kSkip}, Mode::SEQUENCED, false},
  };
  trace_event::SetCategoryEnabledForTesting("toplevel", true);
  for (const Case& c : cases) {
    trace_event::SetCategoryEnabledForTesting("scheduler", c.scheduler);
    // Without this, a record left by an earlier case could be taken for one written by the current
    // case.
    trace_event::ClearTraceEventsForTesting();
    TaskTracker tracker;
    SequenceRef sequence = MakeSequence(c.traits, nullptr, c.mode);
    TaskRecord task = MakeTask(BindSingleUse([] {}));
    ASSERT_TRUE(tracker.ShouldAcceptTask(task, c.traits.shutdown_behavior()));
    TaskSourceRegistration registration =
        test::PushAndAdmit(tracker, sequence, std::move(task));
    registration.BeforeTaskRun();
    tracker.RunNextTask(std::move(registration));

    // Every enum value is written plus one; field 3 is the sequence tag.
    const std::string record = trace_event::test::VarIntRecord(
        {{1, static_cast<uint64_t>(c.traits.priority()) + 1},
         {2, static_cast<uint64_t>(c.mode) + 1},
         {3, static_cast<uint64_t>(sequence->sequence_tag().value())},
         {4, static_cast<uint64_t>(c.traits.shutdown_behavior()) + 1}});
    // Checks both directions: the exact record must be there with "scheduler" on and absent with
    // it off.
    EXPECT_EQ(trace_event::test::TraceHoldsRecord(trace_event::SnapshotTrace(),
                                                  1029, record),
              c.scheduler)
        << static_cast<int>(c.traits.priority()) << " "
        << static_cast<int>(c.mode);
  }
  // The switches are not tied to the trackers above, so they are turned off again for the tests
  // that follow.
  trace_event::SetCategoryEnabledForTesting("scheduler", false);
  trace_event::SetCategoryEnabledForTesting("toplevel", false);
}

TEST(TaskTrackerTest, LogsBestEffortPostsWithTheSwitch) {
  std::string output;
  {
    // Must be set before the tracker is built, because the tracker keeps the setting in a const
    // member.
    test::ScopedCommandLineSwitch log_switch("log-best-effort-tasks");
    TaskTracker tracker;
    testing::internal::CaptureStderr();
    TaskRecord best_effort =
        MakeTask(BindSingleUse([] {}), MonotonicTime(),
                 SourceLocation("PostsBestEffort", "poster.cc", 42));
    TaskRecord visible = MakeTask(BindSingleUse([] {}), MonotonicTime(),
                                  SourceLocation("PostsVisible", "poster.cc", 43));
    // Logging does not change the answer: both tasks may be queued, and only the one with the
    // best-effort priority is written out.
    EXPECT_TRUE(tracker.ShouldQueueTaskNow(best_effort, 0));
    EXPECT_TRUE(tracker.ShouldQueueTaskNow(visible, 1));
    output = testing::internal::GetCapturedStderr();
  }
  // The line names a fixed place, whatever line logs it now.
  EXPECT_NE(output.find("INFO:base/task/thread_pool/task_tracker.cc:335] "
                        "PostsBestEffort@poster.cc:42"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("PostsVisible"), std::string::npos) << output;

  // Without the switch nothing is written.
  TaskTracker quiet;
  // The scoped switch ended with the block above, so a tracker built now does not log.
  testing::internal::CaptureStderr();
  TaskRecord best_effort = MakeTask(BindSingleUse([] {}));
  quiet.ShouldQueueTaskNow(best_effort, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TaskTrackerDeathTest, DropCounterBelowZeroIsFatal) {
  // The statement runs in a child process, so the counter of this process stays at zero.
  EXPECT_DEATH(TaskTracker::EndDroppingBlockShutdownTasks(), "");
}

}  // namespace
}  // namespace base
