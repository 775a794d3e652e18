/*
 * Keeps a size histogram and event counters in memory and converts them to and from a 296-byte
 * little-endian record. Init replaces the counts from stored bytes, first repairing those bytes in
 * place where the size field differs from the current one. The counting methods then change only
 * memory, so new values reach storage only through Serialize, which also hands back the address
 * given to Init. Nothing here locks the counts.
 */
#include "net/disk_cache/blockfile/stats.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "base/check.h"

namespace disk_cache {

namespace {

// An 8-byte header (signature, then record size) comes first. The 28 four-byte size counts end at
// 8 + 112 = 120, and the 22 eight-byte counters end at 120 + 176 = 296, which is kRecordSize.
constexpr size_t kSizeCountsOffset = 8;
constexpr size_t kEventCountsOffset = 120;

// Indexed by Counter value in AppendReport, so the order must follow the enum; the assert below
// checks only the number of names.
constexpr const char* kCounterNames[] = {
    "Open miss",     "Open hit",          "Create miss",
    "Create hit",    "Resurrect hit",     "Create error",
    "Trim entry",    "Doom entry",        "Doom cache",
    "Invalid entry", "Open entries",      "Max entries",
    "Timer",         "Read data",         "Write data",
    "Open rankings", "Get rankings",      "Fatal error",
    "Last report",   "Last report timer", "Doom recent entries",
    "unused",
};
static_assert(std::size(kCounterNames) == BlockFileStats::MAX_COUNTER);
static_assert(std::tuple_size_v<decltype(StatsRecord::size_counts)> ==
              BlockFileStats::kSizeBuckets);
static_assert(std::tuple_size_v<decltype(StatsRecord::event_counts)> ==
              BlockFileStats::MAX_COUNTER);

uint64_t ReadLittleEndian(std::span<const uint8_t> bytes, size_t offset,
                          size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // Widening before the shift matters: a promoted int could not be shifted by 32 or more for the
    // 8-byte counters.
    value |= uint64_t{bytes[offset + i]} << (8 * i);
  }
  return value;
}

void WriteLittleEndian(std::span<uint8_t> bytes, size_t offset, size_t width,
                       uint64_t value) {
  for (size_t i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::atomic<bool> g_sizes_clamped{false};

}  // namespace

// Buckets are 2 KiB wide below 20 KiB, 4 KiB wide below 40 KiB, then one per power of two. For
// example, 3000 gives 3000 / 2048 + 1 = 2, and 65536 has highest bit 16 and gives 17. Sizes from
// 64 MiB up share bucket 27, and negative sizes fall into bucket 0.
int BlockFileStats::SizeBucket(int64_t size) {
  if (size < 1024) return 0;
  if (size < 20 * 1024) return static_cast<int>(size / 2048 + 1);
  if (size < 40 * 1024) return static_cast<int>((size - 20 * 1024) / 4096 + 11);
  const int highest_bit = 63 - std::countl_zero(static_cast<uint64_t>(size));
  return std::min(highest_bit + 1, kSizeBuckets - 1);
}

bool BlockFileStats::Init(std::span<uint8_t> stored, uint32_t storage_address) {
  // A record that cannot be used changes nothing.
  if (!stored.empty() && stored.size() < kRecordSize) return false;
  // An all-zero block passes as a record not yet written and loads as zero counts.
  if (!stored.empty() && ReadLittleEndian(stored, 0, 4) != kSignature &&
      std::any_of(stored.begin(), stored.begin() + kRecordSize,
                  [](uint8_t b) { return b != 0; })) {
    return false;
  }
  data_.size_counts.fill(0);
  data_.event_counts.fill(0);
  storage_address_ = storage_address;
  if (stored.empty()) return true;
  std::span<uint8_t> record = stored.first(kRecordSize);
  if (ReadLittleEndian(record, 0, 4) == kSignature) {
    const uint64_t stored_size = ReadLittleEndian(record, 4, 4);
    if (stored_size > kRecordSize) {
      std::fill(record.begin(), record.end(), 0);
      WriteLittleEndian(record, 0, 4, kSignature);
    } else if (stored_size < kRecordSize) {
      // The floor of 8 keeps the header from being erased. With a stored size of 200, bytes 200 to
      // 295 are cleared, so counters 0 to 9 survive and those from 10 on start at zero.
      std::fill(record.begin() + static_cast<ptrdiff_t>(std::max<uint64_t>(stored_size, 8)),
                record.end(), 0);
      WriteLittleEndian(record, 4, 4, kRecordSize);
    }
  }
  for (size_t i = 0; i < data_.size_counts.size(); ++i) {
    data_.size_counts[i] = static_cast<int32_t>(
        ReadLittleEndian(record, kSizeCountsOffset + 4 * i, 4));
  }
  for (size_t i = 0; i < data_.event_counts.size(); ++i) {
    data_.event_counts[i] = static_cast<int64_t>(
        ReadLittleEndian(record, kEventCountsOffset + 8 * i, 8));
  }
  data_.event_counts[UNUSED] = 0;
  return true;
}

size_t BlockFileStats::Serialize(std::span<uint8_t> buffer,
                                 uint32_t* storage_address) const {
  if (buffer.size() < kRecordSize) return 0;
  WriteLittleEndian(buffer, 0, 4, kSignature);
  WriteLittleEndian(buffer, 4, 4, kRecordSize);
  for (size_t i = 0; i < data_.size_counts.size(); ++i) {
    WriteLittleEndian(buffer, kSizeCountsOffset + 4 * i, 4,
                      static_cast<uint32_t>(data_.size_counts[i]));
  }
  for (size_t i = 0; i < data_.event_counts.size(); ++i) {
    WriteLittleEndian(buffer, kEventCountsOffset + 8 * i, 8,
                      static_cast<uint64_t>(data_.event_counts[i]));
  }
  *storage_address = storage_address_;
  return kRecordSize;
}

void BlockFileStats::CountEvent(Counter counter) {
  CHECK(counter >= 0 && counter < MAX_COUNTER);
  ++data_.event_counts[static_cast<size_t>(counter)];
}

int64_t BlockFileStats::CounterValue(Counter counter) const {
  CHECK(counter >= 0 && counter < MAX_COUNTER);
  return data_.event_counts[static_cast<size_t>(counter)];
}

void BlockFileStats::SetCounterValue(Counter counter, int64_t value) {
  CHECK(counter >= 0 && counter < MAX_COUNTER);
  data_.event_counts[static_cast<size_t>(counter)] = value;
}

void BlockFileStats::ClearHitCounters() {
  for (Counter c : {OPEN_MISS, OPEN_HIT, CREATE_HIT, RESURRECT_HIT}) {
    data_.event_counts[static_cast<size_t>(c)] = 0;
  }
}

// Size 0 means no data and is not counted. Moving 100 to 3000 raises bucket 2 and lowers bucket 0;
// two sizes in one bucket cancel out.
void BlockFileStats::MoveSizeCount(int64_t old_size, int64_t new_size) {
  if (new_size != 0) ++data_.size_counts[static_cast<size_t>(SizeBucket(new_size))];
  if (old_size != 0) --data_.size_counts[static_cast<size_t>(SizeBucket(old_size))];
}

void BlockFileStats::ClampNegativeSizes() {
  // The flag is shared by all instances, so the first call on one object uses up the clamp for the
  // others.
  if (g_sizes_clamped.exchange(true)) return;
  for (int32_t& count : data_.size_counts) count = std::max(count, 0);
}

void BlockFileStats::AppendReport(
    std::vector<std::pair<std::string, std::string>>* report) const {
  char name[16];
  char value[32];
  for (int i = 0; i < kSizeBuckets; ++i) {
    snprintf(name, sizeof(name), "Size%02d", i);
    // The cast prints a negative count as two's complement: -1 becomes 0xffffffff.
    snprintf(value, sizeof(value), "0x%08x",
             static_cast<uint32_t>(data_.size_counts[static_cast<size_t>(i)]));
    report->emplace_back(name, value);
  }
  for (int i = 0; i < MAX_COUNTER; ++i) {
    snprintf(value, sizeof(value), "0x%" PRIx64,
             static_cast<uint64_t>(data_.event_counts[static_cast<size_t>(i)]));
    report->emplace_back(kCounterNames[i], value);
  }
}

}  // namespace disk_cache
