// Byte budgets of the SQL cache's data buffers: one shared by every
// shard's database for read buffers (atomic), and single-sequence budgets
// of the backend whose reservations give their bytes back when destroyed.

#ifndef NET_DISK_CACHE_SQL_SQL_BUFFER_BUDGET_H_
#define NET_DISK_CACHE_SQL_SQL_BUFFER_BUDGET_H_

#include <atomic>
#include <cstdint>

#include "base/memory/weak_handle.h"
#include "base/task/task_runner.h"

namespace disk_cache {

class SharedBufferBudget {
 public:
  explicit SharedBufferBudget(int64_t limit) : limit_(limit) {}
  SharedBufferBudget(const SharedBufferBudget&) = delete;
  SharedBufferBudget& operator=(const SharedBufferBudget&) = delete;

  void AddReference() const;
  void ReleaseReference() const;

  // Reserves `size` bytes if they fit; never pushes the total past the
  // limit, also with concurrent callers.
  [[nodiscard]] bool TryAcquire(int32_t size);
  void Release(int32_t size);
  int64_t in_use() const { return in_use_.load(); }

 private:
  ~SharedBufferBudget() = default;

  mutable std::atomic<int32_t> ref_count_{0};
  const int64_t limit_;
  std::atomic<int64_t> in_use_{0};
};

class BufferBudget;

// Bytes charged against one BufferBudget; given back on destruction, and
// harmless when the budget is gone first.
class BufferBudgetReservation {
 public:
  BufferBudgetReservation() = default;
  BufferBudgetReservation(BufferBudgetReservation&& other) noexcept;
  BufferBudgetReservation& operator=(BufferBudgetReservation&& other) noexcept;
  ~BufferBudgetReservation();

  int64_t size() const { return size_; }

 private:
  friend class BufferBudget;
  void Release();

  base::WeakHandle<BufferBudget> budget_;
  int64_t size_ = 0;
};

class BufferBudget {
 public:
  explicit BufferBudget(int64_t limit) : limit_(limit) {}
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

  [[nodiscard]] bool TryReserve(int32_t size,
                                BufferBudgetReservation& reservation);
  int64_t used() const { return used_; }

 private:
  friend class BufferBudgetReservation;

  const int64_t limit_;
  int64_t used_ = 0;
  base::WeakHandleFactory<BufferBudget> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_BUFFER_BUDGET_H_
