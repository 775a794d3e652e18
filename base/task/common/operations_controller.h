#ifndef BASE_TASK_COMMON_OPERATIONS_CONTROLLER_H_
#define BASE_TASK_COMMON_OPERATIONS_CONTROLLER_H_

// Guards an object that other threads use through short operations.
//
//   OperationsController controller;           // refuses everything
//   controller.OpenForOperations();            // from now on accepts
//   if (OperationTicket ticket = controller.TryEnter()) {
//     ... use the object; the ticket ends the operation ...
//   }
//   controller.ShutdownAndWaitForZeroOperations();  // refuses, then waits
//
// The whole state is one atomic word, so beginning and ending an operation
// is one atomic add and one atomic subtract: no lock, no allocation.

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/synchronization/waitable_event.h"

namespace base {

class OperationsController;

// The result of OperationsController::TryEnter. A valid ticket ends its
// operation when it is destroyed; an invalid one does nothing.
class OperationTicket {
 public:
  OperationTicket() = default;
  OperationTicket(OperationTicket&& other) noexcept
      : controller_(std::exchange(other.controller_, nullptr)) {}
  OperationTicket& operator=(OperationTicket&& other) noexcept;
  OperationTicket(const OperationTicket&) = delete;
  OperationTicket& operator=(const OperationTicket&) = delete;
  ~OperationTicket() { Release(); }

  bool IsValid() const { return controller_ != nullptr; }
  explicit operator bool() const { return IsValid(); }

  // Ends the operation now (nothing for an invalid ticket).
  void Release();

 private:
  friend class OperationsController;
  explicit OperationTicket(OperationsController* controller)
      : controller_(controller) {}

  OperationsController* controller_ = nullptr;
};

class OperationsController {
 public:
  OperationsController();
  OperationsController(const OperationsController&) = delete;
  OperationsController& operator=(const OperationsController&) = delete;
  ~OperationsController();

  // Starts accepting operations and forgets the attempts refused so far.
  // Owner only; at most once, before any shutdown.
  void OpenForOperations();

  // Any thread. A valid ticket while accepting; an invalid one before
  // OpenForOperations and after shutdown began.
  OperationTicket TryEnter();

  // Refuses every new attempt, then waits until the operations in progress
  // have ended. Owner only. A second call does nothing.
  void ShutdownAndWaitForZeroOperations();

  // Ends `n` operations or refused attempts.
  void ReleaseOperations(uint32_t n);

  // The raw state word, for tests.
  uint32_t StateForTesting() const { return state_.load(); }

  static constexpr uint32_t kShuttingDownBit = 0x80000000u;
  static constexpr uint32_t kAcceptingBit = 0x40000000u;
  static constexpr uint32_t kCountMask = 0x3FFFFFFFu;

 private:
  enum class State { kRejecting, kAccepting, kShuttingDown };
  static State StateOf(uint32_t value);

  // Bit 31: shutting down; bit 30: accepting; bits 0-29: count of
  // operations in progress plus attempts not yet unwound.
  std::atomic<uint32_t> state_{0};
  WaitableEvent shutdown_complete_{WaitableEvent::ResetMode::MANUAL,
                                   WaitableEvent::StartState::UNSIGNALED};
};

}  // namespace base

#endif  // BASE_TASK_COMMON_OPERATIONS_CONTROLLER_H_
