#include "base/message_loop/message_pump_thread_controller.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/thread_cache.h"
#include "base/functional/bind.h"
#include "base/message_loop/message_pump_default.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(WakeUpCoalescerTest, OnlyARequestThatFindsTheThreadIdleWakesIt) {
  WakeUpCoalescer coalescer;
  // Before binding, requests are remembered, and binding wakes the pump.
  EXPECT_FALSE(coalescer.RequestWork());
  EXPECT_TRUE(coalescer.MarkBound());
  EXPECT_FALSE(coalescer.MayHandOffDelayedWakeUp());  // A DoWork is due.

  coalescer.EnterWork();
  EXPECT_FALSE(coalescer.RequestWork());  // Inside DoWork.
  EXPECT_FALSE(coalescer.RequestWork());
  EXPECT_TRUE(coalescer.LeaveWork(false));  // The request raced in.

  coalescer.EnterWork();
  EXPECT_FALSE(coalescer.LeaveWork(false));
  EXPECT_TRUE(coalescer.MayHandOffDelayedWakeUp());  // Idle.
  EXPECT_TRUE(coalescer.RequestWork());
  EXPECT_FALSE(coalescer.RequestWork());  // Already requested.

  coalescer.EnterWork();
  EXPECT_TRUE(coalescer.LeaveWork(true));  // More work is ready now.
  EXPECT_FALSE(coalescer.RequestWork());
  EXPECT_EQ(coalescer.state_for_testing(),
            WakeUpCoalescer::kBound | WakeUpCoalescer::kWorkRequested);
}

// What a RecordingPump saw. Shared with the test because the pump dies
// with its thread's scheduler.
struct PumpRecord {
  std::atomic<int> schedule_work_calls{0};
  // DoWork answers that sent the thread idle (not immediate).
  std::atomic<int> idle_transitions{0};
  Lock lock;
  std::vector<WorkPlan> plans;  // Guarded by `lock`.
};

// The default pump, recording its wake-ups and what DoWork answered.
class RecordingPump : public MessagePump {
 public:
  explicit RecordingPump(PumpRecord* record) : record_(record) {}

  void Run(PumpClient* client) override {
    Recorder recorder(client, record_);
    inner_.Run(&recorder);
  }
  void Quit() override { inner_.Quit(); }
  void ScheduleWork() override {
    record_->schedule_work_calls.fetch_add(1);
    inner_.ScheduleWork();
  }
  void ScheduleDelayedWork(const WorkPlan& plan) override {
    inner_.ScheduleDelayedWork(plan);
  }

 private:
  class Recorder : public PumpClient {
   public:
    Recorder(PumpClient* client, PumpRecord* record)
        : client_(client), record_(record) {}
    WorkPlan DoWork() override {
      const WorkPlan plan = client_->DoWork();
      if (!plan.is_immediate()) record_->idle_transitions.fetch_add(1);
      AutoLock hold(record_->lock);
      record_->plans.push_back(plan);
      return plan;
    }
    void DoIdleWork() override { client_->DoIdleWork(); }
    void AboutToSleep() override { client_->AboutToSleep(); }
    void NativeBatchBegins() override { client_->NativeBatchBegins(); }
    int32_t LoopDepth() override { return client_->LoopDepth(); }
    void WorkItemBegins() override { client_->WorkItemBegins(); }
    void WorkItemEnds(int32_t depth) override { client_->WorkItemEnds(depth); }

   private:
    PumpClient* const client_;
    PumpRecord* const record_;
  };

  PumpRecord* const record_;
  MessagePumpDefault inner_;
};

TEST(MessagePumpThreadControllerTest, PostsFromFourThreadsWakeOncePerIdlePeriod) {
  constexpr int kPosters = 4;
  constexpr int kTasksEach = 10'000;

  PumpRecord record;
  Thread target("Target");
  ThreadOptions options;
  options.message_pump_factory = BindSingleUse(
      [](PumpRecord* record) -> std::unique_ptr<MessagePump> {
        return std::make_unique<RecordingPump>(record);
      },
      &record);
  ASSERT_TRUE(target.Start(std::move(options)));
  ASSERT_TRUE(target.WaitUntilThreadStarted());
  TaskRunnerRef<SingleThreadTaskRunner> runner = target.GetTaskRunner();

  // Written on the target thread only; read after it was joined.
  std::vector<std::vector<int>> seen(kPosters);
  WaitableEvent go;
  std::vector<std::unique_ptr<Thread>> posters;
  for (int i = 0; i < kPosters; ++i) {
    posters.push_back(std::make_unique<Thread>("Poster"));
    ASSERT_TRUE(posters.back()->Start());
    posters.back()->GetTaskRunner()->PostTask(
        FROM_HERE,
        BindSingleUse(
            [](TaskRunnerRef<SingleThreadTaskRunner> runner, WaitableEvent* go,
               std::vector<int>* seen) {
              go->Wait();
              for (int n = 0; n < kTasksEach; ++n) {
                ASSERT_TRUE(runner->PostTask(
                    FROM_HERE,
                    BindSingleUse([](std::vector<int>* seen,
                                     int n) { seen->push_back(n); },
                                  seen, n)));
              }
            },
            runner, &go, &seen[i]));
  }
  // Start posting only once the target has gone idle: a thread that is
  // still in its first DoWork when the posts begin may never need a
  // wake-up at all.
  const MonotonicTime idle_deadline = MonotonicNow() + TimeDelta::FromSeconds(30);
  while (record.idle_transitions.load() == 0 && MonotonicNow() < idle_deadline)
    SleepFor(TimeDelta::FromMilliseconds(1));
  EXPECT_GE(record.idle_transitions.load(), 1) << "the target never went idle";
  go.Signal();
  for (auto& poster : posters) poster->Stop();
  target.Stop();

  for (int i = 0; i < kPosters; ++i) {
    ASSERT_EQ(seen[i].size(), static_cast<size_t>(kTasksEach));
    for (int n = 0; n < kTasksEach; ++n) ASSERT_EQ(seen[i][n], n);
  }
  // A wake-up only when a post found the thread idle: at most one per idle
  // period (plus the one binding owes to work posted before it).
  EXPECT_GE(record.schedule_work_calls.load(), 1);
  EXPECT_LE(record.schedule_work_calls.load(),
            record.idle_transitions.load() + 1);
}

// What a task saw of its thread's quarantine branch.
struct BranchState {
  bool paused = true;
  size_t held = 0;
};

void SeeBranch(allocator::HeapPartition* partition, BranchState* state) {
  allocator::QuarantineBranch& branch =
      allocator::ThreadCache::CurrentFor(partition)->quarantine_branch();
  state->paused = branch.paused();
  state->held = branch.entry_count();
}

// The heap partitions of the program keep their quarantine off; this one,
// registered where the task quarantine looks for it, turns it on.
TEST(MessagePumpThreadControllerTest, TaskQuarantineHoldsSlotsUntilTheTaskEnds) {
  allocator::UnregisterThreadCachePartitionForTesting(0);
  allocator::HeapPartitionOptions options;
  options.thread_cache = 1;
  options.thread_cache_index = 0;
  options.thread_quarantine.enabled = 1;
  options.thread_quarantine.capacity = 1 << 20;
  // Partitions are never destroyed.
  allocator::HeapPartition* partition = new allocator::HeapPartition(options);

  // A thread of its own, whose thread cache goes when the thread does.
  Thread thread("Quarantine");
  ASSERT_TRUE(thread.Start());
  for (const bool enabled : {false, true}) {
    MessagePumpThreadController::SetTaskQuarantineEnabled(enabled);
    BranchState during;
    BranchState after;
    WaitableEvent done;
    thread.GetTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse(
                       [](allocator::HeapPartition* partition, BranchState* state) {
                         allocator::HeapPartitionFreeWithQuarantine(
                             partition->Alloc(64));
                         SeeBranch(partition, state);
                       },
                       partition, &during));
    thread.GetTaskRunner()->PostTask(
        FROM_HERE,
        BindSingleUse(
            [](allocator::HeapPartition* partition, BranchState* state,
               WaitableEvent* done) {
              SeeBranch(partition, state);
              allocator::ThreadCache::CurrentFor(partition)
                  ->quarantine_branch()
                  .PurgeAll();
              done->Signal();
            },
            partition, &after, &done));
    done.Wait();
    EXPECT_EQ(during.paused, enabled);
    EXPECT_EQ(during.held, 1u);
    // Closing the scope resumed the branch, which emptied it.
    EXPECT_EQ(after.paused, enabled);
    EXPECT_EQ(after.held, enabled ? 0u : 1u);
  }
  MessagePumpThreadController::SetTaskQuarantineEnabled(false);
  thread.Stop();
  allocator::UnregisterThreadCachePartitionForTesting(0);
  EXPECT_EQ(partition->allocated_bytes.load(), 0u);
}

// A sequence manager on this thread driven by a RecordingPump.
class ControllerTest : public testing::Test {
 protected:
  ControllerTest() {
    manager_ = SequenceManager::MakeDetached(SequenceManagerSettings());
    TaskQueueSpec spec;
    spec.name = TaskQueueName::DEFAULT_TQ;
    queue_ = manager_->MakeTaskQueue(spec);
    manager_->MakeDefaultQueue(queue_.get());
    runner_ = queue_.task_runner();
  }
  ~ControllerTest() override {
    queue_.reset();
    manager_.reset();
  }

  void Bind() {
    manager_->BindWithPump(std::make_unique<RecordingPump>(&record_));
  }
  std::vector<WorkPlan> Plans() {
    AutoLock hold(record_.lock);
    return record_.plans;
  }

  PumpRecord record_;
  std::unique_ptr<SequenceManager> manager_;
  TaskQueueHandle queue_;
  TaskRunnerRef<SingleThreadTaskRunner> runner_;
};

TEST_F(ControllerTest, WorkPostedBeforeBindingWakesThePumpOnce) {
  bool ran = false;
  runner_->PostTask(FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran));
  runner_->PostTask(FROM_HERE, BindSingleUse([] {}));
  EXPECT_EQ(record_.schedule_work_calls.load(), 0);
  Bind();
  EXPECT_EQ(record_.schedule_work_calls.load(), 1);
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(ControllerTest, OneTaskPerDoWorkAndQuitEndsTheBatch) {
  Bind();
  int runs = 0;
  for (int i = 0; i < 3; ++i)
    runner_->PostTask(FROM_HERE, BindSingleUse([](int* runs) { ++*runs; }, &runs));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 3);
  std::vector<WorkPlan> plans = Plans();
  ASSERT_GE(plans.size(), 3u);
  EXPECT_TRUE(plans[0].is_immediate());
  EXPECT_TRUE(plans[1].is_immediate());
  EXPECT_TRUE(plans[2].delayed_run_time.IsMax());

  // With room for ten tasks per DoWork, a quit still ends the batch.
  manager_->SetBatchSize(10);
  RunLoop run_loop;
  runner_->PostTask(FROM_HERE, run_loop.QuitClosure());
  runner_->PostTask(FROM_HERE, BindSingleUse([](int* runs) { ++*runs; }, &runs));
  run_loop.Run();
  EXPECT_EQ(runs, 3);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 4);
}

TEST_F(ControllerTest, DelayedWakeUpsArePlannedAtMostADayAhead) {
  Bind();
  runner_->PostDelayedTask(FROM_HERE, BindSingleUse([] {}),
                           TimeDelta::FromDays(2));
  RunLoop().RunUntilIdle();
  const WorkPlan plan = Plans().back();
  ASSERT_FALSE(plan.recent_now.IsNull());
  EXPECT_EQ(plan.delayed_run_time,
            plan.recent_now + MessagePumpThreadController::kMaxDelayedWakeUpAhead);
}

TEST_F(ControllerTest, RunTimeoutQuitsWhenIdleAndBoundsTheWakeUp) {
  Bind();
  runner_->PostDelayedTask(FROM_HERE, BindSingleUse([] {}),
                           TimeDelta::FromHours(1));
  const MonotonicTime start = MonotonicNow();
  // No RunLoop: the delegate's own timeout ends the run.
  RunLoopDelegate::Current()->Run(/*application_tasks_allowed=*/true,
                                  TimeDelta::FromMilliseconds(30));
  const TimeDelta ran_for = MonotonicNow() - start;
  EXPECT_GE(ran_for, TimeDelta::FromMilliseconds(29));
  EXPECT_LT(ran_for, TimeDelta::FromSeconds(10));
  // The hour-away task was reported at the timeout instead.
  const WorkPlan first = Plans().front();
  EXPECT_LE(first.delayed_run_time, start + TimeDelta::FromMilliseconds(31));
}

}  // namespace
}  // namespace base
