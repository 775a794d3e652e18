/*
 * Tests histograms whose data lives in a persistent memory segment: the layout of their records,
 * the checks that make HistogramAt() refuse a record, reading through another process or mapping,
 * and the sparse sample records. Create() carries the common path: it makes a histogram in the
 * segment, registers it, then tells the store through Finalize() whether it won the registration.
 * Where a test must look at raw records, it takes the allocator pointer before the store gets
 * ownership, so that pointer is good only as long as the store is.
 */
#include "base/metrics/persistent_histogram_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Reference = PersistentMemoryAllocator::Reference;

// Fifteen characters, and sizes below depend on it: a record holds 80 bytes before the name, so
// the payload is 80 + 15 + 1 = 96 bytes.
constexpr char kName[] = "Test.Persistent";

// 1..1000 in 10 exponential buckets.
std::unique_ptr<BucketRanges> ExponentialRanges() {
  // Ten buckets need eleven boundaries, as the last one closes the top bucket.
  auto ranges = std::make_unique<BucketRanges>(11);
  Histogram::InitializeExponentialRanges(1, 1000, ranges.get());
  return ranges;
}

class PersistentHistogramStoreTest : public testing::Test {
 protected:
  // Being a fixture member, it is made anew for each test, so a name registered in one test is not
  // found in the next.
  std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();

  // Makes, registers and publishes a histogram in `store`.
  HistogramBase* Create(PersistentHistogramStore& store, const char* name,
                        Reference* ref) {
    // Ownership of the ranges goes to the recorder here, so later code must use the returned
    // pointer and not the released one.
    const BucketRanges* ranges =
        StatisticsRecorder::RegisterRanges(ExponentialRanges().release());
    std::unique_ptr<HistogramBase> made = store.NewHistogram(
        HISTOGRAM, name, Md5NameHash(name), 1, 1000, ranges, 0, ref);
    if (!made)
      return nullptr;
    // Register() may hand back a different histogram of the same name, so the pointer is saved
    // before ownership is given up. It is only compared afterwards, not dereferenced.
    HistogramBase* raw = made.get();
    HistogramBase* registered = StatisticsRecorder::Register(made.release());
    // True keeps the record and publishes it for iterators; false abandons it. This has to wait
    // for Register(), whose result tells which of the two applies.
    store.Finalize(*ref, registered == raw);
    return registered;
  }
};

TEST_F(PersistentHistogramStoreTest, RecordLayout) {
  auto allocator =
      std::make_unique<LocalPersistentMemoryAllocator>(64 << 10, 1, "Test");
  PersistentMemoryAllocator* segment = allocator.get();
  PersistentHistogramStore store(std::move(allocator));
  Reference ref = 0;
  HistogramBase* histogram = Create(store, kName, &ref);
  ASSERT_NE(histogram, nullptr);
  EXPECT_TRUE(histogram->flags() & kIsPersistentFlag);

  size_t size = 0;
  // 88 is the least payload accepted here; the real payload length comes back in `size`.
  auto* record = static_cast<HistogramRecord*>(
      segment->GetBlockPayload(ref, kHistogramRecordTypeId, 88, &size));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(size, 96u) << "name length + 81, in whole 8 bytes";
  EXPECT_EQ(record->histogram_type, HISTOGRAM);
  EXPECT_EQ(record->flags & kIsPersistentFlag, kIsPersistentFlag);
  EXPECT_EQ(record->minimum, 1);
  EXPECT_EQ(record->maximum, 1000);
  EXPECT_EQ(record->bucket_count, 10u);
  EXPECT_STREQ(record->name, kName);
  // In a bucketed record both sets of samples carry the plain name hash, unlike a sparse record,
  // whose logged id is one higher.
  EXPECT_EQ(record->samples_metadata.id.load(), Md5NameHash(kName));
  EXPECT_EQ(record->logged_metadata.id.load(), Md5NameHash(kName));
  EXPECT_EQ(record->counts_ref.load(), 0u) << "counts made on first need";
  histogram->Add(5);
  histogram->Add(700);  // A second bucket needs the counts block.
  EXPECT_NE(record->counts_ref.load(), 0u);
  EXPECT_EQ(segment->GetType(record->counts_ref.load()), kCountsBlockTypeId);

  // A second layout user shares the ranges block.
  Reference second = 0;
  ASSERT_NE(Create(store, "Test.Second", &second), nullptr);
  auto* other = segment->GetAsObject<HistogramRecord>(second,
                                                      kHistogramRecordTypeId);
  EXPECT_EQ(other->ranges_ref, record->ranges_ref);
}

// The child writes and the parent reads. fork() gives the child its own copy of ordinary memory,
// so the samples can reach the parent only through the file.
TEST_F(PersistentHistogramStoreTest, AnotherProcessReadsTheSamplesBack) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const FilePath path = dir.GetPath().Append("histograms.pma");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
    auto segment = FilePersistentMemoryAllocator::Open(
        path, 256 << 10, 9, "Histograms", PersistentMemoryAllocator::kReadWrite);
    // A failed gtest expectation in the child would not reach the parent's result, so trouble is
    // turned into exit codes, which the parent compares with 0.
    if (!segment)
      _exit(2);
    PersistentHistogramStore store(std::move(segment));
    Reference ref = 0;
    HistogramBase* histogram = Create(store, kName, &ref);
    if (!histogram)
      _exit(3);
    for (int i = 0; i < 3; ++i)
      histogram->Add(5);
    histogram->Add(700);
    // _exit() skips destructors and exit handlers. The samples survive because they were written
    // to a shared mapping of the file.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Size, id and name are left empty because the file already holds a segment: its length and
  // header supply them, as the name check shows.
  auto segment = FilePersistentMemoryAllocator::Open(
      path, 0, 0, "", PersistentMemoryAllocator::kReadWrite);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->Name(), "Histograms");
  PersistentHistogramStore store(std::move(segment));
  // Opening the store registers nothing by itself; the histogram appears with ImportAll().
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash(kName)), nullptr);
  store.ImportAll();
  HistogramBase* imported = StatisticsRecorder::Find(Md5NameHash(kName));
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->histogram_name(), kName);
  std::unique_ptr<HistogramSamples> samples = imported->SnapshotAll();
  // Three samples of 5 and one of 700 make 4 samples with a sum of 715. The counts 3 and 1 also
  // need the two values to lie in different buckets.
  EXPECT_EQ(samples->TotalCount(), 4);
  EXPECT_EQ(samples->GetCount(5), 3);
  EXPECT_EQ(samples->GetCount(700), 1);
  EXPECT_EQ(samples->sum(), 3 * 5 + 700);

  // A second import finds nothing new.
  store.ImportAll();
  EXPECT_EQ(StatisticsRecorder::Find(Md5NameHash(kName)), imported);
}

// Starts each test with one valid, published record and keeps pointers into it. The store owns the
// segment, so `segment_` and `record_` are good only while `store_` lives. Tests edit fields in
// place, and HistogramAt() must judge the record as it stands at that moment.
class RecordCheckTest : public PersistentHistogramStoreTest {
 protected:
  void SetUp() override {
    auto allocator =
        std::make_unique<LocalPersistentMemoryAllocator>(64 << 10, 1, "Test");
    segment_ = allocator.get();
    store_ = std::make_unique<PersistentHistogramStore>(std::move(allocator));
    ASSERT_NE(Create(*store_, kName, &ref_), nullptr);
    record_ = segment_->GetAsObject<HistogramRecord>(ref_,
                                                     kHistogramRecordTypeId);
  }

  PersistentMemoryAllocator* segment_ = nullptr;
  std::unique_ptr<PersistentHistogramStore> store_;
  Reference ref_ = 0;
  HistogramRecord* record_ = nullptr;
};

// The baseline for the tests that follow: an unedited record is accepted, so a refusal there comes
// from the edit.
TEST_F(RecordCheckTest, ValidRecordBuilds) {
  EXPECT_NE(store_->HistogramAt(ref_), nullptr);
}

TEST_F(RecordCheckTest, SamplesIdMustBeTheNameHash) {
  // Both ids move by the same amount, so they still equal each other and only the comparison with
  // the name hash can fail.
  record_->samples_metadata.id = Md5NameHash(kName) + 5;
  record_->logged_metadata.id = Md5NameHash(kName) + 5;
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr);
}

TEST_F(RecordCheckTest, BucketedLoggedIdMustEqualTheSamplesId) {
  // One above the hash is what a sparse record carries as its logged id; a bucketed record must
  // not.
  record_->logged_metadata.id = Md5NameHash(kName) + 1;
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr);
}

TEST_F(RecordCheckTest, BucketCountRangesAndChecksumAreChecked) {
  // Saved so that the right count can be put back before the next field is spoiled; otherwise a
  // later refusal could stem from the earlier edit.
  const uint32_t buckets = record_->bucket_count;
  record_->bucket_count = 1;
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr) << "bucket count 1";
  // Twenty buckets need 21 boundaries, while the block was made for 11.
  record_->bucket_count = 20;
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr) << "ranges block too short";
  record_->bucket_count = buckets;
  // Flipping the lowest bit spoils the checksum, and flipping it again restores it before the
  // maximum is tried.
  record_->ranges_checksum ^= 1;
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr) << "checksum";
  record_->ranges_checksum ^= 1;
  record_->maximum = 999;
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr) << "maximum";
}

TEST_F(RecordCheckTest, NameMustBeTerminated) {
  size_t size = 0;
  segment_->GetBlockPayload(ref_, kHistogramRecordTypeId, 88, &size);
  // The name starts 80 bytes into the record. Filling from there to the end of the payload, 96 -
  // 80 = 16 bytes, leaves no terminator inside the block.
  char* name = reinterpret_cast<char*>(record_) + 80;
  memset(name, 'x', size - 80);
  EXPECT_EQ(store_->HistogramAt(ref_), nullptr);
}

TEST_F(PersistentHistogramStoreTest, LosingRecordIsAbandoned) {
  auto allocator =
      std::make_unique<LocalPersistentMemoryAllocator>(64 << 10, 1, "Test");
  PersistentMemoryAllocator* segment = allocator.get();
  PersistentHistogramStore store(std::move(allocator));
  Reference first = 0, second = 0;
  HistogramBase* winner = Create(store, kName, &first);
  // The name is already registered, so Register() returns the first histogram and Create()
  // finalizes the second record with false. That leaves its type at 0, and iterators looking for
  // records pass it by.
  EXPECT_EQ(Create(store, kName, &second), winner) << "the registered one";
  EXPECT_EQ(segment->GetType(first), kHistogramRecordTypeId);
  EXPECT_EQ(segment->GetType(second), 0u);
  PersistentMemoryAllocator::BlockIterator it(segment);
  EXPECT_EQ(it.NextOfType(kHistogramRecordTypeId), first);
  EXPECT_EQ(it.NextOfType(kHistogramRecordTypeId), 0u);
}

// The segment has 200 bytes: a 64-byte header, the name block (2 bytes of text plus a 16-byte
// header, rounded up to 24) and the record block (96 + 16 = 112). The ranges therefore find no
// space at all.
TEST_F(PersistentHistogramStoreTest, NoRoomForTheRangesGivesNoHistogram) {
  // Room for the name block and one record, not for the ranges block.
  auto allocator =
      std::make_unique<LocalPersistentMemoryAllocator>(64 + 24 + 112, 1, "T");
  PersistentMemoryAllocator* segment = allocator.get();
  PersistentHistogramStore store(std::move(allocator));
  const BucketRanges* ranges =
      StatisticsRecorder::RegisterRanges(ExponentialRanges().release());
  Reference ref = 0;
  EXPECT_EQ(store.NewHistogram(HISTOGRAM, kName, Md5NameHash(kName), 1, 1000,
                               ranges, 0, &ref),
            nullptr);
  EXPECT_TRUE(segment->IsFull());
  PersistentMemoryAllocator::BlockIterator it(segment);
  EXPECT_EQ(it.NextOfType(kHistogramRecordTypeId), 0u) << "not published";
}

TEST_F(PersistentHistogramStoreTest, SparseHistogramsShareTheirRecords) {
  // 64-bit elements give the alignment the allocator checks for, and the vector starts zeroed,
  // which makes the first open() set up the segment. The second open() finds the cookie and
  // attaches.
  std::vector<uint64_t> memory((128 << 10) / 8);
  auto open = [&memory] {
    return std::make_unique<PersistentMemoryAllocator>(
        memory.data(), memory.size() * 8, 4096, 1, "Sparse",
        PersistentMemoryAllocator::kReadWrite);
  };
  PersistentHistogramStore writer(open());
  constexpr char kSparse[] = "Test.Sparse";
  Reference ref = 0;
  std::unique_ptr<HistogramBase> made = writer.NewHistogram(
      SPARSE_HISTOGRAM, kSparse, Md5NameHash(kSparse), 0, 0, nullptr, 0, &ref);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Type(), SPARSE_HISTOGRAM);
  HistogramBase* raw = made.get();
  ASSERT_EQ(StatisticsRecorder::Register(made.release()), raw);
  writer.Finalize(ref, true);
  raw->Add(-7);
  raw->Add(123456);
  raw->Add(123456);

  auto* record = writer.allocator()->GetAsObject<HistogramRecord>(
      ref, kHistogramRecordTypeId);
  // Sparse sample records are looked up by id, so the logged samples need an id of their own to
  // stay apart from the others.
  EXPECT_EQ(record->logged_metadata.id.load(), Md5NameHash(kSparse) + 1);

  // A second mapping of the segment (another process) reads the counts.
  PersistentHistogramStore reader(open());
  std::unique_ptr<HistogramBase> seen = reader.HistogramAt(ref);
  ASSERT_NE(seen, nullptr);
  std::unique_ptr<HistogramSamples> samples = seen->SnapshotAll();
  EXPECT_EQ(samples->GetCount(-7), 1);
  EXPECT_EQ(samples->GetCount(123456), 2);
  EXPECT_EQ(samples->TotalCount(), 3);
  // It adds to the same records.
  seen->Add(-7);
  EXPECT_EQ(raw->SnapshotAll()->GetCount(-7), 2);

  // A sparse record whose ids are equal is accepted too.
  record->logged_metadata.id = Md5NameHash(kSparse);
  EXPECT_NE(reader.HistogramAt(ref), nullptr);
}

TEST(SparseRecordIndexTest, CursorsSeeTheirOwnRecordsInOrder) {
  LocalPersistentMemoryAllocator segment(64 << 10, 1, "Sparse");
  SparseRecordIndex index(&segment);
  std::vector<Reference> of_a, of_b;
  for (int i = 0; i < 30; ++i) {
    // The two ids are interleaved in one segment: 100 gets values 1, 2, 4, 5 and so on, 200 gets
    // 0, 3, 6 and so on. Each cursor has to pick out its own.
    const bool a = i % 3 != 0;
    const Reference ref = CreateSparseSampleRecord(&segment, a ? 100 : 200, i);
    ASSERT_NE(ref, 0u);
    (a ? of_a : of_b).push_back(ref);
  }
  std::unique_ptr<SampleRecordCursor> a = index.CreateCursor(100);
  std::unique_ptr<SampleRecordCursor> b = index.CreateCursor(200);
  // Up to value 4 (A's values are 1, 2, 4, 5, ...).
  std::vector<Reference> first = a->ReadMoreRecords(4);
  ASSERT_FALSE(first.empty());
  // The first three records of A have the values 1, 2 and 4, so a read bounded by 4 ends with the
  // third.
  EXPECT_EQ(first.back(), of_a[2]);
  std::vector<Reference> rest = a->ReadMoreRecords();
  first.insert(first.end(), rest.begin(), rest.end());
  // A read may return just a part of what is left, so it is repeated until it comes back empty.
  while (true) {
    std::vector<Reference> more = a->ReadMoreRecords();
    if (more.empty())
      break;
    first.insert(first.end(), more.begin(), more.end());
  }
  EXPECT_EQ(first, of_a);
  std::vector<Reference> all_b;
  while (true) {
    std::vector<Reference> more = b->ReadMoreRecords();
    if (more.empty())
      break;
    all_b.insert(all_b.end(), more.begin(), more.end());
  }
  EXPECT_EQ(all_b, of_b);

  const auto* record = segment.GetAsObject<SparseSampleRecord>(
      of_b[1], kSparseSampleRecordTypeId);
  EXPECT_EQ(record->id, 200u);
  EXPECT_EQ(record->value, 3);
  EXPECT_EQ(record->count.load(), 0);
}

// An 8-byte request takes 24 bytes with its header. With a 64-byte segment header and no name
// block, the remaining 4032 bytes hold exactly 168 such blocks, so no gap is left for a sample
// record.
TEST(SparseRecordIndexTest, FullSegmentFailsQuietly) {
  LocalPersistentMemoryAllocator segment(4096, 1, "");
  while (segment.Allocate(8, 1) != 0) {
  }
  ASSERT_TRUE(segment.IsFull());
  EXPECT_EQ(CreateSparseSampleRecord(&segment, 1, 1), 0u);
}

}  // namespace
}  // namespace base
