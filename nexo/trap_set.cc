/*
 * Tests a portal's state against the conditions of its traps and turns each match into an event
 * that is queued, not run. TrapSet erases a trap as it queues the event, so a trap yields at most
 * one, and TrapEventDispatcher keeps its own copy of the status for the handler. Portal flags and
 * the inbound queue are passed in on each call and not stored, so the caller must bring them up to
 * date before notifying, then call DispatchAll to run the handlers.
 */
#include "nexo/trap_set.h"

#include <algorithm>

namespace nexo {

namespace {

// Returns only bits the trap asked for. Both minimums are strict: with a minimum of 1, one
// available parcel sets nothing and two set the bit. NEXO_TRAP_NEW_LOCAL_PARCEL is not tested here
// because it marks an occurrence, not a state; FireSatisfied adds it, and Add never refuses a trap
// on its account.
uint32_t SatisfiedFlags(const NexoTrapConditions& conditions,
                        uint32_t status_flags, const ParcelQueue& inbound) {
  uint32_t flags = 0;
  if ((conditions.flags & NEXO_TRAP_PEER_CLOSED) &&
      (status_flags & NEXO_PORTAL_STATUS_PEER_CLOSED)) {
    flags |= NEXO_TRAP_PEER_CLOSED;
  }
  if ((conditions.flags & NEXO_TRAP_DEAD) &&
      (status_flags & NEXO_PORTAL_STATUS_DEAD)) {
    flags |= NEXO_TRAP_DEAD;
  }
  if ((conditions.flags & NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS) &&
      inbound.available_parcels() > conditions.min_local_parcels) {
    flags |= NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS;
  }
  if ((conditions.flags & NEXO_TRAP_ABOVE_MIN_LOCAL_BYTES) &&
      inbound.available_bytes() > conditions.min_local_bytes) {
    flags |= NEXO_TRAP_ABOVE_MIN_LOCAL_BYTES;
  }
  return flags;
}

NexoPortalStatus MakeStatus(uint32_t status_flags, const ParcelQueue& inbound) {
  NexoPortalStatus status{};
  status.size = sizeof(NexoPortalStatus);
  status.flags = status_flags;
  status.num_local_parcels = inbound.available_parcels();
  status.num_local_bytes = inbound.available_bytes();
  return status;
}

// Evaluated when the event is queued, not when its handler runs, so the bit describes the call
// that caused the change.
uint32_t WithCallContext(uint32_t flags) {
  return IsInsideApiCall() ? flags | NEXO_TRAP_WITHIN_API_CALL : flags;
}

}  // namespace

void TrapEventDispatcher::DeferEvent(NexoTrapEventHandler handler,
                                     uintptr_t context, uint32_t flags,
                                     const NexoPortalStatus& status) {
  PendingEvent pending{handler, context, flags, status};
  // DispatchAll runs the inline slots before the vector, so filling them first keeps the order;
  // the fifth event of a batch is the first to reach the vector.
  if (overflow_.empty() && num_inline_ < inline_.size()) {
    inline_[num_inline_++] = pending;
  } else {
    overflow_.push_back(pending);
  }
}

void TrapEventDispatcher::Run(PendingEvent& pending) {
  NexoTrapEvent event{};
  event.size = sizeof(NexoTrapEvent);
  event.context = pending.context;
  event.condition_flags = pending.flags;
  // Points into the pending event, so a handler that wants the status after returning must copy
  // it.
  event.status = &pending.status;
  pending.handler(&event);
}

void TrapEventDispatcher::DispatchAll() {
  // Taken out first, so the dispatcher is empty and reusable by the time
  // any handler runs.
  std::array<PendingEvent, 4> inline_events = inline_;
  const size_t num_inline = num_inline_;
  std::vector<PendingEvent> overflow;
  overflow.swap(overflow_);
  num_inline_ = 0;
  for (size_t i = 0; i < num_inline; ++i) Run(inline_events[i]);
  for (PendingEvent& pending : overflow) Run(pending);
}

NexoResult TrapSet::Add(const NexoTrapConditions& conditions,
                        NexoTrapEventHandler handler, uintptr_t context,
                        uint32_t status_flags, const ParcelQueue& inbound,
                        uint32_t* satisfied_flags, NexoPortalStatus* status) {
  const uint32_t satisfied = SatisfiedFlags(conditions, status_flags, inbound);
  if (!satisfied) {
    traps_.push_back({conditions, handler, context});
    return NEXO_RESULT_OK;
  }
  // Both outputs are optional, and neither is touched when the trap is installed.
  if (satisfied_flags) *satisfied_flags = satisfied;
  if (status) {
    const NexoPortalStatus now = MakeStatus(status_flags, inbound);
    status->size = std::min<uint64_t>(status->size, sizeof(NexoPortalStatus));
    status->flags = now.flags;
    status->num_local_parcels = now.num_local_parcels;
    status->num_local_bytes = now.num_local_bytes;
  }
  return NEXO_RESULT_FAILED_PRECONDITION;
}

void TrapSet::UpdatePortalStatus(uint32_t status_flags,
                                 const ParcelQueue& inbound,
                                 TrapEventDispatcher& dispatcher) {
  FireSatisfied(status_flags, inbound, /*new_parcel=*/false, dispatcher);
}

void TrapSet::NotifyNewLocalParcel(uint32_t status_flags,
                                   const ParcelQueue& inbound,
                                   TrapEventDispatcher& dispatcher) {
  FireSatisfied(status_flags, inbound, /*new_parcel=*/true, dispatcher);
}

void TrapSet::FireSatisfied(uint32_t status_flags, const ParcelQueue& inbound,
                            bool new_parcel, TrapEventDispatcher& dispatcher) {
  for (auto it = traps_.begin(); it != traps_.end();) {
    uint32_t flags = SatisfiedFlags(it->conditions, status_flags, inbound);
    if (new_parcel && (it->conditions.flags & NEXO_TRAP_NEW_LOCAL_PARCEL)) {
      flags |= NEXO_TRAP_NEW_LOCAL_PARCEL;
    }
    if (!flags) {
      ++it;
      continue;
    }
    // The call-context bit is added only after the test above; any earlier and it would fire every
    // trap during an API call.
    dispatcher.DeferEvent(it->handler, it->context, WithCallContext(flags),
                          MakeStatus(status_flags, inbound));
    // erase returns the element after the removed one, so advancing here as well would skip a
    // trap.
    it = traps_.erase(it);
  }
}

void TrapSet::RemoveAll(TrapEventDispatcher& dispatcher) {
  // Removal ignores the conditions and reports a zeroed status whatever the queue still holds.
  NexoPortalStatus empty{};
  empty.size = sizeof(NexoPortalStatus);
  const uint32_t flags = WithCallContext(NEXO_TRAP_REMOVED);
  for (const Trap& trap : traps_) {
    dispatcher.DeferEvent(trap.handler, trap.context, flags, empty);
  }
  traps_.clear();
}

}  // namespace nexo
