/*
 * Checks throttling, recorded status and tracing, with a counter standing in for a real dump. The
 * dump function, the history and the counter outlive a single test, so the fixture resets the
 * latter two before a test and removes the function after it.
 */
#include "base/debug/dump_without_crashing.h"

#include <string>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

int g_dumps = 0;
void CountDump() { ++g_dumps; }

class DumpWithoutCrashingTest : public testing::Test {
 protected:
  void SetUp() override {
    g_dumps = 0;
    ClearDumpWithoutCrashingHistoryForTesting();
  }
  void TearDown() override { SetDumpWithoutCrashingFunction(nullptr); }

  static std::map<int64_t, int64_t> Status() {
    return GetHistogramSamplesForTesting("Stability.DumpWithoutCrashingStatus");
  }

  // A new fixture object is built for each test, so the samples that Status() reads start from
  // nothing.
  const std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
};

TEST_F(DumpWithoutCrashingTest, NothingWithoutADumpFunction) {
  EXPECT_FALSE(DumpWithoutCrashing(FROM_HERE, TimeDelta()));
  EXPECT_FALSE(DumpWithoutCrashing(FROM_HERE, TimeDelta()));
  // Both calls end before the history is consulted, yet each records a 0.
  EXPECT_EQ(Status(), (std::map<int64_t, int64_t>{{0, 2}}));
  // An exact linear histogram of two values, not a boolean one: readers of
  // the dumps tell the two kinds apart.
  const StatisticsRecorder::Histograms found =
      StatisticsRecorder::FilterByName(StatisticsRecorder::ListHistograms(),
                                       "Stability.DumpWithoutCrashingStatus",
                                       /*case_sensitive=*/true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->Type(), LINEAR_HISTOGRAM);
}

TEST_F(DumpWithoutCrashingTest, EachLocationDumpsOncePerInterval) {
  SetDumpWithoutCrashingFunction(&CountDump);
  // A day is 86,400,000,000 microseconds, too large for 32 bits, hence the 64-bit factor.
  const TimeDelta day = TimeDelta::FromMicroseconds(int64_t{86400} * 1000000);
  const SourceLocation first = FROM_HERE;
  // Being on another line gives this location its own key, and so its own interval.
  const SourceLocation second = FROM_HERE;
  EXPECT_TRUE(DumpWithoutCrashing(first, day));
  EXPECT_FALSE(DumpWithoutCrashing(first, day));
  EXPECT_TRUE(DumpWithoutCrashing(second, day));
  // With a zero interval the elapsed time is not below the limit, so a location that was just
  // refused dumps again. That makes three dumps and one refusal.
  EXPECT_TRUE(DumpWithoutCrashing(first, TimeDelta()));
  EXPECT_EQ(g_dumps, 3);
  EXPECT_EQ(Status(), (std::map<int64_t, int64_t>{{0, 1}, {1, 3}}));
}

TEST_F(DumpWithoutCrashingTest, TracesEachCall) {
  trace_event::SetCategoryEnabledForTesting("base", true);
  trace_event::ClearTraceEventsForTesting();
  // No dump function is installed, but the trace scope opens before that check, so the early
  // return still yields a begin and an end event.
  DumpWithoutCrashing(FROM_HERE, TimeDelta());
  trace_event::SetCategoryEnabledForTesting("base", false);
  std::vector<std::string> phases;
  for (const trace_event::TraceEvent& event :
       trace_event::GetTraceEventsForTesting()) {
    // Other code may trace under the same category, so events are picked by name.
    if (event.name == "DumpWithoutCrashing") {
      phases.push_back(std::string(1, static_cast<char>(event.phase)));
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"B", "E"}));
}

}  // namespace
}  // namespace base
