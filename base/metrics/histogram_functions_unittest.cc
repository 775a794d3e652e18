/*
 * Tests the recording helpers and the factories behind them by recording samples and reading
 * layouts and counts back. Each fixture test works on its own temporary StatisticsRecorder, while
 * registrations made within a test persist until it ends, so several expectations depend on the
 * order of the calls before them. Refused and mismatched requests are observed in two ways: the
 * factory returns the DummyHistogram, and a sparse report histogram gains a sample made from the
 * name's hash.
 */
#include "base/metrics/histogram_functions.h"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/dummy_histogram.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Samples = std::map<int64_t, int64_t>;

constexpr TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }
constexpr TimeDelta Us(int64_t us) { return TimeDelta::FromMicroseconds(us); }

class HistogramFunctionsTest : public testing::Test {
 protected:
  // The downcast is unchecked, so the name must belong to a bucketed histogram, not a sparse one.
  // EXPECT_NE does not stop the test: a missing name still returns null, which HelperLayouts
  // catches with its own ASSERT_NE.
  static const Histogram* Bucketed(std::string_view name) {
    HistogramBase* histogram = StatisticsRecorder::Find(Md5NameHash(name));
    EXPECT_NE(histogram, nullptr) << name;
    return static_cast<const Histogram*>(histogram);
  }

  // Samples recorded into the sparse histogram `name` so far.
  static Samples SparseSamples(std::string_view name) {
    // An absent histogram reads as an empty map, so a check for a count of 0 also holds when
    // nothing was ever reported.
    return GetHistogramSamplesForTesting(name);
  }

  // gtest builds a new fixture object for each test, so this recorder is in place before the test
  // body runs and is destroyed after it.
  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
};

// Kind and layout of every recording helper.
TEST_F(HistogramFunctionsTest, HelperLayouts) {
  // Wrapping the helpers in std::function gives calls with different parameters one signature. The
  // expected bounds are in the unit the histogram stores: Ms(3000) is expected as 3000, and
  // Us(70000) in the microsecond helper as 70000.
  struct Case {
    const char* name;
    std::function<void(const char*)> record;
    HistogramType type;
    int32_t minimum, maximum;
    size_t buckets;
  } cases[] = {
      {"H.Bool", [](const char* n) { RecordHistogramBoolean(n, true); },
       BOOLEAN_HISTOGRAM, 1, 2, 3},
      {"H.ExactLinear", [](const char* n) { RecordHistogramExactLinear(n, 2, 20); },
       LINEAR_HISTOGRAM, 1, 20, 21},
      {"H.Percent", [](const char* n) { RecordHistogramPercentage(n, 5); },
       LINEAR_HISTOGRAM, 1, 101, 102},
      {"H.Linear100", [](const char* n) { RecordHistogramExactLinear100(n, 5); },
       LINEAR_HISTOGRAM, 1, 100, 101},
      {"H.Custom", [](const char* n) { RecordHistogramCustomCounts(n, 5, 2, 900, 30); },
       HISTOGRAM, 2, 900, 30},
      {"H.C100", [](const char* n) { RecordHistogramCounts100(n, 5); }, HISTOGRAM, 1, 100, 50},
      {"H.C1000", [](const char* n) { RecordHistogramCounts1000(n, 5); }, HISTOGRAM, 1, 1000, 50},
      {"H.C10000", [](const char* n) { RecordHistogramCounts10000(n, 5); }, HISTOGRAM, 1, 10000, 50},
      {"H.C100000", [](const char* n) { RecordHistogramCounts100000(n, 5); }, HISTOGRAM, 1, 100000, 50},
      {"H.C1M", [](const char* n) { RecordHistogramCounts1M(n, 5); }, HISTOGRAM, 1, 1000000, 50},
      {"H.C10M", [](const char* n) { RecordHistogramCounts10M(n, 5); }, HISTOGRAM, 1, 10000000, 50},
      {"H.MemKB", [](const char* n) { RecordHistogramMemoryKB(n, 5); }, HISTOGRAM, 1000, 500000, 50},
      {"H.MemMB", [](const char* n) { RecordHistogramMemoryLargeMB(n, 5); }, HISTOGRAM, 1, 64000, 100},
      {"H.CustomTimes",
       [](const char* n) { RecordHistogramCustomTimes(n, Ms(5), Ms(2), Ms(3000), 40); },
       HISTOGRAM, 2, 3000, 40},
      {"H.Times", [](const char* n) { RecordHistogramTimes(n, Ms(5)); }, HISTOGRAM, 1, 10000, 50},
      {"H.Medium", [](const char* n) { RecordHistogramMediumTimes(n, Ms(5)); }, HISTOGRAM, 1, 180000, 50},
      {"H.Long50", [](const char* n) { RecordHistogramLongTimes50(n, Ms(5)); }, HISTOGRAM, 1, 3600000, 50},
      {"H.Long", [](const char* n) { RecordHistogramLongTimes(n, Ms(5)); }, HISTOGRAM, 1, 3600000, 100},
      {"H.CustomMicro",
       [](const char* n) {
         // Bounds that reveal the unit: in whole milliseconds 3 us and 70000 us would become 0 and
         // 70, not the expected 3 and 70000.
         RecordHistogramCustomMicrosecondsTimes(n, Us(5), Us(3), Us(70000), 20);
       },
       HISTOGRAM, 3, 70000, 20},
      {"H.Micro", [](const char* n) { RecordHistogramMicrosecondsTimes(n, Us(5)); },
       HISTOGRAM, 1, 10000000, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.record(c.name);
    c.record(c.name);  // The second call finds the registered histogram.
    const Histogram* h = Bucketed(c.name);
    // Fatal, because the lines below dereference h; a failure here ends the whole test, not just
    // this case.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Type(), c.type);
    EXPECT_EQ(h->LayoutMinimum(), c.minimum);
    EXPECT_EQ(h->LayoutMaximum(), c.maximum);
    EXPECT_EQ(h->BucketCount(), c.buckets);
    // Compares the whole flag word, so an additional flag would fail as well.
    EXPECT_EQ(h->flags(), kRecordedByHelperFlag);
    // Proves that both calls reached the same object. Had the second been taken for a mismatch,
    // its sample would have gone to the dummy and the total would be 1.
    EXPECT_EQ(h->SnapshotAll()->TotalCount(), 2);
  }
  // Kept out of the table because a sparse histogram has no bounds or bucket count to compare and
  // must not go through the Bucketed cast.
  RecordHistogramSparse("H.Sparse", -9);
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("H.Sparse"))->Type(),
            SPARSE_HISTOGRAM);
}

TEST_F(HistogramFunctionsTest, SamplesLandInTheirBuckets) {
  RecordHistogramSparse("T.Sparse", -4);
  RecordHistogramSparse("T.Sparse", -4);
  // A large value next to a small negative one shows that sparse samples are kept exactly, without
  // bounds or clamping to 0.
  RecordHistogramSparse("T.Sparse", 1 << 30);
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Sparse"),
            (Samples{{-4, 2}, {1 << 30, 1}}));

  // -3 and 0 share the underflow bucket, 50 has its own, and 101 and 250 share the overflow bucket
  // that starts at 101.
  for (int sample : {-3, 0, 50, 101, 250})
    RecordHistogramPercentage("T.Percent", sample);
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Percent"),
            (Samples{{0, 2}, {50, 1}, {101, 2}}));

  // Whole milliseconds: 1.5 ms -> 1, 10 us -> 0 (underflow), 99 s -> the
  // overflow bucket starting at 10 s.
  RecordHistogramTimes("T.Times", Us(1500));
  RecordHistogramTimes("T.Times", Us(99'000'000));
  RecordHistogramTimes("T.Times", Us(10));
  // The largest TimeDelta joins the 99 s sample in the overflow bucket, hence the count of 2 at
  // 10000.
  RecordHistogramTimes("T.Times", TimeDelta::Max());
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Times"),
            (Samples{{0, 1}, {1, 1}, {10000, 2}}));

  // A sample of 7 with exclusive maximum 5 is in the overflow bucket.
  RecordHistogramExactLinear("T.Exact", 7, 5);
  // 4 is the last value with a bucket of its own when the exclusive maximum is 5.
  RecordHistogramExactLinear("T.Exact", 4, 5);
  EXPECT_EQ(GetHistogramSamplesForTesting("T.Exact"),
            (Samples{{4, 1}, {5, 1}}));

  // Microseconds, saturated to 32 bits.
  RecordHistogramCustomMicrosecondsTimes("T.Micro", Us(1234), Us(1),
                                         Us(1'000'000), 50);
  // 2^40 us does not fit in 32 bits and is cut to 2147483646, one below the int32_t maximum.
  RecordHistogramCustomMicrosecondsTimes("T.Micro", Us(int64_t{1} << 40),
                                         Us(1), Us(1'000'000), 50);
  const auto micro = Bucketed("T.Micro")->SnapshotAll();
  EXPECT_EQ(micro->GetCount(1234), 1);
  EXPECT_EQ(micro->GetCount(1'000'000), 1);
  // The sum keeps the cut sample value, not the lower bound of its bucket: 1234 + 2147483646,
  // although the second sample is counted in the bucket at 1'000'000.
  EXPECT_EQ(micro->sum(), 1234 + int64_t{std::numeric_limits<int32_t>::max() - 1});

}

// Argument sanitising: which requests are refused (the dummy) and with which
// reason histogram.
TEST_F(HistogramFunctionsTest, FactorySanitisesArguments) {
  // For refused cases the expected fields are 0 and are not read. The accepted ones show the
  // adjustments: a minimum of 0 is raised to 1 and a maximum of 2147483647 is lowered by one. The
  // two cases with 2000 buckets differ in name alone, and the name decides whether the request is
  // refused. S.InvalidMax asks for 10 buckets over 1 to 5, more than there are values.
  struct Case {
    const char* name;
    int32_t minimum, maximum;
    size_t buckets;
    bool refused;
    int32_t expected_minimum, expected_maximum;
    size_t expected_buckets;
  } cases[] = {
      {"S.Fine", 1, 100, 50, false, 1, 100, 50},
      {"S.MinZero", 0, 100, 50, false, 1, 100, 50},
      {"S.MaxHuge", 1, std::numeric_limits<int32_t>::max(), 50, false, 1,
       2147483646, 50},
      {"S.Swapped", 10, 5, 4, true, 0, 0, 0},
      {"S.TooMany", 1, 100000, 2000, true, 0, 0, 0},
      {"Flare.UseCounter.Kept", 1, 100000, 2000, false, 1, 100000, 2000},
      {"S.Same", 7, 7, 5, true, 0, 0, 0},
      {"S.FewBuckets", 1, 100, 2, true, 0, 0, 0},
      {"S.InvalidMax", 1, 5, 10, true, 0, 0, 0},
      {"S.AllZero", 0, 0, 3, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistogramBase* h =
        Histogram::FactoryGet(c.name, c.minimum, c.maximum, c.buckets, 0);
    if (c.refused) {
      EXPECT_EQ(h, DummyHistogram::GetInstance());
      // A refused request must leave its name unregistered, so that a later valid request can
      // still create it.
      EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash(c.name)), nullptr);
      // The report's sample is the low 32 bits of the name hash as a signed number, so it can be
      // negative; the lookup key needs the same cast to match.
      EXPECT_EQ(SparseSamples("Histogram.BadConstructionArguments")
                    .count(static_cast<int32_t>(Md5NameHash(c.name))),
                1u);
    } else {
      // Has to come before the cast below, which takes h to be a Histogram.
      ASSERT_NE(h, DummyHistogram::GetInstance());
      const auto* bucketed = static_cast<Histogram*>(h);
      EXPECT_EQ(bucketed->LayoutMinimum(), c.expected_minimum);
      EXPECT_EQ(bucketed->LayoutMaximum(), c.expected_maximum);
      EXPECT_EQ(bucketed->BucketCount(), c.expected_buckets);
    }
  }
  const Samples too_many = SparseSamples("Histogram.TooManyBuckets.1000");
  // Two entries, because the accepted Flare.UseCounter.Kept request is reported here along with
  // the refused S.TooMany; no other case asks for more than 50 buckets.
  EXPECT_EQ(too_many.size(), 2u);
  EXPECT_EQ(too_many.count(static_cast<int32_t>(Md5NameHash("S.TooMany"))), 1u);

  // Linear special case: maximum 1 with 2 buckets becomes 2 and 3, silently.
  auto* linear = static_cast<Histogram*>(
      LinearHistogram::FactoryGet("S.Linear", 1, 1, 2, 0));
  ASSERT_NE(static_cast<HistogramBase*>(linear), DummyHistogram::GetInstance());
  EXPECT_EQ(linear->LayoutMaximum(), 2);
  EXPECT_EQ(linear->BucketCount(), 3u);
  EXPECT_EQ(SparseSamples("Histogram.BadConstructionArguments")
                .count(static_cast<int32_t>(Md5NameHash("S.Linear"))),
            0u);
}

TEST_F(HistogramFunctionsTest, MismatchGivesTheDummy) {
  HistogramBase* linear = LinearHistogram::FactoryGet("M.A", 1, 10, 11, 0);
  ASSERT_NE(linear, DummyHistogram::GetInstance());
  // Same name, another kind or layout: the dummy and a report.
  EXPECT_EQ(Histogram::FactoryGet("M.A", 1, 10, 11, 0),
            DummyHistogram::GetInstance());
  // Differs from the registered layout by one bucket, 10 instead of 11, with the same kind and
  // bounds.
  EXPECT_EQ(LinearHistogram::FactoryGet("M.A", 1, 10, 10, 0),
            DummyHistogram::GetInstance());
  EXPECT_EQ(SparseHistogram::FactoryGet("M.A", 0),
            DummyHistogram::GetInstance());
  // The exponential, the 10-bucket and the sparse request each add one sample under the hash of
  // the same name, giving one key with a count of 3.
  EXPECT_EQ(SparseSamples("Histogram.MismatchedConstructionArguments"),
            (Samples{{static_cast<int32_t>(Md5NameHash("M.A")), 3}}));
  // Its own kind and arguments (before or after sanitising) find it.
  EXPECT_EQ(LinearHistogram::FactoryGet("M.A", 1, 10, 11, 0), linear);
  // The minimum of 0 becomes 1 before the layouts are compared, so this request equals the
  // registered one.
  EXPECT_EQ(LinearHistogram::FactoryGet("M.A", 0, 10, 11, 0), linear);

  // Custom histograms compare only the kind.
  HistogramBase* custom =
      CustomHistogram::FactoryGet("M.C", std::vector<int32_t>{1, 2}, 0);
  // The ranges {7} are ignored: the caller gets the first histogram, still laid out for 1 and 2.
  EXPECT_EQ(CustomHistogram::FactoryGet("M.C", std::vector<int32_t>{7}, 0),
            custom);
  // A sparse name asked for as bucketed.
  SparseHistogram::FactoryGet("M.S", 0);
  EXPECT_EQ(BooleanHistogram::FactoryGet("M.S", 0),
            DummyHistogram::GetInstance());
}

TEST_F(HistogramFunctionsTest, RangesFromValuesAndTimesBounds) {
  const int32_t values[] = {3, 7, 4};
  // Each value v yields v and v + 1, which bound a bucket for exactly that value. Input order and
  // duplicates are kept: 3 gives 3, 4; 7 gives 7, 8; 4 gives 4, 5.
  EXPECT_EQ(CustomHistogram::RangesFromValues(values, 3),
            (std::vector<int32_t>{3, 4, 7, 8, 4, 5}));
  auto* custom = static_cast<Histogram*>(CustomHistogram::FactoryGet(
      "R.Enum", CustomHistogram::RangesFromValues(values, 3), 0));
  // The factory sorts the values, drops the repeated 4 and adds 0 and the upper end, which makes
  // seven boundaries and therefore six buckets.
  EXPECT_EQ(custom->BucketCount(), 6u);  // 0 3 4 5 7 8 max

  // Bounds converted to milliseconds, truncated toward zero.
  auto* times = static_cast<Histogram*>(Histogram::FactoryGetForTimes(
      "R.Times", Us(2999), Us(60'000'900), 30, 0));
  // 2999 us is cut to 2 ms, not rounded to 3, and 60'000'900 us to 60000 ms. The microsecond
  // histogram below keeps the same two inputs exactly.
  EXPECT_EQ(times->LayoutMinimum(), 2);
  EXPECT_EQ(times->LayoutMaximum(), 60000);
  auto* micro = static_cast<Histogram*>(Histogram::FactoryGetForMicroseconds(
      "R.Micro", Us(2999), Us(60'000'900), 30, 0));
  EXPECT_EQ(micro->LayoutMinimum(), 2999);
  EXPECT_EQ(micro->LayoutMaximum(), 60'000'900);
}

TEST_F(HistogramFunctionsTest, SampleAddersSaturate) {
  HistogramBase* h = Histogram::FactoryGet("A.Add", 1, 1000, 10, 0);
  HistogramAddTime(h, Us(-1'500));  // -1 ms: clamped to 0.
  HistogramAddTimeMicroseconds(h, TimeDelta::Max());
  HistogramAddBoolean(h, true);
  const auto samples = h->SnapshotAll();
  EXPECT_EQ(samples->GetCount(0), 1);
  EXPECT_EQ(samples->GetCount(1), 1);
  // The saturated TimeDelta::Max() sample, counted in the overflow bucket that starts at 1000.
  EXPECT_EQ(samples->GetCount(1000), 1);
  // The terms are the clamped negative time, the boolean true as 1, and the saturated time at its
  // full cut value rather than at 1000.
  EXPECT_EQ(samples->sum(), 0 + 1 + 2147483646LL);
}

TEST_F(HistogramFunctionsTest, ScopedHistogramTimer) {
  { ScopedHistogramTimer timer("", ScopedHistogramTimer::Kind::kTimes); }
  // Checked before the other timers exist, as they register histograms of their own.
  EXPECT_TRUE(StatisticsRecorder::ListHistograms().empty());
  {
    ScopedHistogramTimer micro("T.TimerMicro",
                               ScopedHistogramTimer::Kind::kMicrosecondsTimes);
    ScopedHistogramTimer medium("T.TimerMedium",
                                ScopedHistogramTimer::Kind::kMediumTimes);
    // The cast is well defined because the enum has a fixed underlying type. 9 matches no case in
    // the destructor, so this timer ends without even registering its name.
    ScopedHistogramTimer other("T.TimerOther",
                               static_cast<ScopedHistogramTimer::Kind>(9));
  }
  // The maximum tells which helper ran: 10000000 belongs to the microsecond layout, 180000 to the
  // three-minute one.
  EXPECT_EQ(Bucketed("T.TimerMicro")->LayoutMaximum(), 10000000);
  EXPECT_EQ(Bucketed("T.TimerMicro")->SnapshotAll()->TotalCount(), 1);
  EXPECT_EQ(Bucketed("T.TimerMedium")->LayoutMaximum(), 180000);
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("T.TimerOther")), nullptr);
}

// The digest of "abc" starts with the bytes a9 99 3e 36; with the first byte as the lowest they
// read as 0x363E99A9.
TEST_F(HistogramFunctionsTest, NameHash32IsTheLittleEndianSha1Prefix) {
  // SHA-1("abc") = a9993e36 4706816a ...; SHA-1("") = da39a3ee ...
  EXPECT_EQ(NameHash32("abc"), 0x363E99A9u);
  EXPECT_EQ(NameHash32(""), 0xEEA339DAu);
}

TEST(HistogramFunctionsDeathTest, NullNameIsFatal) {
  // This test does not use the fixture, so it has to set up a recorder itself.
  auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
  // The check fires while the name argument is being constructed, before the helper's body runs.
  // EXPECT_DEATH runs the statement in a child process and matches the message against its error
  // output.
  EXPECT_DEATH(RecordHistogramBoolean(static_cast<const char*>(nullptr), true),
               "null histogram name");
}

}  // namespace
}  // namespace base
