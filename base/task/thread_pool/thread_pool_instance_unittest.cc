/*
 * Exercises a real pool with live worker threads: start parameters, choice of group, sequencing,
 * delays, fences, shutdown, priority changes, compensation for blocked workers and runners that
 * outlive their pool. A fixture owns the pool, and the tests post closures that write to locals of
 * the test body through raw pointers. Results are read after an event, a flush, Shutdown or the
 * pool's destruction has ordered them behind the tasks. Where a test needs a fixed queue state it
 * first occupies the workers with tasks it releases later. A second fixture turns on features that
 * add groups and identifies the group by the worker's thread name.
 */
#include "base/task/thread_pool/thread_pool_instance.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/task_tags.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Used where something must not happen within a window, and, divided by ten, as a polling step of
// 10 ms. A slow machine cannot make such a negative check fail.
constexpr TimeDelta kShortWait = TimeDelta::FromMilliseconds(100);
// Upper bound for things that must happen. A passing test does not wait this long, so a generous
// value costs time only on failure.
constexpr TimeDelta kLongWait = TimeDelta::FromSeconds(20);

// Starts from the values for four like processors, which are 3 foreground, max(2, 3 / 2) = 2
// utility and 2 audio tasks, and replaces the foreground limit alone. The utility limit thus stays
// 2 whatever is passed, which the utility group tests rely on.
PoolStartParams ParamsWithForegroundTasks(size_t max_tasks) {
  PoolStartParams params = StartParamsFor(4, 0);
  params.max_foreground_tasks = max_tasks;
  return params;
}

// Returns the first line without its newline, which suits the one-line comm files. A file that
// cannot be opened, such as that of a thread that has just exited, gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Lists this process's threads through the kernel's per-thread directories. Threads with the same
// name collapse into one entry, so the result tells whether a name is present but not how many
// threads have it. The names are the kernel's shortened ones.
std::set<std::string> ThreadNamesInProc() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..", leaving the entries that are thread ids.
    if (entry->d_name[0] == '.') continue;
    names.insert(
        ReadFile(std::string("/proc/self/task/") + entry->d_name + "/comm"));
  }
  closedir(dir);
  return names;
}

// Waits without a blocking scope, so the worker is not compensated: it
// keeps its slot in the group for as long as it spins.
void SpinUntilSignaled(WaitableEvent* event) {
  while (!event->IsSignaled()) std::this_thread::yield();
}

// The pool is destroyed in TearDown, after the locals of the test body are gone. A test whose
// tasks point at its locals must therefore wait for them, flush, shut down or reset the pool
// before it returns.
class ThreadPoolTest : public testing::Test {
 protected:
  // Constructing the pool also makes it the current delegate for task runners, and that matters to
  // the tests that call this a second time. The pool is not installed as the process-wide
  // instance.
  void StartPool(size_t max_foreground_tasks = 3) {
    pool_ = std::make_unique<ThreadPool>("Test");
    pool_->Start(ParamsWithForegroundTasks(max_foreground_tasks), nullptr);
  }
  void TearDown() override { pool_.reset(); }

  // Returns whether the pool accepted the task, not whether it has run.
  bool Post(const TaskTraits& traits, SingleUseClosure task,
            TimeDelta delay = TimeDelta()) {
    return pool_->PostTaskWithTraits(FROM_HERE, traits, std::move(task), delay);
  }
  // Posts a task that signals `event` when it has run.
  bool PostSignal(const TaskTraits& traits, WaitableEvent* event) {
    return Post(traits, BindSingleUse(
                            [](WaitableEvent* event) { event->Signal(); },
                            event));
  }

  // Null until a test creates a pool. The feature tests fill it directly instead of calling
  // StartPool, so that they can post before Start.
  std::unique_ptr<ThreadPool> pool_;
};

TEST(ThreadPoolStartParamsTest, LimitsFollowTheProcessorCounts) {
  struct Case {
    int processors;
    int efficient;
    size_t foreground;
    size_t utility;
  };
  // With 8 processors and none efficient, foreground is max(3, 7) = 7 and utility max(2, 7 / 2) =
  // 3. With 2 efficient ones utility is max(2, min(7, 2)) = 2. The last case has more efficient
  // processors than foreground tasks, so min(3, 6) caps utility at 3. The first three cases hit
  // the lower bounds.
  for (const Case& c : {Case{1, 0, 3, 2}, Case{2, 0, 3, 2}, Case{4, 0, 3, 2},
                        Case{8, 0, 7, 3}, Case{16, 0, 15, 7},
                        Case{8, 2, 7, 2}, Case{8, 4, 7, 4},
                        Case{4, 6, 3, 3}}) {
    const PoolStartParams params = StartParamsFor(c.processors, c.efficient);
    EXPECT_EQ(params.max_foreground_tasks, c.foreground) << c.processors;
    EXPECT_EQ(params.max_utility_tasks, c.utility) << c.processors;
    EXPECT_EQ(params.max_audio_tasks, 2u);
    EXPECT_EQ(params.suggested_reclaim_time, TimeDelta::FromSeconds(30));
  }
}

TEST_F(ThreadPoolTest, TasksRunOnNamedWorkersBesideTheServiceThread) {
  StartPool();
  EXPECT_TRUE(pool_->IsStarted());
  EXPECT_EQ(pool_->ForegroundTaskLimit(), 3u);
  std::string name;
  std::string comm;
  WaitableEvent done;
  ASSERT_TRUE(Post({TaskPriority::USER_VISIBLE},
                   BindSingleUse(
                       [](std::string* name, std::string* comm,
                          WaitableEvent* done) {
                         *name = CurrentThreadName();
                         *comm = ReadFile("/proc/self/task/" +
                                          std::to_string(CurrentThreadId()) +
                                          "/comm");
                         // Signalled last, so that both strings are complete when the test thread
                         // returns from Wait and reads them.
                         done->Signal();
                       },
                       &name, &comm, &done)));
  done.Wait();
  EXPECT_EQ(name, "ThreadPoolForegroundWorker");
  // The kernel keeps 15 bytes of a thread name.
  EXPECT_EQ(comm, "ThreadPoolForeg");
  // The service thread names itself once it runs.
  const MonotonicTime deadline = MonotonicNow() + kLongWait;
  // Polls with a deadline, since nothing announces that the thread has been named. If the name
  // does not appear the test fails at the check below instead of hanging.
  while (!ThreadNamesInProc().count("ThreadPoolServi") &&
         MonotonicNow() < deadline) {
    SleepFor(kShortWait / 10);
  }
  EXPECT_TRUE(ThreadNamesInProc().count("ThreadPoolServi"))
      << "no service thread";
}

TEST_F(ThreadPoolTest, EveryPriorityGoesToTheForegroundGroupHere) {
  StartPool();
  ThreadGroup* foreground = pool_->foreground_group_for_testing();
  // USER_BLOCKING has the effective priority 2. The higher values can come from an inherited
  // priority, so the loop goes beyond what the traits' own priorities give.
  for (int priority = 0; priority <= 5; ++priority) {
    for (ThreadPolicy policy : {ThreadPolicy::ALLOW_BACKGROUND,
                                ThreadPolicy::FOREGROUND_THREADS_ONLY}) {
      EXPECT_EQ(pool_->GroupForTraits(priority, policy), foreground)
          << priority;
    }
  }
  // A task source whose group is not the caller's must yield.
  SequenceRef sequence = test::MakeSequence();
  EXPECT_TRUE(pool_->ShouldYieldWorker(*sequence));

  // On a worker of its group, with the group not saturated: no yield.
  TaskRunnerRef<PooledSequencedTaskRunner> runner =
      pool_->CreateSequencedTaskRunner({});
  // Starts at -1 so that a task that did not run is told apart from one that stored false, which
  // reads as 0.
  std::atomic<int> should_yield{-1};
  ASSERT_TRUE(runner->PostTask(
      FROM_HERE, BindSingleUse(
                     [](ThreadPool* pool, PooledSequencedTaskRunner* runner,
                        std::atomic<int>* should_yield) {
                       *should_yield = pool->ShouldYieldWorker(
                           *runner->sequence_for_testing());
                     },
                     pool_.get(), runner.get(), &should_yield)));
  // The closure holds the runner and the pool as raw pointers. Flushing here ends its use of them
  // while both are still alive.
  pool_->FlushForTesting();
  EXPECT_EQ(should_yield, 0);
}

TEST_F(ThreadPoolTest, SequencedRunnerRunsInOrderOnOneSequence) {
  StartPool();
  TaskRunnerRef<PooledSequencedTaskRunner> runner =
      pool_->CreateSequencedTaskRunner({TaskPriority::USER_VISIBLE});
  // Neither container has a lock. The tasks of one sequence do not overlap and each sees the
  // writes of the one before it, so unguarded access is itself part of what is tested.
  std::vector<int> order;
  std::set<int32_t> tags;
  std::atomic<int> on_sequence{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(runner->PostTask(
        FROM_HERE,
        BindSingleUse(
            [](PooledSequencedTaskRunner* runner, std::vector<int>* order,
               std::set<int32_t>* tags, std::atomic<int>* on_sequence,
               int i) {
              order->push_back(i);
              tags->insert(LazyThreadIndex().value());
              if (runner->IsOnCurrentSequence()) ++*on_sequence;
            },
            runner.get(), &order, &tags, &on_sequence, i)));
  }
  pool_->FlushForTesting();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
  // The 200 tasks saw a single value, whichever workers ran them. The parallel runner test below
  // expects two tasks to see two different values.
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_EQ(on_sequence, 200);
  // The test thread holds the runner but is not running one of its tasks, so the answer here must
  // be false.
  EXPECT_FALSE(runner->IsOnCurrentSequence());
}

TEST_F(ThreadPoolTest, ParallelRunnerGivesEachTaskItsOwnSequence) {
  StartPool();
  TaskRunnerRef<TaskRunner> runner = pool_->CreateTaskRunner({});
  // Needed here, unlike in the sequenced test, because the two tasks may run at the same time on
  // different workers.
  Lock lock;
  std::vector<int32_t> tags;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runner->PostTask(
        FROM_HERE, BindSingleUse(
                       [](Lock* lock, std::vector<int32_t>* tags) {
                         AutoLock hold(*lock);
                         tags->push_back(LazyThreadIndex().value());
                       },
                       &lock, &tags)));
  }
  pool_->FlushForTesting();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_NE(tags[0], tags[1]);
}

TEST_F(ThreadPoolTest, DelayedTasksWaitForTheirDelay) {
  StartPool();
  WaitableEvent done;
  // Taken before the post, so the time measured includes the whole delay and the lower bound below
  // holds however slowly the post itself goes.
  const MonotonicTime posted = MonotonicNow();
  MonotonicTime ran;
  ASSERT_TRUE(Post({},
                   BindSingleUse(
                       [](MonotonicTime* ran, WaitableEvent* done) {
                         *ran = MonotonicNow();
                         done->Signal();
                       },
                       &ran, &done),
                   TimeDelta::FromMilliseconds(60)));
  ASSERT_TRUE(done.TimedWait(kLongWait));
  EXPECT_GE(ran - posted, TimeDelta::FromMilliseconds(60));
}

TEST_F(ThreadPoolTest, FencesHoldBackWhatTheyCover) {
  StartPool();
  pool_->AddFence();
  WaitableEvent fenced;
  // USER_BLOCKING is used to show that a full fence holds back even urgent work. The post is still
  // accepted, as a fence delays running and not posting.
  ASSERT_TRUE(PostSignal({TaskPriority::USER_BLOCKING}, &fenced));
  EXPECT_FALSE(fenced.TimedWait(kShortWait));
  pool_->RemoveFence();
  EXPECT_TRUE(fenced.TimedWait(kLongWait));

  pool_->AddBestEffortFence();
  WaitableEvent best_effort;
  WaitableEvent visible;
  // Posted ahead of the USER_VISIBLE task. When that one runs first, the pool is shown to be
  // working and the fence, not a busy worker, explains why this one waits.
  ASSERT_TRUE(PostSignal({TaskPriority::BEST_EFFORT}, &best_effort));
  ASSERT_TRUE(PostSignal({TaskPriority::USER_VISIBLE}, &visible));
  EXPECT_TRUE(visible.TimedWait(kLongWait));
  EXPECT_FALSE(best_effort.TimedWait(kShortWait));
  // Flushing runs BEST_EFFORT work whatever the fences.
  pool_->FlushForTesting();
  // Checked while the fence is still up, so it is the flush and not the fence's removal that let
  // the task run.
  EXPECT_TRUE(best_effort.IsSignaled());
  pool_->RemoveBestEffortFence();
}

TEST_F(ThreadPoolTest, DisableBestEffortSwitchHoldsBestEffortUntilShutdown) {
  {
    // The switch needs to be present only while the pool is built, because the pool keeps the
    // setting in a const member. The inner scope takes it away again before any task is posted.
    test::ScopedCommandLineSwitch disable("disable-best-effort-tasks");
    StartPool();
  }
  WaitableEvent best_effort;
  WaitableEvent visible;
  ASSERT_TRUE(PostSignal({TaskPriority::BEST_EFFORT,
                          TaskShutdownBehavior::BLOCK_SHUTDOWN},
                         &best_effort));
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  ASSERT_TRUE(Post({TaskPriority::BEST_EFFORT}, test::CountingClosure(
                                                    &runs, &destroyed)));
  ASSERT_TRUE(PostSignal({TaskPriority::USER_VISIBLE}, &visible));
  EXPECT_TRUE(visible.TimedWait(kLongWait));
  EXPECT_FALSE(best_effort.TimedWait(kShortWait));
  EXPECT_EQ(pool_->task_tracker()->run_policy(),
            RunPolicy::RUN_FOREGROUND_ONLY);

  // Shutdown lets everything run: the BLOCK_SHUTDOWN task runs, the
  // SKIP_ON_SHUTDOWN one is destroyed unrun.
  pool_->Shutdown();
  EXPECT_TRUE(best_effort.IsSignaled());
  EXPECT_EQ(pool_->task_tracker()->run_policy(), RunPolicy::RUN_ALL);
  // Destroys what the pool still holds. The counters are read afterwards, when no worker or queue
  // can change them any more.
  pool_.reset();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ThreadPoolTest, RunningSkipTaskDelaysShutdownQueuedOneIsDropped) {
  // One slot is enough to make the second task wait: the first spins without a blocking scope, so
  // no further worker is allowed to take over.
  StartPool(1);
  WaitableEvent started;
  WaitableEvent release;
  ASSERT_TRUE(Post({TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                   BindSingleUse(
                       [](WaitableEvent* started, WaitableEvent* release) {
                         started->Signal();
                         SpinUntilSignaled(release);
                       },
                       &started, &release)));
  // Shutdown must find this task running. Were it still queued it would be dropped, Shutdown would
  // return at once and the check that it waits would fail.
  started.Wait();
  // The only worker is busy: this one waits in the queue.
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  ASSERT_TRUE(Post({TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                   test::CountingClosure(&runs, &destroyed)));

  std::atomic<bool> shut_down{false};
  // Shutdown blocks until the spinning task ends, and it is the test thread that releases that
  // task, so the call needs a thread of its own.
  std::thread shutdown([&] {
    pool_->Shutdown();
    shut_down = true;
  });
  SleepFor(kShortWait);
  EXPECT_FALSE(shut_down);
  release.Signal();
  shutdown.join();
  EXPECT_TRUE(shut_down);
  pool_.reset();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ThreadPoolTest, PostsAfterShutdownBegan) {
  // Two of the three slots are held by the waiting tasks below. The third leaves room for the
  // BLOCK_SHUTDOWN task that is posted once shutdown has begun.
  StartPool(3);
  WaitableEvent continue_started;
  WaitableEvent continue_may_post;
  WaitableEvent skip_started;
  WaitableEvent release_skip;
  // Holds -1 until the task has tried to post, then 0 for a refused and 1 for an accepted post.
  std::atomic<int> continue_post_result{-1};
  ThreadPool* pool = pool_.get();
  ASSERT_TRUE(Post(
      {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
      BindSingleUse(
          [](ThreadPool* pool, WaitableEvent* started, WaitableEvent* may_post,
             std::atomic<int>* result) {
            started->Signal();
            may_post->Wait();
            *result = pool->PostTaskWithTraits(
                FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                BindSingleUse([] {}), TimeDelta());
          },
          pool, &continue_started, &continue_may_post,
          &continue_post_result)));
  // Keeps shutdown from completing while the posts below are tried.
  ASSERT_TRUE(Post({TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                   BindSingleUse(
                       [](WaitableEvent* started, WaitableEvent* release) {
                         started->Signal();
                         release->Wait();
                       },
                       &skip_started, &release_skip)));
  // Both must be running before shutdown begins: a CONTINUE_ON_SHUTDOWN or
  // SKIP_ON_SHUTDOWN task still queued then is dropped.
  continue_started.Wait();
  skip_started.Wait();

  // Runs beside the test thread, which has to make its posts in the middle of shutdown. The loop
  // after it waits until shutdown has really begun, as a post made earlier would be accepted under
  // the normal rules.
  std::thread shutdown([&] { pool_->Shutdown(); });
  while (!pool_->task_tracker()->IsShuttingDown()) SleepFor(kShortWait / 10);

  // From a plain thread an undelayed BLOCK_SHUTDOWN post is accepted and runs
  // before shutdown completes.
  WaitableEvent late_ran;
  EXPECT_TRUE(PostSignal({TaskShutdownBehavior::BLOCK_SHUTDOWN}, &late_ran));
  // Delayed posts and other behaviours are refused (and leaked).
  EXPECT_FALSE(Post({TaskShutdownBehavior::BLOCK_SHUTDOWN},
                    BindSingleUse([] {}), TimeDelta::FromMilliseconds(1)));
  EXPECT_FALSE(Post({TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                    BindSingleUse([] {})));

  // Inside a CONTINUE_ON_SHUTDOWN task it is refused.
  continue_may_post.Signal();
  while (continue_post_result == -1) SleepFor(kShortWait / 10);
  // Storing the result is the task's last use of the test's locals, so the loop above also ensures
  // that it has finished with them.
  EXPECT_EQ(continue_post_result, 0);

  release_skip.Signal();
  shutdown.join();
  // Read after Shutdown has returned and without waiting, which shows that shutdown itself waited
  // for the late task.
  EXPECT_TRUE(late_ran.IsSignaled());
}

// The closure does not own the event, which has to outlive it.
SingleUseClosure SignalWhenRun(WaitableEvent* event) {
  return BindSingleUse([](WaitableEvent* event) { event->Signal(); }, event);
}

// Waits, for a bounded time, until `pool` has begun to shut down.
bool WaitUntilShuttingDown(ThreadPool* pool) {
  // Gives up after kLongWait and returns false, so that a caller inside a task can report the
  // failure instead of keeping its worker for good.
  const MonotonicTime deadline = MonotonicNow() + kLongWait;
  while (!pool->task_tracker()->IsShuttingDown()) {
    if (MonotonicNow() >= deadline) return false;
    SleepFor(kShortWait / 10);
  }
  return true;
}

// A BLOCK_SHUTDOWN task that runs while the pool shuts down holds shutdown
// open: what it posts that blocks shutdown, to its own sequence, to an idle
// sequence or as a one-task post, is accepted and runs before Shutdown
// returns.
TEST_F(ThreadPoolTest, BlockShutdownTaskRunningAtShutdownPostsMoreThatRuns) {
  StartPool();
  const TaskTraits block = {TaskShutdownBehavior::BLOCK_SHUTDOWN};
  TaskRunnerRef<PooledSequencedTaskRunner> own =
      pool_->CreateSequencedTaskRunner(block);
  TaskRunnerRef<PooledSequencedTaskRunner> idle =
      pool_->CreateSequencedTaskRunner(block);
  // Written by tasks and read by the test thread without a lock. That works because Shutdown
  // returns only after the tasks have finished.
  struct Late {
    bool shutting_down = false;
    bool posted[3] = {false, false, false};
    WaitableEvent ran[3];
  } late;
  // No started event is needed here: a BLOCK_SHUTDOWN task runs even if Shutdown finds it still
  // queued, and the task itself waits for shutdown to begin before it posts.
  ASSERT_TRUE(own->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](ThreadPool* pool, SequencedTaskRunner* own,
             SequencedTaskRunner* idle, Late* late) {
            late->shutting_down = WaitUntilShuttingDown(pool);
            // Goes behind the running task in the same sequence, so it can start only after this
            // task has returned. Shutdown must therefore stay open beyond the end of the task that
            // posted it.
            late->posted[0] =
                own->PostTask(FROM_HERE, SignalWhenRun(&late->ran[0]));
            late->posted[1] =
                idle->PostTask(FROM_HERE, SignalWhenRun(&late->ran[1]));
            late->posted[2] = pool->PostTaskWithTraits(
                FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                SignalWhenRun(&late->ran[2]), TimeDelta());
          },
          pool_.get(), own.get(), idle.get(), &late)));
  pool_->Shutdown();
  EXPECT_TRUE(late.shutting_down);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(late.posted[i]) << i;
    EXPECT_TRUE(late.ran[i].IsSignaled()) << i;
  }
}

// Once shutdown has completed no worker runs anything: a BLOCK_SHUTDOWN post
// is refused then, and its task destroyed at once rather than left queued.
TEST_F(ThreadPoolTest, BlockShutdownPostAfterShutdownCompletedIsRefused) {
  StartPool();
  TaskRunnerRef<PooledSequencedTaskRunner> runner =
      pool_->CreateSequencedTaskRunner({TaskShutdownBehavior::BLOCK_SHUTDOWN});
  pool_->Shutdown();
  // The refusals below depend on shutdown being complete. While it is still in progress an
  // undelayed BLOCK_SHUTDOWN post is accepted.
  ASSERT_TRUE(pool_->task_tracker()->IsShutdownDone());
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  // Covers both ways into the pool, an existing sequence and a one-task post, since either could
  // leave a closure behind in a queue.
  EXPECT_FALSE(
      runner->PostTask(FROM_HERE, test::CountingClosure(&runs, &destroyed)));
  EXPECT_FALSE(Post({TaskShutdownBehavior::BLOCK_SHUTDOWN},
                    test::CountingClosure(&runs, &destroyed)));
  // Checked before the pool is reset, so the closures were destroyed by the refusal and not by the
  // pool's destructor.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(runs, 0);
  // Whatever the pool still holds goes while the counters exist.
  pool_.reset();
}

// A pool destroyed with tasks still queued, here held back by a fence,
// destroys them unrun. A sequence keeps its runner while it has tasks and
// the runner owns the sequence, so a task left in its sequence would keep
// both alive for good.
TEST_F(ThreadPoolTest, DestroyingThePoolDestroysTheTasksItStillQueues) {
  StartPool();
  pool_->AddFence();
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  // The runner is a temporary, so after this statement the test holds no reference to it and the
  // queued task is what keeps the sequence and its runner alive.
  ASSERT_TRUE(pool_->CreateSequencedTaskRunner({})->PostTask(
      FROM_HERE, test::CountingClosure(&runs, &destroyed)));
  ASSERT_TRUE(Post({}, test::CountingClosure(&runs, &destroyed)));
  // The fence is still up, so the tasks cannot slip through and run before the pool goes.
  pool_.reset();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ThreadPoolTest, RaisingASequencesPriorityMovesItAhead) {
  // With a single slot, held by the spinning task, the three sequences below queue up together.
  // The order in which they then run shows the order of the queue.
  StartPool(1);
  WaitableEvent started;
  WaitableEvent release;
  ASSERT_TRUE(Post({TaskPriority::USER_BLOCKING},
                   BindSingleUse(
                       [](WaitableEvent* started, WaitableEvent* release) {
                         started->Signal();
                         SpinUntilSignaled(release);
                       },
                       &started, &release)));
  started.Wait();

  Lock lock;
  std::vector<std::string> order;
  // Builds a closure that appends its name when run. The name is kept as a bare pointer, which is
  // fine for the string literals passed below.
  auto record = [&](const char* name) {
    return BindSingleUse(
        [](Lock* lock, std::vector<std::string>* order, const char* name) {
          AutoLock hold(*lock);
          order->push_back(name);
        },
        &lock, &order, name);
  };
  TaskRunnerRef<PooledSequencedTaskRunner> raised =
      pool_->CreateSequencedTaskRunner({TaskPriority::BEST_EFFORT});
  TaskRunnerRef<PooledSequencedTaskRunner> visible =
      pool_->CreateSequencedTaskRunner({TaskPriority::USER_VISIBLE});
  // Default traits: USER_BLOCKING, not set explicitly.
  TaskRunnerRef<PooledSequencedTaskRunner> unchanged =
      pool_->CreateSequencedTaskRunner({});
  ASSERT_TRUE(raised->PostTask(FROM_HERE, record("raised")));
  ASSERT_TRUE(visible->PostTask(FROM_HERE, record("visible")));
  ASSERT_TRUE(unchanged->PostTask(FROM_HERE, record("unchanged")));

  raised->UpdatePriority(TaskPriority::USER_BLOCKING);
  // BEST_EFFORT has become USER_BLOCKING, whose effective value is 2. The change is visible at
  // once, while the sequence is still queued.
  EXPECT_EQ(raised->sequence_for_testing()->effective_priority(), 2);
  // Setting the current priority does nothing (it stays implicit).
  unchanged->UpdatePriority(TaskPriority::USER_BLOCKING);
  EXPECT_FALSE(
      unchanged->sequence_for_testing()->traits().priority_set_explicitly());

  release.Signal();
  pool_->FlushForTesting();
  // Left at BEST_EFFORT, "raised" would come last. Once raised it shares USER_BLOCKING with
  // "unchanged" and precedes it, having been posted first, while "visible" has the lower priority
  // and follows both.
  EXPECT_EQ(order,
            (std::vector<std::string>{"raised", "unchanged", "visible"}));
}

TEST_F(ThreadPoolTest, WillBlockScopesGetCompensatingWorkers) {
  StartPool(1);
  // Each task waits until all have arrived: with one worker this only ends
  // if blocked workers are compensated.
  constexpr int kTasks = 3;
  // Opens when the third task arrives. The limit is one task, so the second and third can arrive
  // only if workers are added while the earlier ones are blocked.
  std::latch all_arrived(kTasks);
  WaitableEvent done[kTasks];
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(Post({MayBlock()},
                     BindSingleUse(
                         [](std::latch* latch, WaitableEvent* done) {
                           ScopedBlockingCall blocking(FROM_HERE,
                                                       BlockingType::WILL_BLOCK);
                           latch->arrive_and_wait();
                           done->Signal();
                         },
                         &all_arrived, &done[i])));
  }
  for (WaitableEvent& event : done) EXPECT_TRUE(event.TimedWait(kLongWait));
}

TEST_F(ThreadPoolTest, LongMayBlockScopesAreCompensatedLater) {
  StartPool(1);
  constexpr int kTasks = 2;
  std::latch all_arrived(kTasks);
  WaitableEvent done[kTasks];
  // Taken before the first post, so the elapsed time covers the whole wait. Compensation given at
  // once, as for WILL_BLOCK, would let both tasks finish early and miss the lower bound at the
  // end.
  const MonotonicTime start = MonotonicNow();
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(Post({MayBlock()},
                     BindSingleUse(
                         [](std::latch* latch, WaitableEvent* done) {
                           ScopedBlockingCall blocking(FROM_HERE,
                                                       BlockingType::MAY_BLOCK);
                           latch->arrive_and_wait();
                           done->Signal();
                         },
                         &all_arrived, &done[i])));
  }
  for (WaitableEvent& event : done) EXPECT_TRUE(event.TimedWait(kLongWait));
  // The service thread's periodic check compensates after the threshold.
  EXPECT_GE(MonotonicNow() - start, TimeDelta::FromMilliseconds(900));
}

TEST_F(ThreadPoolTest, StaleRunnersRefusePostsAndSayWhy) {
  StartPool();
  TaskRunnerRef<TaskRunner> parallel = pool_->CreateTaskRunner({});
  TaskRunnerRef<PooledSequencedTaskRunner> sequenced =
      pool_->CreateSequencedTaskRunner({});
  // Keeps the first pool alive, so its runners are refused because another pool has become current
  // and not because their own was destroyed.
  std::unique_ptr<ThreadPool> earlier = std::move(pool_);

  // A newer pool is the current delegate now.
  StartPool();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parallel->PostTask(FROM_HERE, BindSingleUse([] {})));
  EXPECT_FALSE(sequenced->PostTask(FROM_HERE, BindSingleUse([] {})));
  std::string output = testing::internal::GetCapturedStderr();
  // The message tells a refusal for a stale delegate from one for another reason, which the
  // returned false alone cannot do.
  EXPECT_NE(output.find("Stale pooled_task_runner_delegate_ - task not posted"),
            std::string::npos)
      << output;

  // Destroying the current pool leaves no delegate: refused without a word.
  pool_.reset();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parallel->PostTask(FROM_HERE, BindSingleUse([] {})));
  output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(output.find("Stale"), std::string::npos) << output;
  earlier.reset();
}

// A pool built where a destroyed one was is still another delegate: the
// old pool's runners refuse and say why. The second pool is built in the
// first one's storage, so the two have one address.
TEST_F(ThreadPoolTest, RunnersOfAPoolBuiltAtTheSameAddressAreStale) {
  // Raw storage gives both pools one address for certain, where two heap allocations might or
  // might not. Nothing destroys objects built in it automatically, hence the explicit destructor
  // calls, and pool_ stays null.
  alignas(ThreadPool) unsigned char storage[sizeof(ThreadPool)];
  auto* first = new (storage) ThreadPool("First");
  first->Start(ParamsWithForegroundTasks(2), nullptr);
  TaskRunnerRef<TaskRunner> parallel = first->CreateTaskRunner({});
  TaskRunnerRef<PooledSequencedTaskRunner> sequenced =
      first->CreateSequencedTaskRunner({});
  first->Shutdown();
  // Must come before the storage is used again: the destructor joins the workers, which could
  // otherwise still be using the old pool.
  first->~ThreadPool();

  auto* second = new (storage) ThreadPool("Second");
  second->Start(ParamsWithForegroundTasks(2), nullptr);
  testing::internal::CaptureStderr();
  // The runner's pool and the current one have equal addresses here, so comparing pointers would
  // take the runner for a valid one and accept the task.
  EXPECT_FALSE(parallel->PostTask(FROM_HERE, BindSingleUse([] {})));
  EXPECT_FALSE(sequenced->PostTask(FROM_HERE, BindSingleUse([] {})));
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("Stale pooled_task_runner_delegate_ - task not posted"),
            std::string::npos)
      << output;
  second->Shutdown();
  second->~ThreadPool();
}

TEST_F(ThreadPoolTest, ConcurrencyRestrictionKeepsTheConfiguredLimit) {
  StartPool(4);
  pool_->RestrictConcurrency();
  // Reports the configured 4 although no more than 2 tasks may run at the moment. Code that sizes
  // its work by this limit sees the same value during a restriction.
  EXPECT_EQ(pool_->ForegroundTaskLimit(), 4u);
  // At most two tasks run at once while restricted.
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Post({}, BindSingleUse(
                             [](std::atomic<int>* running,
                                std::atomic<int>* peak) {
                               const int now = ++*running;
                               int seen = peak->load();
                               // Raises the peak to this task's count unless it is already as
                               // high. A failed exchange reloads seen: with now = 2 and seen = 1,
                               // if another task has just stored 3, seen becomes 3 and the loop
                               // ends without lowering the peak.
                               while (now > seen &&
                                      !peak->compare_exchange_weak(seen, now)) {
                               }
                               // Keeps the task in progress long enough for others to overlap with
                               // it. Without the pause, tasks might finish one by one and the peak
                               // would say little about the limit.
                               SleepFor(TimeDelta::FromMilliseconds(20));
                               --*running;
                             },
                             &running, &peak)));
  }
  pool_->FlushForTesting();
  EXPECT_LE(peak, 2);
  pool_->LiftConcurrencyRestriction();
}

// The groups that features add. Their workers apply the groups' thread
// types; the kernel is left alone so that any user may run the tests.
void IgnoreScheduling(PlatformThreadId, ThreadType) {}

// Swaps out the function that applies thread scheduling for the duration of a test and adds
// helpers that record which worker ran a task. The worker's name stands for its group.
class ThreadPoolGroupFeatureTest : public ThreadPoolTest {
 protected:
  // The task writes the name and then signals, so the name may be read only after a successful
  // wait on done. The object must stay at its address until then.
  struct Ran {
    std::string worker;
    WaitableEvent done;
  };

  void SetUp() override {
    previous_scheduling_ =
        internal::SetThreadSchedulingFunctionForTesting(&IgnoreScheduling);
  }
  void TearDown() override {
    // The pool goes first, which joins its workers. Restoring the real function earlier would let
    // a worker that is still running change its kernel scheduling.
    pool_.reset();
    internal::SetThreadSchedulingFunctionForTesting(previous_scheduling_);
  }

  static SingleUseClosure RecordWorker(Ran* ran) {
    return BindSingleUse(
        [](Ran* ran) {
          ran->worker = CurrentThreadName();
          ran->done.Signal();
        },
        ran);
  }
  // Posts from a new thread of `type`, which is then the post's context.
  bool PostFromThreadOfType(ThreadType type, const TaskTraits& traits,
                            Ran* ran) {
    // Written by the new thread and read after join, which orders the two without a lock.
    bool posted = false;
    std::thread poster([&] {
      // Has to precede the post, because the type the thread has while posting is what the task
      // can inherit.
      ApplyThreadType(type);
      posted = Post(traits, RecordWorker(ran));
    });
    poster.join();
    return posted;
  }
  static std::string WorkerOf(Ran& ran) {
    // A timeout yields a text that matches no worker name, so the comparison fails with a readable
    // message and the name is not read while a task might still write it.
    return ran.done.TimedWait(kLongWait) ? ran.worker : "(did not run)";
  }

 private:
  internal::ThreadSchedulingFunction previous_scheduling_ = nullptr;
};

TEST_F(ThreadPoolGroupFeatureTest, HighPriorityGroupsTakeAudioAndPresentationWork) {
  ScopedFeatureStateForTesting feature("UseHighPriorityThreadGroup", true);
  pool_ = std::make_unique<ThreadPool>("Test");
  // Queued in the foreground group before Start, which hands them over.
  Ran early_audio;
  Ran early_presentation;
  ASSERT_TRUE(PostFromThreadOfType(ThreadType::kHigher,
                                   {InheritPriorityCap{5}}, &early_audio));
  ASSERT_TRUE(PostFromThreadOfType(ThreadType::kHigh, {InheritPriorityCap{5}},
                                   &early_presentation));
  pool_->Start(ParamsWithForegroundTasks(3), nullptr);

  // Both the poster's type and the cap limit the result. For a kHigher poster, caps 5 and 4 lead
  // to the audio group, 3 to presentation and 2 to foreground. For a kHigh poster a cap of 5 gives
  // no more than presentation, and a kDefault poster stays in foreground whatever the cap allows.
  struct Case {
    ThreadType poster;
    uint8_t cap;
    const char* worker;
  };
  const Case cases[] = {
      {ThreadType::kRealtime, 5, "ThreadPoolAudioWorker"},
      {ThreadType::kHigher, 4, "ThreadPoolAudioWorker"},
      {ThreadType::kHigher, 3, "ThreadPoolPresentationWorker"},
      {ThreadType::kHigh, 5, "ThreadPoolPresentationWorker"},
      {ThreadType::kHigher, 2, "ThreadPoolForegroundWorker"},
      {ThreadType::kDefault, 5, "ThreadPoolForegroundWorker"},
  };
  // Holds pointers because queued tasks keep the address of their Ran. Growing a vector of
  // pointers leaves the objects where they are.
  std::vector<std::unique_ptr<Ran>> ran;
  for (const Case& c : cases) {
    ran.push_back(std::make_unique<Ran>());
    ASSERT_TRUE(PostFromThreadOfType(c.poster, {InheritPriorityCap{c.cap}},
                                     ran.back().get()));
  }
  EXPECT_EQ(WorkerOf(early_audio), "ThreadPoolAudioWorker");
  EXPECT_EQ(WorkerOf(early_presentation), "ThreadPoolPresentationWorker");
  for (size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(WorkerOf(*ran[i]), cases[i].worker)
        << "poster type " << static_cast<int>(cases[i].poster) << ", cap "
        << static_cast<int>(cases[i].cap);
  }
}

TEST_F(ThreadPoolGroupFeatureTest, UtilityGroupTakesBackgroundableWork) {
  if (!CanUseLowThreadTypeForWorkers())
    GTEST_SKIP() << "this process may not move a thread back from kLow";
  ScopedFeatureStateForTesting feature("UseUtilityThreadGroup", true);
  pool_ = std::make_unique<ThreadPool>("Test");
  Ran early;
  // Posted before Start but expected on a utility worker below, so Start must hand over work that
  // was queued earlier.
  ASSERT_TRUE(Post({TaskPriority::BEST_EFFORT}, RecordWorker(&early)));
  pool_->Start(ParamsWithForegroundTasks(3), nullptr);
  ASSERT_NE(pool_->utility_group_for_testing(), nullptr);
  // The 3 passed to Start is the foreground limit. The 2 comes from the helper's base values,
  // max(2, 3 / 2).
  EXPECT_EQ(pool_->utility_group_for_testing()->GetMaxTasksForTesting(), 2u);

  struct Case {
    TaskTraits traits;
    const char* worker;
  };
  // USER_VISIBLE appears twice: by itself it may go to the utility group, while
  // FOREGROUND_THREADS_ONLY keeps the same priority in the foreground group.
  const Case cases[] = {
      {{TaskPriority::BEST_EFFORT}, "ThreadPoolUtilityWorker"},
      {{TaskPriority::USER_VISIBLE}, "ThreadPoolUtilityWorker"},
      {{TaskPriority::USER_VISIBLE, ThreadPolicy::FOREGROUND_THREADS_ONLY},
       "ThreadPoolForegroundWorker"},
      {{TaskPriority::USER_BLOCKING}, "ThreadPoolForegroundWorker"},
  };
  std::vector<std::unique_ptr<Ran>> ran;
  for (const Case& c : cases) {
    ran.push_back(std::make_unique<Ran>());
    ASSERT_TRUE(Post(c.traits, RecordWorker(ran.back().get())));
  }
  EXPECT_EQ(WorkerOf(early), "ThreadPoolUtilityWorker");
  for (size_t i = 0; i < ran.size(); ++i)
    EXPECT_EQ(WorkerOf(*ran[i]), cases[i].worker) << i;
}

TEST_F(ThreadPoolGroupFeatureTest, RaisedPriorityMovesASourceToTheForegroundGroup) {
  if (!CanUseLowThreadTypeForWorkers())
    GTEST_SKIP() << "this process may not move a thread back from kLow";
  ScopedFeatureStateForTesting feature("UseUtilityThreadGroup", true);
  pool_ = std::make_unique<ThreadPool>("Test");
  pool_->Start(ParamsWithForegroundTasks(3), nullptr);

  // Both utility workers spin, so the group can run nothing else.
  WaitableEvent release;
  std::atomic<int> started{0};
  // Two tasks match the utility limit of 2, and they spin outside a blocking scope, so the group
  // gets no extra worker.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Post({TaskPriority::USER_VISIBLE},
                     BindSingleUse(
                         [](std::atomic<int>* started, WaitableEvent* release) {
                           ++*started;
                           SpinUntilSignaled(release);
                         },
                         &started, &release)));
  }
  const MonotonicTime deadline = MonotonicNow() + kLongWait;
  while (started < 2 && MonotonicNow() < deadline) SleepFor(kShortWait / 10);
  // Without both slots taken, the task below could run on a free utility worker before its
  // priority is raised, and the test would prove nothing.
  ASSERT_EQ(started, 2);

  TaskRunnerRef<PooledSequencedTaskRunner> runner =
      pool_->CreateSequencedTaskRunner({TaskPriority::BEST_EFFORT});
  Ran raised;
  // Queued in the utility group, behind its spinning tasks.
  ASSERT_TRUE(runner->PostTask(FROM_HERE, RecordWorker(&raised)));
  // Changes the group as well as the priority: the queued sequence has to leave the utility
  // group's queue and enter the foreground group's.
  runner->UpdatePriority(TaskPriority::USER_BLOCKING);
  // Runs in the foreground group while the utility workers still spin.
  EXPECT_EQ(WorkerOf(raised), "ThreadPoolForegroundWorker");
  release.Signal();
  // Waits for the spinning tasks to return, since they use release and started, which are
  // destroyed at the end of this body, before TearDown.
  pool_->FlushForTesting();
}

}  // namespace
}  // namespace base
