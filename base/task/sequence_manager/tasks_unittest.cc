/*
 * Checks key ordering, run windows, the hand-over from posted to queued record, cancellation
 * through a token, and thread binding. Times are fixed offsets from kT, so no result depends on a
 * real clock. Where a second thread is needed it is joined at once, which puts its effect in place
 * before the next check.
 */
#include "base/task/sequence_manager/tasks.h"

#include <memory>
#include <thread>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/task_queue_cancel_token.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }
const MonotonicTime kT = MonotonicTime::FromMicroseconds(5'000'000);

TEST(TaskOrderKeyTest, ComparesFieldByField) {
  // Each smaller key below wins on one field while any later field is larger, so {4, kT + 100 ms,
  // 9} shows that the enqueue order outranks the other two.
  const TaskOrderKey base{EnqueueOrder(5), kT, 7};
  // Enqueue order first, whatever the run times.
  EXPECT_LT((TaskOrderKey{EnqueueOrder(4), kT + Ms(100), 9}), base);
  // Then the latest run time, then the sequence number.
  EXPECT_LT((TaskOrderKey{EnqueueOrder(5), kT - Ms(1), 9}), base);
  EXPECT_LT((TaskOrderKey{EnqueueOrder(5), kT, 6}), base);
  EXPECT_GT((TaskOrderKey{EnqueueOrder(5), kT, 8}), base);
  EXPECT_GE(base, base);
  // The blocking fence is older than any real task.
  EXPECT_LT(FenceAt(EnqueueOrder::BlockingFence()),
            (TaskOrderKey{EnqueueOrder(EnqueueOrder::kFirst), {}, 0}));
}

TEST(TaskRecordTest, EarliestAndLatestByPolicy) {
  struct Case {
    DelayPolicy policy;
    MonotonicTime earliest;
    MonotonicTime latest;
  } cases[] = {
      {DelayPolicy::MAY_RUN_EARLY, kT - Ms(10), kT},
      {DelayPolicy::MAY_RUN_LATE, kT, kT + Ms(10)},
      {DelayPolicy::PRECISE, kT, kT},
  };
  // With kT at 5,000,000 us and 10 ms leeway the windows are 4,990,000 to 5,000,000 for early,
  // 5,000,000 to 5,010,000 for late, and a single point for precise.
  for (const Case& c : cases) {
    TaskRecord task(SourceLocation(), BindSingleUse([] {}), MonotonicTime(), kT,
                    Ms(10), c.policy);
    EXPECT_EQ(c.earliest, task.EarliestRunTime());
    EXPECT_EQ(c.latest, task.LatestRunTime());
    WakeUp wake_up{kT, Ms(10), c.policy};
    EXPECT_EQ(c.earliest, wake_up.earliest_time());
    EXPECT_EQ(c.latest, wake_up.latest_time());
  }
  // Infinite leeway saturates.
  TaskRecord late(SourceLocation(), BindSingleUse([] {}), MonotonicTime(), kT,
                  TimeDelta::Max());
  // The default policy, MAY_RUN_LATE, adds the leeway; a sum that wrapped would land in the past
  // instead of at the maximum.
  EXPECT_TRUE(late.LatestRunTime().IsMax());
}

TEST(TaskRecordTest, BuiltFromPostedRecords) {
  PostedTaskRecord delay_form(nullptr, BindSingleUse([] {}), FROM_HERE, Ms(3),
                              /*nestable=*/false, /*task_type=*/7);
  EXPECT_EQ(DelayPolicy::MAY_RUN_LATE, delay_form.delay_policy);
  TaskRecord from_delay(std::move(delay_form), 11, EnqueueOrder(12), kT, Ms(1));
  // The 3 ms delay does not become a run time, so the desired time below falls back to the queue
  // time kT and the key's time stays zero despite the 1 ms leeway.
  EXPECT_TRUE(from_delay.delayed_run_time.IsNull());
  EXPECT_FALSE(from_delay.nestable);
  EXPECT_EQ(7, from_delay.task_type);
  EXPECT_EQ(kT, from_delay.DesiredRunTime());
  EXPECT_EQ((TaskOrderKey{EnqueueOrder(12), {}, 11}), from_delay.OrderKey());

  PostedTaskRecord time_form(nullptr, BindSingleUse([] {}), FROM_HERE,
                             kT + Ms(4), DelayPolicy::PRECISE, true, 0);
  TaskRecord from_time(std::move(time_form), 13, EnqueueOrder(), kT, Ms(1));
  EXPECT_EQ(kT + Ms(4), from_time.delayed_run_time);
  EXPECT_EQ(DelayPolicy::PRECISE, from_time.delay_policy);
  EXPECT_EQ(kT + Ms(4), from_time.DesiredRunTime());
  // PRECISE leaves the 1 ms leeway out, so the key holds 5,004,000 us and not 5,005,000.
  EXPECT_EQ(kT + Ms(4), from_time.OrderKey().latest_delayed_run_time);
}

TEST(TaskRecordTest, CancelLinkDecidesWhetherTheTaskRuns) {
  auto token = std::make_unique<QueueCancelToken>(nullptr);
  TaskRecord plain(SourceLocation(), BindSingleUse([] {}), {}, {}, {});
  EXPECT_TRUE(plain.WillRunTask());
  EXPECT_EQ(-1, plain.HeapIndex());

  TaskRecord linked(SourceLocation(), BindSingleUse([] {}), {}, {}, {});
  linked.cancel_link = token->GetWeakHandle();
  linked.SetHeapIndex(3);
  EXPECT_EQ(3, token->heap_index());
  linked.ClearHeapIndex();
  EXPECT_TRUE(token->StillPending());
  EXPECT_FALSE(linked.IsCancelled());
  // Selected: the handle can no longer cancel it.
  EXPECT_TRUE(linked.WillRunTask());
  EXPECT_FALSE(token->StillPending());

  TaskRecord orphan(SourceLocation(), BindSingleUse([] {}), {}, {}, {});
  // WillRunTask dropped the earlier handles, so this record needs a new one; it stays live until
  // the token is destroyed on the next line.
  orphan.cancel_link = token->GetWeakHandle();
  token.reset();
  EXPECT_TRUE(orphan.IsCancelled());
  EXPECT_FALSE(orphan.WillRunTask());
  EXPECT_EQ(-1, orphan.HeapIndex());
}

TEST(BoundThreadIdTest, BindingAndSyncRuns) {
  BoundThreadId id;
  EXPECT_FALSE(id.IsBound());
  EXPECT_FALSE(id.IsBoundToCurrentThread());
  id.BindToCurrentThread();
  EXPECT_TRUE(id.IsBoundToCurrentThread());
  EXPECT_EQ(LazyThreadIndex(), id.sequence_tag());
  bool other_thread_bound = true;
  std::thread([&] { other_thread_bound = id.IsBoundToCurrentThread(); }).join();
  EXPECT_FALSE(other_thread_bound);

  std::thread([&] {
    id.StartSyncRun();
    id.AssertInSequence();
    id.EndSyncRun();
  }).join();
  id.AssertInSequence();
}

TEST(BoundThreadIdDeathTest, ForeignSyncRunExcludesEveryoneElse) {
  BoundThreadId id;
  id.BindToCurrentThread();
  // Another thread marks itself as running the sequence's task.
  std::thread([&] { id.StartSyncRun(); }).join();
  // The marking thread has ended, but its mark stays until EndSyncRun. Each death check runs in a
  // child process, so one does not disturb the next.
  EXPECT_DEATH(id.StartSyncRun(), "");
  EXPECT_DEATH(id.AssertInSequence(), "");
  EXPECT_DEATH(id.IsBoundToCurrentThread(), "");
  EXPECT_DEATH(id.EndSyncRun(), "");
}

}  // namespace
}  // namespace base
