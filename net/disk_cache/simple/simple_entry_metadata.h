// The index's 8-byte record of one entry: last use (or, for the
// application cache, a trailer prefetch size), the size on disk in 256-byte
// units and two hint bits.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_METADATA_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_METADATA_H_

#include <cstdint>
#include <unordered_map>

#include "base/time/time.h"

namespace disk_cache {

inline constexpr int kSimpleAppCacheType = 3;

class EntryMetadata {
 public:
  // A size whose rounding reaches 2^38 bytes does not fit.
  static constexpr uint64_t kMaxEntrySize = (uint64_t{1} << 38) - 256;

  EntryMetadata() = default;
  EntryMetadata(base::WallTime last_used, uint64_t entry_size);
  EntryMetadata(int32_t trailer_prefetch_size, uint64_t entry_size);

  base::WallTime GetLastUsedTime() const;
  void SetLastUsedTime(base::WallTime time);
  int32_t GetTrailerPrefetchSize() const { return static_cast<int32_t>(word0_); }
  void SetTrailerPrefetchSize(int32_t size) { word0_ = static_cast<uint32_t>(size); }
  uint32_t RawTimeForSorting() const { return word0_; }
  void SetRawTime(uint32_t seconds) { word0_ = seconds; }

  uint64_t GetEntrySize() const { return uint64_t{word1_ & kSizeMask} << 8; }
  // Rounds up to 256 bytes; false (unchanged) when it does not fit.
  [[nodiscard]] bool SetEntrySize(uint64_t entry_size);
  uint8_t GetHints() const { return static_cast<uint8_t>(word1_ >> 30); }
  void SetHints(uint8_t hints);

  bool operator==(const EntryMetadata&) const = default;

 private:
  static constexpr uint32_t kSizeMask = (1u << 30) - 1;
  uint32_t word0_ = 0;
  uint32_t word1_ = 0;
};

using EntrySet = std::unordered_map<uint64_t, EntryMetadata>;

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_METADATA_H_
