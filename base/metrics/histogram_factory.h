// The build step shared by the histogram factories: argument sanitising,
// lookup, creation and registration. Internal to the metrics code.

#ifndef BASE_METRICS_HISTOGRAM_FACTORY_H_
#define BASE_METRICS_HISTOGRAM_FACTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/metrics/histogram_base.h"

namespace base {

class BucketRanges;

namespace metrics_internal {

// Why the arguments of a factory request were refused.
enum class BadArgumentsReason : int32_t {
  kNone = 0,
  kRangeSwapped = 1,
  kRangeTooBig = 2,  // Never produced.
  kTooManyBuckets = 3,
  kBucketsInvalidMinMaxSame = 4,
  kBucketsInvalidMinMaxCount = 5,
  kBucketsInvalidMax = 6,
};
const char* BadArgumentsReasonText(BadArgumentsReason reason);

// One factory request.
struct FactoryRecord {
  using MakeRanges = std::unique_ptr<BucketRanges> (*)(const FactoryRecord&);
  using MakeOnHeap = std::unique_ptr<HistogramBase> (*)(
      std::string_view name, uint64_t name_hash, const BucketRanges* ranges);

  FactoryRecord(std::string_view name, HistogramType type,
                MakeRanges make_ranges, MakeOnHeap make_on_heap);

  // Md5NameHash(name), computed on first use: a request answered by name
  // never needs it.
  uint64_t name_hash() const;

  const MakeRanges make_ranges;
  const MakeOnHeap make_on_heap;
  const std::string_view name;
  const HistogramType type;
  int32_t minimum = 0;
  int32_t maximum = 0;
  // 0: take the layout from the ranges (custom kind).
  size_t bucket_count = 0;
  int32_t flags = 0;
  std::span<const int32_t> custom_ranges;
  BadArgumentsReason reason = BadArgumentsReason::kNone;

 private:
  mutable std::optional<uint64_t> name_hash_;
};

// Sanitises the bounds and bucket count of an exponential or linear request
// in place; false (with the first reason recorded) when they are refused.
[[nodiscard]] bool SanitizeArguments(FactoryRecord& record, bool linear);
// Reports refused arguments and returns the DummyHistogram.
HistogramBase* ReportBadArguments(const FactoryRecord& record);
// Returns the registered histogram of the record's name, creating it when
// absent; the DummyHistogram when it has another kind or layout.
HistogramBase* Build(FactoryRecord& record);

}  // namespace metrics_internal
}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_FACTORY_H_
