/*
 * Checks the queue's order, its priority counts, the indices it writes into sources, and what
 * destruction releases. Tests build sequences through MakeSource, which registers them with the
 * fixture's tracker, push them with a key, and compare raw pointers with what comes back. One test
 * runs random operations against a plain vector that serves as a model.
 */
#include "base/task/thread_pool/task_source_queue.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::MakeSequence;
using test::MakeTask;

MonotonicTime At(int64_t us) { return MonotonicTime::FromMicroseconds(us); }

class TaskSourceQueueTest : public testing::Test {
 protected:
  // A registered sequence with one task queued at `queue_time`.
  TaskSourceRegistration MakeSource(TaskPriority priority,
                                    MonotonicTime queue_time,
                                    std::atomic<int>* runs = nullptr,
                                    std::atomic<int>* destroyed = nullptr) {
    SequenceRef sequence = MakeSequence({priority});
    SingleUseClosure closure = runs ? test::CountingClosure(runs, destroyed)
                                    : BindSingleUse([] {});
    return test::PushAndAdmit(tracker_, sequence,
                              MakeTask(std::move(closure), queue_time));
  }

  // A fixture member, so it outlives the queues and registrations local to a test body, whose
  // sources are counted here until they are released.
  TaskTracker tracker_;
};

// The newer source goes in first, so insertion order alone would give the wrong answer. Pushing
// At(10) after At(20) makes SiftUp move it from index 1 to the root, since at equal priority the
// earlier ready time makes the greater key.
TEST_F(TaskSourceQueueTest, EqualPriorityPopsTheOlderSourceFirst) {
  TaskSourceQueue queue;
  TaskSourceRegistration newer = MakeSource(TaskPriority::USER_VISIBLE, At(20));
  TaskSourceRegistration older = MakeSource(TaskPriority::USER_VISIBLE, At(10));
  TaskSource* newer_source = newer.get();
  TaskSource* older_source = older.get();
  // The key is read through the raw pointer because Push takes the registration by value: the
  // order in which arguments are evaluated is unspecified, and newer may already be empty.
  queue.Push(std::move(newer), newer_source->SortKeyOf());
  queue.Push(std::move(older), older_source->SortKeyOf());
  EXPECT_TRUE(older_source->IsInQueue());
  EXPECT_EQ(queue.PopTaskSource().get(), older_source);
  EXPECT_EQ(queue.PopTaskSource().get(), newer_source);
  EXPECT_TRUE(queue.IsEmpty());
}

// Ready times 1 and 1000 favour the best-effort source, so only priority can put the other one on
// top.
TEST_F(TaskSourceQueueTest, HigherPriorityFirstWhateverTheReadyTime) {
  TaskSourceQueue queue;
  TaskSourceRegistration old_best_effort =
      MakeSource(TaskPriority::BEST_EFFORT, At(1));
  TaskSourceRegistration new_blocking =
      MakeSource(TaskPriority::USER_BLOCKING, At(1000));
  TaskSource* best_effort = old_best_effort.get();
  TaskSource* blocking = new_blocking.get();
  queue.Push(std::move(old_best_effort), best_effort->SortKeyOf());
  queue.Push(std::move(new_blocking), blocking->SortKeyOf());
  EXPECT_EQ(queue.NumBestEffortTaskSources(), 1u);
  EXPECT_EQ(queue.NumForegroundTaskSources(), 1u);
  EXPECT_EQ(queue.PeekSortKey().priority, 2);
  EXPECT_EQ(queue.PeekTaskSource().get(), blocking);
  TaskSourceRegistration popped = queue.PopTaskSource();
  EXPECT_EQ(popped.get(), blocking);
  EXPECT_FALSE(blocking->IsInQueue());
  EXPECT_EQ(queue.NumForegroundTaskSources(), 0u);
  EXPECT_EQ(queue.NumBestEffortTaskSources(), 1u);
}

// The queue starts with b at the root and a at index 1, one source in each count. Re-keying a to
// priority 2 lifts it to the root and gives 2 foreground and 0 best-effort; removing b then leaves
// 1 and 0.
TEST_F(TaskSourceQueueTest, RemoveAndUpdateSortKeyKeepTheCounts) {
  TaskSourceQueue queue;
  TaskSourceRegistration a = MakeSource(TaskPriority::BEST_EFFORT, At(1));
  TaskSourceRegistration b = MakeSource(TaskPriority::USER_VISIBLE, At(2));
  TaskSourceRegistration not_queued =
      MakeSource(TaskPriority::USER_VISIBLE, At(3));
  TaskSource* a_source = a.get();
  TaskSource* b_source = b.get();
  queue.Push(std::move(a), a_source->SortKeyOf());
  queue.Push(std::move(b), b_source->SortKeyOf());

  EXPECT_FALSE(queue.Remove(not_queued.get()));
  EXPECT_EQ(queue.NumForegroundTaskSources(), 1u);
  EXPECT_EQ(queue.NumBestEffortTaskSources(), 1u);

  // BEST_EFFORT -> USER_BLOCKING moves one unit between the counts and makes
  // it the top.
  queue.UpdateSortKey(a_source, SortKey{2, 0, At(1)});
  EXPECT_EQ(queue.NumForegroundTaskSources(), 2u);
  EXPECT_EQ(queue.NumBestEffortTaskSources(), 0u);
  EXPECT_EQ(queue.PeekTaskSource().get(), a_source);
  // Re-keying a source that is not here changes nothing.
  queue.UpdateSortKey(not_queued.get(), SortKey{0, 0, At(1)});
  EXPECT_EQ(queue.NumForegroundTaskSources(), 2u);

  TaskSourceRegistration removed = queue.Remove(b_source);
  EXPECT_EQ(removed.get(), b_source);
  EXPECT_FALSE(b_source->IsInQueue());
  EXPECT_EQ(queue.NumForegroundTaskSources(), 1u);
  EXPECT_EQ(queue.PopTaskSource().get(), a_source);
}

// Half the operations push, a quarter re-key and a quarter remove; an empty model always pushes.
// After each step the counts and the top key are compared with the model.
TEST_F(TaskSourceQueueTest, RandomOperationsMatchASortedModel) {
  // A fixed seed makes a failure repeat with the same steps.
  std::mt19937 random(1234);
  TaskSourceQueue queue;
  struct Model {
    TaskSource* source;
    SortKey key;
  };
  std::vector<Model> model;
  std::vector<TaskSourceRegistration> out;

  for (int step = 0; step < 2000; ++step) {
    const int op = static_cast<int>(random() % 4);
    if (op <= 1 || model.empty()) {
      // Small ranges, 3 * 3 * 50 = 450 possible keys, make equal keys likely over 2000 steps.
      const SortKey key{static_cast<int32_t>(random() % 3),
                        static_cast<uint8_t>(random() % 3),
                        At(static_cast<int64_t>(random() % 50))};
      TaskSourceRegistration registration = MakeSource(
          static_cast<TaskPriority>(key.priority), key.ready_time);
      model.push_back({registration.get(), key});
      // The queue orders by the key passed here, not by the source's own, so the second field can
      // be arbitrary.
      queue.Push(std::move(registration), key);
    } else if (op == 2) {
      const size_t i = random() % model.size();
      const SortKey key{static_cast<int32_t>(random() % 3),
                        static_cast<uint8_t>(random() % 3),
                        At(static_cast<int64_t>(random() % 50))};
      queue.UpdateSortKey(model[i].source, key);
      model[i].key = key;
    } else {
      const size_t i = random() % model.size();
      TaskSourceRegistration removed = queue.Remove(model[i].source);
      ASSERT_EQ(removed.get(), model[i].source);
      model.erase(model.begin() + static_cast<ptrdiff_t>(i));
    }
    size_t best_effort = 0;
    for (const Model& m : model) best_effort += m.key.priority == 0;
    ASSERT_EQ(queue.NumBestEffortTaskSources(), best_effort);
    ASSERT_EQ(queue.NumForegroundTaskSources(), model.size() - best_effort);
    if (!model.empty()) {
      const SortKey top = std::max_element(model.begin(), model.end(),
                                           [](const Model& a, const Model& b) {
                                             return a.key < b.key;
                                           })
                              ->key;
      // Keys are compared and not sources, because several entries can share the greatest key and
      // the heap may have any of them on top.
      ASSERT_EQ(queue.PeekSortKey(), top);
    }
  }
  // Popping everything yields non-increasing keys.
  SortKey previous{100, 0, MonotonicTime()};
  while (!queue.IsEmpty()) {
    const SortKey key = queue.PeekSortKey();
    // Equal keys may follow each other; only a rise fails. The starting priority of 100 is above
    // the 0 to 2 in use, so the first key passes.
    ASSERT_FALSE(previous < key);
    TaskSourceRegistration popped = queue.PopTaskSource();
    ASSERT_FALSE(popped->IsInQueue());
    previous = key;
  }
}

// A source's index belongs to the queue that holds it: removing it from
// another queue, where the same index names someone else, takes nothing.
TEST_F(TaskSourceQueueTest,
       RemoveFromAQueueThatDoesNotHoldTheSourceTakesNothing) {
  TaskSourceQueue here;
  TaskSourceQueue elsewhere;
  TaskSourceRegistration mine = MakeSource(TaskPriority::USER_VISIBLE, At(1));
  TaskSourceRegistration theirs = MakeSource(TaskPriority::BEST_EFFORT, At(2));
  TaskSource* mine_source = mine.get();
  TaskSource* theirs_source = theirs.get();
  // Each is the root of its queue: both have index 0.
  here.Push(std::move(mine), mine_source->SortKeyOf());
  elsewhere.Push(std::move(theirs), theirs_source->SortKeyOf());

  // Index 0 is within range in this queue too, so only the pointer comparison in Holds tells the
  // two sources apart.
  EXPECT_FALSE(elsewhere.Remove(mine_source));
  EXPECT_EQ(elsewhere.PeekTaskSource().get(), theirs_source);
  EXPECT_EQ(elsewhere.NumBestEffortTaskSources(), 1u);
  EXPECT_TRUE(mine_source->IsInQueue());
  EXPECT_EQ(here.PopTaskSource().get(), mine_source);
}

// The source still has index 0 after the swap, and Remove on the second queue works only if that
// index is right there.
TEST_F(TaskSourceQueueTest, SwapExchangesContents) {
  TaskSourceQueue first;
  TaskSourceQueue second;
  TaskSourceRegistration a = MakeSource(TaskPriority::BEST_EFFORT, At(1));
  TaskSource* source = a.get();
  first.Push(std::move(a), source->SortKeyOf());
  first.Swap(second);
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(second.NumBestEffortTaskSources(), 1u);
  EXPECT_EQ(second.Remove(source).get(), source);
}

TEST_F(TaskSourceQueueTest, DestructionReleasesAndOptionallyFlushes) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  {
    TaskSourceQueue queue;
    TaskSourceRegistration a =
        MakeSource(TaskPriority::USER_VISIBLE, At(1), &runs, &destroyed);
    TaskSource* source = a.get();
    queue.Push(std::move(a), source->SortKeyOf());
    queue.EnableFlushOnDestroy();
    EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 1);
  }
  // The flush destroys the posted closure without running it, and popping the source gives its
  // registration back.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 0);

  {
    TaskSourceQueue queue;
    TaskSourceRegistration a = MakeSource(TaskPriority::USER_VISIBLE, At(1));
    TaskSource* source = a.get();
    queue.Push(std::move(a), source->SortKeyOf());
  }
  // Without flushing the registration is still released.
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 0);
}

}  // namespace
}  // namespace base
