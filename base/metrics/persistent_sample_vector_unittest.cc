/*
 * Lays out records by hand in local and file-backed segments and places vectors, and finally a
 * whole histogram, over them. Instances over one record meet only through its metadata and counts
 * reference, so what one reads after another has written shows what is really shared. The tests
 * follow the counts from the single sample to the block, and to the heap when no block can be had.
 * The mount histogram tells which constructors got as far as looking for existing counts.
 */
#include "base/metrics/persistent_sample_vector.h"

#include <limits>
#include <memory>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr uint32_t kRecordType = 0x7E57;
constexpr uint32_t kCountsType = 0x53215531;
constexpr char kMountHistogram[] =
    "UMA.PersistentHistograms.MountExistingCountsStorageResult";

// A record as the histogram store lays it out: two metadata blocks and the
// reference of the shared counts block.
struct Record {
  SamplesMeta meta;
  SamplesMeta logged_meta;
  // Zero until one of the two vectors needs counts; the block made then serves both.
  std::atomic<uint32_t> counts_ref;
};

class PersistentSampleVectorTest : public testing::Test {
 protected:
  // Must be one less than the number of boundaries in `ranges_`, since Counts() sizes the block
  // from it.
  static constexpr size_t kBuckets = 4;  // 0 1 5 10 max

  // Each call overwrites `record_ref_`, so a test that needs the reference must use it before
  // making another record.
  Record* NewRecord(PersistentMemoryAllocator& allocator) {
    const uint32_t ref = allocator.Allocate(sizeof(Record), kRecordType);
    record_ref_ = ref;
    return allocator.GetAsObject<Record>(ref, kRecordType);
  }

  // Describes the unlogged (part 0) or logged (part 1) counts of `record`.
  LazyPersistentBlock Counts(PersistentMemoryAllocator& allocator,
                             Record* record, int part) {
    // The block is 2 * 4 * 4 = 32 bytes; part 0 starts at byte 0 and part 1 at byte 16.
    return LazyPersistentBlock(&allocator, kCountsType,
                               2 * kBuckets * sizeof(int32_t),
                               part * kBuckets * sizeof(int32_t),
                               &record->counts_ref);
  }

  std::unique_ptr<PersistentSampleVector> Vector(
      PersistentMemoryAllocator& allocator, Record* record, int part = 0) {
    return std::make_unique<PersistentSampleVector>(
        "P.Vector", 77, ranges_.get(), part ? &record->logged_meta : &record->meta,
        Counts(allocator, record, part));
  }

  // A recorder per test keeps the mount results of one test out of the exact counts another
  // expects.
  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
  std::unique_ptr<BucketRanges> ranges_ = std::make_unique<BucketRanges>(
      std::vector<int32_t>{0, 1, 5, 10, std::numeric_limits<int32_t>::max()});
  uint32_t record_ref_ = 0;
};

TEST_F(PersistentSampleVectorTest, InstancesOverOneRecordShareCounts) {
  LocalPersistentMemoryAllocator allocator(32 << 10, 1, "vectors");
  Record* record = NewRecord(allocator);
  auto first = Vector(allocator, record);
  EXPECT_EQ(first->id(), 77u);
  first->Accumulate(3, 1);
  // One bucket only: no counts block yet.
  EXPECT_EQ(record->counts_ref.load(), 0u);
  auto second = Vector(allocator, record);  // Single sample still live.
  EXPECT_EQ(second->GetCount(3), 1);

  // 7 falls in bucket [5, 10) and 3 in [1, 5), so the single sample no longer suffices and the
  // counts block is made.
  first->Accumulate(7, 2);
  EXPECT_NE(record->counts_ref.load(), 0u);
  // `second` was built before the block existed and must find it through the record now.
  second->Accumulate(3, 1);
  EXPECT_EQ(first->GetCount(3), 2);
  EXPECT_EQ(first->GetCount(7), 2);
  EXPECT_EQ(first->TotalCount(), 4);
  // One 3, two 7s and another 3 make 20.
  EXPECT_EQ(first->sum(), 3 + 14 + 3);

  // A third instance finds the slot disabled and attaches the counts.
  auto third = Vector(allocator, record);
  EXPECT_EQ(third->GetCount(7), 2);
  // One result only: `first` and `second` were built while the single sample was live and returned
  // before mounting.
  EXPECT_EQ(GetHistogramSamplesForTesting(kMountHistogram),
            (std::map<int64_t, int64_t>{{0, 1}}));

  // The logged vector uses the second half of the same block.
  auto logged = Vector(allocator, record, 1);
  // Two different buckets are filled, because one alone could stay in the single sample and never
  // reach the second half of the block.
  logged->Accumulate(0, 5);
  logged->Accumulate(10, 1);
  EXPECT_EQ(first->GetCount(0), 0);
  EXPECT_EQ(logged->GetCount(0), 5);
  EXPECT_DEATH(first->IsKnownEmpty(), "");
}

// Written through a file mapping, read back through a new mapping.
TEST_F(PersistentSampleVectorTest, FileSegmentKeepsTheSamples) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const FilePath path = dir.GetPath().Append("histograms.pma");
  {
    auto allocator = FilePersistentMemoryAllocator::Open(
        path, 64 << 10, 5, "file", PersistentMemoryAllocator::kReadWrite);
    ASSERT_NE(allocator, nullptr);
    Record* record = NewRecord(*allocator);
    // This test finds its record by iterating over the segment, so the record has to be published;
    // the others use the pointer from NewRecord.
    allocator->PublishBlock(record_ref_);
    auto vector = Vector(*allocator, record);
    vector->Accumulate(1, 4);
    vector->Accumulate(9, 6);
  }
  // The first mapping went away with its scope, so the values below come from the file.
  auto reopened = FilePersistentMemoryAllocator::Open(
      path, 0, 5, "file", PersistentMemoryAllocator::kReadOnly);
  ASSERT_NE(reopened, nullptr);
  PersistentMemoryAllocator::BlockIterator blocks(reopened.get());
  const uint32_t ref = blocks.NextOfType(kRecordType);
  ASSERT_NE(ref, 0u);
  auto* record = reopened->GetAsObject<Record>(ref, kRecordType);
  ASSERT_NE(record, nullptr);
  // The saved single sample is disabled, as two buckets were filled, so construction attaches the
  // saved counts.
  auto vector = Vector(*reopened, record);
  EXPECT_EQ(vector->GetCount(1), 4);
  EXPECT_EQ(vector->GetCount(9), 6);
  EXPECT_EQ(vector->TotalCount(), 10);
  // Four samples of 1 and six of 9.
  EXPECT_EQ(vector->sum(), 4 + 54);
  EXPECT_EQ(vector->id(), 77u);
}

// A full segment: counts fall back to the heap and recording goes on.
TEST_F(PersistentSampleVectorTest, FullSegmentFallsBackToHeap) {
  LocalPersistentMemoryAllocator allocator(4 << 10, 1, "small");
  Record* record = NewRecord(allocator);
  while (allocator.Allocate(64, 1) != 0) {
  }
  // The counts block needs 32 bytes, less than the 64 requested in the loop, so a failed request
  // alone would not show that it cannot fit.
  ASSERT_TRUE(allocator.IsFull());
  auto vector = Vector(allocator, record);
  vector->Accumulate(1, 1);
  vector->Accumulate(7, 1);
  // Two buckets were written and the reference is still zero, so the counts read below are not in
  // the segment.
  EXPECT_EQ(record->counts_ref.load(), 0u);
  EXPECT_EQ(vector->GetCount(1), 1);
  EXPECT_EQ(vector->GetCount(7), 1);
}

// A counts reference that names no counts block: reported, then counts are
// made on the next write.
TEST_F(PersistentSampleVectorTest, UnreadableCountsAreReported) {
  LocalPersistentMemoryAllocator allocator(32 << 10, 1, "bad");
  Record* record = NewRecord(allocator);
  // Disabled by hand to look like a record whose samples have moved to counts; with a live single
  // sample the constructor would return before mounting.
  record->meta.single_sample.TakeAndDisable();
  // The record's own reference has type kRecordType, not kCountsType, so the block yields no
  // bytes.
  record->counts_ref.store(record_ref_);  // Not a counts block.
  auto vector = Vector(allocator, record);
  EXPECT_EQ(GetHistogramSamplesForTesting(kMountHistogram),
            (std::map<int64_t, int64_t>{{2, 1}}));
  EXPECT_EQ(vector->TotalCount(), 0);
  vector->Accumulate(7, 1);
  EXPECT_EQ(vector->GetCount(7), 1);

  // Nothing to attach: result 1.
  Record* fresh = NewRecord(allocator);
  // Here the slot is disabled but the reference is still zero. The 2 in the expected map is left
  // from the vector above.
  fresh->meta.single_sample.TakeAndDisable();
  auto empty = Vector(allocator, fresh);
  EXPECT_EQ(GetHistogramSamplesForTesting(kMountHistogram),
            (std::map<int64_t, int64_t>{{1, 1}, {2, 1}}));
}

// A histogram over persistent counts, as the store rebuilds it.
TEST_F(PersistentSampleVectorTest, HistogramFromRecord) {
  LocalPersistentMemoryAllocator allocator(32 << 10, 1, "histogram");
  Record* record = NewRecord(allocator);
  std::unique_ptr<HistogramBase> histogram = Histogram::CreateFromRecord(
      LINEAR_HISTOGRAM, "P.Linear", Md5NameHash("P.Linear"), ranges_.get(),
      Counts(allocator, record, 0), Counts(allocator, record, 1),
      &record->meta, &record->logged_meta);
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->Type(), LINEAR_HISTOGRAM);
  histogram->Add(6);
  histogram->Add(2);
  EXPECT_EQ(record->meta.id.load(), Md5NameHash("P.Linear"));
  std::unique_ptr<HistogramSamples> delta = histogram->TakeDelta();
  EXPECT_EQ(delta->TotalCount(), 2);
  // Taking the delta adds its two samples to the logged metadata.
  EXPECT_EQ(record->logged_meta.redundant_count.load(), 2);
  // A sparse type has no bucket vector and is refused with null.
  EXPECT_EQ(Histogram::CreateFromRecord(SPARSE_HISTOGRAM, "P.X", 1,
                                        ranges_.get(),
                                        Counts(allocator, record, 0),
                                        Counts(allocator, record, 1),
                                        &record->meta, &record->logged_meta),
            nullptr);
}

}  // namespace
}  // namespace base
