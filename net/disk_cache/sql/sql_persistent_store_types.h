// The records that travel between the SQL cache's layers: entry ids, the
// result codes, the running store status and the results of the shard
// database's operations.

#ifndef NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_TYPES_H_
#define NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_TYPES_H_

#include <atomic>
#include <cstdint>
#include <deque>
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
#include "net/disk_cache/sql/sql_in_memory_index.h"
#include "net/disk_cache/sql/sql_res_id.h"

namespace disk_cache {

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

struct EvictionCandidate {
  ResId res_id = 0;
  ShardId shard_id = 0;
  int64_t size = 0;  // bytes_usage + 300.
  int64_t score = 0;  // Larger goes first.
  bool operator==(const EvictionCandidate&) const = default;
};

struct EvictionTarget {
  ResId res_id = 0;
  int64_t size = 0;
  bool operator==(const EvictionTarget&) const = default;
};

struct EvictionResult {
  SqlStoreResult<std::vector<ResId>> evicted = std::vector<ResId>();
  std::deque<EvictionTarget> pending;
  StoreStatus status;
};

enum class EvictionUrgency : uint8_t { kNotNeeded = 0, kIdleTime = 1, kNeeded = 2 };

enum class IndexState : uint8_t { kUnknown = 0, kMayExist = 1, kAbsent = 2 };

// True while other cache operations wait to run; written by the operation
// scheduler, read by evictions on the database sequences.
class OperationsWaitingFlag {
 public:
  OperationsWaitingFlag() = default;
  OperationsWaitingFlag(const OperationsWaitingFlag&) = delete;
  OperationsWaitingFlag& operator=(const OperationsWaitingFlag&) = delete;

  void AddReference() const { ref_count_.fetch_add(1); }
  void ReleaseReference() const {
    if (ref_count_.fetch_sub(1) == 1) delete this;
  }
  bool value() const { return value_.load(); }
  void set_value(bool value) { value_.store(value); }

 private:
  ~OperationsWaitingFlag() = default;
  mutable std::atomic<int32_t> ref_count_{0};
  std::atomic<bool> value_{false};
};

// The bytes an eviction pass must free even while operations wait; shared
// by the pass's shards.
class RequiredBytes {
 public:
  explicit RequiredBytes(int64_t bytes) : bytes_(bytes) {}
  RequiredBytes(const RequiredBytes&) = delete;
  RequiredBytes& operator=(const RequiredBytes&) = delete;
  void AddReference() const { ref_count_.fetch_add(1); }
  void ReleaseReference() const {
    if (ref_count_.fetch_sub(1) == 1) delete this;
  }
  int64_t value() const { return bytes_.load(); }
  void Subtract(int64_t bytes) { bytes_.fetch_sub(bytes); }

 private:
  ~RequiredBytes() = default;
  mutable std::atomic<int32_t> ref_count_{0};
  std::atomic<int64_t> bytes_;
};

struct InitResult {
  std::optional<int64_t> max_bytes;
  StoreStatus status;
  int64_t database_size = 0;
  std::optional<IndexLoadResult> index;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_TYPES_H_
