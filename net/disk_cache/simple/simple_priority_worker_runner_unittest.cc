// Jobs run by priority, then posting order, on a pool with one worker
// held busy while they queue up; replies come back on the posting
// sequence after their own task.

#include "net/disk_cache/simple/simple_priority_worker_runner.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread_restrictions.h"
#include "gtest/gtest.h"

namespace disk_cache {
namespace {

// Tasks append to tasks_ on the pool thread, so lock_ guards it there; replies_, expected_ and
// quit_ are touched only on the test's own sequence and need no lock. The posted lambdas hold a
// bare `this`, so they have to be finished before the members go.
class PriorityWorkerRunnerTest : public testing::Test {
 protected:
  PriorityWorkerRunnerTest()
      : executor_(base::MessagePumpType::DEFAULT, /*is_main_thread=*/true) {
    auto pool = std::make_unique<base::ThreadPool>("PriorityRunnerTest");
    base::PoolStartParams params;
    // One foreground thread means one job at a time, so the order in tasks_ shows the order in
    // which jobs were picked. With two threads, jobs could overtake one another.
    params.max_foreground_tasks = 1;
    params.max_utility_tasks = 1;
    params.max_audio_tasks = 1;
    params.suggested_reclaim_time = base::TimeDelta::FromSeconds(30);
    pool->Start(params, nullptr);
    base::ThreadPool::SetInstance(std::move(pool));
  }
  ~PriorityWorkerRunnerTest() override {
    // The pool goes first, because its tasks post the replies that RunUntilIdle then runs. The
    // instance is dropped last, once nothing is left for it to do.
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Runs until `count` replies have come back.
  void RunUntilReplies(size_t count) {
    base::RunLoop loop;
    expected_ = count;
    quit_ = loop.QuitClosure();
    loop.Run();
  }
  void OnReply(uint32_t priority) {
    replies_.push_back(priority);
    // Only the exact count quits the loop, and the closure is moved out so that it runs once.
    if (replies_.size() == expected_ && quit_) std::move(quit_).Run();
  }

  void Post(uint32_t priority) {
    runner_->PostTaskAndReply(
        FROM_HERE, base::BindSingleUse([this, priority]() {
          std::lock_guard<std::mutex> hold(lock_);
          tasks_.push_back(priority);
        }),
        base::BindSingleUse([this, priority]() {
          {
            std::lock_guard<std::mutex> hold(lock_);
            // The reply's own task has run.
            EXPECT_NE(std::find(tasks_.begin(), tasks_.end(), priority),
                      tasks_.end());
          }
          OnReply(priority);
        }),
        priority);
  }
  // A job that holds the one worker until `release` is signalled.
  void PostBlocker(base::WaitableEvent* release) {
    runner_->PostTaskAndReply(
        FROM_HERE, base::BindSingleUse([release]() {
          base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
          release->Wait(FROM_HERE);
        }),
        base::BindSingleUse([this]() { OnReply(0); }), 0);
  }

  base::ThreadTaskExecutor executor_;
  PriorityWorkerRunnerRef runner_ = PriorityWorkerRunnerRef(
      new PriorityWorkerRunner(base::TaskTraits(base::MayBlock())));
  std::mutex lock_;
  std::vector<uint32_t> tasks_;
  std::vector<uint32_t> replies_;
  size_t expected_ = 0;
  base::SingleUseClosure quit_;
};

TEST_F(PriorityWorkerRunnerTest, LowerNumbersRunFirstThenPostingOrder) {
  base::WaitableEvent release;
  PostBlocker(&release);
  for (uint32_t priority : {5u, 1u, 3u, 11u, 10u, 12u}) Post(priority);
  release.Signal();
  // Six jobs and the blocker make seven replies. Having them all also means that the tasks have
  // ended, so `release` may go out of scope and tasks_ can be read without lock_.
  RunUntilReplies(7);
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 5, 10, 11, 12}), tasks_);
  EXPECT_EQ(7u, replies_.size());
}

}  // namespace
}  // namespace disk_cache
