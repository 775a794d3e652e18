/*
 * Keeps a shared byte count at or below a limit with atomic updates. TryResize passes just the
 * change in a holder's size to Take or Give, while Release and the destructor return what is left.
 * The budget's counter is atomic, but a Reservation's own fields are plain, so threads sharing one
 * reservation need their own ordering.
 */
#include "net/server/receive_budget.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"

namespace net {

ReceiveBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

ReceiveBudget::Reservation& ReceiveBudget::Reservation::operator=(
    Reservation&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

ReceiveBudget::Reservation::~Reservation() { Release(); }

bool ReceiveBudget::Reservation::TryResize(ReceiveBudget* budget,
                                           uint64_t bytes) {
  CHECK(!budget_ || budget_ == budget) << "a reservation of two budgets";
  if (bytes > bytes_) {
    if (!budget->Take(bytes - bytes_)) return false;
  } else if (bytes < bytes_) {
    budget->Give(bytes_ - bytes);
  }
  // A failed Take has returned before this, so a refusal leaves both fields as they were. Resizing
  // to zero also drops the budget, which lets the reservation turn to another one.
  bytes_ = bytes;
  budget_ = bytes ? budget : nullptr;
  return true;
}

void ReceiveBudget::Reservation::Release() {
  if (!budget_) return;
  std::exchange(budget_, nullptr)->Give(std::exchange(bytes_, 0));
}

ReceiveBudget::ReceiveBudget(uint64_t limit) : limit_(limit) {}

ReceiveBudget::~ReceiveBudget() {
  CHECK_EQ(reserved_.load(), 0u) << "receive reservations outlive their budget";
}

// static
ReceiveBudget* ReceiveBudget::ProcessWide() {
  // Never destroyed: connections may give reservations back while the
  // process ends.
  static ReceiveBudget* const budget = new ReceiveBudget(kDefaultLimit);
  return budget;
}

bool ReceiveBudget::Take(uint64_t bytes) {
  uint64_t reserved = reserved_.load();
  do {
    // Testing bytes first keeps the subtraction from wrapping. With limit 100 and 60 reserved, 41
    // fails since 60 > 59.
    if (bytes > limit_ || reserved > limit_ - bytes) return false;
  } while (!reserved_.compare_exchange_weak(reserved, reserved + bytes));
  return true;
}

void ReceiveBudget::Give(uint64_t bytes) {
  const uint64_t before = reserved_.fetch_sub(bytes);
  CHECK_GE(before, bytes) << "receive budget given back twice";
}

}  // namespace net
