/*
 * Checks the selector's mask, observer calls, priority moves and starvation count, mostly through
 * a real SequenceManagerImpl with three priorities. Tests post to queues, call Load or run tasks
 * on the fake controller so that work reaches the sets, then read the selector's state. The death
 * test builds a selector by itself instead.
 */
#include "base/task/sequence_manager/task_queue_selector.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/test/fake_thread_controller.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class CountingObserver : public SelectorObserver {
 public:
  void OnQueueEnabled(TaskQueueImpl*) override {}
  void OnWorkBecameAvailable() override { ++work_became_available; }
  int work_became_available = 0;
};

// Exercises the selector of a real manager, whose queues feed its sets.
class TaskQueueSelectorTest : public testing::Test {
 protected:
  TaskQueueSelectorTest() {
    SequenceManagerSettings settings;
    settings.clock = &clock_;
    settings.priority_settings.priority_count = 3;
    auto controller = std::make_unique<FakeThreadController>(&clock_);
    controller_ = controller.get();
    manager_ =
        std::make_unique<SequenceManagerImpl>(std::move(controller), settings);
    manager_->BindToCallingThread();
    for (int i = 0; i < 3; ++i)
      queues_.push_back(manager_->MakeTaskQueue(TaskQueueSpec()));
  }
  // A test may have installed an observer that lives on its own stack and is gone by now. Pointing
  // the selector back at the manager keeps teardown, which runs after this body, from calling a
  // dead object.
  ~TaskQueueSelectorTest() override {
    manager_->selector().SetWorkObserver(manager_.get());
  }

  TaskQueueSelector& selector() { return manager_->selector(); }
  TaskQueueImpl* queue(int i) { return queues_[i].get(); }
  void Post(int i, TimeDelta delay = TimeDelta()) {
    queue(i)->DefaultTaskRunner()->PostDelayedTask(FROM_HERE,
                                                   BindSingleUse([] {}), delay);
  }
  // Moves posted and ripe delayed tasks into the work queues.
  void Load() { manager_->HasNoPendingWork(); }
  ManualClock clock_;
  // Not owned: the controller was moved into manager_ and lives as long as the manager keeps it.
  FakeThreadController* controller_;
  std::unique_ptr<SequenceManagerImpl> manager_;
  // Declared after manager_, so the handles are destroyed while the manager still exists.
  std::vector<TaskQueueHandle> queues_;
};

TEST_F(TaskQueueSelectorTest, ObserverHearsOnlyTheFirstPriorityGainingWork) {
  CountingObserver observer;
  selector().SetWorkObserver(&observer);
  queue(1)->SetPriority(1);
  queue(2)->SetPriority(2);

  Post(1);
  Load();
  EXPECT_EQ(observer.work_became_available, 1);
  EXPECT_EQ(selector().active_priorities(), 0b010u);
  Post(2);
  Load();
  // The mask went from 0b010 to 0b110. It was not empty before, so the observer is not called
  // again.
  EXPECT_EQ(observer.work_became_available, 1);
  EXPECT_EQ(selector().active_priorities(), 0b110u);
  EXPECT_EQ(selector().HighestPendingPriority(SelectionMode::DEFAULT),
            std::optional<QueuePriority>(1));

  // Draining everything and refilling notifies again.
  while (controller_->RunOneTask()) {
  }
  EXPECT_EQ(selector().active_priorities(), 0u);
  EXPECT_FALSE(selector().HighestPendingPriority(SelectionMode::DEFAULT));
  Post(0);
  Load();
  EXPECT_EQ(observer.work_became_available, 2);
}

TEST_F(TaskQueueSelectorTest, PriorityChangeMovesTheQueue) {
  Post(0);
  Load();
  EXPECT_EQ(selector().active_priorities(), 0b001u);
  // The task is already in a work queue, so the move drains set 0 and fills set 2: counts_[0]
  // drops to 0 and counts_[2] rises to 1.
  queue(0)->SetPriority(2);
  EXPECT_EQ(selector().active_priorities(), 0b100u);
  WorkQueue* chosen = selector().SelectWorkQueue(SelectionMode::DEFAULT);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->task_queue(), queue(0));
}

TEST_F(TaskQueueSelectorTest, DelayedSelectionWithoutWaitingImmediateWork) {
  // Five tasks exceed kMaxDelayedStarvationTasks, so the run goes past the point where a wrongly
  // kept count would reach its limit. Advancing by 2 ms makes all the 1 ms delays ripe.
  for (int i = 0; i < 5; ++i) Post(0, TimeDelta::FromMilliseconds(1));
  clock_.Advance(TimeDelta::FromMilliseconds(2));
  // Only delayed work: taking it does not count as starving anything.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(controller_->RunOneTask());
    EXPECT_EQ(selector().immediate_starvation_count(), 0);
  }
  EXPECT_FALSE(selector().SelectWorkQueue(SelectionMode::DEFAULT));
}

TEST_F(TaskQueueSelectorTest, DescribeState) {
  DictValue state = selector().DescribeState();
  EXPECT_EQ(DictFindInt(state, "immediate_starvation_count"),
            std::optional<int32_t>(0));
}

TEST(TaskQueueSelectorDeathTest, PriorityOutsideTheCountIsFatal) {
  SequenceManagerSettings settings;
  // Relies on the default settings having a single priority, which makes 0 the only valid index
  // and 1 the first to fail the CHECK. EXPECT_DEATH runs the call in a child process, so this
  // selector is unchanged.
  TaskQueueSelector selector(std::make_shared<BoundThreadId>(), settings);
  EXPECT_DEATH(selector.OnSetFilled(1), "");
}

}  // namespace
}  // namespace base
