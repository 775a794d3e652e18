// PersistentHistogramStore: histograms kept in a persistent memory segment
// (persistent_memory_allocator.h) instead of on the heap, so that another
// process mapping the segment, or a later reader of a saved one, sees their
// samples.
//
//   PersistentHistogramStore store(std::move(allocator));
//   uint32_t ref = 0;
//   auto histogram = store.NewHistogram(HISTOGRAM, name, Md5NameHash(name),
//                                       1, 1000, ranges, 0, &ref);
//   HistogramBase* registered = StatisticsRecorder::Register(histogram.release());
//   store.Finalize(ref, registered == <the one made>);
//
//   // Elsewhere, over the same segment:
//   other_store.ImportAll();   // registers what others published
//
// Segment records (block types of the allocator):
//   0xF1645913 HistogramRecord: type, flags | 0x40, minimum, maximum,
//              bucket count, ranges reference and checksum, counts
//              reference (0 until first needed), two SamplesMeta, name+NUL
//   0xBCEA225B ranges block: bucket count + 1 int32 values, ascending
//   0x53215531 counts block: the unlogged then the logged uint32 counts
//   0x8FE6A6A0 SparseSampleRecord: samples id, value, count
//   0          abandoned: a record or counts block that lost a race
//
// This program never fills the process-wide slot (Global() is null), so
// at run time every histogram lives on the heap.

#ifndef BASE_METRICS_PERSISTENT_HISTOGRAM_STORE_H_
#define BASE_METRICS_PERSISTENT_HISTOGRAM_STORE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/bucket_ranges_registry.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/persistent_memory_allocator.h"
#include "base/synchronization/lock.h"

namespace base {

inline constexpr uint32_t kHistogramRecordTypeId = 0xF1645913;
inline constexpr uint32_t kRangesBlockTypeId = 0xBCEA225B;
inline constexpr uint32_t kCountsBlockTypeId = 0x53215531;
inline constexpr uint32_t kSparseSampleRecordTypeId = 0x8FE6A6A0;

// The data of a histogram record block. Its name runs past the end of the
// structure: the block holds at least max(name length + 81, 88) bytes.
struct HistogramRecord {
  int32_t histogram_type;
  int32_t flags;
  int32_t minimum;
  int32_t maximum;
  uint32_t bucket_count;
  uint32_t ranges_ref;
  uint32_t ranges_checksum;
  std::atomic<uint32_t> counts_ref;
  SamplesMeta samples_metadata;
  SamplesMeta logged_metadata;
  char name[8];

  static constexpr size_t kNameOffset = 80;
  static constexpr size_t kMinimumSize = 88;
};
static_assert(offsetof(HistogramRecord, samples_metadata) == 32);
static_assert(offsetof(HistogramRecord, logged_metadata) == 56);
static_assert(offsetof(HistogramRecord, name) == HistogramRecord::kNameOffset);
static_assert(sizeof(HistogramRecord) == HistogramRecord::kMinimumSize);

// One value's count of a sparse histogram.
struct SparseSampleRecord {
  uint64_t id;  // The samples id of the PersistentSampleMap.
  int32_t value;
  std::atomic<int32_t> count;
};
static_assert(sizeof(SparseSampleRecord) == 16);

class SparseRecordIndex;

// The records of one samples id handed out so far, for one sample map.
class SampleRecordCursor {
 public:
  using Reference = PersistentMemoryAllocator::Reference;

  // References of records of this id not returned before, in publishing
  // order, up to and including the first whose value is `until_value`.
  std::vector<Reference> ReadMoreRecords(
      std::optional<int32_t> until_value = std::nullopt);

  uint64_t samples_id() const { return samples_id_; }

 private:
  friend class SparseRecordIndex;
  struct FoundRecord {
    Reference ref;
    int32_t value;
  };

  SampleRecordCursor(SparseRecordIndex* index, uint64_t samples_id,
                     std::vector<FoundRecord>* found)
      : index_(index), samples_id_(samples_id), found_(found) {}

  SparseRecordIndex* const index_;
  const uint64_t samples_id_;
  uint64_t seen_ = 0;
  std::vector<FoundRecord>* const found_;  // Inside the index.
};

// Finds the sparse sample records of a segment, filing them by samples id
// as they are met, so that each sample map reads only its own.
class SparseRecordIndex {
 public:
  using Reference = PersistentMemoryAllocator::Reference;

  explicit SparseRecordIndex(PersistentMemoryAllocator* allocator);
  SparseRecordIndex(const SparseRecordIndex&) = delete;
  SparseRecordIndex& operator=(const SparseRecordIndex&) = delete;
  ~SparseRecordIndex();

  std::unique_ptr<SampleRecordCursor> CreateCursor(uint64_t samples_id);
  std::vector<Reference> ReadMoreRecords(SampleRecordCursor* cursor,
                                         std::optional<int32_t> until_value);

 private:
  using FoundRecords = std::vector<SampleRecordCursor::FoundRecord>;
  // Created when absent. Needs `lock_`.
  FoundRecords* RecordsFor(uint64_t samples_id);

  PersistentMemoryAllocator* const allocator_;
  Lock lock_;
  PersistentMemoryAllocator::BlockIterator iterator_;  // Guarded by lock_.
  std::map<uint64_t, std::unique_ptr<FoundRecords>> records_;  // lock_.
};

class PersistentHistogramStore {
 public:
  using Reference = PersistentMemoryAllocator::Reference;

  // The process-wide store; null in this program.
  static PersistentHistogramStore* Global();

  // `ranges_registry` null: layouts are canonicalised through the
  // statistics recorder.
  explicit PersistentHistogramStore(
      std::unique_ptr<PersistentMemoryAllocator> allocator,
      std::unique_ptr<BucketRangesRegistry> ranges_registry = nullptr);
  PersistentHistogramStore(const PersistentHistogramStore&) = delete;
  PersistentHistogramStore& operator=(const PersistentHistogramStore&) = delete;
  ~PersistentHistogramStore();

  // A histogram over a new, unpublished record; null when the segment is
  // corrupt or full. `ranges` is null for sparse histograms.
  std::unique_ptr<HistogramBase> NewHistogram(HistogramType type,
                                              std::string_view name,
                                              uint64_t name_hash,
                                              int32_t minimum, int32_t maximum,
                                              const BucketRanges* ranges,
                                              int32_t flags,
                                              Reference* ref_out = nullptr);
  // Publishes the record when its histogram won the registration, else
  // abandons it.
  void Finalize(Reference ref, bool registered);
  // A histogram over the published record `ref`, or null when the record
  // does not check out.
  std::unique_ptr<HistogramBase> HistogramAt(Reference ref);
  std::unique_ptr<HistogramBase> BuildHistogram(HistogramRecord* record,
                                                std::string_view name,
                                                uint64_t name_hash);
  // Registers every histogram that others published since the last call.
  void ImportAll();

  std::unique_ptr<SampleRecordCursor> SampleRecordsFor(uint64_t samples_id);

  PersistentMemoryAllocator* allocator() const { return allocator_.get(); }
  bool HasFilePath() const { return !file_path_.empty(); }
  const std::string& file_path() const { return file_path_; }
  void set_file_path(std::string path) { file_path_ = std::move(path); }

 private:
  const BucketRanges* Canonicalize(const BucketRanges* ranges);

  const std::unique_ptr<PersistentMemoryAllocator> allocator_;
  const std::unique_ptr<BucketRangesRegistry> ranges_registry_;
  SparseRecordIndex sparse_index_;
  std::atomic<uint32_t> last_created_{0};
  PersistentMemoryAllocator::BlockIterator import_iterator_;
  std::string file_path_;
};

// Creates and publishes the record of `value` for samples `samples_id`;
// 0 on failure (reported unless the segment is merely full). The
// persistent sample map calls this for a value it has no record of.
PersistentMemoryAllocator::Reference CreateSparseSampleRecord(
    PersistentMemoryAllocator* allocator, uint64_t samples_id, int32_t value);

}  // namespace base

#endif  // BASE_METRICS_PERSISTENT_HISTOGRAM_STORE_H_
