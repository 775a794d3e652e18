// PersistentSampleMap: the samples of a sparse histogram in persistent
// memory, one SparseSampleRecord per value, so that every process sharing
// the segment adds to the same counters.
//
// Not synchronised: the owning SparseHistogram locks around every call.
// Records are found lazily through the store's SparseRecordIndex; of two
// records made for one value (by two processes), the one published first is
// the one everybody uses.

#ifndef BASE_METRICS_PERSISTENT_SAMPLE_MAP_H_
#define BASE_METRICS_PERSISTENT_SAMPLE_MAP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/metrics/histogram_samples.h"
#include "base/metrics/persistent_memory_allocator.h"

namespace base {

class PersistentHistogramStore;
class SampleRecordCursor;

class PersistentSampleMap : public HistogramSamples {
 public:
  // `meta` lives in the store's segment.
  PersistentSampleMap(uint64_t id, PersistentHistogramStore* store,
                      SamplesMeta* meta);
  ~PersistentSampleMap() override;

  // Publishes a new record of `value` for the samples `id`; 0 when the
  // segment cannot hold it.
  static PersistentMemoryAllocator::Reference CreateRecord(
      PersistentMemoryAllocator* allocator, uint64_t id, int32_t value);

  void Accumulate(int32_t value, int32_t count) override;
  int32_t GetCount(int32_t value) const override;
  int32_t TotalCount() const override;
  std::unique_ptr<BucketCountIterator> Iterator() const override;
  std::unique_ptr<BucketCountIterator> DrainingIterator() override;
  // Not supported: a fatal check.
  bool IsKnownEmpty() const override;

 protected:
  // Skips zero counts; false at the first bucket wider than one value.
  [[nodiscard]] bool AddOrSubtract(BucketCountIterator& iterator, Operator op) override;

 private:
  using Counts = std::map<int32_t, std::atomic<int32_t>*>;

  // The count of `value`, importing records up to it; null when none.
  std::atomic<int32_t>* FindCount(int32_t value) const;
  // FindCount, else a new record (or a heap counter when the segment
  // cannot hold one).
  std::atomic<int32_t>* FindOrCreateCount(int32_t value);
  // Imports records until one of `until` (all of them without a value);
  // returns the count of `until` when found.
  std::atomic<int32_t>* ImportRecords(std::optional<int32_t> until) const;

  PersistentHistogramStore* const store_;
  mutable Counts counts_;
  mutable std::unique_ptr<SampleRecordCursor> cursor_;
};

}  // namespace base

#endif  // BASE_METRICS_PERSISTENT_SAMPLE_MAP_H_
