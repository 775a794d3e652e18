/*
 * Counts operations in the low bits of one atomic word and keeps the phase in its top two. An
 * entry adds 1 first and then acts on the phase in the old value, so a refused entry leaves a
 * count to give back. Tickets, opening and shutdown all subtract through ReleaseOperations, where
 * the last count to go during shutdown wakes the owner.
 */
#include "base/task/common/operations_controller.h"

#include "base/check.h"
#include "base/source_location.h"

namespace base {

OperationTicket& OperationTicket::operator=(OperationTicket&& other) noexcept {
  if (this != &other) {
    Release();
    controller_ = std::exchange(other.controller_, nullptr);
  }
  return *this;
}

void OperationTicket::Release() {
  if (OperationsController* controller = std::exchange(controller_, nullptr))
    controller->ReleaseOperations(1);
}

OperationsController::OperationsController() = default;

OperationsController::~OperationsController() = default;

// static
OperationsController::State OperationsController::StateOf(uint32_t value) {
  // Tested first because shutdown leaves the accepting bit set: 0xC0000002 is shutting down with a
  // count of 2.
  if (value & kShuttingDownBit)
    return State::kShuttingDown;
  if (value & kAcceptingBit)
    return State::kAccepting;
  return State::kRejecting;
}

void OperationsController::OpenForOperations() {
  const uint32_t previous = state_.fetch_or(kAcceptingBit);
  DCHECK(StateOf(previous) == State::kRejecting);
  // Subtracts just the refusals in the old value: 3 becomes 0x40000003, then 0x40000000. Entries
  // accepted in between keep their counts.
  ReleaseOperations(previous & kCountMask);
}

OperationTicket OperationsController::TryEnter() {
  const uint32_t previous = state_.fetch_add(1);
  switch (StateOf(previous)) {
    case State::kAccepting:
      return OperationTicket(this);
    case State::kRejecting:
      // The 1 stays as a refused attempt; OpenForOperations or the shutdown
      // unwinds it together with the others.
      return OperationTicket();
    case State::kShuttingDown:
      ReleaseOperations(1);
      return OperationTicket();
  }
  return OperationTicket();
}

void OperationsController::ReleaseOperations(uint32_t n) {
  if (n == 0)
    return;
  const uint32_t previous = state_.fetch_sub(n);
  // With 2 counted, releasing 1 stays silent; the next release finds 1 == n and signals.
  if ((previous & kShuttingDownBit) && (previous & kCountMask) == n)
    shutdown_complete_.Signal();
}

void OperationsController::ShutdownAndWaitForZeroOperations() {
  const uint32_t previous = state_.fetch_or(kShuttingDownBit);
  switch (StateOf(previous)) {
    case State::kRejecting:
      ReleaseOperations(previous & kCountMask);
      return;
    case State::kAccepting:
      // With a zero count, no ticket is left whose release would signal, so waiting could block
      // forever.
      if ((previous & kCountMask) > 0) {
        shutdown_complete_.Wait(SourceLocation(
            "ShutdownAndWaitForZeroOperations",
            "base/task/common/operations_controller.cc", __LINE__));
      }
      return;
    case State::kShuttingDown:
      return;
  }
}

}  // namespace base
