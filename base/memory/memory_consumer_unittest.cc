/*
 * Drives AsyncMemoryConsumerRegistration from a consumer that notes its callbacks, with the test's
 * own thread acting as the main thread. Work posted by a registration sits in that thread's queue
 * until RunLoop().RunUntilIdle() runs it, so the tests choose exactly when requests and the
 * companion's deletion happen. The remaining cases cover a process without a main-thread runner,
 * the two fatal checks, and a main thread that goes away with work still queued.
 */
#include "base/memory/memory_consumer.h"

#include <atomic>
#include <memory>

#include <thread>

#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class CountingConsumer : public MemoryConsumer {
 public:
  void OnReleaseMemory() override { ++releases; }
  // Stores the limit as seen inside the callback, so a match shows that memory_limit() was already
  // updated when the callback ran.
  void OnUpdateMemoryLimit() override { limits.push_back(memory_limit()); }
  int releases = 0;
  std::vector<int32_t> limits;
};

TEST(MemoryConsumerTest, RequestsArriveOnTheConsumersSequence) {
  ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT,
                                 /*is_main_thread=*/true);
  CountingConsumer consumer;
  auto registration = std::make_unique<AsyncMemoryConsumerRegistration>(
      "MemBackendImpl", std::nullopt, &consumer, 0, true);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(consumer.releases, 0);
  EXPECT_EQ(consumer.memory_limit(), 100);

  registration->SimulateReleaseMemoryForTesting();
  registration->SimulateMemoryLimitForTesting(40);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(consumer.releases, 1);
  EXPECT_EQ(consumer.memory_limit(), 40);
  // The braces make a vector of one element, 40, so this also proves that the limit callback ran
  // exactly once.
  EXPECT_EQ(consumer.limits, std::vector<int32_t>{40});
  // The registration's companion is deleted on the main thread.
  registration.reset();
  RunLoop().RunUntilIdle();
}

TEST(MemoryConsumerTest, DestroyedRegistrationsHearNothing) {
  ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT,
                                 /*is_main_thread=*/true);
  CountingConsumer consumer;
  {
    AsyncMemoryConsumerRegistration registration(
        "SSLClientSessionCache", MemoryConsumerTraits{}, &consumer, 7, true);
    registration.SimulateReleaseMemoryForTesting();
    registration.SimulateMemoryLimitForTesting(10);
  }
  // The requests run only now, after the registration has gone, while `consumer` is still alive to
  // show that nothing reached it.
  RunLoop().RunUntilIdle();
  EXPECT_EQ(consumer.releases, 0);
  EXPECT_EQ(consumer.memory_limit(), 100);
  EXPECT_TRUE(consumer.limits.empty());
}

// Passing false for the last argument is harmless here: an inert registration sends nothing to a
// main thread, which is where a missing coordinator would be fatal.
TEST(MemoryConsumerTest, InertWithoutAMainThreadRunner) {
  CountingConsumer consumer;
  AsyncMemoryConsumerRegistration registration("SlopBucket", std::nullopt,
                                               &consumer, 0, false);
  registration.SimulateReleaseMemoryForTesting();
  EXPECT_EQ(consumer.releases, 0);
}

TEST(MemoryConsumerDeathTest, ACoordinatorThatMustExistIsFatal) {
  EXPECT_DEATH(
      {
        ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT, true);
        CountingConsumer consumer;
        AsyncMemoryConsumerRegistration registration(
            "SlopBucket", std::nullopt, &consumer, 0,
            /*coordinator_may_be_absent=*/false);
        RunLoop().RunUntilIdle();
      },
      "without a memory coordinator");
}

// The new thread has no sequenced runner although the process has a main-thread runner, so the
// registration is not inert and its check fires. The empty pattern accepts whatever the dying
// process prints.
TEST(MemoryConsumerDeathTest, RegisteringOffASequenceIsFatal) {
  EXPECT_DEATH(
      {
        ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT, true);
        CountingConsumer consumer;
        std::thread([&] {
          AsyncMemoryConsumerRegistration registration(
              "MemBackendImpl", std::nullopt, &consumer, 0, true);
        }).join();
      },
      "");
}

// A main thread torn down while the companion's hand-over is still queued
// frees the companion with the task: the consumer's runner, which the
// companion holds, is released.
TEST(MemoryConsumerTest, MainThreadTeardownFreesAHandedOverCompanion) {
  std::atomic<bool> released = false;
  {
    ThreadTaskExecutor main_thread(MessagePumpType::DEFAULT,
                                   /*is_main_thread=*/true);
    CountingConsumer consumer;
    {
      // Replaces the executor's runner as the current one, so the registration picks up a runner
      // whose destruction sets `released`.
      CurrentSequencedRunnerScope consumer_sequence(
          MakeTaskRunnerRef<test::DestructionObservingRunner>(
              &released, /*on_current_sequence=*/true),
          CurrentSequencedRunnerScope::Override());
      AsyncMemoryConsumerRegistration registration("MemBackendImpl",
                                                   std::nullopt, &consumer, 0,
                                                   true);
      RunLoop().RunUntilIdle();  // The companion now holds the runner.
    }
    // The companion's deletion is queued but has not run, so the companion still keeps the runner
    // alive.
    EXPECT_FALSE(released);
  }
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace base
