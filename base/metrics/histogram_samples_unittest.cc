/*
 * Checks the packed single-sample slot, the one-time id, the one-bucket iterator and the default
 * text form, mostly against literal values. HeapSampleMap serves where a working set is needed,
 * and a stub subclass gives access to the protected constructor over outside metadata. Steps
 * within a test build on the slot or set left by the steps before, so their order matters.
 */
#include "base/metrics/histogram_samples.h"

#include <memory>
#include <string>

#include "base/metrics/sample_map.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Each refused call must leave the slot as it was, because the next step relies on its content.
TEST(SingleSampleTest, AccumulateRules) {
  SingleSample slot;
  EXPECT_EQ(slot.Load(), 0u);
  EXPECT_TRUE(slot.Accumulate(3, 65535));
  EXPECT_EQ(slot.Load(), 3u | 65535u << 16);
  EXPECT_FALSE(slot.Accumulate(3, 1));   // Would wrap past 65535.
  EXPECT_FALSE(slot.Accumulate(4, 1));   // Another bucket.
  EXPECT_TRUE(slot.Accumulate(3, -65535));
  EXPECT_FALSE(slot.Accumulate(3, -1));  // Below 0.
  EXPECT_FALSE(slot.Accumulate(70000, 1));
  EXPECT_FALSE(slot.Accumulate(3, 65536));

  // The slot still names bucket 3 although its count went back to 0, so the old value is 3 and not
  // kEmpty.
  EXPECT_EQ(slot.Swap(5u | 2u << 16), 3u);  // Bucket 3 with count 0.
  EXPECT_EQ(slot.TakeAndDisable(), 5u | 2u << 16);
  EXPECT_TRUE(slot.IsDisabled());
  EXPECT_EQ(slot.Load(), 0u);
  EXPECT_FALSE(slot.Accumulate(5, 1));
  // A disabled slot answers 0 and ignores the new value; the check below proves that Swap did not
  // enable it again.
  EXPECT_EQ(slot.Swap(0), 0u);
  EXPECT_TRUE(slot.IsDisabled());
  EXPECT_EQ(slot.TakeAndDisable(), 0u);

  // 0xFFFF bucket with 0xFFFF count would read as disabled: refused.
  SingleSample edge;
  // 65534 is the most that bucket 65535 can hold, one less than other buckets.
  EXPECT_TRUE(edge.Accumulate(0xFFFF, 0xFFFE));
  EXPECT_FALSE(edge.Accumulate(0xFFFF, 1));
}

TEST(HistogramSamplesTest, IdIsWrittenOnce) {
  HeapSampleMap fresh(7);
  EXPECT_EQ(fresh.id(), 7u);

  // Over metadata kept elsewhere (persistent memory) whose id is set.
  SamplesMeta meta;
  meta.id = 9;
  // The least a concrete set needs. The using-declaration makes the protected AddToSingleSample
  // callable from the test.
  class OverMeta : public HistogramSamples {
   public:
    OverMeta(uint64_t id, SamplesMeta* meta) : HistogramSamples(id, meta) {}
    void Accumulate(int32_t, int32_t) override {}
    int32_t GetCount(int32_t) const override { return 0; }
    int32_t TotalCount() const override { return 0; }
    std::unique_ptr<BucketCountIterator> Iterator() const override {
      // A count of 0 makes the iterator done at once, so the stub looks empty.
      return std::make_unique<OneBucketIterator>(0, 1, 0, 0, false);
    }
    std::unique_ptr<BucketCountIterator> DrainingIterator() override {
      return Iterator();
    }
    bool AddOrSubtract(BucketCountIterator&, Operator) override {
      return true;
    }
    using HistogramSamples::AddToSingleSample;
  };
  // The metadata already carries 9, so the 7 passed here is ignored.
  OverMeta kept(7, &meta);
  EXPECT_EQ(kept.id(), 9u);
  SamplesMeta unset;
  OverMeta written(7, &unset);
  EXPECT_EQ(unset.id.load(), 7u);

  // AddToSingleSample: count 0 succeeds without change; success updates
  // sum and count.
  EXPECT_TRUE(written.AddToSingleSample(40, 0, 2));
  EXPECT_EQ(unset.single_sample.Load(), 0u);
  EXPECT_TRUE(written.AddToSingleSample(40, 3, 2));
  // 3 samples of 40 add 120 to the sum and 3 to the count.
  EXPECT_EQ(written.sum(), 120);
  EXPECT_EQ(written.redundant_count(), 3);
  // The slot belongs to bucket 2 now; bucket 1 is refused and the sum must stay at 120.
  EXPECT_FALSE(written.AddToSingleSample(40, 1, 1));
  EXPECT_EQ(written.sum(), 120);
}

TEST(HistogramSamplesTest, OneBucketIterator) {
  OneBucketIterator it(5, 10, 2, 4, /*draining=*/false);
  ASSERT_FALSE(it.Done());
  int32_t minimum, count;
  int64_t maximum;
  it.Get(&minimum, &maximum, &count);
  EXPECT_EQ(minimum, 5);
  EXPECT_EQ(maximum, 10);
  EXPECT_EQ(count, 4);
  size_t index;
  EXPECT_TRUE(it.BucketIndex(&index));
  EXPECT_EQ(index, 2u);
  it.Next();
  EXPECT_TRUE(it.Done());
  OneBucketIterator unknown(5, 6, OneBucketIterator::kUnknownIndex, 1, true);
  EXPECT_FALSE(unknown.BucketIndex(&index));
  // Count 0 means done without a call to Next.
  EXPECT_TRUE(OneBucketIterator(0, 1, 0, 0, false).Done());
}

// The default text form (sample maps and persistent sets use it).
TEST(HistogramSamplesTest, DefaultText) {
  // The negative minimum has the same width as "400", so the signed value fits the column too.
  HeapSampleMap samples(1);
  samples.Accumulate(-20, 1);
  samples.Accumulate(3, 2);
  samples.Accumulate(400, 1);
  EXPECT_EQ(samples.TextHeader("S", 0), "Histogram: S recorded 4 samples");
  EXPECT_EQ(samples.TextHeader("S", 0x41),
            "Histogram: S recorded 4 samples (flags = 0x41)");
  // Width is that of the largest minimum ("400": 3); shorter minimums are
  // padded to width + 2, one dash per sample.
  EXPECT_EQ(samples.TextBody(),
            "-20  -O" + std::string(71, ' ') + " (1 = 25.0%)\n" +
                "3    --O" + std::string(70, ' ') + " (2 = 50.0%)\n" +
                "400  -O" + std::string(71, ' ') + " (1 = 25.0%)\n");

  // Counts above 72 are scaled: the largest bar is 72 dashes.
  HeapSampleMap big(1);
  // The scale is 72 / 144 = 0.5: 144 fills the bar with no padding after it, and 36 gives 18
  // dashes and 54 spaces.
  big.Accumulate(1, 144);
  big.Accumulate(2, 36);
  EXPECT_EQ(big.TextBody(),
            "1  " + std::string(72, '-') + "O (144 = 80.0%)\n" + "2  " +
                std::string(18, '-') + "O" + std::string(54, ' ') +
                " (36 = 20.0%)\n");
}

TEST(HistogramSamplesTest, BucketTextPieces) {
  std::string bar;
  WriteBucketBar(-3, &bar);
  EXPECT_EQ(bar, "O" + std::string(72, ' '));
  bar.clear();
  // A length above 72 is written in full, not cut, and gets no padding.
  WriteBucketBar(80, &bar);
  EXPECT_EQ(bar, std::string(80, '-') + "O");
  std::string value;
  // Both calls append to one string: the first, for bucket 0, leaves out the share in braces, the
  // second adds it.
  WriteBucketContext(1, 1, 1, 0, &value);
  WriteBucketContext(1, 1, 1, 1, &value);
  EXPECT_EQ(value, " (1 = 33.3%) (1 = 33.3%) {33.3%}");
}

}  // namespace
}  // namespace base
