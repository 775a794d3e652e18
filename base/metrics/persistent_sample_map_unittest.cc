#include "base/metrics/persistent_sample_map.h"

#include <memory>
#include <vector>

#include "base/metrics/persistent_histogram_store.h"
#include "base/metrics/sample_map.h"
#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr size_t kSegmentSize = 64 << 10;
constexpr uint32_t kMetaType = 0x3E7A;
constexpr uint64_t kId = 0x1234;

// Two stores over one segment: what two processes sharing it see.
class PersistentSampleMapTest : public testing::Test {
 protected:
  PersistentSampleMapTest() : memory_(new uint64_t[kSegmentSize / 8]()) {
    first_ = MakeStore();
    second_ = MakeStore();
    const uint32_t ref =
        first_->allocator()->Allocate(2 * sizeof(SamplesMeta), kMetaType);
    meta_ = first_->allocator()->GetAsObject<SamplesMeta>(ref, kMetaType);
  }

  std::unique_ptr<PersistentHistogramStore> MakeStore() {
    return std::make_unique<PersistentHistogramStore>(
        std::make_unique<PersistentMemoryAllocator>(
            memory_.get(), kSegmentSize, 4096, 1, "maps",
            PersistentMemoryAllocator::kReadWrite));
  }

  SparseSampleRecord* Record(uint32_t ref) {
    return first_->allocator()->GetAsObject<SparseSampleRecord>(
        ref, kSparseSampleRecordTypeId);
  }

  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
  std::unique_ptr<uint64_t[]> memory_;
  std::unique_ptr<PersistentHistogramStore> first_;
  std::unique_ptr<PersistentHistogramStore> second_;
  SamplesMeta* meta_ = nullptr;
};

TEST_F(PersistentSampleMapTest, ProcessesShareTheFirstPublishedRecord) {
  PersistentSampleMap a(kId, first_.get(), meta_);
  PersistentSampleMap b(kId, second_.get(), meta_);

  // The second process published a record of 5 that the first has not
  // seen yet: the first finds and uses it.
  const uint32_t five = PersistentSampleMap::CreateRecord(
      second_->allocator(), kId, 5);
  ASSERT_NE(five, 0u);
  a.Accumulate(5, 2);
  b.Accumulate(5, 3);
  EXPECT_EQ(Record(five)->count.load(), 5);
  EXPECT_EQ(a.GetCount(5), 5);

  // Two records of 7, published one after the other: both processes use
  // the first.
  const uint32_t seven = PersistentSampleMap::CreateRecord(
      first_->allocator(), kId, 7);
  const uint32_t late = PersistentSampleMap::CreateRecord(
      second_->allocator(), kId, 7);
  b.Accumulate(7, 1);
  a.Accumulate(7, 1);
  EXPECT_EQ(Record(seven)->count.load(), 2);
  EXPECT_EQ(Record(late)->count.load(), 0);
  EXPECT_EQ(b.TotalCount(), 7);  // Imports everything, keeps the first.
  EXPECT_EQ(b.GetCount(7), 2);

  // A value neither has: created by the one recording it.
  a.Accumulate(-9, 4);
  EXPECT_EQ(b.GetCount(-9), 4);
  EXPECT_EQ(a.sum(), 5 * 5 + 7 * 2 - 9 * 4);  // One shared metadata.

  // Records of other maps in the segment are not theirs.
  PersistentSampleMap other(kId + 1, first_.get(), meta_ + 1);
  other.Accumulate(5, 1);
  EXPECT_EQ(a.GetCount(5), 5);
  EXPECT_EQ(other.TotalCount(), 1);
}

TEST_F(PersistentSampleMapTest, IteratorsAndMerges) {
  PersistentSampleMap map(kId, first_.get(), meta_);
  map.Accumulate(9, 1);
  map.Accumulate(3, 2);
  map.Accumulate(5, 1);
  map.Accumulate(5, -1);
  std::vector<std::tuple<int32_t, int64_t, int32_t>> seen;
  for (auto it = map.Iterator(); !it->Done(); it->Next()) {
    int32_t minimum, count;
    int64_t maximum;
    it->Get(&minimum, &maximum, &count);
    seen.emplace_back(minimum, maximum, count);
  }
  EXPECT_EQ(seen, (std::vector<std::tuple<int32_t, int64_t, int32_t>>{
                      {3, 4, 2}, {9, 10, 1}}));

  HeapSampleMap drained;
  EXPECT_TRUE(drained.Extract(map));
  EXPECT_EQ(drained.GetCount(3), 2);
  EXPECT_EQ(map.TotalCount(), 0);

  // Zero counts are skipped when merging in (no record is made for them).
  HeapSampleMap source;
  source.Accumulate(11, 1);
  source.Accumulate(11, -1);
  source.Accumulate(12, 2);
  EXPECT_TRUE(map.Add(source));
  EXPECT_EQ(map.GetCount(12), 2);
  size_t records = 0;
  PersistentMemoryAllocator::BlockIterator blocks(first_->allocator());
  while (blocks.NextOfType(kSparseSampleRecordTypeId) != 0) ++records;
  EXPECT_EQ(records, 4u);  // 9, 3, 5 and 12; none for 11.
  EXPECT_DEATH(map.IsKnownEmpty(), "");
}

TEST_F(PersistentSampleMapTest, FullSegmentCountsOnTheHeap) {
  PersistentSampleMap map(kId, first_.get(), meta_);
  while (first_->allocator()->Allocate(256, 1) != 0) {
  }
  map.Accumulate(4, 3);
  EXPECT_EQ(map.GetCount(4), 3);
  EXPECT_EQ(map.TotalCount(), 3);
  EXPECT_EQ(PersistentSampleMap::CreateRecord(first_->allocator(), kId, 4),
            0u);
}

TEST_F(PersistentSampleMapTest, SparseHistogramFromRecord) {
  std::unique_ptr<HistogramBase> histogram = SparseHistogram::CreateFromRecord(
      first_.get(), "P.Sparse", Md5NameHash("P.Sparse"), meta_, meta_ + 1);
  histogram->Add(3);
  histogram->Add(3);
  EXPECT_EQ(meta_[0].id.load(), Md5NameHash("P.Sparse"));
  EXPECT_EQ(meta_[1].id.load(), Md5NameHash("P.Sparse") + 1);
  std::unique_ptr<HistogramSamples> delta = histogram->TakeDelta();
  EXPECT_EQ(delta->GetCount(3), 2);
  EXPECT_EQ(histogram->SnapshotUnlogged()->TotalCount(), 0);
  // The logged samples have records of their own id.
  PersistentSampleMap logged(0, second_.get(), meta_ + 1);
  EXPECT_EQ(logged.GetCount(3), 2);
}

}  // namespace
}  // namespace base
