#include "base/profiler/thread_group_profiler.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/location_recording_runner_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Scheduler = ThreadGroupProfiler::PeriodicScheduler;

MonotonicTime Seconds(int64_t s) {
  return MonotonicTime::FromMicroseconds(s * 1000000);
}

TEST(PeriodicSchedulerTest, OneCollectionPerPeriodAtARandomOffset) {
  MonotonicTime now = Seconds(100);
  double random = 0.5;
  Scheduler scheduler(TimeDelta::FromSeconds(10), TimeDelta::FromSeconds(2),
                      BindReusable([](MonotonicTime* now) { return *now; }, &now),
                      BindReusable([](double* r) { return *r; }, &random));
  // Offset (10 - 2) * 0.5 into the period starting now.
  EXPECT_EQ(scheduler.GetTimeToNextCollection(), TimeDelta::FromSeconds(4));
  // The next period starts at 110 even though it is only 101 now.
  now = Seconds(101);
  random = 0;
  EXPECT_EQ(scheduler.GetTimeToNextCollection(), TimeDelta::FromSeconds(9));
  // A period that started in the past begins again now.
  now = Seconds(500);
  EXPECT_EQ(scheduler.GetTimeToNextCollection(), TimeDelta());
}

class NullBuilder : public ProfileBuilder {
 public:
  LoadedModuleCache* GetModuleCache() override { return nullptr; }
  void OnSampleCompleted(std::vector<Frame>, MonotonicTime) override {}
  void OnProfileCompleted(TimeDelta, TimeDelta) override {}
};

class NullSampler : public StackSampler {
 public:
  bool RecordStackFrames(StackBuffer*, const SamplingProfilerThreadToken&,
                         ProfileBuilder*) override {
    return true;
  }
};

std::unique_ptr<StackSamplingProfiler> MakeProfiler(
    std::atomic<int>* made, const SamplingProfilerThreadToken& token) {
  ++*made;
  StackSamplingProfiler::SamplingParams params;
  params.samples_per_profile = 1;
  return std::make_unique<StackSamplingProfiler>(
      token, params, std::make_unique<NullBuilder>(),
      std::make_unique<NullSampler>());
}

// Collections start at once and last 10 minutes.
std::unique_ptr<Scheduler> ImmediateScheduler() {
  return std::make_unique<Scheduler>(
      TimeDelta::FromMinutes(10), TimeDelta::FromMinutes(10),
      BindReusable([] { return MonotonicNow(); }),
      BindReusable([] { return 0.0; }));
}

TEST(ThreadGroupProfilerTest, ProfilesBusyWorkersDuringACollection) {
  std::atomic<int> made{0};
  auto executor = std::make_unique<ThreadTaskExecutor>();
  auto profiler = std::make_unique<ThreadGroupProfiler>(
      executor->GetTaskRunner(), BindReusable(&MakeProfiler, &made),
      ImmediateScheduler());
  int busy_worker = 0, idle_worker = 0, unknown = 0;
  profiler->OnWorkerThreadStarted(&busy_worker);
  profiler->OnWorkerThreadStarted(&idle_worker);
  profiler->OnWorkerThreadActive(&busy_worker);
  profiler->OnWorkerThreadActive(&unknown);  // Ignored.
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(profiler->collecting());
  EXPECT_EQ(profiler->worker_count(), 2u);
  EXPECT_EQ(profiler->profiled_worker_count(), 1u);
  EXPECT_EQ(made, 1);

  // A worker that becomes busy during the collection is profiled too, once.
  profiler->OnWorkerThreadActive(&idle_worker);
  profiler->OnWorkerThreadIdle(&idle_worker);
  profiler->OnWorkerThreadActive(&idle_worker);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(profiler->profiled_worker_count(), 2u);
  EXPECT_EQ(made, 2);

  // An exiting worker blocks until its removal ran on the sequence.
  std::atomic<bool> exited{false};
  std::thread exiting([&] {
    profiler->OnWorkerThreadExiting(&busy_worker);
    exited = true;
  });
  while (!exited)
    RunLoop().RunUntilIdle();
  exiting.join();
  EXPECT_EQ(profiler->worker_count(), 1u);
  EXPECT_EQ(profiler->profiled_worker_count(), 1u);

  // Shutdown once the sequence refuses tasks ends the collection.
  executor.reset();
  profiler->Shutdown();
  EXPECT_FALSE(profiler->collecting());
  // An exiting worker does not wait after the shutdown.
  profiler->OnWorkerThreadExiting(&idle_worker);
  profiler.reset();
}

// Every task the profiler posts is named after the operation that posts it,
// the refused one of a shutdown included.
TEST(ThreadGroupProfilerTest, PostedTasksAreNamedAfterTheirOperation) {
  std::atomic<int> made{0};
  auto executor = std::make_unique<ThreadTaskExecutor>();
  const auto recording = MakeTaskRunnerRef<test::LocationRecordingRunner>(
      executor->GetTaskRunner());
  auto profiler = std::make_unique<ThreadGroupProfiler>(
      recording, BindReusable(&MakeProfiler, &made), ImmediateScheduler());
  RunLoop().RunUntilIdle();  // The collection starts.
  int worker = 0;
  profiler->OnWorkerThreadStarted(&worker);
  profiler->OnWorkerThreadActive(&worker);
  RunLoop().RunUntilIdle();
  ASSERT_EQ(profiler->profiled_worker_count(), 1u);
  profiler->OnWorkerThreadIdle(&worker);
  // Removing the only profiled worker ends the collection by a new post.
  std::atomic<bool> exited{false};
  std::thread exiting([&] {
    profiler->OnWorkerThreadExiting(&worker);
    exited = true;
  });
  while (!exited)
    RunLoop().RunUntilIdle();
  exiting.join();
  executor.reset();
  profiler->Shutdown();
  EXPECT_EQ(recording->posted_from_functions(),
            (std::vector<std::string>{
                "ThreadGroupProfiler", "StartTask", "StartCollection",
                "OnWorkerThreadStarted", "OnWorkerThreadActive",
                "OnWorkerThreadIdle", "OnWorkerThreadExiting",
                "RemoveWorkerThread", "Shutdown"}));
}

TEST(ThreadGroupProfilerDeathTest, MisuseIsFatal) {
  std::atomic<int> made{0};
  EXPECT_DEATH(ThreadGroupProfiler(ThreadTaskExecutor().GetTaskRunner(),
                                   BindReusable(&MakeProfiler, &made), nullptr),
               "needs a scheduler");
  EXPECT_DEATH(
      {
        ThreadTaskExecutor executor;
        ThreadGroupProfiler profiler(executor.GetTaskRunner(),
                                     BindReusable(&MakeProfiler, &made),
                                     ImmediateScheduler());
        profiler.Shutdown();  // The sequence still runs tasks.
      },
      "still runs tasks");
  EXPECT_DEATH(
      {
        ThreadTaskExecutor executor;
        ThreadGroupProfiler profiler(executor.GetTaskRunner(),
                                     BindReusable(&MakeProfiler, &made),
                                     ImmediateScheduler());
        RunLoop().RunUntilIdle();
      },
      "destroyed during a collection");
  EXPECT_FALSE(ThreadGroupProfiler::IsProfilingEnabled());
}

}  // namespace
}  // namespace base
