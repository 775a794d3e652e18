/*
 * Grants whole reservations against a shared atomic byte count: TryReserve adds the bytes and
 * hands out a Reservation, whose release or destruction subtracts them through Give. Moving a
 * Reservation empties the source, so one grant is returned once.
 */
#include "net/server/request_body_budget.h"

#include <utility>

#include "base/check_op.h"

namespace net {

RequestBodyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

RequestBodyBudget::Reservation& RequestBodyBudget::Reservation::operator=(
    Reservation&& other) noexcept {
  if (this != &other) {
    // What this object already holds goes back first; overwriting the fields would leave those
    // bytes counted for good.
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

RequestBodyBudget::Reservation::~Reservation() { Release(); }

void RequestBodyBudget::Reservation::Release() {
  if (!budget_) return;
  std::exchange(budget_, nullptr)->Give(std::exchange(bytes_, 0));
}

RequestBodyBudget::RequestBodyBudget(uint64_t limit) : limit_(limit) {}

RequestBodyBudget::~RequestBodyBudget() {
  CHECK_EQ(reserved_.load(), 0u)
      << "request body reservations outlive their budget";
}

// static
RequestBodyBudget* RequestBodyBudget::ProcessWide() {
  // Never destroyed: connections may give reservations back while the
  // process ends.
  static RequestBodyBudget* const budget = new RequestBodyBudget(kDefaultLimit);
  return budget;
}

RequestBodyBudget::Reservation RequestBodyBudget::TryReserve(uint64_t bytes) {
  uint64_t reserved = reserved_.load();
  // A failed exchange reloads reserved, so the limit is tested again against the current count.
  do {
    if (bytes > limit_ || reserved > limit_ - bytes) return Reservation();
  } while (!reserved_.compare_exchange_weak(reserved, reserved + bytes));
  // Zero bytes also gives a held reservation, since being held depends on the pointer and not the
  // count.
  return Reservation(this, bytes);
}

void RequestBodyBudget::Give(uint64_t bytes) {
  const uint64_t before = reserved_.fetch_sub(bytes);
  CHECK_GE(before, bytes) << "request body budget given back twice";
}

}  // namespace net
