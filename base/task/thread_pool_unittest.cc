#include "base/task/thread_pool.h"

#include <atomic>
#include <memory>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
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

}  // namespace
}  // namespace base
