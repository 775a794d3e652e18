#ifndef NEXO_TRAP_SET_H_
#define NEXO_TRAP_SET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nexo/api.h"
#include "nexo/parcel_queue.h"

namespace nexo {

// Trap events collected while a router's lock is held and run once every
// lock of the operation is released, so a handler may call back into the
// portal. Lives on the stack of the operation that collects.
class TrapEventDispatcher {
 public:
  TrapEventDispatcher() = default;
  TrapEventDispatcher(const TrapEventDispatcher&) = delete;
  TrapEventDispatcher& operator=(const TrapEventDispatcher&) = delete;

  void DeferEvent(NexoTrapEventHandler handler, uintptr_t context,
                  uint32_t flags, const NexoPortalStatus& status);
  // Calls every handler in the order the events were queued, then forgets
  // them.
  void DispatchAll();
  size_t size() const { return num_inline_ + overflow_.size(); }

 private:
  struct PendingEvent {
    NexoTrapEventHandler handler;
    uintptr_t context;
    uint32_t flags;
    NexoPortalStatus status;
  };
  static void Run(PendingEvent& pending);

  // A change rarely fires more than a few traps; those need no allocation.
  std::array<PendingEvent, 4> inline_{};
  size_t num_inline_ = 0;
  std::vector<PendingEvent> overflow_;
};

// The one-shot traps of one portal, in installation order. Guarded by the
// router's mutex; it only queues events, never calls a handler itself.
// `status_flags` is the portal's NEXO_PORTAL_STATUS_* set and `inbound` the
// queue whose ready run the parcel and byte minimums are measured against.
class TrapSet {
 public:
  TrapSet() = default;
  TrapSet(const TrapSet&) = delete;
  TrapSet& operator=(const TrapSet&) = delete;

  // Installs the trap, or answers NEXO_RESULT_FAILED_PRECONDITION with what
  // already holds when the condition is met now, so no event is lost between
  // a firing and the re-arming.
  [[nodiscard]] NexoResult Add(const NexoTrapConditions& conditions,
                               NexoTrapEventHandler handler, uintptr_t context,
                               uint32_t status_flags,
                               const ParcelQueue& inbound,
                               uint32_t* satisfied_flags,
                               NexoPortalStatus* status);
  void UpdatePortalStatus(uint32_t status_flags, const ParcelQueue& inbound,
                          TrapEventDispatcher& dispatcher);
  // For a parcel that made the ready run longer.
  void NotifyNewLocalParcel(uint32_t status_flags, const ParcelQueue& inbound,
                            TrapEventDispatcher& dispatcher);
  // Every trap goes with a removal event: the portal is closing.
  void RemoveAll(TrapEventDispatcher& dispatcher);

  bool empty() const { return traps_.empty(); }
  size_t size() const { return traps_.size(); }

 private:
  struct Trap {
    NexoTrapConditions conditions;
    NexoTrapEventHandler handler;
    uintptr_t context;
  };

  void FireSatisfied(uint32_t status_flags, const ParcelQueue& inbound,
                     bool new_parcel, TrapEventDispatcher& dispatcher);

  std::vector<Trap> traps_;
};

}  // namespace nexo

#endif  // NEXO_TRAP_SET_H_
