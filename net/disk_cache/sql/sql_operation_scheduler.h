// Orders the SQL cache backend's operations: operations of one key run one
// at a time in posting order, different keys side by side, and an
// exclusive operation runs alone, after everything posted before it and
// before everything posted after it. Runs on the backend's sequence.

#ifndef NET_DISK_CACHE_SQL_SQL_OPERATION_SCHEDULER_H_
#define NET_DISK_CACHE_SQL_SQL_OPERATION_SCHEDULER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/disk_cache/sql/sql_cache_key.h"
#include "net/disk_cache/sql/sql_persistent_store_types.h"

namespace disk_cache {

class SqlOperationScheduler;

// Owned by a running operation; destroying it completes the operation.
class OperationHandle {
 public:
  OperationHandle(OperationHandle&&) noexcept = default;
  OperationHandle& operator=(OperationHandle&&) = delete;
  ~OperationHandle();

 private:
  friend class SqlOperationScheduler;
  OperationHandle(base::WeakHandle<SqlOperationScheduler> scheduler,
                  std::optional<SqlCacheKey> key)
      : scheduler_(std::move(scheduler)), key_(std::move(key)) {}

  base::WeakHandle<SqlOperationScheduler> scheduler_;
  std::optional<SqlCacheKey> key_;  // Present for normal operations.
};

class SqlOperationScheduler {
 public:
  using Operation = base::SingleUseCallback<void(OperationHandle)>;

  SqlOperationScheduler();
  SqlOperationScheduler(const SqlOperationScheduler&) = delete;
  SqlOperationScheduler& operator=(const SqlOperationScheduler&) = delete;
  ~SqlOperationScheduler();

  // Both may run the operation before they return. A normal operation
  // posted `at_shutdown` also runs when the scheduler shuts down while it
  // waits (see Shutdown).
  void PostExclusiveOperation(Operation operation);
  void PostNormalOperation(const SqlCacheKey& key, Operation operation,
                           bool at_shutdown = false);

  // The end of the scheduler's work, before its owner goes: the operations
  // that run complete quietly from now on and no waiting operation starts
  // any more, except those posted `at_shutdown`, which run now with a
  // handle that completes nothing: phase by phase, those of one key in
  // posting order. The others wait until the scheduler is destroyed, which
  // drops them.
  void Shutdown();

  base::TaskRunnerRef<OperationsWaitingFlag> operations_waiting_flag() const {
    return waiting_flag_;
  }

 private:
  friend class OperationHandle;

  struct Wrapped {
    Operation operation;
    const char* histogram;
    base::MonotonicTime posted;
    bool at_shutdown = false;
  };
  // Empty once its operation has started.
  using Slot = std::optional<Wrapped>;
  // Keys in unsigned byte order, a prefix first.
  struct KeyLess {
    bool operator()(const SqlCacheKey& a, const SqlCacheKey& b) const {
      return a.string() < b.string();
    }
  };
  struct Phase {
    bool exclusive = false;
    Slot exclusive_slot;
    std::map<SqlCacheKey, std::deque<Slot>, KeyLess> group;
  };

  void Post(const SqlCacheKey* key, Operation operation, bool at_shutdown);
  void StartReadyOperations(const SqlCacheKey* key);
  void OnOperationComplete(const std::optional<SqlCacheKey>& key);
  void LowerWaitingCount();

  std::deque<Phase> phases_;
  base::TaskRunnerRef<OperationsWaitingFlag> waiting_flag_;
  int64_t waiting_count_ = 0;
  bool shut_down_ = false;
  base::WeakHandleFactory<SqlOperationScheduler> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_OPERATION_SCHEDULER_H_
