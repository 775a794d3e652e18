// BucketRanges: a histogram's bucket boundaries and a checksum over them, by
// which stored or shared layouts are recognised.
//
//   BucketRanges ranges(bucket_count + 1);
//   for (size_t i = 0; i < ranges.size(); ++i) ranges.set_range(i, ...);
//   ranges.StoreChecksum();
//
// Bucket i of a layout holds the samples s with range(i) <= s < range(i + 1).

#ifndef BASE_METRICS_BUCKET_RANGES_H_
#define BASE_METRICS_BUCKET_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/check.h"

namespace base {

class BucketRanges {
 public:
  // `count` boundaries, all 0, with checksum 0.
  explicit BucketRanges(size_t count);
  // A copy of `values` with its checksum. A list that is not valid (the
  // first value negative, or not strictly ascending) gives an empty object
  // instead, with checksum 0.
  explicit BucketRanges(std::span<const int32_t> values);

  BucketRanges(const BucketRanges&) = delete;
  BucketRanges& operator=(const BucketRanges&) = delete;

  size_t size() const { return ranges_.size(); }
  // An index at or beyond size() is a fatal check. Inline: every sample
  // recorded reads several boundaries.
  int32_t range(size_t index) const {
    CHECK(index < ranges_.size());
    return ranges_[index];
  }
  // Does not update the checksum.
  void set_range(size_t index, int32_t value);
  std::span<const int32_t> values() const { return ranges_; }

  uint32_t checksum() const { return checksum_; }
  // Recomputes the checksum from the current values (StoreChecksum is the
  // same operation under the histogram code's name).
  void ResetChecksum();
  void StoreChecksum() { ResetChecksum(); }
  // Whether the checksum matches the current values (ChecksumIsValid: same).
  bool HasValidChecksum() const;
  bool ChecksumIsValid() const { return HasValidChecksum(); }
  // The checksum of the current values.
  uint32_t ComputeChecksum() const { return CalculateChecksum(ranges_); }

  // Same checksum, same number of values and the same values.
  bool Equals(const BucketRanges& other) const;

  // The block in persistent memory that holds a copy of these values; 0
  // until the persistent histogram store writes one.
  uint32_t persistent_reference() const { return persistent_reference_; }
  void set_persistent_reference(uint32_t reference) const {
    persistent_reference_ = reference;
  }

  // The checksum of `values`: CRC-32 (reflected IEEE 802.3 table) over their
  // bytes in memory order, the register starting at the number of values,
  // with no inversion; 0 for an empty list.
  static uint32_t CalculateChecksum(std::span<const int32_t> values);

 private:
  std::vector<int32_t> ranges_;
  uint32_t checksum_ = 0;
  // Written once by the persistent store, on an otherwise immutable shared
  // layout.
  mutable uint32_t persistent_reference_ = 0;
};

// The name under which the platform services know the type.
using HistogramBucketRanges = BucketRanges;

}  // namespace base

#endif  // BASE_METRICS_BUCKET_RANGES_H_
