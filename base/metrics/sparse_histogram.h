// SparseHistogram: a histogram that counts each exact sample value instead
// of bucketing, for enumerations and hashes with many possible values.
//
//   SparseHistogram::FactoryGet("Net.ErrorCodes", kRecordedByHelperFlag)
//       ->Add(error);
//
// Recording takes the histogram's own lock (not the registry's).

#ifndef BASE_METRICS_SPARSE_HISTOGRAM_H_
#define BASE_METRICS_SPARSE_HISTOGRAM_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/metrics/histogram_base.h"
#include "base/synchronization/lock.h"

namespace base {

class PersistentHistogramStore;
struct SamplesMeta;

class SparseHistogram : public HistogramBase {
 public:
  // The sparse histogram of `name`, created on first use; the
  // DummyHistogram when the name is registered with another kind. A null C
  // string is a fatal check.
  static HistogramBase* FactoryGet(std::string_view name, int32_t flags);
  static HistogramBase* FactoryGet(const char* name, int32_t flags);

  // A histogram over sample records in persistent memory. The logged
  // samples carry the id name_hash + 1.
  static std::unique_ptr<HistogramBase> CreateFromRecord(
      PersistentHistogramStore* store, std::string_view name,
      uint64_t name_hash, SamplesMeta* meta, SamplesMeta* logged_meta);

  ~SparseHistogram() override;

  // HistogramBase:
  uint64_t NameHash() const override;
  HistogramType Type() const override;
  bool MatchesConstructionArguments(int32_t minimum, int32_t maximum,
                                    size_t bucket_count) const override;
  // The value is not clamped.
  void AddCount(int32_t value, int32_t count) override;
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

 private:
  // Heap samples: two HeapSampleMaps with id `name_hash`.
  SparseHistogram(std::string_view name, uint64_t name_hash);
  SparseHistogram(std::string_view name,
                  std::unique_ptr<HistogramSamples> unlogged_samples,
                  std::unique_ptr<HistogramSamples> logged_samples);

  // Guards both samples sets.
  mutable Lock lock_;
  mutable bool final_delta_taken_ = false;
  const std::unique_ptr<HistogramSamples> unlogged_samples_;
  const std::unique_ptr<HistogramSamples> logged_samples_;
};

}  // namespace base

#endif  // BASE_METRICS_SPARSE_HISTOGRAM_H_
