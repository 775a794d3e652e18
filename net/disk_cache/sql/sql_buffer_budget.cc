/*
 * Caps the bytes held in buffers, in two ways. The shared budget is a reference-counted atomic
 * counter, where each successful acquire has to be matched by a release of the same size. The
 * other budget charges bytes to a movable reservation, which gives them back when it is released,
 * overwritten or destroyed, and which may outlive its budget.
 */
#include "net/disk_cache/sql/sql_buffer_budget.h"

#include <utility>

#include "base/check.h"

namespace disk_cache {

void SharedBufferBudget::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void SharedBufferBudget::ReleaseReference() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool SharedBufferBudget::TryAcquire(int32_t size) {
  int64_t current = in_use_.load();
  while (true) {
    if (current + size > limit_) return false;
    // A failed exchange reloads current, so the limit is checked again against the fresh value.
    if (in_use_.compare_exchange_weak(current, current + size)) return true;
  }
}

void SharedBufferBudget::Release(int32_t size) { in_use_.fetch_sub(size); }

BufferBudgetReservation::BufferBudgetReservation(
    BufferBudgetReservation&& other) noexcept
    : budget_(std::move(other.budget_)), size_(std::exchange(other.size_, 0)) {
  other.budget_.reset();
}

BufferBudgetReservation& BufferBudgetReservation::operator=(
    BufferBudgetReservation&& other) noexcept {
  if (this != &other) {
    // Bytes already held go back first; overwriting size_ would leave them charged for good.
    Release();
    budget_ = std::move(other.budget_);
    other.budget_.reset();
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

BufferBudgetReservation::~BufferBudgetReservation() { Release(); }

void BufferBudgetReservation::Release() {
  if (BufferBudget* budget = budget_.get()) budget->used_ -= size_;
  budget_.reset();
  size_ = 0;
}

bool BufferBudget::TryReserve(int32_t size,
                              BufferBudgetReservation& reservation) {
  CHECK_GE(size, 0);
  int64_t new_used = used_ + size;
  // With a limit of 10 and 8 used, 2 more fit but 4 are refused, leaving the reservation
  // untouched.
  if (size == 0 || new_used > limit_) return new_used <= limit_;
  used_ = new_used;
  if (BufferBudget* bound = reservation.budget_.get()) {
    CHECK_EQ(bound, this);
  } else {
    // Bytes charged against a budget that is gone are owed to nobody: they
    // must not be given back to this one.
    reservation.size_ = 0;
    reservation.budget_ = weak_factory_.GetWeakHandle();
  }
  // Repeated calls add up in one reservation, which returns the total at once.
  reservation.size_ += size;
  return true;
}

}  // namespace disk_cache
