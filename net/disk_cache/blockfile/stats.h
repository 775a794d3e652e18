// The statistics record of the block-file store: a histogram of stored data
// sizes and a set of event counters, kept in one 512-byte block of the
// cache and reported as name and value pairs.

#ifndef NET_DISK_CACHE_BLOCKFILE_STATS_H_
#define NET_DISK_CACHE_BLOCKFILE_STATS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace disk_cache {

// The stored record, decoded: a histogram of data sizes and the counters.
struct StatsRecord {
  std::array<int32_t, 28> size_counts{};
  std::array<int64_t, 22> event_counts{};
};

class BlockFileStats {
 public:
  enum Counter : int {
    OPEN_MISS = 0,
    OPEN_HIT,
    CREATE_MISS,
    CREATE_HIT,
    RESURRECT_HIT,
    CREATE_ERROR,
    TRIM_ENTRY,
    DOOM_ENTRY,
    DOOM_CACHE,
    INVALID_ENTRY,
    OPEN_ENTRIES,
    MAX_ENTRIES,
    TIMER,
    READ_DATA,
    WRITE_DATA,
    OPEN_RANKINGS,
    GET_RANKINGS,
    FATAL_ERROR,
    LAST_REPORT,
    LAST_REPORT_TIMER,
    DOOM_RECENT,
    UNUSED,
    MAX_COUNTER,
  };

  static constexpr int kSizeBuckets = 28;
  static constexpr uint32_t kSignature = 0xF01427E0;
  static constexpr size_t kRecordSize = 296;

  static constexpr int RecordBlockSize() { return 512; }
  static int SizeBucket(int64_t size);

  // Loads the record from `stored` (empty: a fresh record). An older,
  // shorter record is upgraded in place; an unusable one is reset in place.
  // False when the bytes are neither a record nor all zero.
  [[nodiscard]] bool Init(std::span<uint8_t> stored, uint32_t storage_address);
  // Writes the record; 0 when `buffer` is too small.
  size_t Serialize(std::span<uint8_t> buffer, uint32_t* storage_address) const;

  void CountEvent(Counter counter);
  int64_t CounterValue(Counter counter) const;
  void SetCounterValue(Counter counter, int64_t value);
  void ClearHitCounters();
  void MoveSizeCount(int64_t old_size, int64_t new_size);
  // Once per process: negative size counts become 0.
  void ClampNegativeSizes();
  void AppendReport(std::vector<std::pair<std::string, std::string>>* report) const;

  int32_t SizeCount(int bucket) const {
    return data_.size_counts.at(static_cast<size_t>(bucket));
  }

 private:
  uint32_t storage_address_ = 0;
  StatsRecord data_;
};

// The backend's name for its statistics.
using CacheStats = BlockFileStats;

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_STATS_H_
