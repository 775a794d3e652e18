/*
 * Packs the index's record of one entry into two 32-bit words; both constructors go through the
 * setters, so a size that does not fit stops the process.
 */
#include "net/disk_cache/simple/simple_entry_metadata.h"

#include <algorithm>
#include <limits>

#include "base/check.h"

namespace disk_cache {

EntryMetadata::EntryMetadata(base::WallTime last_used, uint64_t entry_size) {
  SetLastUsedTime(last_used);
  CHECK(SetEntrySize(entry_size));
}

EntryMetadata::EntryMetadata(int32_t trailer_prefetch_size, uint64_t entry_size) {
  SetTrailerPrefetchSize(trailer_prefetch_size);
  CHECK(SetEntrySize(entry_size));
}

base::WallTime EntryMetadata::GetLastUsedTime() const {
  // Zero means no time, so it must not read back as the epoch.
  if (word0_ == 0) return base::WallTime();
  return base::WallTime::UnixEpoch() +
         base::TimeDelta::FromSeconds(static_cast<int64_t>(word0_));
}

void EntryMetadata::SetLastUsedTime(base::WallTime time) {
  if (time.IsNull()) {
    word0_ = 0;
    return;
  }
  const int64_t seconds = (time - base::WallTime::UnixEpoch()).InSeconds();
  const int64_t clamped = std::clamp<int64_t>(
      seconds, 0, std::numeric_limits<uint32_t>::max());
  // A real time never reads back as no time.
  word0_ = clamped == 0 ? 1 : static_cast<uint32_t>(clamped);
}

bool EntryMetadata::SetEntrySize(uint64_t entry_size) {
  if (entry_size > kMaxEntrySize) return false;
  // 257 bytes become 2 units and read back as 512; the largest accepted size gives 2^30 - 1 units,
  // which just fills the mask.
  const uint64_t units = (entry_size + 255) >> 8;
  word1_ = (word1_ & ~kSizeMask) | static_cast<uint32_t>(units);
  return true;
}

void EntryMetadata::SetHints(uint8_t hints) {
  // Two bits are left above the size; the shift would lose higher ones.
  CHECK_LE(hints, 3);
  word1_ = (word1_ & kSizeMask) | uint32_t{hints} << 30;
}

}  // namespace disk_cache
