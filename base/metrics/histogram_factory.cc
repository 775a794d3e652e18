/*
 * Turns a factory request, held in a FactoryRecord, into a registered histogram or the
 * DummyHistogram. SanitizeArguments repairs the bounds and bucket count in place and notes the
 * first serious problem, which ReportBadArguments can then report. Build looks the name up,
 * creates and registers a histogram when there is none, and checks the result against the request.
 * That check uses the record's values as they stand, so declared bounds need sanitising before
 * Build runs.
 */
#include "base/metrics/histogram_factory.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/dummy_histogram.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/persistent_histogram_store.h"
#include "base/metrics/statistics_recorder.h"
#include "base/source_location.h"

namespace base::metrics_internal {

namespace {

constexpr TimeDelta kDumpInterval = TimeDelta::FromDays(1);

// Names whose mismatching requests are worth a diagnostic dump.
constexpr std::string_view kDumpOnMismatch[] = {
    "DizIrire.PanelShown",
    "DizIrire.ActionTaken",
    "DizIrire.IssueCreated",
    "DizIrire.DeveloperResourceLoaded",
    "DizIrire.DeveloperResourceScheme",
    "DizIrire.ExperimentEnabledAtLaunch",
};

// Keeps the low 32 bits as a signed sample, so hash 0x00000001FFFFFFFF becomes -1.
int32_t Low32Sample(uint64_t name_hash) {
  return static_cast<int32_t>(static_cast<uint32_t>(name_hash));
}

// The first reason wins: a request that is swapped and also short of buckets stays kRangeSwapped.
void Flag(FactoryRecord& record, BadArgumentsReason reason) {
  if (record.reason == BadArgumentsReason::kNone) record.reason = reason;
}

// The sample is recorded whatever the name, but the dump needs an exact match in kDumpOnMismatch.
// Returning the dummy keeps the caller's samples out of a histogram of another kind or layout.
HistogramBase* ReportMismatch(const FactoryRecord& record) {
  RecordHistogramSparse("Histogram.MismatchedConstructionArguments",
                        Low32Sample(record.name_hash()));
  if (std::find(std::begin(kDumpOnMismatch), std::end(kDumpOnMismatch),
                record.name) != std::end(kDumpOnMismatch)) {
    DumpWithoutCrashing(SourceLocation("Build", __FILE__, __LINE__),
                        kDumpInterval);
  }
  return DummyHistogram::GetInstance();
}

}  // namespace

const char* BadArgumentsReasonText(BadArgumentsReason reason) {
  switch (reason) {
    case BadArgumentsReason::kNone:
      return "";
    case BadArgumentsReason::kRangeSwapped:
      return "RangeSwapped";
    case BadArgumentsReason::kRangeTooBig:
      return "RangeTooBig";
    case BadArgumentsReason::kTooManyBuckets:
      return "TooManyBuckets";
    case BadArgumentsReason::kBucketsInvalidMinMaxSame:
      return "BucketsInvalidMinMaxSame";
    case BadArgumentsReason::kBucketsInvalidMinMaxCount:
      return "BucketsInvalidMinMaxCount";
    case BadArgumentsReason::kBucketsInvalidMax:
      return "BucketsInvalidMax";
  }
  return "";
}

FactoryRecord::FactoryRecord(std::string_view name, HistogramType type,
                             MakeRanges make_ranges, MakeOnHeap make_on_heap)
    : make_ranges(make_ranges),
      make_on_heap(make_on_heap),
      name(name),
      type(type) {}

// Computed on first use and cached, so a name that FindByName finds costs no MD5 here unless a
// mismatch is reported. The name must not change after the first call.
uint64_t FactoryRecord::name_hash() const {
  if (!name_hash_) name_hash_ = Md5NameHash(name);
  return *name_hash_;
}

// Returns true only when no reason is set. Some repairs are silent: raising a minimum below 1,
// cutting the maximum to kSampleMax and widening the linear case below. The swap comes before the
// clamps so that they work on ordered bounds.
bool SanitizeArguments(FactoryRecord& record, bool linear) {
  // With minimum 1 this gives the range values 0, 1, 2, 2147483647, so samples 0 and 1 each get a
  // bucket of their own.
  if (linear && record.maximum == 1 && record.bucket_count == 2) {
    record.maximum = 2;
    record.bucket_count = 3;
  }
  if (record.minimum > record.maximum) {
    std::swap(record.minimum, record.maximum);
    Flag(record, BadArgumentsReason::kRangeSwapped);
  }
  if (record.minimum < 1) {
    record.minimum = 1;
    if (record.maximum < 1) record.maximum = 1;
  }
  if (record.maximum >= Histogram::kRangeEnd)
    record.maximum = Histogram::kSampleMax;
  if (record.bucket_count > Histogram::kMaxBucketCount) {
    RecordHistogramSparse("Histogram.TooManyBuckets.1000",
                          Low32Sample(record.name_hash()));
    // Use counters legitimately have one bucket per counted feature.
    if (!record.name.starts_with("Flare.UseCounter")) {
      record.bucket_count = 102;
      Flag(record, BadArgumentsReason::kTooManyBuckets);
    }
  }
  if (record.minimum == record.maximum) {
    record.maximum = record.minimum + 1;
    Flag(record, BadArgumentsReason::kBucketsInvalidMinMaxSame);
  }
  if (record.bucket_count < 3) {
    record.bucket_count = 3;
    Flag(record, BadArgumentsReason::kBucketsInvalidMinMaxCount);
  }
  // Range values are distinct integers, which limits the buckets. Minimum 1 and maximum 5 allow 0,
  // 1, 2, 3, 4, 5 and 2147483647, seven values for 5 - 1 + 2 = 6 buckets; a request for 10 is cut
  // to 6 and flagged. The 64-bit arithmetic keeps wide bounds from overflowing.
  const int64_t most_buckets =
      int64_t{record.maximum} - record.minimum + 2;
  if (static_cast<int64_t>(record.bucket_count) > most_buckets) {
    record.bucket_count = static_cast<size_t>(most_buckets);
    Flag(record, BadArgumentsReason::kBucketsInvalidMax);
  }
  return record.reason == BadArgumentsReason::kNone;
}

HistogramBase* ReportBadArguments(const FactoryRecord& record) {
  RecordHistogramSparse("Histogram.BadConstructionArguments",
                        Low32Sample(record.name_hash()));
  static CrashKeyHandle* const name_key =
      CrashKey::Create("BadHistogramArgs-name", CrashKey::kMedium);
  static CrashKeyHandle* const validity_key =
      CrashKey::Create("BadHistogramArgs-validity", CrashKey::kMedium);
  // Both values must be set before the dump and stay in scope while it is requested.
  CrashKey::ScopedSet name_value(name_key, record.name);
  CrashKey::ScopedSet validity_value(validity_key,
                                     BadArgumentsReasonText(record.reason));
  DumpWithoutCrashing(SourceLocation("FactoryGetInternal", __FILE__, __LINE__),
                      kDumpInterval);
  return DummyHistogram::GetInstance();
}

HistogramBase* Build(FactoryRecord& record) {
  HistogramBase* found = StatisticsRecorder::FindByName(record.name);
  if (found == nullptr)
    found = StatisticsRecorder::Find(record.name_hash(), record.name);
  if (found == nullptr) {
    // Decided before any ranges or histogram are made, so a name that is turned down leaves
    // nothing registered.
    if (!StatisticsRecorder::ShouldRecord(
            static_cast<uint32_t>(record.name_hash() >> 32))) {
      return DummyHistogram::GetInstance();
    }
    const BucketRanges* ranges =
        StatisticsRecorder::RegisterRanges(record.make_ranges(record).release());
    // A count of 0 means the layout comes from the ranges alone. Values 0, 1, 5, 2147483647 give 3
    // buckets, minimum 1 and maximum 5.
    if (record.bucket_count == 0) {
      record.bucket_count = ranges->size() - 1;
      record.minimum = ranges->range(1);
      record.maximum = ranges->range(record.bucket_count - 1);
    }
    std::unique_ptr<HistogramBase> created;
    PersistentHistogramStore* store = PersistentHistogramStore::Global();
    PersistentHistogramStore::Reference record_ref = 0;
    if (store != nullptr) {
      created = store->NewHistogram(record.type, record.name, record.name_hash(),
                                    record.minimum, record.maximum, ranges,
                                    record.flags, &record_ref);
    }
    // Reached without a store or when the store yields nothing. The persistent flag is cleared
    // because these counts live on the heap.
    if (created == nullptr) {
      record.flags &= ~kIsPersistentFlag;
      created = record.make_on_heap(record.name, record.name_hash(), ranges);
      created->SetFlags(static_cast<uint16_t>(record.flags));
    }
    // Register takes ownership and may return a different histogram, so this pointer serves only
    // for the comparison that tells the store whether its record was the one kept.
    HistogramBase* const made = created.get();
    found = StatisticsRecorder::Register(created.release());
    if (record_ref != 0) store->Finalize(record_ref, found == made);
  }

  if (found->Type() != record.type) return ReportMismatch(record);
  // Still 0 only when an existing histogram was found for a request without declared bounds; it is
  // accepted whatever its boundaries.
  if (record.bucket_count == 0) return found;
  if (found->MatchesConstructionArguments(record.minimum, record.maximum,
                                          record.bucket_count)) {
    return found;
  }
  return ReportMismatch(record);
}

}  // namespace base::metrics_internal
