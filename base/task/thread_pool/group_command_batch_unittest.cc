/*
 * Checks how WorkerRefList grows and what a GroupCommandBatch does when it is destroyed, using a
 * real ThreadGroupImpl and TaskTracker. The workers are made by the tests and get no tasks, so a
 * flush can be judged by whether each has a thread. Posts to the service runner and the tracker's
 * count of incomplete task sources show the other two commands.
 */
#include "base/task/thread_pool/group_command_batch.h"

#include <memory>
#include <vector>

#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/thread_group_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Both ways of asking for work return an empty registration, so a started worker never gets a task
// to run.
class ExitingDelegate : public WorkerThreadDelegate {
 public:
  void OnWorkerStarted(WorkerThread*) override {}
  TaskSourceRegistration TakeWork(WorkerThread*) override { return {}; }
  TaskSourceRegistration FinishTaskAndTakeWork(TaskSourceRegistration,
                                               WorkerThread*) override {
    return {};
  }
  TimeDelta SleepTimeout() override { return TimeDelta::Max(); }
};

class GroupCommandBatchTest : public testing::Test {
 protected:
  // group_ is built from delegate_, so the link back can be set only once both exist.
  GroupCommandBatchTest() {
    delegate_.group = &group_;
  }
  ~GroupCommandBatchTest() override {
    // Joins while the tracker, delegate and group are still alive, since members are destroyed
    // after this body. The batch has dropped its own references by then, so the ones in workers_
    // are needed.
    for (const WorkerThreadRef& worker : workers_)
      worker->Join();
  }

  // Numbers the workers 0, 1, 2 by the size before the push. The worker is not added to group_, so
  // the fixture has to join it.
  WorkerThreadRef NewWorker() {
    WorkerThreadRef worker = MakeTaskRunnerRef<WorkerThread>(
        ThreadType::kDefault, std::make_unique<ExitingDelegate>(),
        tracker_.GetTrackedRef(), workers_.size());
    workers_.push_back(worker);
    return worker;
  }

  // The order matters: group_ refers to tracker_ and delegate_ and must be destroyed before them.
  TaskTracker tracker_;
  test::OneGroupDelegate delegate_;
  ThreadGroupImpl group_{"Test", "Test", ThreadType::kDefault,
                         tracker_.GetTrackedRef(), delegate_.GetTrackedRef()};
  std::vector<WorkerThreadRef> workers_;
};

// Five workers cross both growth steps: the third append moves from 2 inline entries to a block of
// 4, the fifth to one of 8. Order must survive both moves.
TEST(WorkerRefListTest, GrowsFromTwoInlineEntriesByDoubling) {
  TaskTracker tracker;
  std::vector<WorkerThreadRef> workers;
  for (size_t i = 0; i < 5; ++i) {
    workers.push_back(MakeTaskRunnerRef<WorkerThread>(
        ThreadType::kDefault, std::make_unique<ExitingDelegate>(),
        tracker.GetTrackedRef(), i));
  }
  {
    WorkerRefList list;
    list.Append(workers[0]);
    list.Append(workers[1]);
    EXPECT_FALSE(list.uses_heap());
    EXPECT_EQ(list.capacity(), 2u);
    list.Append(workers[2]);
    EXPECT_TRUE(list.uses_heap());
    EXPECT_EQ(list.capacity(), 4u);
    list.Append(workers[3]);
    EXPECT_EQ(list.capacity(), 4u);
    list.Append(workers[4]);
    EXPECT_EQ(list.capacity(), 8u);
    ASSERT_EQ(list.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(list[i], workers[i].get());
  }
  // The list's references are gone; only ours remain.
  workers.clear();
}

TEST_F(GroupCommandBatchTest, EmptyBatchDoesNothing) {
  auto runner = MakeTaskRunnerRef<test::CountingTaskRunner>();
  group_.Start(2, 1, TimeDelta::FromSeconds(30), runner, nullptr,
               ThreadGroup::WorkerEnvironment::NONE);
  // Read after Start, so that whatever Start itself sets up is not blamed on the batch. The post
  // count is checked from zero and thus covers Start as well.
  const size_t workers_before = group_.NumWorkersForTesting();
  const int32_t incomplete_before = tracker_.NumIncompleteTaskSourcesForTesting();
  { GroupCommandBatch batch(&group_); }
  EXPECT_EQ(group_.NumWorkersForTesting(), workers_before);
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), incomplete_before);
  EXPECT_EQ(runner->posts(), 0);
  group_.JoinAllWorkers();
}

TEST_F(GroupCommandBatchTest, StartsWorkersInOrderThenAdjustsThenReleases) {
  auto runner = MakeTaskRunnerRef<test::CountingTaskRunner>();
  group_.Start(2, 1, TimeDelta::FromSeconds(30), runner, nullptr,
               ThreadGroup::WorkerEnvironment::NONE);
  WorkerThreadRef a = NewWorker();
  WorkerThreadRef b = NewWorker();
  WorkerThreadRef c = NewWorker();
  RegistrationAndTransaction source = test::MakeAdmittedSequence(
      tracker_, TaskTraits(), BindSingleUse([] {}));
  // Ends the transaction first, leaving just the registration to move into the batch. The tracker
  // counts the source as incomplete until the flush destroys that registration, taking the count
  // from 1 to 0.
  source.transaction.Release();
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 1);
  {
    GroupCommandBatch batch(&group_);
    batch.AddWorkerToStart(a);
    batch.AddWorkerToStart(b);
    batch.AddWorkerToStart(c);
    const WorkerRefList& list = batch.workers_to_start_for_testing();
    EXPECT_EQ(list.capacity(), 4u);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], a.get());
    EXPECT_EQ(list[1], b.get());
    EXPECT_EQ(list[2], c.get());
    batch.ScheduleAdjustMaxTasks();
    batch.ScheduleReleaseTaskSource(std::move(source.registration));
    // Adding a worker only queues it; its thread appears when the batch goes out of scope.
    EXPECT_FALSE(a->has_thread_for_testing());
  }
  EXPECT_TRUE(a->has_thread_for_testing());
  EXPECT_TRUE(b->has_thread_for_testing());
  EXPECT_TRUE(c->has_thread_for_testing());
  // The adjustment goes to the service thread after the poll period.
  EXPECT_EQ(runner->posts(), 1);
  EXPECT_EQ(runner->last_delay(), group_.blocked_workers_poll_period_for_testing());
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 0);
  group_.JoinAllWorkers();
}

}  // namespace
}  // namespace base
