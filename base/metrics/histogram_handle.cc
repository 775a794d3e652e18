/*
 * Recording helpers for call sites that own a HistogramHandle. Each passes the handle's Get a
 * lambda that looks the histogram up by name, then adds the sample to the histogram Get returns.
 * Keep stores one pointer per handle with its generation, so a handle belongs to one name and
 * layout.
 */
#include "base/metrics/histogram_handle.h"

#include "base/check.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"

namespace base {

HistogramBase* HistogramHandle::Keep(uint64_t generation,
                                     HistogramBase* histogram) {
  // Checked before the lock is taken, so a null pointer is never stored.
  CHECK(histogram) << "a histogram lookup gave nothing";
  // Spins while another thread is storing, so that the pointer and generation of two writers
  // cannot mix.
  while (writing_.test_and_set(std::memory_order_acquire)) {
  }
  histogram_.store(histogram, std::memory_order_relaxed);
  // Stored after the pointer and with release order: a thread that reads this generation with
  // acquire order also sees the pointer. The other way round, it could pair the new generation
  // with the old pointer.
  generation_.store(generation, std::memory_order_release);
  writing_.clear(std::memory_order_release);
  return histogram;
}

void RecordHistogramSparse(HistogramHandle& handle, std::string_view name,
                           int32_t sample) {
  handle.Get([&] { return SparseHistogramNamed(name); })->Add(sample);
}

void RecordHistogramBoolean(HistogramHandle& handle, std::string_view name,
                            bool sample) {
  HistogramAddBoolean(handle.Get([&] { return BooleanHistogramNamed(name); }),
                      sample);
}

void RecordHistogramExactLinear(HistogramHandle& handle, std::string_view name,
                                int32_t sample, int32_t exclusive_maximum) {
  handle
      .Get([&] { return ExactLinearHistogramNamed(name, exclusive_maximum); })
      ->Add(sample);
}

void RecordHistogramCustomCounts(HistogramHandle& handle, std::string_view name,
                                 int32_t sample, int32_t minimum,
                                 int32_t maximum, size_t buckets) {
  handle
      .Get([&] {
        return CustomCountsHistogramNamed(name, minimum, maximum, buckets);
      })
      ->Add(sample);
}

void RecordHistogramCustomTimes(HistogramHandle& handle, std::string_view name,
                                TimeDelta sample, TimeDelta minimum,
                                TimeDelta maximum, size_t buckets) {
  HistogramAddTime(handle.Get([&] {
    return CustomTimesHistogramNamed(name, minimum, maximum, buckets);
  }),
                   sample);
}

void RecordHistogramTimes(HistogramHandle& handle, std::string_view name,
                          TimeDelta sample) {
  HistogramAddTime(handle.Get([&] { return TimesHistogramNamed(name); }),
                   sample);
}

void RecordHistogramMediumTimes(HistogramHandle& handle, std::string_view name,
                                TimeDelta sample) {
  // 180000 ms is 3 minutes. The layout has to equal that of the overload without a handle, or one
  // name used through both would mismatch.
  RecordHistogramCustomTimes(handle, name, sample,
                             TimeDelta::FromMilliseconds(1),
                             TimeDelta::FromMilliseconds(180000), 50);
}

}  // namespace base
