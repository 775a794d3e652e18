#include "base/task/thread_pool.h"

#include <atomic>
#include <memory>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr TimeDelta kLongWait = TimeDelta::FromSeconds(20);

void Signal(WaitableEvent* event) { event->Signal(); }

TEST(ThreadPoolPostingTest, DroppingScopesWithoutAPoolDoNothing) {
  ASSERT_EQ(ThreadPool::Get(), nullptr);
  // Unbalanced on purpose: without a pool there is no counter to go wrong.
  EndDroppingBlockShutdownTasks();
  BeginDroppingBlockShutdownTasks();
}

class ThreadPoolPostingWithPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    ThreadPool::CreateAndStartInstance("PostingTest");
    ASSERT_NE(ThreadPool::Get(), nullptr);
  }
  void TearDown() override { ThreadPool::SetInstance(nullptr); }
};

TEST_F(ThreadPoolPostingWithPoolTest, PostsReachTheInstalledPool) {
  WaitableEvent immediate;
  WaitableEvent delayed;
  EXPECT_TRUE(PostTaskToThreadPool(FROM_HERE, {TaskPriority::BEST_EFFORT},
                                   BindSingleUse(&Signal, &immediate)));
  const MonotonicTime posted = MonotonicNow();
  EXPECT_TRUE(PostDelayedTaskToThreadPool(FROM_HERE,
                                          BindSingleUse(&Signal, &delayed),
                                          TimeDelta::FromMilliseconds(30)));
  EXPECT_TRUE(immediate.TimedWait(kLongWait));
  EXPECT_TRUE(delayed.TimedWait(kLongWait));
  EXPECT_GE(MonotonicNow() - posted, TimeDelta::FromMilliseconds(30));

  WaitableEvent parallel;
  WaitableEvent sequenced;
  EXPECT_TRUE(CreateThreadPoolTaskRunner({})->PostTask(
      FROM_HERE, BindSingleUse(&Signal, &parallel)));
  EXPECT_TRUE(CreateThreadPoolSequencedTaskRunner({})->PostTask(
      FROM_HERE, BindSingleUse(&Signal, &sequenced)));
  EXPECT_TRUE(parallel.TimedWait(kLongWait));
  EXPECT_TRUE(sequenced.TimedWait(kLongWait));
}

TEST_F(ThreadPoolPostingWithPoolTest, ReplyRunsOnThePostingSequence) {
  TaskRunnerRef<SequencedTaskRunner> origin =
      CreateThreadPoolSequencedTaskRunner({});
  struct Result {
    std::atomic<bool> task_ran{false};
    std::atomic<bool> reply_after_task{false};
    std::atomic<bool> reply_on_origin{false};
    WaitableEvent done;
  } result;
  ASSERT_TRUE(origin->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](SequencedTaskRunner* origin, Result* result) {
            EXPECT_TRUE(PostTaskToThreadPoolAndReply(
                FROM_HERE, {},
                BindSingleUse([](Result* r) { r->task_ran = true; }, result),
                BindSingleUse(
                    [](SequencedTaskRunner* origin, Result* r) {
                      r->reply_after_task = r->task_ran.load();
                      r->reply_on_origin = origin->IsOnCurrentSequence();
                      r->done.Signal();
                    },
                    origin, result)));
          },
          origin.get(), &result)));
  ASSERT_TRUE(result.done.TimedWait(kLongWait));
  EXPECT_TRUE(result.reply_after_task);
  EXPECT_TRUE(result.reply_on_origin);
}

// Counts its own destructions.
struct CountedDeletion {
  explicit CountedDeletion(std::atomic<int>* deletions)
      : deletions(deletions) {}
  ~CountedDeletion() { ++*deletions; }
  std::atomic<int>* deletions;
};

// Waits, for a bounded time, until the pool has begun to shut down.
bool WaitUntilShuttingDown() {
  const MonotonicTime deadline = MonotonicNow() + kLongWait;
  while (!ThreadPool::Get()->task_tracker()->IsShuttingDown()) {
    if (MonotonicNow() >= deadline) return false;
    SleepFor(TimeDelta::FromMilliseconds(10));
  }
  return true;
}

TEST_F(ThreadPoolPostingWithPoolTest, DeleteSoonDoesNotHoldUpShutdown) {
  TaskRunnerRef<SequencedTaskRunner> runner =
      CreateThreadPoolSequencedTaskRunner(
          {TaskShutdownBehavior::BLOCK_SHUTDOWN});
  std::atomic<int> deletions{0};
  ASSERT_TRUE(runner->DeleteSoon(FROM_HERE, new CountedDeletion(&deletions)));
  ThreadPool::Get()->FlushForTesting();
  EXPECT_EQ(deletions.load(), 1);

  // The late posts are made by a task of the sequence that runs while the
  // pool shuts down, so shutdown has begun but is held open by that task.
  struct Late {
    bool shutting_down = false;
    bool deletion_posted = true;
    bool task_posted = false;
    WaitableEvent ran;
  } late;
  ASSERT_TRUE(runner->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](SequencedTaskRunner* runner, std::atomic<int>* deletions,
             Late* late) {
            late->shutting_down = WaitUntilShuttingDown();
            // A deletion is refused, so the object stays with the caller ...
            auto* object = new CountedDeletion(deletions);
            late->deletion_posted = runner->DeleteSoon(FROM_HERE, object);
            if (!late->deletion_posted) delete object;
            // ... while an ordinary task that blocks shutdown is accepted:
            // only the deletion was posted inside the dropping scope.
            late->task_posted =
                runner->PostTask(FROM_HERE, BindSingleUse(&Signal, &late->ran));
          },
          runner.get(), &deletions, &late)));
  ThreadPool::Get()->Shutdown();
  EXPECT_TRUE(late.shutting_down);
  EXPECT_FALSE(late.deletion_posted);
  EXPECT_EQ(deletions.load(), 2);
  EXPECT_TRUE(late.task_posted);
  // The shutdown ran it rather than leaving it queued.
  EXPECT_TRUE(late.ran.IsSignaled());
}

}  // namespace
}  // namespace base
