/*
 * Checks posting, replies, cancelable tasks, runner defaults and wrapped callbacks without real
 * delays or a real pool. Posted tasks go into a ManualRunner's queue and run only when a test
 * calls RunAll, so the state between posting and running can be examined. The tests switch the
 * runner's public flags to make it refuse posts or keep what it refused, and use Counted to see
 * when a bound argument dies. The reply tests pair two such runners, an origin and a target, and
 * open a CurrentSingleThreadRunnerScope around the post so that the reply knows its way back.
 */
#include "base/task/task_runner.h"

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/bind_to_task_runner.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A runner that queues tasks until told to run them. It can refuse posts
// and pretend to be, or not be, the current sequence.
class ManualRunner final : public SingleThreadTaskRunner {
 public:
  // The delay is dropped: a delayed task joins the same queue as an immediate one, in posting
  // order, and RunAll runs it without waiting.
  bool PostDelayedTask(const SourceLocation&, SingleUseClosure task,
                       TimeDelta) override {
    return Accept(std::move(task));
  }
  bool PostNonNestableDelayedTask(const SourceLocation&, SingleUseClosure task,
                                  TimeDelta) override {
    // Counted before Accept decides, so a refused post counts too.
    non_nestable_posts++;
    return Accept(std::move(task));
  }
  bool PostDelayedTaskAt(const SourceLocation&, SingleUseClosure task,
                         MonotonicTime, DelayPolicy) override {
    return Accept(std::move(task));
  }
  bool IsOnCurrentSequence() const override { return on_sequence; }

  // Runs queued tasks (also those they post) as if on this sequence.
  int RunAll() {
    int count = 0;
    const bool was_on_sequence = on_sequence;
    // Stays set for the whole drain, so a task that asks IsOnCurrentSequence gets true. Restoring
    // the saved value, not plain false, keeps a nested RunAll from clearing the flag for the outer
    // one.
    on_sequence = true;
    while (!tasks.empty()) {
      // Taken off the queue before it runs: a task that calls RunAll again or clears `tasks` can't
      // touch the one that is running.
      SingleUseClosure task = std::move(tasks.front());
      tasks.pop_front();
      std::move(task).Run();
      // Counts entries taken off the queue, so a cancelled wrapper counts although it does
      // nothing.
      ++count;
    }
    on_sequence = was_on_sequence;
    return count;
  }

  // Read at each post, so a change affects later posts only; tasks already queued stay and still
  // run.
  bool accepts = true;
  // A refused task is kept undestroyed, as the thread pool keeps the tasks
  // it refuses at shutdown.
  bool keeps_refused = false;
  bool on_sequence = false;
  int non_nestable_posts = 0;
  std::deque<SingleUseClosure> tasks;
  std::deque<SingleUseClosure> refused;

 private:
  // Private, so a runner can't live on the stack or be deleted directly; it goes with its last
  // reference.
  ~ManualRunner() override = default;
  // Takes the task by value, so the caller has given it up whatever the result: it ends in
  // `tasks`, in `refused`, or is destroyed with the parameter.
  bool Accept(SingleUseClosure task) {
    if (!accepts) {
      if (keeps_refused) refused.push_back(std::move(task));
      return false;  // Otherwise the refused task dies here.
    }
    tasks.push_back(std::move(task));
    return true;
  }
};

// Adds one to an outside counter when destroyed. The tests bind it through a unique_ptr, so moving
// the callback around still leaves one object and one count. The counter must outlive the object.
class Counted {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(TaskRunnerRefTest, CountsReferencesAndDestroysOnLast) {
  int destroyed = 0;
  TaskRunnerRef<ManualRunner> a = MakeTaskRunnerRef<ManualRunner>();
  // The queued closure owns the Counted, so the counter shows when the runner's queue itself is
  // destroyed.
  a->tasks.push_back(BindSingleUse([](std::unique_ptr<Counted>) {},
                                   std::make_unique<Counted>(&destroyed)));
  TaskRunnerRef<TaskRunner> b = a;  // Converting copy.
  TaskRunnerRef<TaskRunner> c = std::move(b);
  // The move emptied `b`, so two references remain, `a` and `c`.
  EXPECT_FALSE(b);
  a.Reset();
  EXPECT_EQ(0, destroyed);  // `c` still holds it.
  c = nullptr;
  EXPECT_EQ(1, destroyed);  // Runner gone with its queued task.
}

TEST(PostTaskTest, RefusedPostReturnsFalse) {
  auto runner = MakeTaskRunnerRef<ManualRunner>();
  bool ran = false;
  EXPECT_TRUE(PostTask(runner, FROM_HERE,
                       BindSingleUse([](bool* ran) { *ran = true; }, &ran)));
  runner->RunAll();
  EXPECT_TRUE(ran);
  runner->accepts = false;
  int destroyed = 0;
  EXPECT_FALSE(PostTask(runner, FROM_HERE,
                        BindSingleUse([](std::unique_ptr<Counted>) {},
                                      std::make_unique<Counted>(&destroyed))));
  // The bound argument died with the refused closure, before the post returned to the test,
  // because keeps_refused is false here.
  EXPECT_EQ(1, destroyed);
}

TEST(PostTaskTest, DeleteSoonDeletesOnTheRunnersSequence) {
  auto runner = MakeTaskRunnerRef<ManualRunner>();
  int destroyed = 0;
  EXPECT_TRUE(
      runner->DeleteSoon(FROM_HERE, std::make_unique<Counted>(&destroyed)));
  // DeleteSoon arrives as a non-nestable post, and the object lives on in the queue until the
  // runner drains it.
  EXPECT_EQ(1, runner->non_nestable_posts);
  EXPECT_EQ(0, destroyed);
  runner->RunAll();
  EXPECT_EQ(1, destroyed);
}

TEST(CancelableTaskTest, DefaultCancelableDelayedTask) {
  auto runner = MakeTaskRunnerRef<ManualRunner>();
  int runs = 0;
  // ManualRunner overrides no cancelable post, so this exercises the base class version, which
  // wraps the task and hands the wrapper to the runner's ordinary posts.
  DelayedTaskHandle handle = runner->PostCancelableDelayedTask(
      FROM_HERE, BindSingleUse([](int* runs) { ++*runs; }, &runs),
      TimeDelta::FromMilliseconds(5));
  EXPECT_TRUE(handle.StillPending());
  handle.Cancel();
  EXPECT_FALSE(handle.StillPending());
  // The queued wrapper now reports itself cancelled and does nothing.
  ASSERT_EQ(1u, runner->tasks.size());
  EXPECT_TRUE(runner->tasks.front().IsCancelled());
  runner->RunAll();
  EXPECT_EQ(0, runs);

  // ManualRunner ignores the run time too, so RunAll starts the wrapper at once and `runs` goes
  // from 0 to 1.
  handle = runner->PostCancelableDelayedTaskAt(
      FROM_HERE, BindSingleUse([](int* runs) { ++*runs; }, &runs),
      MonotonicTime::FromMicroseconds(1), DelayPolicy::PRECISE);
  runner->RunAll();
  EXPECT_EQ(1, runs);
  EXPECT_FALSE(handle.StillPending());  // It started.
  handle.Cancel();                      // Harmless.

  runner->accepts = false;
  handle = runner->PostCancelableDelayedTask(FROM_HERE, BindSingleUse([] {}),
                                             TimeDelta());
  EXPECT_FALSE(handle.StillPending());  // Refused.

  // A refused task that the runner keeps is no longer pending either.
  runner->keeps_refused = true;
  // The kept wrapper outlives the failed post, so its destruction can't be what ends the pending
  // state; the refusal itself has to.
  handle = runner->PostCancelableDelayedTask(FROM_HERE, BindSingleUse([] {}),
                                             TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(1u, runner->refused.size());
  EXPECT_FALSE(handle.StillPending());
  handle = runner->PostCancelableDelayedTaskAt(
      FROM_HERE, BindSingleUse([] {}), MonotonicTime::FromMicroseconds(1),
      DelayPolicy::PRECISE);
  EXPECT_FALSE(handle.StillPending());
}

TEST(PostTaskWithReplyTest, ReplyRunsOnTheOriginSequence) {
  auto origin = MakeTaskRunnerRef<ManualRunner>();
  auto target = MakeTaskRunnerRef<ManualRunner>();
  std::vector<const char*> steps;
  {
    // Open only for the post: the origin is captured there, so the reply still finds it after the
    // scope has closed.
    CurrentSingleThreadRunnerScope current(origin);
    EXPECT_TRUE(target->PostTaskWithReply(
        FROM_HERE,
        BindSingleUse([](std::vector<const char*>* s) { s->push_back("task"); },
                      &steps),
        BindSingleUse(
            [](std::vector<const char*>* s) { s->push_back("reply"); },
            &steps)));
  }
  // The origin has nothing to run yet, as the reply is posted to it only once the task has run on
  // the target. Hence the counts 0, 1 and 1.
  EXPECT_EQ(0, origin->RunAll());
  EXPECT_EQ(1, target->RunAll());
  EXPECT_EQ(std::vector<const char*>{"task"}, steps);
  EXPECT_EQ(1, origin->RunAll());
  EXPECT_EQ((std::vector<const char*>{"task", "reply"}), steps);
}

TEST(PostTaskWithReplyTest, DroppedReplyIsDestroyedAtHomeOrLeaked) {
  auto origin = MakeTaskRunnerRef<ManualRunner>();
  auto target = MakeTaskRunnerRef<ManualRunner>();
  int destroyed = 0;
  // The origin is current only during the post, so whatever the target does with the task later
  // happens outside that scope.
  auto post = [&] {
    CurrentSingleThreadRunnerScope current(origin);
    return target->PostTaskWithReply(
        FROM_HERE, BindSingleUse([] {}),
        BindSingleUse([](std::unique_ptr<Counted>) {},
                      std::make_unique<Counted>(&destroyed)));
  };
  // The target drops the task on its own sequence: the reply travels home
  // to be destroyed there.
  ASSERT_TRUE(post());
  // Destroys the queued task with its reply unrun. The Counted survives this because the reply is
  // now queued at the origin.
  target->tasks.clear();
  EXPECT_EQ(0, destroyed);
  EXPECT_EQ(1, origin->non_nestable_posts);
  origin->RunAll();
  EXPECT_EQ(1, destroyed);

  // The origin no longer accepts tasks: the reply is leaked, never
  // destroyed away from home.
  ASSERT_TRUE(post());
  origin->accepts = false;
  // The task runs, then the post of its reply to the origin is refused. `destroyed` stays at 1
  // from the first round, since the second Counted is leaked.
  target->RunAll();
  origin->accepts = true;
  EXPECT_EQ(1, destroyed);
  // Accepting again doesn't bring the reply back: the refused post left nothing in the queue.
  EXPECT_EQ(0, origin->RunAll());

  // A refused post without an origin is allowed.
  target->accepts = false;
  EXPECT_FALSE(target->PostTaskWithReply(FROM_HERE, BindSingleUse([] {}),
                                         BindSingleUse([] {})));
}

TEST(PostTaskWithReplyDeathTest, SuccessfulPostNeedsAnOrigin) {
  auto target = MakeTaskRunnerRef<ManualRunner>();
  // Here the target accepts the post, so the missing origin is fatal, unlike the refused post in
  // the test before.
  EXPECT_DEATH(target->PostTaskWithReply(FROM_HERE, BindSingleUse([] {}),
                                         BindSingleUse([] {})),
               "");
}

TEST(BindToTaskRunnerTest, RunningTheWrapperPostsWithItsArguments) {
  auto runner = MakeTaskRunnerRef<ManualRunner>();
  int got = 0;
  SingleUseCallback<void(int)> wrapped = BindToTaskRunner(
      runner, BindSingleUse([](int* got, int value) { *got = value; }, &got),
      FROM_HERE);
  // Runs the wrapper on a thread that isn't the runner's. The join comes before the reads below,
  // so `got` and the queue need no lock. The bound pointer is passed first, then the 42 given to
  // Run.
  std::thread([&] { std::move(wrapped).Run(42); }).join();
  EXPECT_EQ(0, got);  // Posted, not run.
  EXPECT_EQ(1, runner->RunAll());
  EXPECT_EQ(42, got);
}

TEST(CurrentRunnerTest, ScopesNestAndRestore) {
  EXPECT_FALSE(HasCurrentSequencedTaskRunner());
  EXPECT_FALSE(HasCurrentSingleThreadTaskRunner());
  auto outer = MakeTaskRunnerRef<ManualRunner>();
  auto inner = MakeTaskRunnerRef<ManualRunner>();
  {
    CurrentSingleThreadRunnerScope scope(outer);
    EXPECT_EQ(outer.get(), GetCurrentSingleThreadTaskRunner().get());
    // One single-thread scope serves both lookups: its runner is also the sequenced default.
    EXPECT_EQ(outer.get(), GetCurrentSequencedTaskRunner().get());
    {
      // A null single-thread default hides the thread's runner ...
      CurrentSingleThreadRunnerScope none(
          nullptr, CurrentSingleThreadRunnerScope::Override());
      EXPECT_FALSE(HasCurrentSingleThreadTaskRunner());
      EXPECT_FALSE(HasCurrentSequencedTaskRunner());
      // ... and may be shadowed strictly by a sequenced default.
      CurrentSequencedRunnerScope sequenced(inner);
      // A plain scope is allowed here because the null override left no visible default; over a
      // visible one it dies, as the death test below checks.
      EXPECT_EQ(inner.get(), GetCurrentSequencedTaskRunner().get());
    }
    EXPECT_EQ(outer.get(), GetCurrentSequencedTaskRunner().get());
  }
  EXPECT_FALSE(HasCurrentSequencedTaskRunner());
  // Each thread has its own defaults.
  CurrentSingleThreadRunnerScope scope(outer);
  // Starts as true so that the check fails if the thread never writes it.
  bool other_has = true;
  std::thread([&] { other_has = HasCurrentSequencedTaskRunner(); }).join();
  EXPECT_FALSE(other_has);
}

TEST(CurrentRunnerDeathTest, StrictScopesDoNotShadowDefaults) {
  auto a = MakeTaskRunnerRef<ManualRunner>();
  auto b = MakeTaskRunnerRef<ManualRunner>();
  // With nothing installed the getters die rather than return null, so callers that are unsure ask
  // the Has functions first.
  EXPECT_DEATH(GetCurrentSequencedTaskRunner(), "");
  EXPECT_DEATH(GetMainThreadTaskRunner(), "");
  CurrentSingleThreadRunnerScope scope(a);
  // EXPECT_DEATH runs its statement in a child process, so the defaults of this process stay as
  // `scope` set them.
  EXPECT_DEATH({ CurrentSingleThreadRunnerScope second(b); }, "");
  EXPECT_DEATH({ CurrentSequencedRunnerScope second(b); }, "");
}

TEST(MainThreadRunnerTest, PublishedForEveryThreadOnce) {
  EXPECT_FALSE(HasMainThreadTaskRunner());
  auto main = MakeTaskRunnerRef<ManualRunner>();
  {
    MainThreadRunnerScope scope(main);
    SingleThreadTaskRunner* seen = nullptr;
    // Unlike the per-thread defaults, the main-thread runner is visible from a thread that
    // installed nothing.
    std::thread([&] { seen = GetMainThreadTaskRunner().get(); }).join();
    EXPECT_EQ(main.get(), seen);
    EXPECT_DEATH({ MainThreadRunnerScope second(main); }, "");
  }
  EXPECT_FALSE(HasMainThreadTaskRunner());
}

}  // namespace
}  // namespace base
