#include "base/task/thread_pool.h"

#include <atomic>
#include <memory>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_pool_instance.h"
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

TEST_F(ThreadPoolPostingWithPoolTest, DeleteSoonDoesNotHoldUpShutdown) {
  TaskRunnerRef<SequencedTaskRunner> runner =
      CreateThreadPoolSequencedTaskRunner(
          {TaskShutdownBehavior::BLOCK_SHUTDOWN});
  std::atomic<int> deletions{0};
  ASSERT_TRUE(runner->DeleteSoon(FROM_HERE, new CountedDeletion(&deletions)));
  ThreadPool::Get()->FlushForTesting();
  EXPECT_EQ(deletions.load(), 1);

  ThreadPool::Get()->task_tracker()->BeginShutdown();
  // A deletion after shutdown began is refused, so the object stays with
  // the caller ...
  auto* late = new CountedDeletion(&deletions);
  const bool posted = runner->DeleteSoon(FROM_HERE, late);
  EXPECT_FALSE(posted);
  if (posted)
    ThreadPool::Get()->FlushForTesting();
  else
    delete late;
  EXPECT_EQ(deletions.load(), 2);
  // ... while an ordinary task that blocks shutdown is still accepted: only
  // the deletion was posted inside the dropping scope.
  EXPECT_TRUE(runner->PostTask(FROM_HERE, BindSingleUse([] {})));
}

}  // namespace
}  // namespace base
