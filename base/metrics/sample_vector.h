// Sample vectors: one 32-bit count per bucket of a BucketRanges layout, the
// store behind every bucketed histogram.
//
// A vector starts without counts storage and keeps its first bucket in the
// single sample of its metadata; storage appears when a second bucket (or a
// count that does not fit the slot) arrives. Recording is lock-free; only the
// creation of storage takes a process-wide lock.
//
//   SampleVector samples(&ranges);
//   samples.Accumulate(value, 1);
//   int32_t n = samples.CountInBucket(3);

#ifndef BASE_METRICS_SAMPLE_VECTOR_H_
#define BASE_METRICS_SAMPLE_VECTOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/metrics/histogram_samples.h"

namespace base {

class BucketRanges;

class SampleVectorCore : public HistogramSamples {
 public:
  using Counts = std::span<std::atomic<int32_t>>;

  ~SampleVectorCore() override;

  void Accumulate(int32_t value, int32_t count) override;
  int32_t GetCount(int32_t value) const override;
  int32_t TotalCount() const override;
  std::unique_ptr<BucketCountIterator> Iterator() const override;
  std::unique_ptr<BucketCountIterator> DrainingIterator() override;

  // The bucket of `value`; a value outside [range(0), range(n)) is a fatal
  // check.
  virtual size_t BucketIndexOf(int32_t value) const;

  // The count of bucket `index` (fatal check on the index).
  int32_t CountInBucket(size_t index) const;

  const BucketRanges* bucket_ranges() const { return bucket_ranges_; }
  size_t bucket_count() const { return counts_size_; }

 protected:
  // `ranges` must outlive the vector and have at least 2 values.
  SampleVectorCore(uint64_t id, SamplesMeta* meta, const BucketRanges* ranges);
  SampleVectorCore(uint64_t id, std::unique_ptr<SamplesMeta> meta,
                   const BucketRanges* ranges);

  [[nodiscard]] bool AddOrSubtract(BucketCountIterator& iterator, Operator op) override;

  // Attaches storage that already exists (elsewhere); whether counts are
  // available afterwards.
  virtual bool AttachExistingCounts() const = 0;
  // Creates the storage, under the counts lock; bucket_count() counts.
  virtual Counts CreateCountsLocked() = 0;

  // Publishes `counts` as the storage (at most once).
  void SetCounts(Counts counts) const;
  // The storage, or null while there is none.
  std::atomic<int32_t>* counts() const {
    return counts_.load(std::memory_order_acquire);
  }
  // Creates the storage when there is none, then moves the single sample
  // into it.
  void EnsureCounts();
  void FlushSingleSample();
  // Where the iterator's current bucket goes in this layout, reading its
  // count into `count`; none when the layout has no such bucket.
  std::optional<size_t> DestinationIndex(BucketCountIterator& iterator,
                                         int32_t* count) const;

 private:
  // Counts storage attached or created, or null.
  std::atomic<int32_t>* CountsOrAttach() const;

  const BucketRanges* const bucket_ranges_;
  const size_t counts_size_;
  mutable std::atomic<std::atomic<int32_t>*> counts_{nullptr};
};

// Counts on the heap.
class SampleVector : public SampleVectorCore {
 public:
  explicit SampleVector(const BucketRanges* ranges);
  SampleVector(uint64_t id, const BucketRanges* ranges);
  ~SampleVector() override;

  bool IsKnownEmpty() const override;
  std::string TextBody() const override;
  std::string TextHeader(std::string_view name, int32_t flags) const override;

 protected:
  bool AttachExistingCounts() const override;
  Counts CreateCountsLocked() override;

 private:
  // The lower bound of bucket `index` as text.
  std::string BucketRangeText(size_t index) const;

  std::unique_ptr<std::atomic<int32_t>[]> storage_;
};

}  // namespace base

#endif  // BASE_METRICS_SAMPLE_VECTOR_H_
