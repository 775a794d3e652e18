#include "base/metrics/histogram_functions.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

using Samples = std::map<int64_t, int64_t>;

TEST(HistogramFunctionsTest, RecordsSamplesPerName) {
  ClearHistogramsForTesting();
  RecordHistogramSparse("T.Sparse", -4);
  RecordHistogramSparse("T.Sparse", -4);
  RecordHistogramSparse("T.Sparse", 1 << 30);
  UmaHistogramBoolean("T.Bool", true);
  UmaHistogramBoolean("T.Bool", false);
  UmaHistogramBoolean("T.Bool", true);
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Sparse"),
            (Samples{{-4, 2}, {1 << 30, 1}}));
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Bool"), (Samples{{0, 1}, {1, 2}}));
  EXPECT_TRUE(GetHistogramSamplesForTesting("T.Never").empty());
  ClearHistogramsForTesting();
  EXPECT_TRUE(GetHistogramSamplesForTesting("T.Bool").empty());
}

TEST(HistogramFunctionsTest, BoundedKindsClampIntoTheirRange) {
  ClearHistogramsForTesting();
  for (int sample : {-3, 0, 50, 101, 250})
    UmaHistogramPercentage("T.Percent", sample);
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Percent"),
            (Samples{{0, 2}, {50, 1}, {101, 2}}));

  UmaHistogramTimes("T.Times", TimeDelta::FromMicroseconds(1500));
  UmaHistogramTimes("T.Times", TimeDelta::FromMicroseconds(99'000'000));
  UmaHistogramTimes("T.Times", TimeDelta::FromMicroseconds(10));
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Times"),
            (Samples{{0, 1}, {1, 1}, {10000, 1}}));

  UmaHistogramCustomMicrosecondsTimes(
      "T.Micro", TimeDelta::FromMicroseconds(1234),
      TimeDelta::FromMicroseconds(1), TimeDelta::FromMicroseconds(1'000'000),
      50);
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Micro"), (Samples{{1234, 1}}));
}

TEST(HistogramFunctionsTest, ConcurrentRecordingLosesNothing) {
  ClearHistogramsForTesting();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i)
        RecordHistogramSparse("T.Threads", i % 2);
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Threads"),
            (Samples{{0, 2000}, {1, 2000}}));
}

TEST(HistogramFunctionsTest, NameHash32IsTheLittleEndianSha1Prefix) {
  // SHA-1("abc") = a9993e36 4706816a ...; SHA-1("") = da39a3ee ...
  EXPECT_EQ(NameHash32("abc"), 0x363E99A9u);
  EXPECT_EQ(NameHash32(""), 0xEEA339DAu);
}

}  // namespace
}  // namespace base
