/*
 * Exercises the vector through both of its stores, the single slot and the array, and checks that
 * counts, sum and redundant count agree when samples pass from one to the other. A small subclass
 * exposes the protected state, so tests can tell which store is in use. Later tests cover merging,
 * extraction, refused layouts, the serial form, threads racing to create storage, and the exact
 * text output. Most layouts are tiny, so the expected numbers can be worked out by hand.
 */
#include "base/metrics/sample_vector.h"

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sample_map.h"
#include "base/metrics/statistics_recorder.h"
#include "base/serial_buffer.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Exposes the single sample and the storage state.
class TestVector : public SampleVector {
 public:
  using SampleVector::SampleVector;
  uint32_t single() const { return single_sample().Load(); }
  bool disabled() const { return single_sample().IsDisabled(); }
  bool has_storage() const { return counts() != nullptr; }
};

// Vectors keep a raw pointer to their layout, so each test holds the returned owner in a local
// declared before the vector.
std::unique_ptr<BucketRanges> Ranges(std::vector<int32_t> values) {
  return std::make_unique<BucketRanges>(values);
}

// ExactLinear(3) gives 0, 1, 2, 3, max: four buckets, the last being [3, max).
std::vector<int32_t> ExactLinear(int32_t last) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i <= last; ++i) values.push_back(i);
  values.push_back(kMax);
  return values;
}

TEST(SampleVectorTest, SingleSampleUntilASecondBucket) {
  const auto ranges = Ranges({0, 1, 5, 10, kMax});
  TestVector samples(1, ranges.get());
  samples.Accumulate(5, 1);
  samples.Accumulate(7, 1);  // Same bucket [5, 10).
  EXPECT_FALSE(samples.has_storage());
  EXPECT_EQ(SingleSample::BucketOf(samples.single()), 2u);
  EXPECT_EQ(SingleSample::CountOf(samples.single()), 2u);
  EXPECT_EQ(samples.GetCount(5), 2);
  EXPECT_EQ(samples.TotalCount(), 2);
  EXPECT_EQ(samples.sum(), 12);

  // Value 1 lies in another bucket, [1, 5), so the slot gives way to storage. Its count of 2 must
  // reappear in bucket 2, and the sum grows from 12 by 3 * 1.
  samples.Accumulate(1, 3);
  EXPECT_TRUE(samples.has_storage());
  EXPECT_TRUE(samples.disabled());
  EXPECT_EQ(samples.CountInBucket(1), 3);
  EXPECT_EQ(samples.CountInBucket(2), 2);
  EXPECT_EQ(samples.TotalCount(), 5);
  EXPECT_EQ(samples.redundant_count(), 5);
  EXPECT_EQ(samples.sum(), 15);
}

TEST(SampleVectorTest, LargeCountGoesToStorageAtOnce) {
  const auto ranges = Ranges({0, 1, 5, kMax});
  TestVector samples(ranges.get());
  // The slot does not take a count this large, so even the first sample creates storage.
  samples.Accumulate(2, 70000);
  EXPECT_TRUE(samples.has_storage());
  EXPECT_EQ(samples.GetCount(2), 70000);
  EXPECT_EQ(samples.sum(), 140000);
}

TEST(SampleVectorTest, BucketIndexOf) {
  // Exact linear (range i == i): no search.
  const auto linear = Ranges(ExactLinear(10));
  TestVector exact(linear.get());
  EXPECT_EQ(exact.BucketIndexOf(0), 0u);
  EXPECT_EQ(exact.BucketIndexOf(7), 7u);
  // The last bucket is [10, max), so values above 10 no longer map to themselves.
  EXPECT_EQ(exact.BucketIndexOf(50), 10u);
  EXPECT_EQ(exact.BucketIndexOf(kMax - 1), 10u);

  const auto ranges = Ranges({0, 1, 3, 7, 100, kMax});
  TestVector searched(ranges.get());
  // The cases are the first and last values of the buckets, where an off-by-one in the search
  // would show: 3 to 6 is bucket 2 and 7 starts bucket 3.
  const std::pair<int32_t, size_t> cases[] = {
      {0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {99, 3}, {100, 4},
      {kMax - 1, 4}};
  for (const auto& [value, index] : cases)
    EXPECT_EQ(searched.BucketIndexOf(value), index) << value;
  // The layout covers [0, max), so these are the nearest values outside it on either side.
  EXPECT_DEATH(searched.BucketIndexOf(-1), "");
  EXPECT_DEATH(searched.BucketIndexOf(kMax), "");
}

TEST(SampleVectorTest, MergesAndDrains) {
  const auto ranges = Ranges({0, 1, 5, 10, kMax});
  TestVector a(ranges.get());
  TestVector b(ranges.get());
  // Two buckets give `a` an array, while `b` stays on its slot, so the merges below read from both
  // kinds of source.
  a.Accumulate(1, 2);
  a.Accumulate(6, 1);
  b.Accumulate(6, 4);  // Single sample only.

  // Bucket 2 becomes 1 + 4 = 5, and the sum gains 4 * 6 = 24. Subtracting `b` again takes both
  // back.
  EXPECT_TRUE(a.Add(b));
  EXPECT_EQ(a.CountInBucket(2), 5);
  EXPECT_EQ(a.TotalCount(), 7);
  EXPECT_EQ(a.sum(), 2 + 6 + 24);
  EXPECT_TRUE(a.Subtract(b));
  EXPECT_EQ(a.CountInBucket(2), 1);
  EXPECT_EQ(a.sum(), 8);

  // Merging one bucket into an empty vector keeps it on the single sample.
  TestVector c(ranges.get());
  EXPECT_TRUE(c.Add(b));
  EXPECT_FALSE(c.has_storage());
  EXPECT_EQ(c.GetCount(6), 4);

  // Extract empties the source, single sample and storage alike.
  TestVector d(ranges.get());
  // The first call brings two buckets and so creates storage in `d`; the second adds the slot of
  // `b` to it, giving 1 + 4 = 5 in bucket 2.
  EXPECT_TRUE(d.Extract(a));
  EXPECT_TRUE(d.Extract(b));
  EXPECT_EQ(d.CountInBucket(1), 2);
  EXPECT_EQ(d.CountInBucket(2), 5);
  EXPECT_EQ(d.sum(), 2 + 6 + 24);
  EXPECT_EQ(a.TotalCount(), 0);
  EXPECT_EQ(b.TotalCount(), 0);
  EXPECT_EQ(a.sum(), 0);
  EXPECT_EQ(b.redundant_count(), 0);
  // `b` never left its slot, so draining it makes it known to be empty again.
  EXPECT_TRUE(b.IsKnownEmpty());
  EXPECT_FALSE(a.IsKnownEmpty());  // Storage once made is kept.
}

TEST(SampleVectorTest, AddOrSubtractFromAnotherLayoutFails) {
  const auto mine = Ranges({0, 1, 5, 10, kMax});
  const auto other = Ranges({0, 1, 6, 10, kMax});
  TestVector target(mine.get());
  TestVector source(other.get());
  source.Accumulate(0, 1);  // [0, 1): exists in both.
  source.Accumulate(7, 1);  // [6, 10): not in `mine`.
  source.Accumulate(11, 1);
  // Buckets arrive in ascending order. [0, 1) matches, then [6, 10) ends the merge, so [10, max)
  // is not reached although both layouts have it.
  EXPECT_FALSE(target.Add(source));
  // The bucket before the mismatch stays added; sum and count were added
  // whole before the buckets.
  EXPECT_EQ(target.CountInBucket(0), 1);
  EXPECT_EQ(target.CountInBucket(3), 0);
  // All three source samples are in the redundant count, although just one reached a bucket.
  EXPECT_EQ(target.redundant_count(), 3);

  // A sample map's one-value buckets fit only exact-linear layouts.
  HeapSampleMap map;
  map.Accumulate(3, 2);
  const auto exact_ranges = Ranges(ExactLinear(5));
  TestVector exact(exact_ranges.get());
  // Value 3 comes as the bucket [3, 4), which is bucket 3 here. In `target` it falls inside [1,
  // 5), whose bounds differ, so the same merge fails there.
  EXPECT_TRUE(exact.Add(map));
  EXPECT_EQ(exact.GetCount(3), 2);
  EXPECT_FALSE(target.Add(map));
}

TEST(SampleVectorTest, SerialForm) {
  const auto ranges = Ranges({0, 1, 5, 10, kMax});
  SerialBuffer buffer;
  const int64_t sum = 40;
  // The serial order is a 64-bit sum, a 32-bit total count, then minimum, maximum and count for
  // each bucket. The total of 3 matches the bucket counts 2 + 1.
  buffer.WriteUInt64(static_cast<uint64_t>(sum));
  buffer.WriteUInt32(3);
  for (const auto& [minimum, maximum, count] :
       {std::tuple<int32_t, int64_t, int32_t>{5, 10, 2}, {10, kMax, 1}}) {
    buffer.WriteUInt32(static_cast<uint32_t>(minimum));
    buffer.WriteUInt64(static_cast<uint64_t>(maximum));
    buffer.WriteUInt32(static_cast<uint32_t>(count));
  }
  TestVector samples(ranges.get());
  SerialBufferReader reader(buffer);
  EXPECT_TRUE(samples.AddFromSerial(reader));
  // The sum is taken from the buffer and not worked out from the bucket bounds.
  EXPECT_EQ(samples.sum(), 40);
  EXPECT_EQ(samples.CountInBucket(2), 2);
  EXPECT_EQ(samples.CountInBucket(3), 1);

  // Only a sum: refused, nothing changed.
  SerialBuffer short_buffer;
  short_buffer.WriteUInt64(9);
  SerialBufferReader short_reader(short_buffer);
  TestVector untouched(ranges.get());
  EXPECT_FALSE(untouched.AddFromSerial(short_reader));
  EXPECT_EQ(untouched.sum(), 0);
  EXPECT_TRUE(untouched.IsKnownEmpty());

  // A bucket outside the layout (a negative minimum from another process)
  // is refused, not fatal.
  SerialBuffer bad;
  bad.WriteUInt64(0);
  bad.WriteUInt32(1);
  bad.WriteUInt32(static_cast<uint32_t>(-4));
  bad.WriteUInt64(static_cast<uint64_t>(int64_t{-3}));
  bad.WriteUInt32(1);
  SerialBufferReader bad_reader(bad);
  // The minimum -4 is below range(0), so DestinationIndex() returns none before BucketIndexOf()
  // could reach its fatal check.
  EXPECT_FALSE(untouched.AddFromSerial(bad_reader));
}

TEST(SampleVectorTest, DrainingIteratorZeroesCounts) {
  const auto ranges = Ranges({0, 1, 5, 10, kMax});
  TestVector samples(ranges.get());
  samples.Accumulate(1, 2);
  samples.Accumulate(9, 3);
  std::vector<std::tuple<int32_t, int64_t, int32_t>> seen;
  for (auto it = samples.DrainingIterator(); !it->Done(); it->Next()) {
    int32_t minimum, count;
    int64_t maximum;
    // Called once per step, because this read is what takes the count out of the vector.
    it->Get(&minimum, &maximum, &count);
    size_t index;
    ASSERT_TRUE(it->BucketIndex(&index));
    seen.emplace_back(minimum, maximum, count);
  }
  EXPECT_EQ(seen, (std::vector<std::tuple<int32_t, int64_t, int32_t>>{
                      {1, 5, 2}, {5, 10, 3}}));
  EXPECT_EQ(samples.TotalCount(), 0);
  // Storage still exists, but a new iterator skips the zeroed counts and reaches the end at once.
  EXPECT_TRUE(samples.Iterator()->Done());
}

// Any number of threads records into one vector while storage appears.
TEST(SampleVectorTest, ConcurrentFirstSamples) {
  const auto ranges = Ranges(ExactLinear(20));
  for (int round = 0; round < 50; ++round) {
    // A new vector each round repeats the moment when the slot gives way to the array, which
    // happens once per vector.
    TestVector samples(ranges.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&samples, t] {
        // Threads 0, 3 and 6 join thread 4 on value 4, so one bucket gets 4 * 100 samples while
        // threads 1, 2, 5 and 7 force storage with other buckets.
        for (int i = 0; i < 100; ++i) samples.Accumulate(t % 3 == 0 ? 4 : t, 1);
      });
    }
    // Joining puts the recordings before the checks; the relaxed additions alone would give no
    // such order.
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(samples.TotalCount(), 800);
    ASSERT_EQ(samples.CountInBucket(4), 400);  // t = 0, 3, 4, 6.
  }
}

// The text form of a SampleVector, including the example layout
// 0, 1, 2, 3, max with counts 0, 2, 0, 1 and sum 5.
TEST(SampleVectorTest, TextOutput) {
  const auto ranges = Ranges({0, 1, 2, 3, kMax});
  SampleVector samples(ranges.get());
  samples.Accumulate(1, 2);
  samples.Accumulate(3, 1);
  EXPECT_EQ(samples.TextHeader("A", 0),
            "Histogram: A recorded 3 samples, mean = 1.7");
  EXPECT_EQ(samples.TextHeader("A", 1),
            "Histogram: A recorded 3 samples, mean = 1.7 (flags = 0x1)");
  const std::string spaces72(72, ' ');
  // Marker, dashes and padding fill 73 columns, and counts this small are not scaled. The share in
  // braces belongs to the lower buckets: 2 of 3 samples is 66.7%. Bucket 2 is a lone empty bucket,
  // so it keeps its own line.
  const std::string expected =
      "0  O" + spaces72 + " (0 = 0.0%)\n" +
      "1  --O" + std::string(70, ' ') + " (2 = 66.7%) {0.0%}\n" +
      "2  O" + spaces72 + " (0 = 0.0%) {66.7%}\n" +
      "3  -O" + std::string(71, ' ') + " (1 = 33.3%) {66.7%}\n";
  EXPECT_EQ(samples.TextBody(), expected);

  const DictValue graph = samples.GraphDict("A", 0);
  EXPECT_EQ(*DictFindString(graph, "name"), "A");
  EXPECT_EQ(*DictFindString(graph, "body"), expected);

  // An empty vector's header has no mean.
  SampleVector empty(ranges.get());
  EXPECT_EQ(empty.TextHeader("E", 0x20),
            "Histogram: E recorded 0 samples (flags = 0x20)");
}

TEST(SampleVectorTest, TextRunsAndScaling) {
  const auto ranges = Ranges({0, 1, 2, 3, 4, 5, 1000, kMax});
  SampleVector samples(ranges.get());
  // 144 of 180 samples is 80%, and the scale of 72 / 144 turns 36 into 18 dashes. The label "1000"
  // sets the column to six characters: its four digits and two spaces.
  samples.Accumulate(0, 144);
  samples.Accumulate(1000, 36);
  const std::string body = samples.TextBody();
  // Buckets 1..5 are one run; the largest bar is scaled to 72 dashes.
  const std::string expected =
      "0     " + std::string(72, '-') + "O (144 = 80.0%)\n" +
      "1     ... \n" +
      "1000  " + std::string(18, '-') + "O" + std::string(54, ' ') +
      " (36 = 20.0%) {80.0%}\n";
  EXPECT_EQ(body, expected);
}

TEST(SampleVectorTest, HistogramWriteText) {
  auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
  HistogramBase* h = LinearHistogram::FactoryGet("T.Text", 1, 3, 4, 0);
  h->AddCount(1, 2);
  h->Add(3);
  std::string text;
  h->WriteText(&text);
  // The header ends at the first newline and the body follows, so the text is split there. The
  // mean is (2 * 1 + 3) / 3, shown as 1.7.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "Histogram: T.Text recorded 3 samples, mean = 1.7\n");
  EXPECT_EQ(text.substr(text.find('\n') + 1), h->SnapshotAll()->TextBody());
}

}  // namespace
}  // namespace base
