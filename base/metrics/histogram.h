// Bucketed histograms: exponential (Histogram), linear, boolean and custom
// bucket layouts, and their factories.
//
//   HistogramBase* histogram = Histogram::FactoryGet(
//       "Net.Bytes", 1, 1000000, 50, kRecordedByHelperFlag);
//   histogram->Add(bytes);
//
// A factory returns the registered histogram of the name, creating and
// registering it on first use. Invalid arguments, or arguments that disagree
// with the registered histogram, give the DummyHistogram instead, which
// records nothing. The pointer is never null and lives for the process.
//
// Layouts of B buckets have B + 1 range values: 0, the declared minimum, ...,
// the declared maximum, 2147483647. Bucket 0 takes samples below the minimum
// and bucket B - 1 those at or above the maximum.

#ifndef BASE_METRICS_HISTOGRAM_H_
#define BASE_METRICS_HISTOGRAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/time/time.h"

namespace base {

class BucketRanges;
class LazyPersistentBlock;
struct SamplesMeta;

class Histogram : public HistogramBase {
 public:
  // Samples are clamped into [0, kSampleMax].
  static constexpr int32_t kSampleMax = 2147483646;
  // The last range value of every layout.
  static constexpr int32_t kRangeEnd = 2147483647;
  // More buckets than this are refused (see the factory).
  static constexpr size_t kMaxBucketCount = 1002;

  // The exponential histogram of `name` with buckets between `minimum` and
  // `maximum`. The name forms are equivalent; a null C string is a fatal
  // check.
  static HistogramBase* FactoryGet(std::string_view name, int32_t minimum,
                                   int32_t maximum, size_t bucket_count,
                                   int32_t flags);
  static HistogramBase* FactoryGet(const char* name, int32_t minimum,
                                   int32_t maximum, size_t bucket_count,
                                   int32_t flags);
  // Bounds in whole milliseconds (cut to 32 bits).
  static HistogramBase* FactoryGetForTimes(std::string_view name,
                                           TimeDelta minimum,
                                           TimeDelta maximum,
                                           size_t bucket_count, int32_t flags);
  static HistogramBase* FactoryGetForTimes(const char* name, TimeDelta minimum,
                                           TimeDelta maximum,
                                           size_t bucket_count, int32_t flags);
  // Bounds in microseconds (cut to 32 bits).
  static HistogramBase* FactoryGetForMicroseconds(std::string_view name,
                                                  TimeDelta minimum,
                                                  TimeDelta maximum,
                                                  size_t bucket_count,
                                                  int32_t flags);
  static HistogramBase* FactoryGetForMicroseconds(const char* name,
                                                  TimeDelta minimum,
                                                  TimeDelta maximum,
                                                  size_t bucket_count,
                                                  int32_t flags);

  // Fills `ranges` (bucket count + 1 values) with the exponential layout and
  // stores its checksum.
  static void InitializeExponentialRanges(int32_t minimum, int32_t maximum,
                                          BucketRanges* ranges);

  // A histogram over counts kept in persistent memory (see
  // persistent_histogram_store.h); `type` is one of the bucketed kinds.
  static std::unique_ptr<HistogramBase> CreateFromRecord(
      HistogramType type, std::string_view name, uint64_t name_hash,
      const BucketRanges* ranges, const LazyPersistentBlock& counts,
      const LazyPersistentBlock& logged_counts, SamplesMeta* meta,
      SamplesMeta* logged_meta);

  ~Histogram() override;

  // The layout.
  const BucketRanges* bucket_ranges() const { return bucket_ranges_; }
  virtual int32_t RangeAt(size_t index) const;
  virtual size_t BucketCount() const;
  // range(1) and range(B - 1); -1 for layouts of fewer than 2 buckets.
  int32_t LayoutMinimum() const;
  int32_t LayoutMaximum() const;

  // HistogramBase:
  uint64_t NameHash() const override;
  HistogramType Type() const override;
  bool MatchesConstructionArguments(int32_t minimum, int32_t maximum,
                                    size_t bucket_count) const override;
  void AddCount(int32_t sample, int32_t count) override;
  [[nodiscard]] bool AddSamples(const HistogramSamples& samples) override;
  [[nodiscard]] bool AddSamplesFromSerial(SerialBufferReader& reader) override;
  uint32_t CheckConsistency(const HistogramSamples& samples) const override;
  std::unique_ptr<HistogramSamples> SnapshotAll() const override;
  std::unique_ptr<HistogramSamples> SnapshotUnlogged() const override;
  void MarkLogged(const HistogramSamples& samples) override;
  std::unique_ptr<HistogramSamples> TakeDelta() override;
  std::unique_ptr<HistogramSamples> TakeFinalDelta() const override;
  DictValue GraphDict() const override;
  void WriteInfo(SerialBuffer& buffer) const override;
  DictValue Parameters() const override;

  // A heap histogram of this kind (name interned here).
  static std::unique_ptr<HistogramBase> MakeOnHeap(std::string_view name,
                                                   uint64_t name_hash,
                                                   const BucketRanges* ranges);

 protected:
  // Heap samples sets: two SampleVectors with id `name_hash`.
  Histogram(std::string_view name, uint64_t name_hash,
            const BucketRanges* ranges);
  Histogram(std::string_view name, const BucketRanges* ranges,
            std::unique_ptr<HistogramSamples> unlogged_samples,
            std::unique_ptr<HistogramSamples> logged_samples);

  const HistogramSamples& unlogged_samples() const {
    return *unlogged_samples_;
  }

 private:
  std::unique_ptr<HistogramSamples> NewSnapshot() const;

  const BucketRanges* const bucket_ranges_;
  const std::unique_ptr<HistogramSamples> unlogged_samples_;
  const std::unique_ptr<HistogramSamples> logged_samples_;
};

// Equal-width buckets between the minimum and the maximum.
class LinearHistogram : public Histogram {
 public:
  static HistogramBase* FactoryGet(std::string_view name, int32_t minimum,
                                   int32_t maximum, size_t bucket_count,
                                   int32_t flags);
  static HistogramBase* FactoryGet(const char* name, int32_t minimum,
                                   int32_t maximum, size_t bucket_count,
                                   int32_t flags);

  // Fills `ranges` (bucket count + 1 values) with the linear layout and
  // stores its checksum.
  static void InitializeLinearRanges(int32_t minimum, int32_t maximum,
                                     BucketRanges* ranges);

  static std::unique_ptr<HistogramBase> MakeOnHeap(std::string_view name,
                                                   uint64_t name_hash,
                                                   const BucketRanges* ranges);

  HistogramType Type() const override;

 private:
  friend class Histogram;
  using Histogram::Histogram;
};

// Two buckets of interest: 0 (false) and 1 (true).
class BooleanHistogram : public Histogram {
 public:
  static HistogramBase* FactoryGet(std::string_view name, int32_t flags);
  static HistogramBase* FactoryGet(const char* name, int32_t flags);

  static std::unique_ptr<HistogramBase> MakeOnHeap(std::string_view name,
                                                   uint64_t name_hash,
                                                   const BucketRanges* ranges);

  HistogramType Type() const override;

 private:
  friend class Histogram;
  using Histogram::Histogram;
};

// Buckets at caller-given boundaries.
class CustomHistogram : public Histogram {
 public:
  // `custom_ranges` must be non-empty, each value in 0 .. 2147483646 and at
  // least one non-zero (fatal check). A histogram already registered under
  // the name is returned whatever its boundaries.
  static HistogramBase* FactoryGet(std::string_view name,
                                   std::span<const int32_t> custom_ranges,
                                   int32_t flags);

  // v and v + 1 for each value: one bucket per enumerated value.
  static std::vector<int32_t> RangesFromValues(const int32_t* values,
                                               size_t count);

  static std::unique_ptr<HistogramBase> MakeOnHeap(std::string_view name,
                                                   uint64_t name_hash,
                                                   const BucketRanges* ranges);

  HistogramType Type() const override;
  // Also writes the boundaries range(1) .. range(B - 1).
  void WriteInfo(SerialBuffer& buffer) const override;

 private:
  friend class Histogram;
  using Histogram::Histogram;
};

// Sample adders for any histogram.
// Whole milliseconds, saturated to 32 bits.
void HistogramAddTime(HistogramBase* histogram, TimeDelta duration);
// Microseconds, saturated to 32 bits.
void HistogramAddTimeMicroseconds(HistogramBase* histogram,
                                  TimeDelta duration);
void HistogramAddBoolean(HistogramBase* histogram, bool value);

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_H_
