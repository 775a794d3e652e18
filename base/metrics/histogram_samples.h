// HistogramSamples: the base of the sets that hold a histogram's counts
// (SampleVector for bucketed histograms, the sample maps for sparse ones),
// with the metadata they share, merging and the text forms.
//
// Every change of counts and metadata is atomic, so any thread may record or
// merge at any time; a merge as a whole is not atomic.

#ifndef BASE_METRICS_HISTOGRAM_SAMPLES_H_
#define BASE_METRICS_HISTOGRAM_SAMPLES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class DictValue;
class SerialBufferReader;

// The samples of one bucket packed in 32 bits: bits 0-15 the bucket index,
// bits 16-31 the count. A set that has seen one bucket only keeps its counts
// here instead of allocating bucket counts.
class SingleSample {
 public:
  static constexpr uint32_t kEmpty = 0;
  // The set has moved to real bucket counts and never uses the slot again.
  static constexpr uint32_t kDisabled = 0xFFFFFFFF;

  static constexpr size_t BucketOf(uint32_t value) { return value & 0xFFFF; }
  static constexpr uint32_t CountOf(uint32_t value) { return value >> 16; }

  // The packed value; 0 when disabled.
  uint32_t Load() const;
  // Replaces the value unless disabled; the old value (0 when disabled).
  uint32_t Swap(uint32_t new_value);
  // Disables the slot; the old value (0 when it was disabled already).
  uint32_t TakeAndDisable();
  bool IsDisabled() const;
  // Adds `count` (-65535 .. 65535) to the slot for `bucket` (at most 65535).
  // False, with nothing changed, when the slot is disabled, holds another
  // bucket, or the count would leave 0 .. 65535.
  [[nodiscard]] bool Accumulate(size_t bucket, int32_t count);

 private:
  std::atomic<uint32_t> value_{kEmpty};
};

// Metadata of a samples set. It may live inside persistent memory shared
// with other processes, so its layout is fixed: 24 bytes, in this order.
struct SamplesMeta {
  // Name hash of the owning histogram; set once, when 0.
  std::atomic<uint64_t> id{0};
  // Sum of sample x count over everything added.
  std::atomic<int64_t> sum{0};
  // Number of samples added, kept apart from the bucket counts as a check.
  std::atomic<int32_t> redundant_count{0};
  SingleSample single_sample;
};
static_assert(sizeof(SamplesMeta) == 24, "SamplesMeta is a storage format");

// Walks the non-empty buckets of a samples set.
class BucketCountIterator {
 public:
  BucketCountIterator() = default;
  BucketCountIterator(const BucketCountIterator&) = delete;
  BucketCountIterator& operator=(const BucketCountIterator&) = delete;
  virtual ~BucketCountIterator() = default;

  virtual bool Done() const = 0;
  virtual void Next() = 0;
  // The current bucket: [minimum, maximum) and its count. Draining iterators
  // zero the count as they read it. Calling it when Done is a fatal check.
  virtual void Get(int32_t* minimum, int64_t* maximum, int32_t* count) = 0;
  // The bucket's index in its layout, when the iterator knows it.
  virtual bool BucketIndex(size_t* index) const;
};

// Yields at most one bucket: the single sample of a vector.
class OneBucketIterator : public BucketCountIterator {
 public:
  static constexpr size_t kUnknownIndex = static_cast<size_t>(-1);

  OneBucketIterator(int32_t minimum, int64_t maximum, size_t bucket_index,
                    int32_t count, bool draining);

  bool Done() const override;
  void Next() override;
  void Get(int32_t* minimum, int64_t* maximum, int32_t* count) override;
  bool BucketIndex(size_t* index) const override;

 private:
  const int32_t minimum_;
  const int64_t maximum_;
  const size_t bucket_index_;
  int32_t count_;
  const bool draining_;  // Informational: the count was taken out already.
};

// Reads (int32 minimum, int64 maximum, int32 count) triples from `reader`
// until a read fails.
class SerialSampleIterator : public BucketCountIterator {
 public:
  explicit SerialSampleIterator(SerialBufferReader* reader);

  bool Done() const override;
  void Next() override;
  void Get(int32_t* minimum, int64_t* maximum, int32_t* count) override;

 private:
  SerialBufferReader* const reader_;
  int32_t minimum_ = 0;
  int64_t maximum_ = 0;
  int32_t count_ = 0;
  bool done_ = false;
};

class HistogramSamples {
 public:
  enum Operator { ADD = 0, SUBTRACT = 1 };

  HistogramSamples(const HistogramSamples&) = delete;
  HistogramSamples& operator=(const HistogramSamples&) = delete;
  virtual ~HistogramSamples();

  // Adds `count` samples of `value`.
  virtual void Accumulate(int32_t value, int32_t count) = 0;
  // The count of the bucket (or exact value) of `value`.
  virtual int32_t GetCount(int32_t value) const = 0;
  // The sum of all counts (32-bit, wrapping).
  virtual int32_t TotalCount() const = 0;
  virtual std::unique_ptr<BucketCountIterator> Iterator() const = 0;
  // As Iterator, but each count is atomically replaced by 0 when read.
  virtual std::unique_ptr<BucketCountIterator> DrainingIterator() = 0;
  // True only when certainly empty.
  virtual bool IsKnownEmpty() const;

  // Merging. Each returns false when a bucket of `other` has no place here;
  // what was merged before it stays merged.
  [[nodiscard]] bool Add(const HistogramSamples& other);
  [[nodiscard]] bool Subtract(const HistogramSamples& other);
  // Moves everything of `other` here; `other` ends empty.
  [[nodiscard]] bool Extract(HistogramSamples& other);
  // Reads an int64 sum, an int32 redundant count and then triples of
  // (int32 minimum, int64 maximum, int32 count) until the data ends. False
  // without change when the sum or the count is missing.
  [[nodiscard]] bool AddFromSerial(SerialBufferReader& reader);

  void AddToSumAndCount(int64_t sum, int32_t count);
  // Adds to the single sample of `bucket_index` (see SingleSample), and on
  // success to the sum and redundant count. A count of 0 succeeds at once.
  [[nodiscard]] bool AddToSingleSample(int32_t value, int32_t count, size_t bucket_index);

  // Text forms; the default body lists only non-empty buckets.
  virtual std::string TextBody() const;
  virtual std::string TextHeader(std::string_view name, int32_t flags) const;
  // {"name": name, "header": TextHeader, "body": TextBody}.
  DictValue GraphDict(std::string_view name, int32_t flags) const;

  uint64_t id() const { return meta_->id.load(std::memory_order_relaxed); }
  int64_t sum() const { return meta_->sum.load(std::memory_order_relaxed); }
  int32_t redundant_count() const {
    return meta_->redundant_count.load(std::memory_order_relaxed);
  }

 protected:
  // Over metadata owned elsewhere (persistent memory).
  HistogramSamples(uint64_t id, SamplesMeta* meta);
  // Owning the metadata.
  HistogramSamples(uint64_t id, std::unique_ptr<SamplesMeta> meta);

  // Adds (or subtracts) every bucket of `iterator`; false when a bucket does
  // not fit this set.
  [[nodiscard]] virtual bool AddOrSubtract(BucketCountIterator& iterator, Operator op) = 0;

  // Called when a bucket count would overflow into the negative.
  void ReportCountOverflow(int32_t reason, int32_t increment) const;

  SamplesMeta* meta() const { return meta_; }
  SingleSample& single_sample() const { return meta_->single_sample; }

 private:
  // Writes `id` into the metadata unless it has one.
  void SetIdOnce(uint64_t id);
  // Everything of `other`'s sum and count, then its buckets.
  [[nodiscard]] bool Merge(const HistogramSamples& other, Operator op);

  const std::unique_ptr<SamplesMeta> owned_meta_;
  SamplesMeta* const meta_;
};

// Text pieces shared by the samples kinds.
// `length` dashes, then "O", then spaces up to a width of 72.
void WriteBucketBar(int32_t length, std::string* output);
// " (count = percent%)" with count / scaled_total.
void WriteBucketValue(int32_t count, double scaled_total, std::string* output);
// The value and the share of all samples in the buckets before bucket
// `index` (" {percent%}", left out for bucket 0).
void WriteBucketContext(int64_t past, int32_t current, int64_t remaining,
                        size_t index, std::string* output);

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_SAMPLES_H_
