/*
 * Checks the ring arithmetic, the rule that one thread records and reports, and the fatal cases.
 * Each test registers its recorder on a short-lived thread and joins it, so the main thread
 * afterwards plays the unregistered caller. Registering installs the hook for the whole process,
 * so those threads clear it at once, before the recorder on the test's stack is gone.
 */
#include "base/task/sequence_manager/contended_lock_recorder.h"

#include <thread>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

int64_t TotalCount(const std::string& name) {
  int64_t total = 0;
  for (const auto& [sample, count] : GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// Uses a private lock recorder; the process-wide one (and the Lock hook)
// stay untouched except in the registration test, which restores the hook.
TEST(ContendedLockRecorderTest, RingKeepsTheLast256AndReportEmptiesIt) {
  const auto histograms = StatisticsRecorder::CreateTemporaryForTesting();
  ContendedLockRecorder recorder;
  std::thread([&] {
    // Must precede Report, which takes the thread's name into the histogram names.
    SetCurrentThreadName("RecorderTest");
    recorder.RegisterReportingThread();
    SetContendedLockHook(nullptr);
    for (int i = 0; i < 300; ++i)
      recorder.RecordSample(i + 1, kContendedLockKindBase);
    EXPECT_EQ(recorder.WriteCountForTesting(kContendedLockKindBase), 300u);
    recorder.Report();
    EXPECT_EQ(recorder.WriteCountForTesting(kContendedLockKindBase), 0u);
  }).join();
  const std::string name =
      "Scheduling.ContendedLockAcquisitionTime.BaseLock.RecorderTest";
  EXPECT_EQ(TotalCount(name), 256);
  // Samples 257..300 overwrote the first 44 entries: 45..300 remain.
  const auto samples = SnapshotHistogramForTesting(name);
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples->GetCount(1), 0);
  // The 256 values from 45 to 300 average 172.5, which gives a sum of 44160.
  EXPECT_EQ(samples->sum(), (45 + 300) * 256 / 2);
  EXPECT_EQ(TotalCount(
                "Scheduling.ContendedLockAcquisitionTime.VazerevuzOdizuLock."
                "RecorderTest"),
            0);
}

TEST(ContendedLockRecorderTest, OnlyTheRegisteredThreadRecordsAndReports) {
  ContendedLockRecorder recorder;
  // Fixed seeds make the sampler's draws the same on each run.
  recorder.SeedForTesting(1, 2);
  // Nobody registered: nothing is sampled.
  EXPECT_FALSE(recorder.ShouldRecord());
  std::thread([&] {
    recorder.RegisterReportingThread();
    SetContendedLockHook(nullptr);
    bool sampled = false;
    // At a probability of 0.001 about 100 hits are expected in 100000 draws; the loop stops at the
    // first.
    for (int i = 0; i < 100000 && !sampled; ++i)
      sampled = recorder.ShouldRecord();
    EXPECT_TRUE(sampled);
  }).join();
  EXPECT_FALSE(recorder.ShouldRecord());
  // RecordSample has no thread test of its own, so this sample is stored and the count becomes 1.
  recorder.RecordSample(5, kContendedLockKindBase);
  recorder.Report();  // not the registered thread: the ring stays
  EXPECT_EQ(recorder.WriteCountForTesting(kContendedLockKindBase), 1u);
}

TEST(ContendedLockRecorderDeathTest, BadKindAndSecondThreadAreFatal) {
  ContendedLockRecorder recorder;
  // There are two rings, so kind 2 has to be caught before it is used as an index.
  EXPECT_DEATH(recorder.RecordSample(1, 2), "");
  std::thread([&] {
    recorder.RegisterReportingThread();
    SetContendedLockHook(nullptr);
  }).join();
  // The ended thread's id stays registered, which makes the main thread the second one.
  EXPECT_DEATH(
      {
        recorder.RegisterReportingThread();
      },
      "");
}

}  // namespace
}  // namespace base
