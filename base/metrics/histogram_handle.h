// A histogram found once and then kept, for call sites that record on every
// request: the lookup (a factory call, which hashes or compares the name and
// takes the registry lock) runs on the first Get only; later calls are two
// atomic loads.
//
//   static base::HistogramHandle handle;
//   handle.Get([] {
//     return base::Histogram::FactoryGetForTimes("Net.Time", ...);
//   })->Add(sample);
//
// The kept pointer is good while the process-wide recorder stays the same
// (StatisticsRecorder::Generation); after a temporary recorder comes or
// goes the next Get looks again, so samples land where a lookup by name
// would put them. A Get that races a recorder change may still record one
// sample into the histogram of the recorder it first saw. Any thread;
// trivially destructible, so handles may be function-local statics.
#ifndef BASE_METRICS_HISTOGRAM_HANDLE_H_
#define BASE_METRICS_HISTOGRAM_HANDLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/metrics/statistics_recorder.h"
#include "base/time/time.h"

namespace base {

class HistogramBase;

class HistogramHandle {
 public:
  constexpr HistogramHandle() = default;
  HistogramHandle(const HistogramHandle&) = delete;
  HistogramHandle& operator=(const HistogramHandle&) = delete;

  // The kept histogram, or the one `lookup` (a callable returning a
  // HistogramBase*) finds when nothing is kept for the current recorder.
  template <typename Lookup>
  HistogramBase* Get(const Lookup& lookup) {
    const uint64_t generation = StatisticsRecorder::Generation();
    if (generation_.load(std::memory_order_acquire) == generation)
      return histogram_.load(std::memory_order_relaxed);
    return Keep(generation, lookup());
  }

 private:
  // Stores `histogram` as the one of `generation`; returns it.
  HistogramBase* Keep(uint64_t generation, HistogramBase* histogram);

  std::atomic<HistogramBase*> histogram_{nullptr};
  // 0: nothing kept (generations start at 1).
  std::atomic<uint64_t> generation_{0};
  // Held while the pair above is written, so that it stays one pair.
  std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
};

// The helpers of histogram_functions.h through a handle kept by the call
// site (one handle per name; the name and layout are read on the handle's
// first use only, so each call through a handle passes the same ones).
void RecordHistogramSparse(HistogramHandle& handle, std::string_view name,
                           int32_t sample);
void RecordHistogramBoolean(HistogramHandle& handle, std::string_view name,
                            bool sample);
void RecordHistogramExactLinear(HistogramHandle& handle, std::string_view name,
                                int32_t sample, int32_t exclusive_maximum);
void RecordHistogramCustomCounts(HistogramHandle& handle, std::string_view name,
                                 int32_t sample, int32_t minimum,
                                 int32_t maximum, size_t buckets);
void RecordHistogramCustomTimes(HistogramHandle& handle, std::string_view name,
                                TimeDelta sample, TimeDelta minimum,
                                TimeDelta maximum, size_t buckets);
void RecordHistogramTimes(HistogramHandle& handle, std::string_view name,
                          TimeDelta sample);
void RecordHistogramMediumTimes(HistogramHandle& handle, std::string_view name,
                                TimeDelta sample);

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_HANDLE_H_
