/*
 * Ranks and reports hand-picked wake-ups on a mock clock. Tests that call Set put a wake-up
 * straight into the fake manager's waking queue, without posting a task, and the reports are read
 * back from wake_up_changes. One test posts delayed tasks instead and advances the clock, so the
 * wake-ups come from the task queues themselves. Times are offsets from start_, taken before the
 * clock moves.
 */
#include "base/task/sequence_manager/wake_up_queue.h"

#include <memory>
#include <optional>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/task_queue_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::FakeSequenceManager;
using test::MockClock;

constexpr TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

// Exercises the waking wake-up queue directly with the queues of a fake
// manager (the queues only need to exist; the heap is driven by hand).
class WakeUpQueueTest : public testing::Test {
 protected:
  WakeUp At(int64_t ms, DelayPolicy policy = DelayPolicy::MAY_RUN_LATE,
            TimeDelta leeway = TimeDelta()) {
    return WakeUp{start_ + Ms(ms), leeway, policy};
  }
  void Set(TaskQueueImpl* queue, std::optional<WakeUp> wake_up) {
    CachedNow now(&clock_);
    manager_.wake_up_queue().SetQueueWakeUp(queue, &now, wake_up);
  }
  // Dereferences the newest report, so call it only after a report and while the newest one holds
  // a wake-up.
  MonotonicTime LastReported() const {
    return manager_.wake_up_changes().back()->time;
  }

  // Declared first because members are built in order, and the manager and start_ both use the
  // clock in their initializers.
  MockClock clock_;
  FakeSequenceManager manager_{&clock_};
  const MonotonicTime start_ = clock_.Now();
};

TEST_F(WakeUpQueueTest, ReportsOnlyChangesOfTheEarliest) {
  TaskQueueHandle a = manager_.MakeQueue();
  TaskQueueHandle b = manager_.MakeQueue();
  Set(a.get(), At(100));
  Set(b.get(), At(80));
  EXPECT_EQ(start_ + Ms(80), LastReported());
  Set(a.get(), At(50));
  EXPECT_EQ(start_ + Ms(50), LastReported());
  // Raising a from 50 to 100 makes b's untouched 80 the earliest, so a report is due although b
  // was not set.
  Set(a.get(), At(100));
  EXPECT_EQ(start_ + Ms(80), LastReported());
  const size_t changes = manager_.wake_up_changes().size();
  Set(b.get(), At(80));  // The same wake-up again.
  Set(a.get(), At(90));  // Not the earliest.
  EXPECT_EQ(changes, manager_.wake_up_changes().size());
  // Unregistering the top queue reports the next one, then none.
  b.reset();
  EXPECT_EQ(start_ + Ms(90), LastReported());
  a.reset();
  EXPECT_FALSE(manager_.wake_up_changes().back().has_value());
  EXPECT_EQ(0u, manager_.wake_up_queue().size());
}

TEST_F(WakeUpQueueTest, OrderedByLatestTimeDueAtEarliest) {
  TaskQueueHandle late = manager_.MakeQueue();
  TaskQueueHandle early = manager_.MakeQueue();
  TaskQueueHandle precise = manager_.MakeQueue();
  Set(late.get(), At(100, DelayPolicy::MAY_RUN_LATE, Ms(8)));    // Key 108.
  Set(early.get(), At(100, DelayPolicy::MAY_RUN_EARLY, Ms(8)));  // Key 100.
  Set(precise.get(), At(104, DelayPolicy::PRECISE, Ms(8)));      // Key 104.
  EXPECT_EQ(DelayPolicy::MAY_RUN_EARLY,
            manager_.wake_up_queue().NextWakeUp()->delay_policy);
  // Leeway reaches backwards for the early policy, 100 - 8 = 92, while the late policy keeps 100
  // as its earliest time.
  EXPECT_EQ(start_ + Ms(92),
            At(100, DelayPolicy::MAY_RUN_EARLY, Ms(8)).earliest_time());
  EXPECT_EQ(start_ + Ms(100),
            At(100, DelayPolicy::MAY_RUN_LATE, Ms(8)).earliest_time());
  Set(early.get(), std::nullopt);
  // With 100 gone, 104 beats 108: the precise queue leads although late's nominal time of 100 is
  // earlier.
  EXPECT_EQ(DelayPolicy::PRECISE,
            manager_.wake_up_queue().NextWakeUp()->delay_policy);
  Set(precise.get(), std::nullopt);
  // The returned wake-up keeps its nominal time of 100; 108 serves only for ordering.
  EXPECT_EQ(start_ + Ms(100), manager_.wake_up_queue().NextWakeUp()->time);
}

TEST_F(WakeUpQueueTest, MovesRipeTasksOfEveryDueQueue) {
  TaskQueueHandle a = manager_.MakeQueue();
  TaskQueueHandle b = manager_.MakeQueue();
  TaskQueueHandle c = manager_.MakeQueue();
  for (auto* q : {&a, &b}) {
    q->task_runner()->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(10));
  }
  c.task_runner()->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(30));
  a.task_runner()->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(20));
  // At 15 the tasks due at 10 are ripe in a and b, but a's second at 20 and c's at 30 are not.
  clock_.Advance(Ms(15));
  CachedNow now(&clock_);
  manager_.wake_up_queue().MoveReadyDelayedTasksToQueues(&now,
                                                         EnqueueOrder(100));
  EXPECT_EQ(1u, a->delayed_work_queue()->Size());
  EXPECT_EQ(1u, b->delayed_work_queue()->Size());
  EXPECT_EQ(0u, c->delayed_work_queue()->Size());
  EXPECT_EQ(EnqueueOrder(100),
            a->delayed_work_queue()->FrontTask()->enqueue_order);
  // What remains: a at 20, c at 30.
  EXPECT_EQ(2u, manager_.wake_up_queue().size());
  // The clock stands at 15, so 15 + 5 is a's remaining task at 20.
  EXPECT_EQ(clock_.Now() + Ms(5), manager_.wake_up_queue().NextWakeUp()->time);
}

TEST_F(WakeUpQueueTest, DescribesItself) {
  TaskQueueHandle a = manager_.MakeQueue();
  Set(a.get(), At(250));
  DictValue state = manager_.wake_up_queue().DescribeWakeUpQueue(start_);
  EXPECT_EQ("DefaultWakeUpQueue", *DictFindString(state, "name"));
  EXPECT_EQ(1, *DictFindInt(state, "registered_delay_count"));
  // The delay is counted from the time passed in, so start_ + 250 ms seen from start_ gives 250.
  EXPECT_EQ(250.0, *DictFindDouble(state, "next_delay_ms"));
  EXPECT_STREQ("NonWakingWakeUpQueue",
               manager_.non_waking_wake_up_queue().WakeUpQueueName());
  Set(a.get(), std::nullopt);
}

}  // namespace
}  // namespace base
