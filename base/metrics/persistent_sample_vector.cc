/*
 * Puts a vector's bucket counts into a block of a persistent segment, reached through a
 * LazyPersistentBlock. The constructor and AttachExistingCounts look only for a block that already
 * exists, while CreateCountsLocked also makes one or falls back to the heap. All three get their
 * span from BlockCounts, which checks size and alignment before the bytes are used as atomics.
 */
#include "base/metrics/persistent_sample_vector.h"

#include <string>

#include "base/check_op.h"
#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/metrics/histogram.h"
#include "base/metrics/process_lifetime_counts.h"
#include "base/notreached.h"
#include "base/source_location.h"

namespace base {

PersistentSampleVector::PersistentSampleVector(
    std::string_view name, uint64_t id, const BucketRanges* ranges,
    SamplesMeta* meta, const LazyPersistentBlock& counts)
    : SampleVectorCore(id, meta, ranges), counts_block_(counts) {
  // Another instance may have moved the record to counts already; while the
  // single sample is live, nobody has, and attaching here would split the
  // samples between the slot and the counts.
  if (!single_sample().IsDisabled()) return;
  const MountResult result = MountExistingCounts();
  // The enumerator's number is the recorded sample, so 0, 1 and 2 must keep their meanings.
  LinearHistogram::FactoryGet(
      "UMA.PersistentHistograms.MountExistingCountsStorageResult", 1, 2, 3,
      kRecordedByHelperFlag)
      ->Add(static_cast<int32_t>(result));
  if (result == MountResult::kCorrupt) {
    static CrashKeyHandle* const name_key =
        CrashKey::Create("PSV-name", CrashKey::kSmall);
    static CrashKeyHandle* const ref_key =
        CrashKey::Create("PSV-counts_ref", CrashKey::kSmall);
    // These locals keep both values set until the dump below has been taken.
    CrashKey::ScopedSet name_value(name_key, name.substr(0, 64));
    CrashKey::ScopedSet ref_value(ref_key,
                                  std::to_string(counts_block_.reference()));
    DumpWithoutCrashing(
        SourceLocation("PersistentSampleVector", __FILE__, __LINE__),
        TimeDelta::FromDays(1));
  }
}

PersistentSampleVector::~PersistentSampleVector() = default;

bool PersistentSampleVector::IsKnownEmpty() const {
  NOTREACHED() << "IsKnownEmpty is not supported on persistent samples";
}

SampleVectorCore::Counts PersistentSampleVector::BlockCounts() const {
  const std::span<uint8_t> bytes = counts_block_.Get();
  if (bytes.size() < sizeof(int32_t)) return Counts();
  CHECK_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % alignof(int32_t), 0u)
      << "misaligned persistent counts";
  // Four buckets need 16 bytes; a shorter span would let bucket writes run past its end.
  CHECK_GE(bytes.size(), bucket_count() * sizeof(int32_t));
  return Counts(reinterpret_cast<std::atomic<int32_t>*>(bytes.data()),
                bucket_count());
}

PersistentSampleVector::MountResult
PersistentSampleVector::MountExistingCounts() const {
  // The reference is tested before BlockCounts, because asking the block for its bytes can
  // allocate it, and a mere lookup must not do that.
  if (counts_block_.reference() == 0) return MountResult::kNothingToAttach;
  const Counts counts = BlockCounts();
  if (counts.empty()) return MountResult::kCorrupt;
  SetCounts(counts);
  return MountResult::kAttached;
}

// Takes the same steps as MountExistingCounts but tells the caller only whether counts were
// attached, so an unreadable block and a missing one both give false.
bool PersistentSampleVector::AttachExistingCounts() const {
  if (counts_block_.reference() == 0) return false;
  const Counts counts = BlockCounts();
  if (counts.empty()) return false;
  SetCounts(counts);
  return true;
}

// Returns the span without calling SetCounts, unlike the two lookups above.
SampleVectorCore::Counts PersistentSampleVector::CreateCountsLocked() {
  const Counts counts = BlockCounts();
  if (!counts.empty()) return counts;
  // Segment full or corrupt: keep counting on the heap, for the life of the
  // process (other instances may hold the pointer), unpersisted.
  return Counts(metrics_internal::AllocateProcessLifetimeCounts(bucket_count()),
                bucket_count());
}

}  // namespace base
