/*
 * Builds histograms whose metadata, bucket limits and counts live in blocks of a
 * PersistentMemoryAllocator, and rebuilds them from such blocks. NewHistogram fills a record and
 * Finalize publishes or abandons it once registration is decided. ImportAll walks published
 * records and passes them through HistogramAt, which checks name and ids. Both routes meet in
 * BuildHistogram, which validates the remaining fields before making an object over the record.
 * Sparse histograms instead keep one small record per value, which SparseRecordIndex sorts by
 * samples id under a single lock for the cursors that read them.
 */
#include "base/metrics/persistent_histogram_store.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/metrics/histogram.h"
#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/notreached.h"

namespace base {

namespace {

using Reference = PersistentMemoryAllocator::Reference;

// Bounds for a bucket count read from a record. The lower one keeps range(1) and
// range(bucket_count - 1) inside the layout; at the upper one the ranges take 0x3FFFFFFF * 4 =
// 0xFFFFFFFC bytes, which still fits in 32 bits.
constexpr uint32_t kMinBucketCount = 2;
constexpr uint32_t kMaxBucketCount = 0x3FFFFFFE;
// Records read per index lock, so that readers of many maps do not take
// the lock once per record.
constexpr int kMinRecordsPerRead = 10;

// Room for the fixed fields, the name and its NUL. A 20-character name needs 20 + 80 + 1 = 101
// bytes; names of up to 7 characters fit in the minimum of 88.
size_t RecordDataSize(std::string_view name) {
  return std::max(name.size() + HistogramRecord::kNameOffset + 1,
                  HistogramRecord::kMinimumSize);
}

}  // namespace

// --- Process-wide slot -----------------------------------------------------

PersistentHistogramStore* PersistentHistogramStore::Global() {
  // Nothing in this program creates a process-wide store.
  return nullptr;
}

std::string PersistentStoreFilePathForDiagnostics() {
  const PersistentHistogramStore* store = PersistentHistogramStore::Global();
  return store ? store->file_path() : std::string();
}

// --- SampleRecordCursor and SparseRecordIndex ------------------------------

std::vector<Reference> SampleRecordCursor::ReadMoreRecords(
    std::optional<int32_t> until_value) {
  return index_->ReadMoreRecords(this, until_value);
}

SparseRecordIndex::SparseRecordIndex(PersistentMemoryAllocator* allocator)
    : allocator_(allocator), iterator_(allocator) {}

SparseRecordIndex::~SparseRecordIndex() = default;

SparseRecordIndex::FoundRecords* SparseRecordIndex::RecordsFor(
    uint64_t samples_id) {
  // Entries are never erased and each list sits behind its own pointer, so the raw pointer a
  // cursor keeps stays valid while the map grows.
  std::unique_ptr<FoundRecords>& records = records_[samples_id];
  if (!records)
    records = std::make_unique<FoundRecords>();
  return records.get();
}

std::unique_ptr<SampleRecordCursor> SparseRecordIndex::CreateCursor(
    uint64_t samples_id) {
  // RecordsFor may insert into the map. Cursors for the same id share one list but count their own
  // position from 0, so a new cursor also gets the records that earlier ones brought in.
  AutoLock guard(lock_);
  return std::unique_ptr<SampleRecordCursor>(
      new SampleRecordCursor(this, samples_id, RecordsFor(samples_id)));
}

// Loads records from the segment into the per-id lists, then hands out the part of this cursor's
// list it has not seen. `until_value` limits only what is returned, not what is loaded, so a
// caller looking for a value must call again until it turns up or the result is empty.
std::vector<Reference> SparseRecordIndex::ReadMoreRecords(
    SampleRecordCursor* cursor, std::optional<int32_t> until_value) {
  std::vector<Reference> result;
  AutoLock guard(lock_);
  FoundRecords& found_list = *cursor->found_;
  bool found = found_list.size() > cursor->seen_;
  int loaded = 0;
  // Stops once this id has something new and at least kMinRecordsPerRead records were loaded. If
  // the first match is the 14th record, 14 are read; if unseen entries were already waiting, up to
  // 10 more are still read.
  while (!found || loaded < kMinRecordsPerRead) {
    const Reference ref = iterator_.NextOfType(kSparseSampleRecordTypeId);
    if (ref == 0)
      break;
    const auto* record =
        allocator_->GetAsObject<SparseSampleRecord>(ref,
                                                    kSparseSampleRecordTypeId);
    if (!record)
      break;
    ++loaded;
    const SampleRecordCursor::FoundRecord entry{ref, record->value};
    if (record->id == cursor->samples_id_) {
      found_list.push_back(entry);
      found = true;
    } else {
      // The iterator is shared and passes each record once, so a record of another id must be
      // filed here or its own cursor would never see it.
      RecordsFor(record->id)->push_back(entry);
    }
  }
  CHECK_GE(found_list.size(), cursor->seen_);
  for (size_t i = cursor->seen_; i < found_list.size(); ++i) {
    result.push_back(found_list[i].ref);
    if (until_value && found_list[i].value == *until_value)
      break;
  }
  // Advances by what was returned, not to the end of the list. With values 5, 7, 9, 7, 3, two
  // already seen and `until_value` 7, this call returns the 9 and the second 7, and the 3 waits
  // for the next call.
  cursor->seen_ += result.size();
  return result;
}

Reference CreateSparseSampleRecord(PersistentMemoryAllocator* allocator,
                                   uint64_t samples_id, int32_t value) {
  const Reference ref =
      allocator->Allocate(sizeof(SparseSampleRecord), kSparseSampleRecordTypeId);
  auto* record =
      allocator->GetAsObject<SparseSampleRecord>(ref, kSparseSampleRecordTypeId);
  if (!record) {
    // A full segment is an expected condition and fails quietly; any other failure is reported,
    // with the crash key set for as long as the report is being made.
    if (!allocator->IsFull()) {
      static CrashKeyHandle* const corrupted_key =
          CrashKey::Create("PersistentSampleMap-corrupted", CrashKey::kSmall);
      const bool corrupt = allocator->IsCorrupt();
      CrashKey::ScopedSet corrupted(corrupted_key, corrupt ? "true" : "false");
      DUMP_WILL_BE_NOTREACHED() << "corrupt=" << (corrupt ? 1 : 0);
    }
    return 0;
  }
  record->id = samples_id;
  record->value = value;
  record->count.store(0, std::memory_order_release);
  // Publishing comes last because the index copies the value and files the record by id when it
  // first meets it; fields set later would be missed.
  allocator->PublishBlock(ref);
  return ref;
}

// --- PersistentHistogramStore ----------------------------------------------

PersistentHistogramStore::PersistentHistogramStore(
    std::unique_ptr<PersistentMemoryAllocator> allocator,
    std::unique_ptr<BucketRangesRegistry> ranges_registry)
    : allocator_(std::move(allocator)),
      ranges_registry_(std::move(ranges_registry)),
      sparse_index_(allocator_.get()),
      import_iterator_(allocator_.get()) {
  // allocator_ is declared before the index and the import iterator, so it is initialised before
  // they take its pointer and destroyed after them.
  CHECK(allocator_);
}

// Cursors point into sparse_index_ and histograms use memory of allocator_, so neither may be used
// after the store is gone.
PersistentHistogramStore::~PersistentHistogramStore() = default;

std::unique_ptr<SampleRecordCursor> PersistentHistogramStore::SampleRecordsFor(
    uint64_t samples_id) {
  return sparse_index_.CreateCursor(samples_id);
}

std::unique_ptr<HistogramBase> PersistentHistogramStore::NewHistogram(
    HistogramType type, std::string_view name, uint64_t name_hash,
    int32_t minimum, int32_t maximum, const BucketRanges* ranges,
    int32_t flags, Reference* ref_out) {
  if (allocator_->IsCorrupt())
    return nullptr;

  const Reference record_ref =
      allocator_->Allocate(RecordDataSize(name), kHistogramRecordTypeId);
  auto* record = static_cast<HistogramRecord*>(allocator_->GetBlockPayload(
      record_ref, kHistogramRecordTypeId, HistogramRecord::kMinimumSize));
  if (record) {
    // BuildHistogram takes a samples id of 0 as unset, so the metadata must be cleared before it
    // runs.
    memset(static_cast<void*>(record), 0, HistogramRecord::kMinimumSize);
    char* text = reinterpret_cast<char*>(record) + HistogramRecord::kNameOffset;
    memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    record->histogram_type = type;
    record->flags = flags | kIsPersistentFlag;
    record->counts_ref.store(0, std::memory_order_relaxed);
  }

  if (type != SPARSE_HISTOGRAM) {
    CHECK(ranges);
    if (ranges->size() < 2)
      return nullptr;  // No counts to keep.
    // Ranges hold one more limit than there are buckets: 11 limits make 10 buckets.
    const uint32_t bucket_count = static_cast<uint32_t>(ranges->size() - 1);
    Reference ranges_ref = ranges->persistent_reference();
    // Zero means this layout has no block yet. The reference is remembered on the BucketRanges
    // object, so later histograms using the same object share one block.
    if (ranges_ref == 0) {
      ranges_ref = allocator_->Allocate(ranges->size() * sizeof(int32_t),
                                        kRangesBlockTypeId);
      auto* values = static_cast<int32_t*>(allocator_->GetBlockPayload(
          ranges_ref, kRangesBlockTypeId, ranges->size() * sizeof(int32_t)));
      if (!values)
        return nullptr;
      std::copy(ranges->values().begin(), ranges->values().end(), values);
      ranges->set_persistent_reference(ranges_ref);
    }
    if (!record)
      return nullptr;
    record->minimum = minimum;
    record->maximum = maximum;
    record->bucket_count = bucket_count;
    record->ranges_ref = ranges_ref;
    record->ranges_checksum = ranges->checksum();
  } else if (!record) {
    return nullptr;
  }

  // Goes through the same checks as an imported record, so a minimum or maximum that disagrees
  // with the ranges gives null here too.
  std::unique_ptr<HistogramBase> histogram =
      BuildHistogram(record, name, name_hash);
  const Reference ref = allocator_->ReferenceOf(record, kHistogramRecordTypeId);
  if (ref_out)
    *ref_out = ref;
  // Only the newest reference is kept. ImportAll skips that one record; older ones made by this
  // store are handled like any others it meets.
  last_created_.store(ref, std::memory_order_relaxed);
  return histogram;
}

void PersistentHistogramStore::Finalize(Reference ref, bool registered) {
  if (registered)
    allocator_->PublishBlock(ref);
  else
    // Abandoning a block nobody else can see; a failure (the type changed
    // under us) leaves it to whoever changed it.
    (void)allocator_->ChangeType(ref, 0, kHistogramRecordTypeId);
}

std::unique_ptr<HistogramBase> PersistentHistogramStore::HistogramAt(
    Reference ref) {
  size_t data_size = 0;
  auto* record = static_cast<HistogramRecord*>(allocator_->GetBlockPayload(
      ref, kHistogramRecordTypeId, HistogramRecord::kMinimumSize, &data_size));
  if (!record)
    return nullptr;
  const char* text = reinterpret_cast<const char*>(record) +
                     HistogramRecord::kNameOffset;
  // The payload was requested with at least 88 bytes, so capacity is at least 8 and `capacity - 1`
  // cannot wrap. A block of 104 data bytes leaves 24 for the name, NUL included.
  const size_t capacity = data_size - HistogramRecord::kNameOffset;
  const std::string_view name(text, strnlen(text, capacity - 1));
  const uint64_t samples_id =
      record->samples_metadata.id.load(std::memory_order_relaxed);
  const uint64_t logged_id =
      record->logged_metadata.id.load(std::memory_order_relaxed);
  const bool ids_match =
      logged_id == samples_id ||
      (record->histogram_type == SPARSE_HISTOGRAM &&
       logged_id == samples_id + 1);
  // The id doubles as a check on the name, so NewHistogram must be given Md5NameHash(name) as its
  // hash or the record will be refused here.
  if (name.empty() || text[capacity - 1] != '\0' || samples_id == 0 ||
      logged_id == 0 || samples_id != Md5NameHash(name) || !ids_match) {
    return nullptr;
  }
  return BuildHistogram(record, name, samples_id);
}

// Takes over `ranges`, which may be deleted when an equal layout is already registered. Callers
// must go on with the returned pointer alone.
const BucketRanges* PersistentHistogramStore::Canonicalize(
    const BucketRanges* ranges) {
  if (!ranges_registry_)
    return StatisticsRecorder::RegisterRanges(ranges);
  const BucketRanges* canonical = ranges_registry_->Canonicalize(ranges);
  if (canonical != ranges)
    delete ranges;
  return canonical;
}

namespace {

void SetIdIfUnset(std::atomic<uint64_t>& id, uint64_t value) {
  uint64_t expected = id.load(std::memory_order_acquire);
  // If another builder sets the id between the load and the swap, the swap fails and that id
  // stays.
  if (expected == 0) id.compare_exchange_strong(expected, value);
}

}  // namespace

std::unique_ptr<HistogramBase> PersistentHistogramStore::BuildHistogram(
    HistogramRecord* record, std::string_view name, uint64_t name_hash) {
  // The first histogram built over a record names its samples. The ids are
  // read first: a compare-and-swap writes even when it fails, which faults
  // on a read-only mapping, where the ids are already set anyway.
  const int32_t type = record->histogram_type;
  SetIdIfUnset(record->samples_metadata.id, name_hash);
  // Sparse records are found by id alone, so logged samples need an id of their own to stay apart
  // from unlogged ones. Other types keep the two apart by position in the counts block and can
  // share the id.
  SetIdIfUnset(record->logged_metadata.id,
               type == SPARSE_HISTOGRAM ? name_hash + 1 : name_hash);

  if (type == SPARSE_HISTOGRAM) {
    std::unique_ptr<HistogramBase> histogram = SparseHistogram::CreateFromRecord(
        this, name, name_hash, &record->samples_metadata,
        &record->logged_metadata);
    if (histogram)
      histogram->SetFlags(static_cast<uint16_t>(record->flags));
    return histogram;
  }
  if (type < HISTOGRAM || type > CUSTOM_HISTOGRAM)
    return nullptr;

  // Read once into a local, since the segment may be shared: the value that is checked is then the
  // value used for every size below.
  const uint32_t bucket_count = record->bucket_count;
  size_t ranges_size = 0;
  const auto* values = static_cast<const int32_t*>(allocator_->GetBlockPayload(
      record->ranges_ref, kRangesBlockTypeId, 0, &ranges_size));
  if (!values || bucket_count < kMinBucketCount ||
      bucket_count > kMaxBucketCount ||
      ranges_size / sizeof(int32_t) < bucket_count + size_t{1}) {
    return nullptr;
  }
  auto* ranges = new BucketRanges(
      std::span<const int32_t>(values, bucket_count + size_t{1}));
  // The stored fields must agree with the limits themselves. For limits 0, 1, 10, 100, 1000 there
  // are 4 buckets, so the minimum must be range(1) = 1 and the maximum range(3) = 100.
  if (ranges->size() != bucket_count + size_t{1} ||
      ranges->checksum() != record->ranges_checksum ||
      ranges->range(1) != record->minimum ||
      ranges->range(bucket_count - 1) != record->maximum) {
    delete ranges;
    return nullptr;
  }
  const BucketRanges* canonical = Canonicalize(ranges);

  const size_t counts_bytes = size_t{2} * bucket_count * sizeof(uint32_t);
  const Reference counts_ref =
      record->counts_ref.load(std::memory_order_acquire);
  // Zero is valid and means no counts have been needed yet; a non-zero reference must lead to a
  // counts block large enough for both halves.
  if (counts_ref != 0 &&
      !allocator_->GetBlockPayload(counts_ref, kCountsBlockTypeId,
                                   counts_bytes)) {
    return nullptr;
  }
  const LazyPersistentBlock counts(allocator_.get(), kCountsBlockTypeId,
                                   counts_bytes, 0, &record->counts_ref);
  // Same block and same counts_ref as above, starting at the second half. With 10 buckets the
  // block is 80 bytes and the logged counts begin at byte 40.
  const LazyPersistentBlock logged_counts(
      allocator_.get(), kCountsBlockTypeId, counts_bytes,
      size_t{bucket_count} * sizeof(uint32_t), &record->counts_ref);
  std::unique_ptr<HistogramBase> histogram = Histogram::CreateFromRecord(
      static_cast<HistogramType>(type), name, name_hash, canonical, counts,
      logged_counts, &record->samples_metadata, &record->logged_metadata);
  if (histogram)
    histogram->SetFlags(static_cast<uint16_t>(record->flags));
  return histogram;
}

void PersistentHistogramStore::ImportAll() {
  const Reference ignore = last_created_.load(std::memory_order_relaxed);
  // The iterator keeps its place between calls, so each call resumes after the last record met.
  while (Reference ref = import_iterator_.NextOfType(kHistogramRecordTypeId)) {
    if (ref == ignore)
      continue;
    std::unique_ptr<HistogramBase> histogram = HistogramAt(ref);
    // A record that cannot be built ends this call. The iterator has already moved past it, so the
    // next call continues with the record after it.
    if (!histogram)
      return;
    StatisticsRecorder::Register(histogram.release());
  }
}

}  // namespace base
