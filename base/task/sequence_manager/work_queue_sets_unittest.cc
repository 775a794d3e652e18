#include "base/task/sequence_manager/work_queue_sets.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/work_queue.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class RecordingObserver : public WorkQueueSetsObserver {
 public:
  void OnSetDrained(size_t set) override { events.push_back(-int(set) - 1); }
  void OnSetFilled(size_t set) override { events.push_back(int(set) + 1); }
  std::vector<int> events;  // +(set+1) filled, -(set+1) drained.
};

TaskRecord MakeTask(uint64_t order, int32_t sequence = 0,
                    SingleUseClosure callback = BindSingleUse([] {})) {
  TaskRecord task(SourceLocation(), std::move(callback), MonotonicTime(),
                  MonotonicTime(), TimeDelta());
  task.enqueue_order = EnqueueOrder(order);
  task.sequence_num = sequence ? sequence : static_cast<int32_t>(order);
  return task;
}

// Work queues need an owning task queue; one without a manager is enough
// (its incoming queue stays empty).
class WorkQueueSetsTest : public testing::Test {
 protected:
  WorkQueue* NewWorkQueue() {
    owners_.push_back(
        std::make_unique<TaskQueueImpl>(nullptr, nullptr, TaskQueueSpec()));
    return owners_.back()->immediate_work_queue();
  }
  static void Append(WorkQueue* queue, uint64_t order) {
    WorkQueueAppender appender(queue);
    appender.Append(MakeTask(order));
  }

  RecordingObserver observer_;
  std::vector<std::unique_ptr<TaskQueueImpl>> owners_;
  WorkQueueSets sets_{"immediate", &observer_, 2};
};

TEST_F(WorkQueueSetsTest, OldestFrontTaskIsOnTop) {
  WorkQueue* a = NewWorkQueue();
  WorkQueue* b = NewWorkQueue();
  WorkQueue* c = NewWorkQueue();
  for (WorkQueue* q : {a, b, c}) sets_.AdmitQueue(q, 0);
  EXPECT_TRUE(sets_.SetHasNoQueue(0));
  Append(a, 7);
  Append(b, 3);
  Append(c, 5);
  Append(b, 9);
  EXPECT_EQ(b, sets_.OldestQueueInSet(0)->queue);
  EXPECT_EQ(EnqueueOrder(3), sets_.OldestQueueInSet(0)->key.enqueue_order);

  // Taking b's front re-keys it (9) and c becomes the oldest.
  EXPECT_EQ(EnqueueOrder(3), b->TakeTaskFromWorkQueue().enqueue_order);
  EXPECT_EQ(c, sets_.OldestQueueInSet(0)->queue);
  c->TakeTaskFromWorkQueue();
  EXPECT_EQ(a, sets_.OldestQueueInSet(0)->queue);
  a->TakeTaskFromWorkQueue();
  b->TakeTaskFromWorkQueue();
  EXPECT_TRUE(sets_.SetHasNoQueue(0));
  // Filled once, drained once: not per queue.
  EXPECT_EQ((std::vector<int>{1, -1}), observer_.events);
  for (WorkQueue* q : {a, b, c}) sets_.DismissQueue(q);
}

TEST_F(WorkQueueSetsTest, FenceKeepsQueueOutUntilMovedPastFront) {
  WorkQueue* a = NewWorkQueue();
  sets_.AdmitQueue(a, 0);
  Append(a, 4);
  Append(a, 6);
  // A fence equal to the front's key blocks it.
  EXPECT_FALSE(a->PlaceFence(MakeTask(4).OrderKey()));
  EXPECT_TRUE(a->IsBlockedByFence());
  EXPECT_TRUE(sets_.SetHasNoQueue(0));
  // Moving the fence past the front unblocks it.
  EXPECT_TRUE(a->PlaceFence(FenceAt(EnqueueOrder(5))));
  EXPECT_EQ(a, sets_.OldestQueueInSet(0)->queue);
  a->TakeTaskFromWorkQueue();
  EXPECT_TRUE(sets_.SetHasNoQueue(0));  // 6 is behind the fence.
  EXPECT_TRUE(a->ClearFence());
  EXPECT_FALSE(sets_.SetHasNoQueue(0));
  sets_.DismissQueue(a);
}

TEST_F(WorkQueueSetsTest, MovingToAnotherPriorityMovesTheEntry) {
  WorkQueue* a = NewWorkQueue();
  WorkQueue* blocked = NewWorkQueue();
  sets_.AdmitQueue(a, 0);
  sets_.AdmitQueue(blocked, 0);
  Append(a, 2);
  Append(blocked, 3);
  blocked->PlaceFence(FenceAt(EnqueueOrder::BlockingFence()));
  sets_.MoveQueueToSet(a, 1);
  EXPECT_TRUE(sets_.SetHasNoQueue(0));
  EXPECT_EQ(a, sets_.OldestQueueInSet(1)->queue);
  // A fenced queue stays out of both heaps; only its index changes.
  sets_.MoveQueueToSet(blocked, 1);
  EXPECT_EQ(1u, blocked->set_index());
  EXPECT_EQ(-1, blocked->heap_index());
  blocked->ClearFence();
  EXPECT_EQ(a, sets_.OldestQueueInSet(1)->queue);
  a->TakeTaskFromWorkQueue();
  EXPECT_EQ(blocked, sets_.OldestQueueInSet(1)->queue);
  sets_.DismissQueue(a);
  sets_.DismissQueue(blocked);
  EXPECT_EQ(-1, blocked->heap_index());
}

TEST_F(WorkQueueSetsTest, ManyQueuesKeepAValidHeap) {
  std::vector<WorkQueue*> queues;
  for (int i = 0; i < 40; ++i) {
    queues.push_back(NewWorkQueue());
    sets_.AdmitQueue(queues.back(), 0);
    // Orders in a scrambled but distinct sequence.
    Append(queues.back(), 2 + (i * 17) % 40);
  }
  uint64_t last = 0;
  while (auto oldest = sets_.OldestQueueInSet(0)) {
    EXPECT_GT(oldest->key.enqueue_order.value(), last);
    last = oldest->key.enqueue_order.value();
    oldest->queue->TakeTaskFromWorkQueue();
  }
  EXPECT_EQ(41u, last);
  for (WorkQueue* q : queues) sets_.DismissQueue(q);
}

TEST_F(WorkQueueSetsTest, DroppingCancelledTasks) {
  struct Target {
    void Run() {}
    WeakHandleFactory<Target> factory{this};
  };
  WorkQueue* a = NewWorkQueue();
  sets_.AdmitQueue(a, 0);
  auto dead = std::make_unique<Target>();
  {
    WorkQueueAppender appender(a);
    for (uint64_t order : {2, 3, 4, 5, 6}) {
      const bool cancelled = order == 2 || order == 3 || order == 5;
      appender.Append(MakeTask(
          order, 0,
          cancelled ? BindSingleUse(&Target::Run, dead->factory.GetWeakHandle())
                    : BindSingleUse([] {})));
    }
  }
  dead.reset();
  // Front-only stops at the first live task.
  EXPECT_TRUE(a->DropCancelledWorkTasks(/*everywhere=*/false));
  EXPECT_EQ(3u, a->Size());
  EXPECT_EQ(EnqueueOrder(4), sets_.OldestQueueInSet(0)->key.enqueue_order);
  EXPECT_FALSE(a->DropCancelledWorkTasks(false));
  // Everywhere keeps the live tasks in order.
  EXPECT_TRUE(a->DropCancelledWorkTasks(/*everywhere=*/true));
  ASSERT_EQ(2u, a->Size());
  EXPECT_EQ(EnqueueOrder(4), a->TakeTaskFromWorkQueue().enqueue_order);
  EXPECT_EQ(EnqueueOrder(6), a->TakeTaskFromWorkQueue().enqueue_order);
  sets_.DismissQueue(a);
}

// A task without a closure found while dropping cancelled tasks stops the
// process with the check text crash reports know it by.
TEST_F(WorkQueueSetsTest, ATaskWithoutAClosureIsFatalWhenCancelledOnesAreDropped) {
  WorkQueue* a = NewWorkQueue();
  sets_.AdmitQueue(a, 0);
  {
    WorkQueueAppender appender(a);
    appender.Append(MakeTask(2, 0, SingleUseClosure()));
  }
  EXPECT_DEATH(a->DropCancelledWorkTasks(/*everywhere=*/true),
               "base/task/sequence_manager/work_queue.cc:249\\] "
               "Check failed: pending_task.task");
  sets_.DismissQueue(a);
}

}  // namespace
}  // namespace base
