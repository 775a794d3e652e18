/*
 * Checks which worker the idle set hands out and whose reclaim clock runs after insertions and
 * takes. The workers are built but never started, so the clocks change only through calls made on
 * the test's own thread. A null last-used time is read as a stopped clock.
 */
#include "base/task/thread_pool/worker_thread_set.h"

#include <memory>
#include <vector>

#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/worker_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Fills in the pure virtual methods so that a worker can be constructed; without a thread, no
// worker loop calls them.
class NullDelegate : public WorkerThreadDelegate {
 public:
  void OnWorkerStarted(WorkerThread*) override {}
  TaskSourceRegistration TakeWork(WorkerThread*) override { return {}; }
  TaskSourceRegistration FinishTaskAndTakeWork(TaskSourceRegistration,
                                               WorkerThread*) override {
    return {};
  }
  TimeDelta SleepTimeout() override { return TimeDelta::Max(); }
};

class IdleWorkerSetTest : public testing::Test {
 protected:
  WorkerThread* Worker(size_t sequence_number) {
    workers_.push_back(MakeTaskRunnerRef<WorkerThread>(
        ThreadType::kDefault, std::make_unique<NullDelegate>(),
        tracker_.GetTrackedRef(), sequence_number));
    return workers_.back().get();
  }
  static bool Ageing(WorkerThread* worker) {
    return !worker->LastUsedTime().IsNull();
  }

  TaskTracker tracker_;
  // Holds the references that keep the workers alive while a set has their raw pointers. Declared
  // after tracker_, so these references are released before the tracker is destroyed.
  std::vector<WorkerThreadRef> workers_;
};

TEST_F(IdleWorkerSetTest, FirstIsTheStandbyAndOthersAge) {
  WorkerThread* w5 = Worker(5);
  WorkerThread* w3 = Worker(3);
  WorkerThread* w7 = Worker(7);
  IdleWorkerSet set;

  set.Insert(w5);
  EXPECT_EQ(set.Peek(), w5);
  EXPECT_FALSE(Ageing(w5));

  set.Insert(w3);  // new first: the old first starts ageing
  EXPECT_EQ(set.Peek(), w3);
  EXPECT_FALSE(Ageing(w3));
  EXPECT_TRUE(Ageing(w5));

  // 7 sorts behind 3, so the new worker itself ages and the standby stays.
  set.Insert(w7);
  EXPECT_TRUE(Ageing(w7));
  EXPECT_EQ(set.Size(), 3u);

  EXPECT_EQ(set.Take(), w3);
  EXPECT_EQ(set.Peek(), w5);
  EXPECT_FALSE(Ageing(w5));  // the new standby stops ageing
  EXPECT_TRUE(Ageing(w7));

  set.Remove(w7);
  EXPECT_FALSE(set.Contains(w7));
  EXPECT_EQ(set.Take(), w5);
  EXPECT_TRUE(set.IsEmpty());
  EXPECT_EQ(set.Take(), nullptr);
  EXPECT_EQ(set.Peek(), nullptr);
}

TEST_F(IdleWorkerSetTest, TakingTheLastLeavesClocksAlone) {
  WorkerThread* w = Worker(1);
  IdleWorkerSet set;
  set.Insert(w);
  // Take stops only the clock of a worker that moves up; here none does, so this one keeps
  // running.
  w->StartReclaimClock();  // as if it had aged before
  EXPECT_EQ(set.Take(), w);
  EXPECT_TRUE(Ageing(w));
}

TEST_F(IdleWorkerSetTest, RemovingAnAbsentWorkerIsFatal) {
  WorkerThread* in = Worker(1);
  WorkerThread* out = Worker(2);
  IdleWorkerSet set;
  set.Insert(in);
  // Nothing in {1} matches 2, so find returns end() and the check ends the death test's child
  // process.
  EXPECT_DEATH(set.Remove(out), "");
}

}  // namespace
}  // namespace base
