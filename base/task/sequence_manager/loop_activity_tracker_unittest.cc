/*
 * Drives the tracker with a hand-moved clock and checks the histograms it records and its loop
 * depth. The fixture's clock, tracker and temporary statistics recorder are shared by the steps of
 * one test: a test pushes a loop, advances the clock, reports an event and reads the samples back
 * by histogram name. One further test runs real nested run loops with tracing on and checks that
 * slices balance on their own tracks. The last tests cover the work item counter, which skips zero
 * and wraps at the largest value.
 */
#include "base/task/sequence_manager/loop_activity_tracker.h"

#include <limits>
#include <map>
#include <string>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/work_item_counter.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr char kPrefix[] = "Scheduling.ThreadController.";

// Time stands still until Advance is called, so the durations the tests expect are exact.
class FakeClock : public MonotonicClockSource {
 public:
  MonotonicTime Now() override { return now_; }
  void Advance(TimeDelta delta) { now_ = now_ + delta; }

 private:
  MonotonicTime now_ = MonotonicTime::FromMicroseconds(5000000);
};

// Adds the counts of all sample values. The tests expect 0 for a name that was never recorded.
int64_t TotalCount(const std::string& name) {
  int64_t total = 0;
  for (const auto& [sample, count] : GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// Measures every active interval, as the default of 1 in 1000 would make the expected counts a
// matter of chance. The tracker keeps a pointer to clock_, so clock_ is declared before it and
// destroyed after it.
class LoopActivityTrackerTest : public testing::Test {
 protected:
  LoopActivityTrackerTest() : tracker_(&clock_) {
    tracker_.SetRecordAllMetricsForTesting(true);
  }
  // Makes a new CachedNow for each call: one made before Advance may still hold the earlier
  // reading.
  void Step(void (LoopActivityTracker::*op)(CachedNow&)) {
    CachedNow now(&clock_);
    (tracker_.*op)(now);
  }

  // First, so that it outlives the tracker.
  const std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
  FakeClock clock_;
  LoopActivityTracker tracker_;
};

// 250 ms of activity goes to "Any" and to the class with the empty name, and not to "Short" or
// "Medium". The 20 ms of idleness that follow count as "Medium".
TEST_F(LoopActivityTrackerTest, LongActiveIntervalRecordsAnyAndEmptyClass) {
  CachedNow start(&clock_);
  tracker_.PushLoop(LoopActivityLevel::BETWEEN_ITEMS, start);
  clock_.Advance(TimeDelta::FromMilliseconds(250));
  Step(&LoopActivityTracker::WentIdle);

  const std::string percentage =
      std::string(kPrefix) + "ActiveIntervalOnCpuPercentage";
  EXPECT_EQ(TotalCount(percentage + ".Any.Other"), 1);
  // The class part of the name is empty here, hence the two dots in a row.
  EXPECT_EQ(TotalCount(percentage + "..Other"), 1);
  EXPECT_EQ(TotalCount(percentage + ".Short.Other"), 0);

  const std::string duration = std::string(kPrefix) + "ActiveIntervalDuration";
  const auto any = SnapshotHistogramForTesting(duration + ".Any.Other");
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->TotalCount(), 1);
  EXPECT_EQ(any->sum(), 250);
  EXPECT_EQ(TotalCount(duration + ".Medium.Other"), 0);
  EXPECT_EQ(TotalCount(duration + ".Short.Other"), 0);

  // No idle duration until the thread becomes active again.
  const std::string idle = std::string(kPrefix) + "IdleDuration";
  EXPECT_EQ(TotalCount(idle + ".Any.Other"), 0);
  clock_.Advance(TimeDelta::FromMilliseconds(20));
  // Becoming active ends the idle interval, which is the moment its length is known and recorded.
  Step(&LoopActivityTracker::ItemBegan);
  const auto idle_medium = SnapshotHistogramForTesting(idle + ".Medium.Other");
  ASSERT_NE(idle_medium, nullptr);
  EXPECT_EQ(idle_medium->TotalCount(), 1);
  EXPECT_EQ(idle_medium->sum(), 20);
  tracker_.PopLoop();
}

// With a wall time of 0 there is nothing to divide by; the expected share is 100 percent, in the
// "Short" class.
TEST_F(LoopActivityTrackerTest, ZeroLengthIntervalIsFullyOnCpu) {
  CachedNow now(&clock_);
  tracker_.PushLoop(LoopActivityLevel::BETWEEN_ITEMS, now);
  tracker_.WentIdle(now);  // same reading: wall time 0
  const std::string percentage =
      std::string(kPrefix) + "ActiveIntervalOnCpuPercentage";
  EXPECT_EQ(GetHistogramSamplesForTesting(percentage + ".Short.Other"),
            (std::map<int64_t, int64_t>{{100, 1}}));
  tracker_.PopLoop();
}

// Time passes only inside the three items, 2 ms in each, and WentIdle is never called, so there is
// no idle interval to measure.
TEST_F(LoopActivityTrackerTest, ThreadThatNeverIdlesRecordsNoIdleDuration) {
  CachedNow now(&clock_);
  tracker_.PushLoop(LoopActivityLevel::BETWEEN_ITEMS, now);
  for (int i = 0; i < 3; ++i) {
    Step(&LoopActivityTracker::ItemBegan);
    clock_.Advance(TimeDelta::FromMilliseconds(2));
    CachedNow end(&clock_);
    tracker_.ItemEnded(end, tracker_.LoopDepth());
  }
  EXPECT_EQ(TotalCount(std::string(kPrefix) + "IdleDuration.Any.Other"), 0);
  tracker_.PopLoop();
}

TEST_F(LoopActivityTrackerTest, NativeItemInsideItemOpensNestedLevel) {
  CachedNow now(&clock_);
  tracker_.PushLoop(LoopActivityLevel::BETWEEN_ITEMS, now);
  EXPECT_EQ(tracker_.LoopDepth(), 1);

  const int32_t outer_depth = tracker_.LoopDepth();
  // The first item uses the loop's own level, so both saved depths are 1. The second begins inside
  // it and opens level 2. Ending that one with depth 1 closes level 2; ending the outer one with
  // depth 1 finds nothing left to close.
  Step(&LoopActivityTracker::ItemBegan);
  EXPECT_EQ(tracker_.LoopDepth(), 1);
  const int32_t inner_depth = tracker_.LoopDepth();
  Step(&LoopActivityTracker::ItemBegan);  // native work inside the task
  EXPECT_EQ(tracker_.LoopDepth(), 2);

  CachedNow end(&clock_);
  tracker_.ItemEnded(end, inner_depth);
  EXPECT_EQ(tracker_.LoopDepth(), 1);
  tracker_.ItemEnded(end, outer_depth);
  EXPECT_EQ(tracker_.LoopDepth(), 1);
  tracker_.PopLoop();
  EXPECT_EQ(tracker_.LoopDepth(), 0);
}

TEST_F(LoopActivityTrackerTest, NamedThreadUsesItsName) {
  LoopActivityTracker named(&clock_, "IOThread");
  named.SetRecordAllMetricsForTesting(true);
  CachedNow now(&clock_);
  named.PushLoop(LoopActivityLevel::BETWEEN_ITEMS, now);
  // Ending the loop without going idle first also closes the active interval and records it.
  named.PopLoop();
  EXPECT_EQ(TotalCount(std::string(kPrefix) +
                       "ActiveIntervalDuration.Any.IOThread"),
            1);
}

// A nested run loop adds a level while the outer one is active. Every
// "ThreadController active" slice must still end on the track it began on:
// per track, ends never outnumber begins and nothing is left open.
TEST(LoopActivityTrackerTracksTest, NestedRunLoopClosesEachSliceOnItsOwnTrack) {
  trace_event::SetCategoryEnabledForTesting("base", true);
  trace_event::ClearTraceEventsForTesting();
  {
    // The executor is destroyed at the end of this scope, before the events are read, so that
    // slices still open at that point can end.
    ThreadTaskExecutor executor;
    TaskRunnerRef<SingleThreadTaskRunner> runner = executor.GetTaskRunner();
    RunLoop outer;
    runner->PostTask(FROM_HERE, BindSingleUse([&] {
                       RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
                       runner->PostTask(FROM_HERE, BindSingleUse([] {}));
                       runner->PostTask(FROM_HERE, nested.QuitClosure());
                       nested.Run();
                       // Posted after nested.Run() has returned, so the nested loop cannot pick up
                       // the outer loop's quit task.
                       runner->PostTask(FROM_HERE, outer.QuitClosure());
                     }));
    outer.Run();
  }
  const std::vector<trace_event::TraceEvent> events =
      trace_event::GetTraceEventsForTesting();
  // Turned off again so that tests running later in this process do not record events.
  trace_event::SetCategoryEnabledForTesting("base", false);

  // Slices on tracks of their own (not a thread's): open count per track.
  std::map<uint64_t, int> open;
  std::map<uint64_t, int> active_begins;
  for (const trace_event::TraceEvent& event : events) {
    if (event.category != "base" || event.thread_id != 0)
      continue;
    if (event.phase == trace_event::TracePhase::kBegin) {
      ++open[event.track_uuid];
      if (event.name == "ThreadController active")
        ++active_begins[event.track_uuid];
    } else if (event.phase == trace_event::TracePhase::kEnd) {
      // Checked before the count goes down, so an end that comes ahead of its begin is caught even
      // if the totals match later.
      EXPECT_GT(open[event.track_uuid], 0)
          << "an end on track " << event.track_uuid << " without a begin";
      --open[event.track_uuid];
    }
  }
  // The outer level and the nested one each had slices of their own.
  EXPECT_GE(active_begins.size(), 2u);
  for (const auto& [track, count] : open)
    EXPECT_EQ(count, 0) << "slices left open on track " << track;
}

// From -1 the next value would be 0, which is passed over, so the counter goes to 1 and then on to
// 2 as usual.
TEST(WorkItemCounterTest, AdvanceSkipsZero) {
  WorkItemCounter counter;
  counter.SetValueForTesting(-1);
  counter.Advance();
  EXPECT_EQ(counter.value(), 1);
  counter.Advance();
  EXPECT_EQ(counter.value(), 2);
  EXPECT_EQ(WorkItemCounter::ForThread(), WorkItemCounter::ForThread());
}

// The value after `start` once advanced. Evaluated by the compiler too,
// which rejects an overflowing signed sum.
constexpr int32_t AdvancedFrom(int32_t start) {
  WorkItemCounter counter;
  counter.SetValueForTesting(start);
  counter.Advance();
  return counter.value();
}

// 2147483647 is followed by -2147483648 and then -2147483647. The static_asserts fail to compile
// if Advance gets there by overflowing a signed sum.
TEST(WorkItemCounterTest, AdvanceWrapsFromTheLargestValue) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  static_assert(AdvancedFrom(kMax) == kMin);
  static_assert(AdvancedFrom(kMin) == kMin + 1);
  // And at run time, through a value the compiler cannot see.
  volatile int32_t start = kMax;
  WorkItemCounter counter;
  counter.SetValueForTesting(start);
  counter.Advance();
  EXPECT_EQ(counter.value(), kMin);
  counter.Advance();
  EXPECT_EQ(counter.value(), kMin + 1);
}

}  // namespace
}  // namespace base
