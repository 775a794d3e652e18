/*
 * Turns each recording call into a factory lookup followed by one Add. The Record functions reach
 * the factories through shared adders or through the Named getters, which fix the kind, the layout
 * and the helper flag, so a call site that keeps a getter's pointer feeds the same histogram as
 * the matching direct call. Nothing is cached here: a repeated call goes back to the factory,
 * which answers with the histogram already registered. The scoped timer picks one of the time
 * helpers when it is destroyed, and the two testing functions read samples back through the
 * StatisticsRecorder.
 */
#include "base/metrics/histogram_functions.h"

#include <memory>

#include "base/check.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"

namespace base {

namespace {

// Given to each factory call below, by recorders and getters alike, so a histogram has the same
// flag whichever of them creates it.
constexpr int32_t kFlags = kRecordedByHelperFlag;

void AddCounts(HistogramNameArg name, int32_t sample, int32_t minimum,
               int32_t maximum, size_t buckets) {
  // No null check is needed: refused arguments, or a name already registered with another kind or
  // layout, yield the DummyHistogram.
  CustomCountsHistogramNamed(name.view(), minimum, maximum, buckets)
      ->Add(sample);
}

void AddTime(HistogramNameArg name, TimeDelta sample, TimeDelta minimum,
             TimeDelta maximum, size_t buckets) {
  // Bounds and sample are converted separately, the bounds by the factory and the sample by
  // HistogramAddTime, and both end up in whole milliseconds: a sample of 1.5 ms is counted as 1.
  HistogramAddTime(
      CustomTimesHistogramNamed(name.view(), minimum, maximum, buckets),
      sample);
}

void AddMicrosecondsTime(HistogramNameArg name, TimeDelta sample,
                         TimeDelta minimum, TimeDelta maximum,
                         size_t buckets) {
  // Factory and adder must both be the microsecond variants. With the millisecond adder a sample
  // of 1234 us would be counted as 1 in a layout whose bounds are microseconds.
  HistogramAddTimeMicroseconds(
      Histogram::FactoryGetForMicroseconds(name.view(), minimum, maximum,
                                           buckets, kFlags),
      sample);
}

constexpr TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }
constexpr TimeDelta Us(int64_t us) { return TimeDelta::FromMicroseconds(us); }

}  // namespace

HistogramNameArg::HistogramNameArg(const char* name) {
  // Has to precede the assignment, since building a string_view from a null pointer is undefined.
  // The view does not own the characters, so they must outlive this object.
  CHECK(name != nullptr) << "null histogram name";
  name_ = name;
}

HistogramBase* SparseHistogramNamed(std::string_view name) {
  return SparseHistogram::FactoryGet(name, kFlags);
}

HistogramBase* BooleanHistogramNamed(std::string_view name) {
  return BooleanHistogram::FactoryGet(name, kFlags);
}

HistogramBase* ExactLinearHistogramNamed(std::string_view name,
                                         int32_t exclusive_maximum) {
  // The extra bucket holds samples below 1. An exclusive_maximum of 5 gives 6 buckets starting at
  // 0, 1, 2, 3, 4 and 5. The cast comes before the + 1 so that the largest int32_t does not
  // overflow.
  return LinearHistogram::FactoryGet(name, 1, exclusive_maximum,
                                     static_cast<size_t>(exclusive_maximum) + 1,
                                     kFlags);
}

HistogramBase* CustomCountsHistogramNamed(std::string_view name,
                                          int32_t minimum, int32_t maximum,
                                          size_t buckets) {
  return Histogram::FactoryGet(name, minimum, maximum, buckets, kFlags);
}

HistogramBase* CustomTimesHistogramNamed(std::string_view name,
                                         TimeDelta minimum, TimeDelta maximum,
                                         size_t buckets) {
  return Histogram::FactoryGetForTimes(name, minimum, maximum, buckets, kFlags);
}

HistogramBase* TimesHistogramNamed(std::string_view name) {
  // Has to match the layout in RecordHistogramTimes. If the two differed, a name used through both
  // would be a layout mismatch, and the later caller would get the DummyHistogram.
  return CustomTimesHistogramNamed(name, Ms(1), Ms(10000), 50);
}

void RecordHistogramSparse(HistogramNameArg name, int32_t sample) {
  SparseHistogramNamed(name.view())->Add(sample);
}

void RecordHistogramBoolean(HistogramNameArg name, bool sample) {
  HistogramAddBoolean(BooleanHistogramNamed(name.view()), sample);
}

void RecordHistogramExactLinear(HistogramNameArg name, int32_t sample,
                                int32_t exclusive_maximum) {
  ExactLinearHistogramNamed(name.view(), exclusive_maximum)->Add(sample);
}

void RecordHistogramPercentage(HistogramNameArg name, int32_t percent) {
  // 101 instead of 100 gives 100 percent a bucket of its own; 101 and above share the overflow
  // bucket.
  RecordHistogramExactLinear(name, percent, 101);
}

void RecordHistogramExactLinear100(HistogramNameArg name, int32_t sample) {
  // Here 100 is already overflow and shares its bucket with all larger samples, unlike in
  // RecordHistogramPercentage.
  RecordHistogramExactLinear(name, sample, 100);
}

void RecordHistogramCustomCounts(HistogramNameArg name, int32_t sample,
                                 int32_t minimum, int32_t maximum,
                                 size_t buckets) {
  AddCounts(name, sample, minimum, maximum, buckets);
}

void RecordHistogramCounts100(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 100, 50);
}

void RecordHistogramCounts1000(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 1000, 50);
}

void RecordHistogramCounts10000(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 10000, 50);
}

void RecordHistogramCounts100000(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 100000, 50);
}

void RecordHistogramCounts1M(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 1000000, 50);
}

void RecordHistogramCounts10M(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 10000000, 50);
}

void RecordHistogramMemoryKB(HistogramNameArg name, int32_t sample) {
  // With a minimum of 1000, samples below 1000 are not told apart: 5 and 999 both land in the
  // underflow bucket.
  AddCounts(name, sample, 1000, 500000, 50);
}

void RecordHistogramMemoryLargeMB(HistogramNameArg name, int32_t sample) {
  AddCounts(name, sample, 1, 64000, 100);
}

void RecordHistogramCustomTimes(HistogramNameArg name, TimeDelta sample,
                                TimeDelta minimum, TimeDelta maximum,
                                size_t buckets) {
  AddTime(name, sample, minimum, maximum, buckets);
}

void RecordHistogramTimes(HistogramNameArg name, TimeDelta sample) {
  AddTime(name, sample, Ms(1), Ms(10000), 50);
}

void RecordHistogramMediumTimes(HistogramNameArg name, TimeDelta sample) {
  AddTime(name, sample, Ms(1), Ms(180000), 50);
}

void RecordHistogramLongTimes50(HistogramNameArg name, TimeDelta sample) {
  AddTime(name, sample, Ms(1), Ms(3600000), 50);
}

void RecordHistogramLongTimes(HistogramNameArg name, TimeDelta sample) {
  // Differs from RecordHistogramLongTimes50 in the bucket count alone, which is enough to make the
  // layouts mismatch, so one name cannot be used with both.
  AddTime(name, sample, Ms(1), Ms(3600000), 100);
}

void RecordHistogramCustomMicrosecondsTimes(HistogramNameArg name,
                                            TimeDelta sample,
                                            TimeDelta minimum,
                                            TimeDelta maximum,
                                            size_t buckets) {
  AddMicrosecondsTime(name, sample, minimum, maximum, buckets);
}

void RecordHistogramMicrosecondsTimes(HistogramNameArg name, TimeDelta sample) {
  AddMicrosecondsTime(name, sample, Us(1), Us(10000000), 50);
}

// Not the hash that registry lookups use; those take Md5NameHash.
uint32_t NameHash32(std::string_view text) { return Sha1NameHash(text); }

// Members are initialised in declaration order, so the clock is read before the name is copied.
// The copy is needed because the name is used again at destruction, when the caller's characters
// may be gone.
ScopedHistogramTimer::ScopedHistogramTimer(std::string_view name, Kind kind)
    : start_(MonotonicNow()), kind_(kind), name_(name) {}

ScopedHistogramTimer::~ScopedHistogramTimer() {
  if (name_.empty()) return;
  // Taken before the lookup, so the cost of finding or creating the histogram is not part of the
  // recorded time.
  const TimeDelta elapsed = MonotonicNow() - start_;
  // There is no default case: a value cast from outside the enumerators matches nothing and
  // records nothing.
  switch (kind_) {
    case Kind::kMicrosecondsTimes:
      RecordHistogramMicrosecondsTimes(name_, elapsed);
      break;
    case Kind::kTimes:
      RecordHistogramTimes(name_, elapsed);
      break;
    case Kind::kMediumTimes:
      RecordHistogramMediumTimes(name_, elapsed);
      break;
    case Kind::kLongTimes:
      RecordHistogramLongTimes50(name_, elapsed);
      break;
  }
}

std::map<int64_t, int64_t> GetHistogramSamplesForTesting(
    std::string_view name) {
  std::map<int64_t, int64_t> samples;
  const std::unique_ptr<HistogramSamples> unlogged =
      SnapshotHistogramForTesting(name);
  // A name that was not registered gives the same empty map as a histogram without pending
  // samples.
  if (unlogged == nullptr) return samples;
  for (auto it = unlogged->Iterator(); !it->Done(); it->Next()) {
    int32_t minimum;
    int64_t maximum;
    int32_t count;
    it->Get(&minimum, &maximum, &count);
    // Keyed by the bucket's lower bound: percentage samples 101 and 250 come out as the single
    // entry 101 -> 2.
    samples[minimum] += count;
  }
  return samples;
}

std::unique_ptr<HistogramSamples> SnapshotHistogramForTesting(
    std::string_view name) {
  // A plain lookup that does not create the histogram, so reading a name leaves the registry
  // unchanged.
  HistogramBase* histogram = StatisticsRecorder::Find(Md5NameHash(name), name);
  return histogram ? histogram->SnapshotUnlogged() : nullptr;
}

}  // namespace base
