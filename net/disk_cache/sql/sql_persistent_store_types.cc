/*
 * Estimates disk usage from a status's two counters, clamping at the int64_t bounds so that an
 * oversized sum cannot wrap negative.
 */
#include "net/disk_cache/sql/sql_persistent_store_types.h"

namespace disk_cache {

int64_t StoreStatus::GetEstimatedDiskUsage() const {
  int64_t overhead;
  if (__builtin_mul_overflow(static_cast<int64_t>(entry_count),
                             kSqlBackendStaticResourceSize, &overhead)) {
    return entry_count < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
  }
  int64_t sum;
  if (__builtin_add_overflow(overhead, total_size, &sum)) {
    // A sum overflows only when both operands share a sign, so total_size alone picks the bound:
    // 300 plus the maximum gives the maximum.
    return total_size < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  return sum;
}

}  // namespace disk_cache
