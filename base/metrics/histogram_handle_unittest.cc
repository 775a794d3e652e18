#include "base/metrics/histogram_handle.h"

#include <memory>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr char kName[] = "Handle.Test";

// Records `sample` through `handle`, counting the lookups it runs.
void Record(HistogramHandle& handle, int32_t sample, int* lookups) {
  handle
      .Get([&] {
        ++*lookups;
        return ExactLinearHistogramNamed(kName, 10);
      })
      ->Add(sample);
}

TEST(HistogramHandleTest, LooksUpOncePerRecorder) {
  auto outer = StatisticsRecorder::CreateTemporaryForTesting();
  HistogramHandle handle;
  int lookups = 0;
  Record(handle, 1, &lookups);
  Record(handle, 1, &lookups);
  Record(handle, 2, &lookups);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(GetHistogramSamplesForTesting(kName),
            (std::map<int64_t, int64_t>{{1, 2}, {2, 1}}));
  // A sample recorded by name lands in the same histogram.
  RecordHistogramExactLinear(kName, 2, 10);
  EXPECT_EQ(GetHistogramSamplesForTesting(kName)[2], 2);

  {
    // A new recorder: the handle looks again and records into the new one.
    auto inner = StatisticsRecorder::CreateTemporaryForTesting();
    Record(handle, 3, &lookups);
    Record(handle, 3, &lookups);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(GetHistogramSamplesForTesting(kName),
              (std::map<int64_t, int64_t>{{3, 2}}));
  }
  // The outer recorder is back, and so is its histogram.
  Record(handle, 4, &lookups);
  EXPECT_EQ(lookups, 3);
  EXPECT_EQ(GetHistogramSamplesForTesting(kName),
            (std::map<int64_t, int64_t>{{1, 2}, {2, 2}, {4, 1}}));
}

// Handles kept side by side (one per name variant) keep their own
// histograms.
TEST(HistogramHandleTest, HandlesKeepTheirOwnHistograms) {
  auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
  HistogramHandle handles[2];
  const char* const names[2] = {"Handle.A", "Handle.B"};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) {
      handles[i].Get([&] { return BooleanHistogramNamed(names[i]); })->Add(i);
    }
  }
  EXPECT_EQ(GetHistogramSamplesForTesting("Handle.A"),
            (std::map<int64_t, int64_t>{{0, 2}}));
  EXPECT_EQ(GetHistogramSamplesForTesting("Handle.B"),
            (std::map<int64_t, int64_t>{{1, 2}}));
}

}  // namespace
}  // namespace base
