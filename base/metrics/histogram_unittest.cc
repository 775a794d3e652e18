/*
 * Tests the histogram kinds from outside: bucket layouts, name hashes, clamping, snapshots and
 * deltas, consistency checks, serialized info, the dummy, fatal arguments and recording from many
 * threads. Layouts and hashes are compared with a separate python3 computation, the rest with
 * fixed values. The tests run under a temporary recorder, which keeps the histograms they create
 * by name apart from those of other tests. Most go through the factories, while layouts that need
 * special ranges are built with MakeOnHeap.
 */
#include "base/metrics/histogram.h"

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/dummy_histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sample_vector.h"
#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/serial_buffer.h"
#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The last boundary of each bucketed layout here, closing the overflow bucket.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The cast is unchecked, so pass only histograms that derive from Histogram, not sparse or dummy
// ones. The result is a copy.
std::vector<int32_t> RangesOf(const HistogramBase* histogram) {
  const auto* bucketed = static_cast<const Histogram*>(histogram);
  const std::span<const int32_t> values = bucketed->bucket_ranges()->values();
  return std::vector<int32_t>(values.begin(), values.end());
}

// Count of the bucket starting at `minimum` in a snapshot of `histogram`.
int32_t CountAt(const HistogramBase* histogram, int32_t minimum) {
  return histogram->SnapshotAll()->GetCount(minimum);
}

// Each test gets a new recorder, so a name used by two tests cannot meet the layout that the other
// one registered.
class HistogramTest : public testing::Test {
 protected:
  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
};

// The bucket layout of every bucketed kind, as a table.
TEST_F(HistogramTest, BucketLayouts) {
  // 51 boundaries for 50 buckets. Up to 26 the rounded exponential step is at most one, so the
  // boundaries advance by single units; after that the gaps widen.
  std::vector<int32_t> exponential_100 = {0};
  for (int32_t i = 1; i <= 26; ++i) exponential_100.push_back(i);
  for (int32_t v : {28, 30, 32, 34, 36, 38, 40, 42, 45, 48, 51, 54, 57, 60,
                    64, 68, 72, 76, 80, 85, 90, 95, 100, kMax}) {
    exponential_100.push_back(v);
  }
  std::vector<int32_t> linear_9 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, kMax};
  std::vector<int32_t> linear_percent = {0};
  // 0, then 1 to 101, then kMax: 103 boundaries for 102 buckets.
  for (int32_t i = 1; i <= 101; ++i) linear_percent.push_back(i);
  linear_percent.push_back(kMax);

  // The custom row covers the clean-up of caller ranges: {5, 1, 5, 100} is sorted, loses the
  // repeated 5 and gains 0 and kMax.
  struct Case {
    const char* name;
    HistogramBase* histogram;
    HistogramType type;
    std::vector<int32_t> ranges;
  } cases[] = {
      {"exponential 1..100 x50",
       Histogram::FactoryGet("E100", 1, 100, 50, 0), HISTOGRAM,
       exponential_100},
      {"linear 1..9 x10", LinearHistogram::FactoryGet("L9", 1, 9, 10, 0),
       LINEAR_HISTOGRAM, linear_9},
      {"percentage 1..101 x102",
       LinearHistogram::FactoryGet("L101", 1, 101, 102, 0), LINEAR_HISTOGRAM,
       linear_percent},
      {"boolean", BooleanHistogram::FactoryGet("B", 0), BOOLEAN_HISTOGRAM,
       {0, 1, 2, kMax}},
      {"custom {5, 1, 5, 100}",
       CustomHistogram::FactoryGet("C", std::vector<int32_t>{5, 1, 5, 100}, 0),
       CUSTOM_HISTOGRAM, {0, 1, 5, 100, kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stop the test here, as the casts below are only valid for a real bucketed histogram.
    ASSERT_NE(c.histogram, DummyHistogram::GetInstance());
    EXPECT_EQ(c.histogram->Type(), c.type);
    EXPECT_EQ(RangesOf(c.histogram), c.ranges);
    EXPECT_TRUE(static_cast<Histogram*>(c.histogram)
                    ->bucket_ranges()
                    ->ChecksumIsValid());
  }
  // Row 3 is the boolean layout {0, 1, 2, kMax}. A fixed value catches a change in the checksum
  // computation itself, which ChecksumIsValid would not notice.
  EXPECT_EQ(static_cast<Histogram*>(cases[3].histogram)
                ->bucket_ranges()
                ->checksum(),
            0x3EB2A456u);

  // Sparse: every recorded value is its own bucket [v, v + 1).
  HistogramBase* sparse = SparseHistogram::FactoryGet("S", 0);
  EXPECT_EQ(sparse->Type(), SPARSE_HISTOGRAM);
  // kMax is the edge case: its bucket ends at kMax + 1, which is why maximums are int64_t.
  for (int32_t v : {-3, 7, kMax}) sparse->Add(v);
  std::vector<std::pair<int32_t, int64_t>> buckets;
  // Held in a variable so that the snapshot outlives the iterator walking over it.
  const std::unique_ptr<HistogramSamples> sparse_samples = sparse->SnapshotAll();
  for (auto it = sparse_samples->Iterator(); !it->Done(); it->Next()) {
    int32_t minimum, count;
    int64_t maximum;
    it->Get(&minimum, &maximum, &count);
    buckets.emplace_back(minimum, maximum);
  }
  EXPECT_EQ(buckets, (std::vector<std::pair<int32_t, int64_t>>{
                         {-3, -2}, {7, 8}, {kMax, int64_t{kMax} + 1}}));

  // Exponential 1..1000 x50: the documented head and tail.
  const std::vector<int32_t> e1000 =
      RangesOf(Histogram::FactoryGet("E1000", 1, 1000, 50, 0));
  // One boundary more than buckets; stops here if wrong, since the checks below index into the
  // vector.
  ASSERT_EQ(e1000.size(), 51u);
  for (int32_t i = 0; i <= 12; ++i) EXPECT_EQ(e1000[i], i);
  EXPECT_EQ(std::vector<int32_t>(e1000.begin() + 13, e1000.begin() + 18),
            (std::vector<int32_t>{14, 16, 18, 20, 23}));
  EXPECT_EQ(std::vector<int32_t>(e1000.end() - 4, e1000.end()),
            (std::vector<int32_t>{789, 888, 1000, kMax}));
}

// The exponential layout against an independent computation in python3
// (round half away from zero, one-unit steps when rounding stalls).
TEST_F(HistogramTest, ExponentialLayoutMatchesPython) {
  struct Layout {
    int32_t minimum, maximum;
    size_t buckets;
  };
  // {5, 7, 4} is small enough to follow by hand: r[1] = 5, then sqrt(5 * 7) = 5.92 rounds to 6,
  // then 7, giving 0 5 6 7 kMax.
  const Layout layouts[] = {{1, 10000, 50},     {1, 3600000, 100},
                            {1000, 500000, 50}, {1, 64000, 100},
                            {1, 10000000, 50},  {5, 7, 4}};
  std::string input;
  for (const Layout& l : layouts) {
    input += std::to_string(l.minimum) + " " + std::to_string(l.maximum) +
             " " + std::to_string(l.buckets) + "\n";
  }
  // Each step spreads the remaining logarithmic distance evenly over the remaining buckets,
  // starting from the rounded boundary, so rounding is corrected along the way. The last computed
  // boundary, at i = b - 1, lands on the maximum.
  const auto output = testing_oracle::RunPython(
      "import math, sys\n"
      "def rnd(x):\n"
      "    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))\n"
      "for line in sys.stdin:\n"
      "    lo, hi, b = map(int, line.split())\n"
      "    r = [0] * (b + 1)\n"
      "    r[1] = lo; cur = lo; lmax = math.log(hi)\n"
      "    for i in range(2, b):\n"
      "        lc = math.log(cur)\n"
      "        nxt = rnd(math.exp(lc + (lmax - lc) / (b - i)))\n"
      "        cur = nxt if nxt > cur else cur + 1\n"
      "        r[i] = cur\n"
      "    r[b] = 2147483647\n"
      "    print(' '.join(map(str, r)))\n",
      input);
  // Without python output there is nothing to dereference below.
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), std::size(layouts));
  for (size_t i = 0; i < std::size(layouts); ++i) {
    const Layout& l = layouts[i];
    // The size counts boundaries, one more than buckets.
    BucketRanges ranges(l.buckets + 1);
    Histogram::InitializeExponentialRanges(l.minimum, l.maximum, &ranges);
    std::string text;
    for (int32_t v : ranges.values()) text += (text.empty() ? "" : " ") + std::to_string(v);
    EXPECT_EQ(text, lines[i]) << l.minimum << ".." << l.maximum;
  }
}

TEST_F(HistogramTest, NameHashesMatchPython) {
  // Includes the empty name and bytes that are not valid UTF-8, since hashing must work on raw
  // bytes.
  const std::vector<std::string> names = {"", "A", "Net.DNS.Latency",
                                          "dummy_histogram", "x\xff\x01y"};
  std::string input;
  // Names travel as hex, so that control and non-ASCII bytes survive the text pipe. The empty name
  // becomes an empty line.
  for (const std::string& name : names) input += BytesToHexLower(std::span<const uint8_t>(
                   reinterpret_cast<const uint8_t*>(name.data()), name.size())) +
             "\n";
  // Only the piece after the final newline is dropped, so the empty line of the empty name still
  // counts. The MD5 hash is the first 8 digest bytes read big-endian, the SHA-1 hash the first 4
  // read little-endian.
  const auto output = testing_oracle::RunPython(
      "import hashlib, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    data = bytes.fromhex(line)\n"
      "    md5 = int.from_bytes(hashlib.md5(data).digest()[:8], 'big')\n"
      "    sha = int.from_bytes(hashlib.sha1(data).digest()[:4], 'little')\n"
      "    print(md5, sha)\n",
      input);
  ASSERT_TRUE(output);
  const std::vector<std::string> lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(std::to_string(Md5NameHash(names[i])) + " " +
                  std::to_string(Sha1NameHash(names[i])),
              lines[i]);
  }
  EXPECT_EQ(Histogram::FactoryGet("A", 1, 10, 5, 0)->NameHash(),
            Md5NameHash("A"));
}

TEST_F(HistogramTest, AddClampsIntoEdgeBuckets) {
  HistogramBase* h = Histogram::FactoryGet("Clamp", 10, 100, 20, 0);
  h->Add(-5);
  h->Add(9);
  h->Add(kMax);
  h->AddCount(100, 3);
  const std::unique_ptr<HistogramSamples> samples = h->SnapshotAll();
  EXPECT_EQ(samples->GetCount(0), 2);    // Underflow bucket [0, 10).
  // One sample from kMax and three from AddCount(100, 3).
  EXPECT_EQ(samples->GetCount(100), 4);  // Overflow bucket [100, max).
  EXPECT_EQ(samples->TotalCount(), 6);
  // The sum uses the clamped values: -5 counts as 0 and kMax as kMax - 1, while 9 keeps its value
  // although it lies below the layout's minimum of 10.
  EXPECT_EQ(samples->sum(), -0 + 0 + 9 + 2147483646LL + 300);
}

TEST_F(HistogramTest, DerivedValuesAndParameters) {
  auto* h = static_cast<Histogram*>(
      LinearHistogram::FactoryGet("Params", 1, 50, 11, kRecordedByHelperFlag));
  EXPECT_EQ(h->BucketCount(), 11u);
  EXPECT_EQ(h->LayoutMinimum(), 1);
  EXPECT_EQ(h->LayoutMaximum(), 50);
  EXPECT_TRUE(h->MatchesConstructionArguments(1, 50, 11));
  // A single differing argument is enough for a mismatch.
  EXPECT_FALSE(h->MatchesConstructionArguments(1, 51, 11));
  const DictValue parameters = h->Parameters();
  EXPECT_EQ(*DictFindString(parameters, "type"), "LINEAR_HISTOGRAM");
  EXPECT_EQ(DictFindInt(parameters, "min"), 1);
  EXPECT_EQ(DictFindInt(parameters, "max"), 50);
  EXPECT_EQ(DictFindInt(parameters, "bucket_count"), 11);
  EXPECT_TRUE(h->HasFlags(kRecordedByHelperFlag));
  // HasFlags asks for all the given bits; one of two is not enough.
  EXPECT_FALSE(h->HasFlags(kRecordedByHelperFlag | kIsPersistentFlag));
}

TEST_F(HistogramTest, FewerThanTwoBucketsReportMinusOne) {
  // Only reachable through the persistent path; build one directly.
  static const BucketRanges ranges(std::vector<int32_t>{0, kMax});
  // Two boundaries enclose one bucket.
  SampleVector samples(&ranges);
  EXPECT_EQ(samples.bucket_count(), 1u);
  const auto h = Histogram::MakeOnHeap("OneBucket", Md5NameHash("OneBucket"),
                                       &ranges);
  const DictValue parameters = h->Parameters();
  // With a single bucket there is no inner boundary to report, so both ends read -1.
  EXPECT_EQ(DictFindInt(parameters, "min"), -1);
  EXPECT_EQ(DictFindInt(parameters, "max"), -1);
}

TEST_F(HistogramTest, LongNamesAreCut) {
  const std::string name(70000, 'n');
  HistogramBase* h = BooleanHistogram::FactoryGet(name, 0);
  // Only the stored name is cut. Hashing the full name keeps apart long names that share their
  // first 65535 characters.
  EXPECT_EQ(h->histogram_name().size(), 65535u);
  EXPECT_EQ(h->NameHash(), Md5NameHash(name));  // Hash of the whole name.
}

TEST_F(HistogramTest, SnapshotsDeltasAndLogging) {
  HistogramBase* h = Histogram::FactoryGet("Delta", 1, 1000, 20, 0);
  h->Add(5);
  h->Add(500);
  // TakeDelta returns the unlogged samples and marks them logged: afterwards the unlogged set is
  // empty, while SnapshotAll still has both.
  std::unique_ptr<HistogramSamples> delta = h->TakeDelta();
  EXPECT_EQ(delta->TotalCount(), 2);
  EXPECT_EQ(delta->sum(), 505);
  EXPECT_EQ(h->SnapshotUnlogged()->TotalCount(), 0);
  EXPECT_EQ(h->SnapshotAll()->TotalCount(), 2);

  h->Add(7);
  // Taken before MarkLogged, which needs the exact samples to move. Whatever is recorded after
  // this snapshot would stay unlogged.
  std::unique_ptr<HistogramSamples> unlogged = h->SnapshotUnlogged();
  // Unlike TakeDelta, this leaves the sample unlogged; otherwise MarkLogged below would take it
  // out a second time and the unlogged total would not be 0.
  EXPECT_EQ(h->TakeFinalDelta()->TotalCount(), 1);
  h->MarkLogged(*unlogged);
  EXPECT_EQ(h->SnapshotUnlogged()->TotalCount(), 0);
  const std::unique_ptr<HistogramSamples> all = h->SnapshotAll();
  EXPECT_EQ(all->TotalCount(), 3);
  // 5 + 500 + 7, logged and unlogged samples together.
  EXPECT_EQ(all->sum(), 512);
  EXPECT_EQ(all->id(), Md5NameHash("Delta"));
}

TEST_F(HistogramTest, CheckConsistency) {
  HistogramBase* h = Histogram::FactoryGet("Consistent", 1, 100, 10, 0);
  h->AddCount(3, 4);
  std::unique_ptr<HistogramSamples> samples = h->SnapshotAll();
  EXPECT_EQ(h->CheckConsistency(*samples), 0u);
  // The redundant count may drift by up to 5 while threads record.
  samples->AddToSumAndCount(0, 5);
  EXPECT_EQ(h->CheckConsistency(*samples), 0u);
  // The redundant count is now 6 above the bucket total, one past the tolerance.
  samples->AddToSumAndCount(0, 1);
  EXPECT_EQ(h->CheckConsistency(*samples), HistogramBase::kCountHighError);
  // 6 - 12 leaves it 6 below the bucket total, outside the tolerance on the other side.
  samples->AddToSumAndCount(0, -12);
  EXPECT_EQ(h->CheckConsistency(*samples), HistogramBase::kCountLowError);

  // A layout whose values were changed after the checksum was stored.
  static BucketRanges broken(std::vector<int32_t>{0, 1, 5, 3, kMax});
  EXPECT_TRUE(broken.values().empty());  // Not ascending: refused.
  // Five boundaries: 0, 1, 2, 3, kMax.
  static BucketRanges edited(5);
  for (int32_t i : {1, 2, 3}) edited.set_range(i, i);
  edited.set_range(4, kMax);
  // Must come before the edit. Setting boundary 2 to 1 then gives 0, 1, 1, 3, kMax, which neither
  // ascends nor matches the stored checksum, so both error bits are expected.
  edited.StoreChecksum();
  edited.set_range(2, 1);
  const auto bad = Histogram::MakeOnHeap("Edited", 1, &edited);
  SampleVector empty(&edited);
  EXPECT_EQ(bad->CheckConsistency(empty),
            HistogramBase::kRangeChecksumError |
                HistogramBase::kBucketOrderError);
}

TEST_F(HistogramTest, WriteInfo) {
  auto* custom = CustomHistogram::FactoryGet(
      "Info", std::vector<int32_t>{10, 20}, kRecordedByHelperFlag);
  SerialBuffer buffer;
  custom->WriteInfo(buffer);
  SerialBufferReader reader(buffer);
  std::string name;
  int32_t flags, minimum, maximum, low, high;
  uint32_t buckets, checksum;
  // The reads follow the order in which WriteInfo wrote the fields. ASSERT stops at the first
  // failure, as later reads would start at the wrong place.
  ASSERT_TRUE(reader.ReadString(&name));
  ASSERT_TRUE(reader.ReadInt32(&flags));
  ASSERT_TRUE(reader.ReadInt32(&minimum));
  ASSERT_TRUE(reader.ReadInt32(&maximum));
  ASSERT_TRUE(reader.ReadUInt32(&buckets));
  ASSERT_TRUE(reader.ReadUInt32(&checksum));
  ASSERT_TRUE(reader.ReadInt32(&low));
  ASSERT_TRUE(reader.ReadInt32(&high));
  EXPECT_EQ(name, "Info");
  EXPECT_EQ(flags, kRecordedByHelperFlag);
  EXPECT_EQ(minimum, 10);
  EXPECT_EQ(maximum, 20);
  EXPECT_EQ(buckets, 3u);  // [0,10) [10,20) [20,max)
  // The checksum covers the complete layout, with the added 0 and kMax.
  EXPECT_EQ(checksum,
            BucketRanges::CalculateChecksum(std::vector<int32_t>{0, 10, 20, kMax}));
  // Only the inner boundaries are written; 0 and kMax are implied, so 3 buckets need 2 values.
  EXPECT_EQ(low, 10);
  EXPECT_EQ(high, 20);
  // Shows that nothing follows the last boundary.
  EXPECT_EQ(reader.remaining_bytes(), 0u);
}

TEST_F(HistogramTest, DummyLeavesNoTrace) {
  DummyHistogram* dummy = DummyHistogram::GetInstance();
  EXPECT_EQ(dummy, DummyHistogram::GetInstance());
  EXPECT_EQ(dummy->histogram_name(), "dummy_histogram");
  EXPECT_EQ(dummy->Type(), DUMMY_HISTOGRAM);
  EXPECT_EQ(dummy->NameHash(), Md5NameHash("dummy_histogram"));
  dummy->Add(3);
  dummy->AddCount(3, 10);
  // A real, non-empty set with the boolean layout, used to show that the dummy accepts samples and
  // drops them.
  SampleVector other(Md5NameHash("x"),
                     static_cast<Histogram*>(BooleanHistogram::FactoryGet("x", 0))
                         ->bucket_ranges());
  other.Accumulate(1, 2);
  EXPECT_TRUE(dummy->AddSamples(other));
  std::vector<std::unique_ptr<HistogramSamples>> snapshots;
  snapshots.push_back(dummy->SnapshotAll());
  snapshots.push_back(dummy->SnapshotUnlogged());
  snapshots.push_back(dummy->TakeDelta());
  snapshots.push_back(dummy->TakeFinalDelta());
  for (const auto& snapshot : snapshots) {
    EXPECT_EQ(snapshot->TotalCount(), 0);
    EXPECT_EQ(snapshot->id(), 0u);
    EXPECT_TRUE(snapshot->Iterator()->Done());
    // Merging into a dummy's snapshot reports success, so callers need no special case, yet the
    // total below stays 0.
    EXPECT_TRUE(snapshot->Add(other));
    EXPECT_EQ(snapshot->TotalCount(), 0);
  }
  std::string text;
  dummy->WriteText(&text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(DictSize(dummy->Parameters()), 0u);
  EXPECT_EQ(DictSize(dummy->GraphDict()), 0u);
  // The dummy is not registered, so a lookup by its own hash finds nothing.
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash("dummy_histogram")), nullptr);
}

TEST(HistogramTypeNameTest, NamesAndUnknown) {
  EXPECT_STREQ(HistogramTypeName(HISTOGRAM), "HISTOGRAM");
  EXPECT_STREQ(HistogramTypeName(SPARSE_HISTOGRAM), "SPARSE_HISTOGRAM");
  EXPECT_STREQ(HistogramTypeName(DUMMY_HISTOGRAM), "DUMMY_HISTOGRAM");
  // 6 is not the value of a known type; it must end the process instead of yielding a name.
  EXPECT_DEATH(HistogramTypeName(static_cast<HistogramType>(6)), "");
}

// Uses no fixture, so it creates its own recorder. Each death check runs its statement in a child
// process, so `h` stays usable in the parent.
TEST(HistogramDeathTest, NonPositiveCountIsFatal) {
  auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
  HistogramBase* h = Histogram::FactoryGet("Fatal", 1, 10, 5, 0);
  EXPECT_DEATH(h->AddCount(1, 0), "");
  EXPECT_DEATH(SparseHistogram::FactoryGet("FatalSparse", 0)->AddCount(1, -1),
               "");
  // 5 buckets have 6 boundaries, with indexes 0 to 5, so 6 is the first one out of range.
  EXPECT_DEATH(static_cast<Histogram*>(h)->RangeAt(6), "");
  EXPECT_DEATH(Histogram::FactoryGet(static_cast<const char*>(nullptr), 1, 10,
                                     5, 0),
               "");
  // Custom ranges need at least one usable boundary: an empty list has none, and a list of zeros
  // adds nothing to the implied 0. kMax is refused because it is reserved for the end of the last
  // bucket.
  EXPECT_DEATH(CustomHistogram::FactoryGet("BadCustom", std::vector<int32_t>{},
                                           0),
               "");
  EXPECT_DEATH(CustomHistogram::FactoryGet(
                   "BadCustom", std::vector<int32_t>{0, 0}, 0),
               "");
  EXPECT_DEATH(CustomHistogram::FactoryGet(
                   "BadCustom", std::vector<int32_t>{5, kMax}, 0),
               "");
}

// Recording from 8 threads at once loses no sample (also run under TSan).
TEST_F(HistogramTest, ConcurrentRecordingLosesNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Every thread also goes through the factory, racing the creation.
      HistogramBase* h = Histogram::FactoryGet("Concurrent", 1, 1000, 50, 0);
      HistogramBase* s = SparseHistogram::FactoryGet("ConcurrentSparse", 0);
      for (int i = 0; i < kPerThread; ++i) {
        // Every seventh sample is 3, so all threads contend for one bucket. The others reach up to
        // 1199 and so also hit the overflow bucket above 1000.
        h->Add(i % 7 == 0 ? 3 : (i + t) % 1200);
        s->Add(i % 5);
        RecordHistogramBoolean("ConcurrentBool", (i & 1) != 0);
      }
    });
  }
  // All threads must be finished before the snapshot, as exact totals are expected.
  for (std::thread& thread : threads) thread.join();

  // Finding the one registered histogram also tests the creation race: had two threads got
  // different objects, the total below would fall short of 160000.
  HistogramBase* h = StatisticsRecorder::Find(Md5NameHash("Concurrent"));
  ASSERT_NE(h, nullptr);
  const auto samples = h->SnapshotAll();
  EXPECT_EQ(samples->TotalCount(), kThreads * kPerThread);
  EXPECT_EQ(samples->redundant_count(), kThreads * kPerThread);
  // With no recording in progress, the redundant count and the bucket counts must agree.
  EXPECT_EQ(h->CheckConsistency(*samples), 0u);
  // Repeats the threads' formula on one thread. The overflow bucket does not change a sample's
  // share of the sum: 1199 counts as 1199.
  int64_t expected_sum = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i)
      expected_sum += i % 7 == 0 ? 3 : (i + t) % 1200;
  EXPECT_EQ(samples->sum(), expected_sum);

  const auto sparse =
      StatisticsRecorder::Find(Md5NameHash("ConcurrentSparse"))->SnapshotAll();
  EXPECT_EQ(sparse->TotalCount(), kThreads * kPerThread);
  // Values 0 to 4 take turns, so each appears 20000 / 5 = 4000 times per thread, 32000 in all.
  for (int v = 0; v < 5; ++v)
    EXPECT_EQ(sparse->GetCount(v), kThreads * kPerThread / 5);
  const HistogramBase* b = StatisticsRecorder::Find(Md5NameHash("ConcurrentBool"));
  // Odd and even steps split evenly, 80000 samples for each value.
  EXPECT_EQ(CountAt(b, 0), kThreads * kPerThread / 2);
  EXPECT_EQ(CountAt(b, 1), kThreads * kPerThread / 2);
}

}  // namespace
}  // namespace base
