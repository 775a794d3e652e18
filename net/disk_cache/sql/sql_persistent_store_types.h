// The records that travel between the SQL cache's layers: entry ids, the
// result codes, the running store status and the results of the shard
// database's operations.

#ifndef NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_TYPES_H_
#define NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_TYPES_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/check.h"
#include "base/memory/ref_counted_memory.h"
#include "base/time/time.h"
#include "net/disk_cache/sql/sql_buffer_budget.h"
#include "net/disk_cache/sql/sql_cache_key.h"

namespace disk_cache {

using ResId = int64_t;
using ShardId = uint8_t;

// Bytes the cache charges per entry on top of its stored bytes.
inline constexpr int64_t kSqlBackendStaticResourceSize = 300;

struct ResIdAndShardId {
  ResId res_id = std::numeric_limits<int64_t>::max();
  ShardId shard_id = 0;
  bool operator==(const ResIdAndShardId&) const = default;
};

// Recorded unchanged in histograms: the numbers are fixed.
enum class SqlStoreError : int32_t {
  kOk = 0,
  kFailedToCreateDirectory = 1,
  kFailedToOpenDatabase = 2,
  kFailedToRazeIncompatibleDatabase = 3,
  kFailedToStartTransaction = 4,
  kFailedToCommitTransaction = 5,
  kFailedToInitializeMetaTable = 6,
  kFailedToInitializeSchema = 7,
  kFailedToSetEntryCountMetadata = 8,
  kFailedToSetTotalSizeMetadata = 9,
  kFailedToExecute = 10,
  kInvalidData = 11,
  kAlreadyExists = 12,
  kNotFound = 13,
  kInvalidArgument = 14,
  kBodyEndMismatch = 15,
  kReserved16 = 16,
  kAborted = 17,
  kNotInitialized = 18,
  kCheckSumError = 19,
  kDatabaseClosed = 20,
  kReservedMax = 21,
};
inline constexpr int32_t kSqlStoreErrorExclusiveMax = 22;

// A value, or an error other than kOk.
template <typename T>
class SqlStoreResult {
 public:
  SqlStoreResult(T value) : value_(std::move(value)) {}  // NOLINT
  SqlStoreResult(SqlStoreError error) : value_(error) {  // NOLINT
    CHECK(error != SqlStoreError::kOk);
  }
  bool has_value() const { return std::holds_alternative<T>(value_); }
  const T& value() const& { return std::get<T>(value_); }
  T& value() & { return std::get<T>(value_); }
  SqlStoreError error() const {
    return has_value() ? SqlStoreError::kOk : std::get<SqlStoreError>(value_);
  }

 private:
  std::variant<T, SqlStoreError> value_;
};

struct StoreStatus {
  int32_t entry_count = 0;
  int64_t total_size = 0;
  bool operator==(const StoreStatus&) const = default;
  // entry_count × 300 + total_size, saturating.
  int64_t GetEstimatedDiskUsage() const;
};

template <typename T>
struct ResultWithStatus {
  T result;
  StoreStatus status;
};

struct EntryInfo {
  ResId res_id = 0;
  base::WallTime last_used;
  int64_t body_end = 0;
  base::RefCountedMemoryRef<> head;  // None for a new entry.
  bool opened = false;
};

struct OpenNextEntryResult {
  EntryInfo info;
  SqlCacheKey key;
  ResIdAndShardId position;
};

// A tail of the last blob read, kept so a sequential reader can go on
// without the database. Its bytes count against the shared read budget
// until it is destroyed.
class RetainedTail : public base::RefCountedMemory {
 public:
  RetainedTail(std::vector<uint8_t> bytes,
               base::TaskRunnerRef<SharedBufferBudget> budget)
      : bytes_(std::move(bytes)), budget_(std::move(budget)) {}
  std::span<const uint8_t> AsSpan() const override { return bytes_; }

 private:
  ~RetainedTail() override {
    budget_->Release(static_cast<int32_t>(bytes_.size()));
  }
  const std::vector<uint8_t> bytes_;
  const base::TaskRunnerRef<SharedBufferBudget> budget_;
};

struct ReadResult {
  int32_t bytes_read = 0;
  base::RefCountedMemoryRef<> retained_tail;
  int64_t retained_tail_offset = 0;
};

// The target of a body write: a stored entry, or the last-used time of an
// entry the backend created optimistically and the database lacks yet.
using ResIdOrTime = std::variant<ResId, base::WallTime>;

struct InitResult {
  std::optional<int64_t> max_bytes;
  StoreStatus status;
  int64_t database_size = 0;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_TYPES_H_
