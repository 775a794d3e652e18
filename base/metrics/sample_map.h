// HeapSampleMap: one count per exact 32-bit value, on the heap; the samples
// of sparse histograms. Not synchronised: the owning SparseHistogram locks
// around every call.

#ifndef BASE_METRICS_SAMPLE_MAP_H_
#define BASE_METRICS_SAMPLE_MAP_H_

#include <cstdint>
#include <map>
#include <memory>

#include "base/metrics/histogram_samples.h"

namespace base {

class HeapSampleMap : public HistogramSamples {
 public:
  explicit HeapSampleMap(uint64_t id = 0);
  ~HeapSampleMap() override;

  void Accumulate(int32_t value, int32_t count) override;
  int32_t GetCount(int32_t value) const override;
  int32_t TotalCount() const override;
  // Buckets [value, value + 1) in ascending value order, without zeros.
  std::unique_ptr<BucketCountIterator> Iterator() const override;
  std::unique_ptr<BucketCountIterator> DrainingIterator() override;
  bool IsKnownEmpty() const override;

 protected:
  // False at the first bucket wider than one value.
  [[nodiscard]] bool AddOrSubtract(BucketCountIterator& iterator, Operator op) override;

 private:
  std::map<int32_t, int32_t> counts_;
};

}  // namespace base

#endif  // BASE_METRICS_SAMPLE_MAP_H_
