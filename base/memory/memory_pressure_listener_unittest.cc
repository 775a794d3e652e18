/*
 * Checks how pressure levels travel from a registration's companion to the listener, using one
 * thread as both the main thread and the listener's sequence. Each simulated level takes two
 * posted tasks, one to the companion and one back to the listener, and RunLoop().RunUntilIdle()
 * runs both. The tests also cover an inert registration, one destroyed before its tasks run, and a
 * main thread torn down with the companion's deletion still queued.
 */
#include "base/memory/memory_pressure_listener.h"

#include <atomic>
#include <memory>
#include <vector>

#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class RecordingListener : public MemoryPressureListener {
 public:
  void OnMemoryPressure(MemoryPressureLevel level) override {
    heard.push_back(level);
  }
  std::vector<MemoryPressureLevel> heard;
};

// With no executor there is no main-thread runner, so the constructor returns before making a
// companion and the simulated level is ignored.
TEST(MemoryPressureListenerTest, InertWithoutAMainThreadRunner) {
  RecordingListener listener;
  AsyncMemoryPressureListenerRegistration registration(FROM_HERE, 15,
                                                       &listener, 0);
  registration.SimulatePressureForTesting(MemoryPressureLevel::kCritical);
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(listener.level(), MemoryPressureLevel::kNone);
  EXPECT_EQ(listener.RetainedFraction(), 1.0);
}

TEST(MemoryPressureListenerTest, LevelsArriveOnTheListenersSequence) {
  ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT,
                                 /*is_main_thread=*/true);
  // Deliver's trace events are the evidence counted below; clearing the store first keeps events
  // of earlier tests out of the count.
  trace_event::SetCategoryEnabledForTesting("base", true);
  trace_event::ClearTraceEventsForTesting();
  RecordingListener listener;
  auto registration =
      std::make_unique<AsyncMemoryPressureListenerRegistration>(
          FROM_HERE, 15, &listener, 0);
  // Runs the companion's Init, which posts nothing back because its level is still kNone.
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(listener.heard.empty());  // Nothing without a notifier.

  registration->SimulatePressureForTesting(MemoryPressureLevel::kModerate);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(listener.level(), MemoryPressureLevel::kModerate);
  EXPECT_EQ(listener.RetainedFraction(), 0.5);
  registration->SimulatePressureForTesting(MemoryPressureLevel::kCritical);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(listener.RetainedFraction(), 0.0);
  EXPECT_EQ(listener.heard,
            (std::vector<MemoryPressureLevel>{MemoryPressureLevel::kModerate,
                                              MemoryPressureLevel::kCritical}));

  int notifications = 0;
  for (const trace_event::TraceEvent& event :
       trace_event::GetTraceEventsForTesting()) {
    // Only begin events are counted, so a traced scope that also records its end counts once; two
    // delivered levels give 2.
    if (event.name == "AsyncNotify" &&
        event.phase == trace_event::TracePhase::kBegin) {
      ++notifications;
      ASSERT_NE(event.args.Find("level"), nullptr);
    }
  }
  EXPECT_EQ(notifications, 2);
  trace_event::SetCategoryEnabledForTesting("base", false);
  // The registration's companion is deleted on the main thread.
  registration.reset();
  RunLoop().RunUntilIdle();
}

TEST(MemoryPressureListenerTest, DestroyedBeforeTheMainThreadRanHearsNothing) {
  ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT,
                                 /*is_main_thread=*/true);
  RecordingListener listener;
  {
    AsyncMemoryPressureListenerRegistration registration(FROM_HERE, 15,
                                                         &listener, 0);
    // Init, this report and the deletion run in the order they were posted, so the raw companion
    // pointer bound into the first two is still valid when they run.
    registration.SimulatePressureForTesting(MemoryPressureLevel::kCritical);
  }
  // The companion is initialised, reports, and is deleted; the report is
  // dropped because the registration is gone.
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(listener.level(), MemoryPressureLevel::kNone);
}

// A main thread torn down while the companion's hand-over is still queued
// frees the companion with the task: the listener's runner, which the
// companion holds, is released.
TEST(MemoryPressureListenerTest, MainThreadTeardownFreesAHandedOverCompanion) {
  std::atomic<bool> released = false;
  {
    ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT,
                                   /*is_main_thread=*/true);
    RecordingListener listener;
    {
      // The registration hands the current sequenced runner to its companion, so this override
      // must be in place before the registration is built.
      CurrentSequencedRunnerScope listener_sequence(
          MakeTaskRunnerRef<test::DestructionObservingRunner>(
              &released, /*on_current_sequence=*/true),
          CurrentSequencedRunnerScope::Override());
      AsyncMemoryPressureListenerRegistration registration(FROM_HERE, 15,
                                                           &listener, 0);
      RunLoop().RunUntilIdle();  // The companion now holds the runner.
    }
    // Leaving the block dropped the scope's reference, but the companion, now owned by the queued
    // deletion task, still holds its own.
    EXPECT_FALSE(released);
  }
  // Destroying the executor discarded that task without running it, and `released` is declared
  // outside the block so that it can still be written then.
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace base
