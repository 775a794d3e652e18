// Recording helpers: one call that looks up (or creates) the named histogram
// of a fixed layout and adds one sample.
//
//   RecordHistogramBoolean("Net.Connected", ok);
//   RecordHistogramTimes("Net.ConnectTime", elapsed);
//
// Each call pays a name hash and a registry lookup; call sites that record
// often keep the histogram pointer instead (see histogram.h). Any thread.

#ifndef BASE_METRICS_HISTOGRAM_FUNCTIONS_H_
#define BASE_METRICS_HISTOGRAM_FUNCTIONS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/time/time.h"

namespace base {

class HistogramBase;
class HistogramSamples;

// A histogram name given as a view, a string or a C string (null is a fatal
// check).
class HistogramNameArg {
 public:
  HistogramNameArg(std::string_view name) : name_(name) {}  // NOLINT
  HistogramNameArg(const std::string& name) : name_(name) {}  // NOLINT
  HistogramNameArg(const char* name);  // NOLINT

  std::string_view view() const { return name_; }

 private:
  std::string_view name_;
};

// Sparse histogram: one count per exact sample.
void RecordHistogramSparse(HistogramNameArg name, int32_t sample);

// Boolean: false and true buckets.
void RecordHistogramBoolean(HistogramNameArg name, bool sample);

// Linear 1 .. exclusive_maximum with exclusive_maximum + 1 buckets: one per
// value, samples at or above the maximum in the overflow bucket.
void RecordHistogramExactLinear(HistogramNameArg name, int32_t sample,
                                int32_t exclusive_maximum);
// Linear 1 .. 101, 102 buckets.
void RecordHistogramPercentage(HistogramNameArg name, int32_t percent);
// Linear 1 .. 100, 101 buckets.
void RecordHistogramExactLinear100(HistogramNameArg name, int32_t sample);

// Exponential counts.
void RecordHistogramCustomCounts(HistogramNameArg name, int32_t sample,
                                 int32_t minimum, int32_t maximum,
                                 size_t buckets);
void RecordHistogramCounts100(HistogramNameArg name, int32_t sample);
void RecordHistogramCounts1000(HistogramNameArg name, int32_t sample);
void RecordHistogramCounts10000(HistogramNameArg name, int32_t sample);
void RecordHistogramCounts100000(HistogramNameArg name, int32_t sample);
void RecordHistogramCounts1M(HistogramNameArg name, int32_t sample);
void RecordHistogramCounts10M(HistogramNameArg name, int32_t sample);
// 1000 .. 500000 KB, 50 buckets.
void RecordHistogramMemoryKB(HistogramNameArg name, int32_t sample);
// 1 .. 64000 MB, 100 buckets.
void RecordHistogramMemoryLargeMB(HistogramNameArg name, int32_t sample);

// Exponential times in whole milliseconds.
void RecordHistogramCustomTimes(HistogramNameArg name, TimeDelta sample,
                                TimeDelta minimum, TimeDelta maximum,
                                size_t buckets);
// 1 ms .. 10 s, 50 buckets.
void RecordHistogramTimes(HistogramNameArg name, TimeDelta sample);
// 1 ms .. 3 min, 50 buckets.
void RecordHistogramMediumTimes(HistogramNameArg name, TimeDelta sample);
// 1 ms .. 1 h, 50 buckets.
void RecordHistogramLongTimes50(HistogramNameArg name, TimeDelta sample);
// 1 ms .. 1 h, 100 buckets.
void RecordHistogramLongTimes(HistogramNameArg name, TimeDelta sample);

// Exponential times in microseconds.
void RecordHistogramCustomMicrosecondsTimes(HistogramNameArg name,
                                            TimeDelta sample,
                                            TimeDelta minimum,
                                            TimeDelta maximum,
                                            size_t buckets);
// 1 us .. 10 s, 50 buckets.
void RecordHistogramMicrosecondsTimes(HistogramNameArg name, TimeDelta sample);
// The same range under the name the storage code uses.
inline void RecordHistogramTimesUs(HistogramNameArg name, TimeDelta sample) {
  RecordHistogramMicrosecondsTimes(name, sample);
}

// The histograms the helpers above record into, for call sites that keep
// them (HistogramHandle): the same kind, layout and flags.
HistogramBase* SparseHistogramNamed(std::string_view name);
HistogramBase* BooleanHistogramNamed(std::string_view name);
HistogramBase* ExactLinearHistogramNamed(std::string_view name,
                                         int32_t exclusive_maximum);
HistogramBase* CustomCountsHistogramNamed(std::string_view name,
                                          int32_t minimum, int32_t maximum,
                                          size_t buckets);
HistogramBase* CustomTimesHistogramNamed(std::string_view name,
                                         TimeDelta minimum, TimeDelta maximum,
                                         size_t buckets);
// RecordHistogramTimes's layout.
HistogramBase* TimesHistogramNamed(std::string_view name);

// The first four bytes of the SHA-1 digest of `text`, little-endian: the
// sample of name-valued histograms.
uint32_t NameHash32(std::string_view text);

// Records the time from construction to destruction.
class ScopedHistogramTimer {
 public:
  enum class Kind : int32_t {
    kMicrosecondsTimes = 0,  // 1 us .. 10 s
    kTimes = 1,              // 1 ms .. 10 s
    kMediumTimes = 2,        // 1 ms .. 3 min
    kLongTimes = 3,          // 1 ms .. 1 h, 50 buckets
  };

  // An empty name records nothing.
  ScopedHistogramTimer(std::string_view name, Kind kind);
  ScopedHistogramTimer(const ScopedHistogramTimer&) = delete;
  ScopedHistogramTimer& operator=(const ScopedHistogramTimer&) = delete;
  ~ScopedHistogramTimer();

 private:
  const MonotonicTime start_;
  const Kind kind_;
  const std::string name_;
};

// For tests: bucket minimum (for sparse histograms: the sample) -> count of
// the samples of `name` not yet taken as a delta; empty when there are none.
std::map<int64_t, int64_t> GetHistogramSamplesForTesting(
    std::string_view name);
// For tests: a copy of the samples of `name` not yet taken as a delta
// (their sum, counts by value); null when no such histogram exists.
std::unique_ptr<HistogramSamples> SnapshotHistogramForTesting(
    std::string_view name);

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_FUNCTIONS_H_
