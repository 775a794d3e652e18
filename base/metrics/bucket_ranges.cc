#include "base/metrics/bucket_ranges.h"

#include <array>

#include "base/check_op.h"

namespace base {

namespace {

// The table of the reflected CRC-32 (polynomial 0xEDB88320), as zlib uses.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    }
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The CRC register run over `bytes` from `initial`, without the usual
// inversions: the complement of zlib's crc32(~initial, bytes).
uint32_t Crc32(uint32_t initial, std::span<const uint8_t> bytes) {
  uint32_t crc = initial;
  for (uint8_t byte : bytes) {
    crc = kCrcTable[(crc ^ byte) & 0xff] ^ (crc >> 8);
  }
  return crc;
}

bool IsValid(std::span<const int32_t> values) {
  if (values.empty()) return true;
  if (values[0] < 0) return false;
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

}  // namespace

BucketRanges::BucketRanges(size_t count) : ranges_(count, 0) {}

BucketRanges::BucketRanges(std::span<const int32_t> values)
    : ranges_(values.begin(), values.end()) {
  if (!IsValid(ranges_)) {
    ranges_.clear();
    return;
  }
  ResetChecksum();
}

void BucketRanges::set_range(size_t index, int32_t value) {
  CHECK_LT(index, ranges_.size());
  ranges_[index] = value;
}

void BucketRanges::ResetChecksum() {
  checksum_ = CalculateChecksum(ranges_);
}

bool BucketRanges::HasValidChecksum() const {
  return checksum_ == CalculateChecksum(ranges_);
}

bool BucketRanges::Equals(const BucketRanges& other) const {
  return checksum_ == other.checksum_ && ranges_ == other.ranges_;
}

uint32_t BucketRanges::CalculateChecksum(
    std::span<const int32_t> values) {
  if (values.empty()) return 0;
  // Each value as its bytes in memory order (little-endian here).
  return Crc32(static_cast<uint32_t>(values.size()),
               std::span<const uint8_t>(
                   reinterpret_cast<const uint8_t*>(values.data()),
                   values.size_bytes()));
}

}  // namespace base
