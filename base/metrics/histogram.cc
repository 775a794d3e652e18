/*
 * Builds histograms with fixed buckets in exponential, linear, boolean and custom layouts, records
 * samples in them and hands out their counts. A factory fills a FactoryRecord with the layout and
 * two function pointers, one making the bucket boundaries and one the heap object, and passes it
 * to Build. Each histogram keeps two sample sets over the same boundaries: new samples go to the
 * unlogged set, and MarkLogged or TakeDelta carry them over to the logged set. The derived classes
 * differ in type and boundaries and share the recording and snapshot code of Histogram.
 */
#include "base/metrics/histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/check_op.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram_factory.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/persistent_sample_vector.h"
#include "base/metrics/sample_vector.h"
#include "base/metrics/statistics_recorder.h"
#include "base/serial_buffer.h"
#include "base/values.h"

namespace base {

namespace {

// Values outside int32 stick to the nearest limit instead of wrapping: 3,000,000,000 becomes
// 2,147,483,647.
int32_t SaturatedInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

// Factory bounds are cut to their low 32 bits, not saturated.
int32_t Low32(int64_t value) {
  // For example 4,294,968,296 (2^32 + 1000) becomes 1000, and 3,000,000,000 becomes
  // -1,294,967,296.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::unique_ptr<BucketRanges> MakeExponentialRanges(
    const metrics_internal::FactoryRecord& record) {
  // One boundary more than there are buckets, because bucket i spans from range(i) up to range(i +
  // 1) and the last bucket needs an end.
  auto ranges = std::make_unique<BucketRanges>(record.bucket_count + 1);
  Histogram::InitializeExponentialRanges(record.minimum, record.maximum,
                                         ranges.get());
  return ranges;
}

std::unique_ptr<BucketRanges> MakeLinearRanges(
    const metrics_internal::FactoryRecord& record) {
  auto ranges = std::make_unique<BucketRanges>(record.bucket_count + 1);
  LinearHistogram::InitializeLinearRanges(record.minimum, record.maximum,
                                          ranges.get());
  return ranges;
}

std::unique_ptr<BucketRanges> MakeBooleanRanges(
    const metrics_internal::FactoryRecord& /*record*/) {
  // Four boundaries make three buckets. With minimum 1 and maximum 2 the linear formula sets
  // indexes 1 and 2 to exactly 1 and 2, so false (0) and true (1) fall into separate buckets and
  // the third starts at 2.
  auto ranges = std::make_unique<BucketRanges>(4);
  LinearHistogram::InitializeLinearRanges(1, 2, ranges.get());
  return ranges;
}

std::unique_ptr<BucketRanges> MakeCustomRanges(
    const metrics_internal::FactoryRecord& record) {
  // Works on a copy, so callers may pass boundaries unsorted, repeated, and with or without 0. For
  // {5, 1, 5} the result is 0, 1, 5, kRangeEnd, which is three buckets.
  std::vector<int32_t> values(record.custom_ranges.begin(),
                              record.custom_ranges.end());
  values.push_back(0);
  values.push_back(Histogram::kRangeEnd);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return std::make_unique<BucketRanges>(values);
}

HistogramBase* GetBucketed(std::string_view name, HistogramType type,
                           int32_t minimum, int32_t maximum,
                           size_t bucket_count, int32_t flags,
                           metrics_internal::FactoryRecord::MakeRanges ranges,
                           metrics_internal::FactoryRecord::MakeOnHeap heap) {
  // The record must be complete before SanitizeArguments sees it. When that answers false, nothing
  // is built and the caller gets what ReportBadArguments returns.
  metrics_internal::FactoryRecord record(name, type, ranges, heap);
  record.minimum = minimum;
  record.maximum = maximum;
  record.bucket_count = bucket_count;
  record.flags = flags;
  if (!metrics_internal::SanitizeArguments(record,
                                           /*linear=*/type == LINEAR_HISTOGRAM))
    return metrics_internal::ReportBadArguments(record);
  return metrics_internal::Build(record);
}

}  // namespace

// Histogram ------------------------------------------------------------------

HistogramBase* Histogram::FactoryGet(std::string_view name, int32_t minimum,
                                     int32_t maximum, size_t bucket_count,
                                     int32_t flags) {
  return GetBucketed(name, HISTOGRAM, minimum, maximum, bucket_count, flags,
                     &MakeExponentialRanges, &Histogram::MakeOnHeap);
}

HistogramBase* Histogram::FactoryGet(const char* name, int32_t minimum,
                                     int32_t maximum, size_t bucket_count,
                                     int32_t flags) {
  // Must come before the conversion: constructing a string_view from a null pointer is undefined
  // behaviour.
  CHECK(name != nullptr);
  return FactoryGet(std::string_view(name), minimum, maximum, bucket_count,
                    flags);
}

HistogramBase* Histogram::FactoryGetForTimes(std::string_view name,
                                             TimeDelta minimum,
                                             TimeDelta maximum,
                                             size_t bucket_count,
                                             int32_t flags) {
  return FactoryGet(name, Low32(minimum.InMilliseconds()),
                    Low32(maximum.InMilliseconds()), bucket_count, flags);
}

HistogramBase* Histogram::FactoryGetForTimes(const char* name,
                                             TimeDelta minimum,
                                             TimeDelta maximum,
                                             size_t bucket_count,
                                             int32_t flags) {
  CHECK(name != nullptr);
  return FactoryGetForTimes(std::string_view(name), minimum, maximum,
                            bucket_count, flags);
}

HistogramBase* Histogram::FactoryGetForMicroseconds(std::string_view name,
                                                    TimeDelta minimum,
                                                    TimeDelta maximum,
                                                    size_t bucket_count,
                                                    int32_t flags) {
  // Microseconds fill an int32 after about 35 minutes, so bounds should stay below that to reach
  // the factory unchanged.
  return FactoryGet(name, Low32(minimum.InMicroseconds()),
                    Low32(maximum.InMicroseconds()), bucket_count, flags);
}

HistogramBase* Histogram::FactoryGetForMicroseconds(const char* name,
                                                    TimeDelta minimum,
                                                    TimeDelta maximum,
                                                    size_t bucket_count,
                                                    int32_t flags) {
  CHECK(name != nullptr);
  return FactoryGetForMicroseconds(std::string_view(name), minimum, maximum,
                                   bucket_count, flags);
}

// Spaces the boundaries evenly on a logarithmic scale, so buckets widen as values grow. The
// minimum must be at least 1, since its logarithm is taken. With minimum 1, maximum 100 and 5
// buckets, indexes 1 to 4 become 1, 5, 22 and 100.
void Histogram::InitializeExponentialRanges(int32_t minimum, int32_t maximum,
                                            BucketRanges* ranges) {
  CHECK_GE(ranges->size(), 3u);
  const size_t bucket_count = ranges->size() - 1;
  ranges->set_range(1, minimum);
  int32_t current = minimum;
  const double log_max = std::log(static_cast<double>(maximum));
  for (size_t i = 2; i < bucket_count; ++i) {
    const double log_current = std::log(static_cast<double>(current));
    // The step is recomputed from the boundary actually reached, so rounding is spread over the
    // remaining buckets. In the example, after 5 the rest is halved, giving 22.36 and hence 22.
    // The last pass divides by 1 and lands on the maximum.
    const double log_next =
        log_current +
        (log_max - log_current) / static_cast<double>(bucket_count - i);
    const int32_t next = static_cast<int32_t>(std::round(std::exp(log_next)));
    // Steps too small to reach the next integer make one-unit buckets.
    current = next > current ? next : current + 1;
    ranges->set_range(i, current);
  }
  ranges->set_range(bucket_count, kRangeEnd);
  // Has to follow the last set_range: the checksum covers the boundaries, and CheckConsistency
  // reports kRangeChecksumError when the two disagree.
  ranges->StoreChecksum();
}

// Makes a histogram whose two sample sets live in persistent blocks instead of on the heap. Both
// share one name hash and one set of ranges but need separate metadata and counts, or logged and
// unlogged samples would mix.
std::unique_ptr<HistogramBase> Histogram::CreateFromRecord(
    HistogramType type, std::string_view name, uint64_t name_hash,
    const BucketRanges* ranges, const LazyPersistentBlock& counts,
    const LazyPersistentBlock& logged_counts, SamplesMeta* meta,
    SamplesMeta* logged_meta) {
  auto unlogged = std::make_unique<PersistentSampleVector>(
      name, name_hash, ranges, meta, counts);
  auto logged = std::make_unique<PersistentSampleVector>(
      name, name_hash, ranges, logged_meta, logged_counts);
  Histogram* histogram = nullptr;
  switch (type) {
    case HISTOGRAM:
      histogram = new Histogram(name, ranges, std::move(unlogged),
                                std::move(logged));
      break;
    case LINEAR_HISTOGRAM:
      histogram = new LinearHistogram(name, ranges, std::move(unlogged),
                                      std::move(logged));
      break;
    case BOOLEAN_HISTOGRAM:
      histogram = new BooleanHistogram(name, ranges, std::move(unlogged),
                                       std::move(logged));
      break;
    case CUSTOM_HISTOGRAM:
      histogram = new CustomHistogram(name, ranges, std::move(unlogged),
                                      std::move(logged));
      break;
    case SPARSE_HISTOGRAM:
    // These types have no bucket layout for this class to build, so the result is null and the two
    // sample sets are freed on return. Callers must check for it.
    case DUMMY_HISTOGRAM:
      break;
  }
  return std::unique_ptr<HistogramBase>(histogram);
}

std::unique_ptr<HistogramBase> Histogram::MakeOnHeap(
    std::string_view name, uint64_t name_hash, const BucketRanges* ranges) {
  // The name is interned first, so the histogram does not lean on the caller's text staying alive.
  return std::unique_ptr<HistogramBase>(
      new Histogram(InternName(name), name_hash, ranges));
}

Histogram::Histogram(std::string_view name, uint64_t name_hash,
                     const BucketRanges* ranges)
    : Histogram(name, ranges, std::make_unique<SampleVector>(name_hash, ranges),
                std::make_unique<SampleVector>(name_hash, ranges)) {}

// The ranges are kept as a plain pointer that is also handed to every snapshot, so they must
// outlive the histogram and the snapshots taken from it.
Histogram::Histogram(std::string_view name, const BucketRanges* ranges,
                     std::unique_ptr<HistogramSamples> unlogged_samples,
                     std::unique_ptr<HistogramSamples> logged_samples)
    : HistogramBase(name),
      bucket_ranges_(ranges),
      unlogged_samples_(std::move(unlogged_samples)),
      logged_samples_(std::move(logged_samples)) {}

Histogram::~Histogram() = default;

int32_t Histogram::RangeAt(size_t index) const {
  return bucket_ranges_->range(index);
}

size_t Histogram::BucketCount() const { return bucket_ranges_->size() - 1; }

int32_t Histogram::LayoutMinimum() const {
  // With a single bucket, index 1 is already the closing boundary, so there is no inner boundary
  // to report and -1 stands for none.
  return BucketCount() >= 2 ? RangeAt(1) : -1;
}

int32_t Histogram::LayoutMaximum() const {
  // This is where the last bucket starts, not where it ends: 100 for boundaries 1, 5, 22, 100,
  // kRangeEnd.
  return BucketCount() >= 2 ? RangeAt(BucketCount() - 1) : -1;
}

uint64_t Histogram::NameHash() const { return unlogged_samples_->id(); }

HistogramType Histogram::Type() const { return HISTOGRAM; }

bool Histogram::MatchesConstructionArguments(int32_t minimum, int32_t maximum,
                                             size_t bucket_count) const {
  // Compares against the layout as built. Boundaries between minimum and maximum are not looked
  // at.
  return BucketCount() == bucket_count && LayoutMinimum() == minimum &&
         LayoutMaximum() == maximum;
}

void Histogram::AddCount(int32_t sample, int32_t count) {
  // Out-of-range samples are kept rather than dropped: -5 counts as 0, and anything above
  // kSampleMax counts as kSampleMax. Callbacks receive the clamped value too.
  sample = std::clamp(sample, 0, kSampleMax);
  CHECK_GT(count, 0);
  unlogged_samples_->Accumulate(sample, count);
  // Runs after the sample is stored, so a callback that takes a snapshot finds it there. The check
  // skips the call when nobody listens.
  if (StatisticsRecorder::have_active_callbacks()) RunCallbacks(sample);
}

bool Histogram::AddSamples(const HistogramSamples& samples) {
  // Merged samples enter the unlogged set like recorded ones, so the next delta includes them.
  return unlogged_samples_->Add(samples);
}

bool Histogram::AddSamplesFromSerial(SerialBufferReader& reader) {
  return unlogged_samples_->AddFromSerial(reader);
}

uint32_t Histogram::CheckConsistency(const HistogramSamples& samples) const {
  uint32_t problems = kNoInconsistencies;
  // Wider than int32 and starting below 0, so a first boundary of 0 passes. After that each
  // boundary must be strictly greater than the one before; an equal one is an error as well.
  int64_t previous = -1;
  for (size_t index = 0; index < BucketCount(); ++index) {
    const int32_t range = RangeAt(index);
    if (range <= previous) problems |= kBucketOrderError;
    previous = range;
  }
  if (!bucket_ranges_->ChecksumIsValid()) problems |= kRangeChecksumError;

  // Recording threads may leave the redundant count briefly ahead of or
  // behind the buckets.
  const int64_t delta =
      int64_t{samples.redundant_count()} - samples.TotalCount();
  // A difference of up to 5 either way is accepted: 5 passes, 6 sets kCountHighError and -6 sets
  // kCountLowError. Flags add up, so one result can name several problems.
  if (delta > 5) problems |= kCountHighError;
  if (delta < -5) problems |= kCountLowError;
  return problems;
}

std::unique_ptr<HistogramSamples> Histogram::NewSnapshot() const {
  return std::make_unique<SampleVector>(NameHash(), bucket_ranges_);
}

// Every sample set below is made over this histogram's own bucket ranges, so
// each bucket of one has its place in the other: the merges cannot fail.
std::unique_ptr<HistogramSamples> Histogram::SnapshotAll() const {
  // Adding both sets gives the full total, whether or not samples have been logged.
  std::unique_ptr<HistogramSamples> snapshot = NewSnapshot();
  (void)snapshot->Add(*unlogged_samples_);
  (void)snapshot->Add(*logged_samples_);
  return snapshot;
}

std::unique_ptr<HistogramSamples> Histogram::SnapshotUnlogged() const {
  std::unique_ptr<HistogramSamples> snapshot = NewSnapshot();
  (void)snapshot->Add(*unlogged_samples_);
  return snapshot;
}

// Meant for samples taken earlier with SnapshotUnlogged. Subtracting that snapshot, instead of
// clearing the set, keeps what was recorded since: with 10 samples in the snapshot and 12 now
// present, 2 stay unlogged for the next round.
void Histogram::MarkLogged(const HistogramSamples& samples) {
  (void)unlogged_samples_->Subtract(samples);
  (void)logged_samples_->Add(samples);
}

// Does snapshot and marking in one go. The logged set is fed from the extracted snapshot, not from
// the live set, so it receives exactly what the caller gets even if other threads record
// meanwhile.
std::unique_ptr<HistogramSamples> Histogram::TakeDelta() {
  std::unique_ptr<HistogramSamples> snapshot = NewSnapshot();
  (void)snapshot->Extract(*unlogged_samples_);
  (void)logged_samples_->Add(*snapshot);
  return snapshot;
}

std::unique_ptr<HistogramSamples> Histogram::TakeFinalDelta() const {
  // Being const, it moves nothing to the logged set: the samples stay unlogged, and a second call
  // would return them again.
  return SnapshotUnlogged();
}

DictValue Histogram::GraphDict() const {
  return SnapshotAll()->GraphDict(histogram_name(), flags());
}

// The order of the fields is the format, so a reader must take them in the same sequence, and
// CustomHistogram appends to it. A layout without inner boundaries writes its -1 limits as
// 0xFFFFFFFF.
void Histogram::WriteInfo(SerialBuffer& buffer) const {
  const std::string_view name = histogram_name();
  buffer.WriteBytesWithLength(name.data(), name.size());
  buffer.WriteUInt32(flags());
  buffer.WriteUInt32(static_cast<uint32_t>(LayoutMinimum()));
  buffer.WriteUInt32(static_cast<uint32_t>(LayoutMaximum()));
  buffer.WriteUInt32(static_cast<uint32_t>(BucketCount()));
  buffer.WriteUInt32(bucket_ranges_->checksum());
}

DictValue Histogram::Parameters() const {
  DictValue parameters;
  // Type() is answered by the derived class, so this one method serves all four kinds.
  DictSetCString(parameters, "type", HistogramTypeName(Type()));
  DictSetInt(parameters, "min", LayoutMinimum());
  DictSetInt(parameters, "max", LayoutMaximum());
  DictSetInt(parameters, "bucket_count", static_cast<int32_t>(BucketCount()));
  return parameters;
}

// LinearHistogram ------------------------------------------------------------

HistogramBase* LinearHistogram::FactoryGet(std::string_view name,
                                           int32_t minimum, int32_t maximum,
                                           size_t bucket_count,
                                           int32_t flags) {
  return GetBucketed(name, LINEAR_HISTOGRAM, minimum, maximum, bucket_count,
                     flags, &MakeLinearRanges, &LinearHistogram::MakeOnHeap);
}

HistogramBase* LinearHistogram::FactoryGet(const char* name, int32_t minimum,
                                           int32_t maximum,
                                           size_t bucket_count,
                                           int32_t flags) {
  CHECK(name != nullptr);
  return FactoryGet(std::string_view(name), minimum, maximum, bucket_count,
                    flags);
}

// Spaces the boundaries evenly by weighting minimum and maximum. With minimum 1, maximum 10 and 5
// buckets the divisor is 3, and indexes 1 to 4 become 1, 4, 7 and 10.
void LinearHistogram::InitializeLinearRanges(int32_t minimum, int32_t maximum,
                                             BucketRanges* ranges) {
  CHECK_GE(ranges->size(), 3u);
  const size_t bucket_count = ranges->size() - 1;
  // Doubles, because a large maximum times the bucket count would overflow an int32.
  const double min = minimum;
  const double max = maximum;
  const double divisor = static_cast<double>(bucket_count - 2);
  for (size_t i = 1; i < bucket_count; ++i) {
    const double value = (min * static_cast<double>(bucket_count - 1 - i) +
                          max * static_cast<double>(i - 1)) /
                         divisor;
    // Adding 0.5 before truncating rounds to the nearest integer. With 6 buckets from 1 to 10 the
    // exact values 3.25, 5.5 and 7.75 become 3, 6 and 8.
    ranges->set_range(i, static_cast<int32_t>(value + 0.5));
  }
  ranges->set_range(bucket_count, kRangeEnd);
  ranges->StoreChecksum();
}

std::unique_ptr<HistogramBase> LinearHistogram::MakeOnHeap(
    std::string_view name, uint64_t name_hash, const BucketRanges* ranges) {
  return std::unique_ptr<HistogramBase>(
      new LinearHistogram(InternName(name), name_hash, ranges));
}

HistogramType LinearHistogram::Type() const { return LINEAR_HISTOGRAM; }

// BooleanHistogram -----------------------------------------------------------

HistogramBase* BooleanHistogram::FactoryGet(std::string_view name,
                                            int32_t flags) {
  metrics_internal::FactoryRecord record(name, BOOLEAN_HISTOGRAM,
                                         &MakeBooleanRanges,
                                         &BooleanHistogram::MakeOnHeap);
  // These constants must agree with the four boundaries of MakeBooleanRanges. Being fixed, they go
  // to Build directly, without SanitizeArguments.
  record.minimum = 1;
  record.maximum = 2;
  record.bucket_count = 3;
  record.flags = flags;
  return metrics_internal::Build(record);
}

HistogramBase* BooleanHistogram::FactoryGet(const char* name, int32_t flags) {
  CHECK(name != nullptr);
  return FactoryGet(std::string_view(name), flags);
}

std::unique_ptr<HistogramBase> BooleanHistogram::MakeOnHeap(
    std::string_view name, uint64_t name_hash, const BucketRanges* ranges) {
  return std::unique_ptr<HistogramBase>(
      new BooleanHistogram(InternName(name), name_hash, ranges));
}

HistogramType BooleanHistogram::Type() const { return BOOLEAN_HISTOGRAM; }

// CustomHistogram ------------------------------------------------------------

HistogramBase* CustomHistogram::FactoryGet(
    std::string_view name, std::span<const int32_t> custom_ranges,
    int32_t flags) {
  // Bad custom ranges stop the process here instead of going through SanitizeArguments. At least
  // one value must be non-zero: MakeCustomRanges adds 0 itself, so zeros alone would leave a
  // single bucket.
  CHECK(!custom_ranges.empty()) << "custom histogram without ranges";
  bool has_non_zero = false;
  for (int32_t value : custom_ranges) {
    CHECK(value >= 0 && value <= kSampleMax)
        << "custom histogram range out of bounds: " << value;
    has_non_zero |= value != 0;
  }
  CHECK(has_non_zero) << "custom histogram ranges are all 0";

  metrics_internal::FactoryRecord record(name, CUSTOM_HISTOGRAM,
                                         &MakeCustomRanges,
                                         &CustomHistogram::MakeOnHeap);
  // The layout comes from the ranges: bucket count 0.
  record.flags = flags;
  // Only a view of the caller's array, which must stay alive until Build returns; MakeCustomRanges
  // copies the values when it runs.
  record.custom_ranges = custom_ranges;
  return metrics_internal::Build(record);
}

std::vector<int32_t> CustomHistogram::RangesFromValues(const int32_t* values,
                                                       size_t count) {
  std::vector<int32_t> ranges;
  ranges.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    ranges.push_back(values[i]);
    // The following integer closes the bucket, so each value gets one of its own. {1, 2, 5} gives
    // 1, 2, 2, 3, 5, 6, and MakeCustomRanges later drops the repeated 2. Values must stay below
    // kSampleMax, or the added boundary fails the check in FactoryGet.
    ranges.push_back(values[i] + 1);
  }
  return ranges;
}

std::unique_ptr<HistogramBase> CustomHistogram::MakeOnHeap(
    std::string_view name, uint64_t name_hash, const BucketRanges* ranges) {
  return std::unique_ptr<HistogramBase>(
      new CustomHistogram(InternName(name), name_hash, ranges));
}

HistogramType CustomHistogram::Type() const { return CUSTOM_HISTOGRAM; }

void CustomHistogram::WriteInfo(SerialBuffer& buffer) const {
  Histogram::WriteInfo(buffer);
  // Minimum, maximum and count cannot reproduce irregular boundaries, so the inner ones follow the
  // common fields, BucketCount() - 1 of them. The first and last are left out because they are 0
  // and kRangeEnd in every custom layout.
  for (size_t i = 1; i < BucketCount(); ++i)
    buffer.WriteUInt32(static_cast<uint32_t>(RangeAt(i)));
}

// Sample adders --------------------------------------------------------------

void HistogramAddTime(HistogramBase* histogram, TimeDelta duration) {
  // Saturated, unlike the factory bounds: an overlong duration must count as a very large sample,
  // not wrap round to a small or negative one.
  histogram->Add(SaturatedInt32(duration.InMilliseconds()));
}

void HistogramAddTimeMicroseconds(HistogramBase* histogram,
                                  TimeDelta duration) {
  // Durations above about 35 minutes no longer fit in microseconds and are all recorded as the
  // largest value.
  histogram->Add(SaturatedInt32(duration.InMicroseconds()));
}

void HistogramAddBoolean(HistogramBase* histogram, bool value) {
  // The values match the boolean layout: 0 lies below boundary 1, and 1 lies between boundaries 1
  // and 2.
  histogram->Add(value ? 1 : 0);
}

}  // namespace base
