// The flush, the outward link and closure: how a router moves what its
// queues allow over the right links, retires decaying links, carries the
// end of the route on in either direction, and takes in closure and loss
// from its links.
//
// Lock rules here: `mutex_` guards the queues, edges, flags and traps these
// functions read and change. The flush decides everything under it (which
// parcels leave over which link, which links are finished or dead, whether
// a bypass may start) and does all of it after releasing it; under the lock
// it uses only the lock-free link-state operations (MarkSideStable,
// TryLockForClosure). Closure and disconnection from a link update the
// queues and flags under it and flush after unlocking. Nothing here holds
// two routers' locks at once.

#include "nexo/router.h"

#include <optional>
#include <utility>

#include "nexo/remote_router_link.h"

namespace nexo {

namespace {

// Pops the parcels at the head of `queue` that `edge` can carry now, in
// sequence order, pairing each with the link it leaves on.
template <typename Parcels, typename PopFunction>
void CollectParcels(ParcelQueue& queue, const RouteEdge& edge, Parcels& out,
                    PopFunction pop) {
  while (queue.HasNextElement()) {
    RouterLink* link = edge.LinkForParcel(queue.current_sequence_number());
    if (!link) return;
    std::unique_ptr<Parcel> parcel;
    pop(parcel);
    out.emplace_back(WrapRefCounted(link), std::move(parcel));
  }
}

bool FinalLengthReached(const ParcelQueue& queue, uint64_t length) {
  std::optional<uint64_t> final_length = queue.final_sequence_length();
  return final_length && *final_length <= length;
}

Ref<RouterLink> RefTo(RouterLink* link) {
  return link ? WrapRefCounted(link) : nullptr;
}

}  // namespace

// Requires the lock; the parcels go to their links after unlocking.
void Router::CollectOutboundParcels(ParcelsToSend& out) {
  CollectParcels(
      outbound_parcels_, outward_edge_, out,
      [this](std::unique_ptr<Parcel>& p) { return outbound_parcels_.Pop(p); });
}

// Takes the lock to install the link, marking this side stable when no decay is
// under way. A replaced link is released, or a refused one told of the
// disconnection and deactivated, after unlocking; the flush follows, unlocked.
void Router::SetOutwardLink(Ref<RouterLink> link) {
  bool disconnected;
  Ref<RouterLink> replaced;  // Released unlocked: it may hold the last
                             // reference to another router.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected = is_disconnected_;
    if (link->GetType() == LinkType::kCentral && outward_edge_.is_stable() &&
        (!inward_edge_ || inward_edge_->is_stable())) {
      link->MarkSideStable();
    }
    if (!disconnected) {
      if (outward_edge_.is_stable()) {
        replaced = outward_edge_.ReleasePrimaryLink();
      }
      outward_edge_.SetPrimaryLink(link);
    }
  }
  if (disconnected) {
    link->AcceptRouteDisconnected();
    link->Deactivate();
    return;
  }
  Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
}

// Takes the lock once, to collect. Every link call (AcceptParcel, Deactivate,
// AcceptRouteClosure, FlushOtherSideIfWaiting), the bypass starts and then
// the trap handlers run after unlocking; the dropped edges and link
// references go last, unlocked.
void Router::Flush(FlushBehaviour behaviour) {
  Ref<RouterLink> outward_link, decaying_outward, inward_link, decaying_inward;
  Ref<RouterLink> bridge_link;
  ParcelsToSend to_send;
  bool outward_decay_finished = false;
  bool inward_decay_finished = false;
  bool bridge_finished = false;
  bool dropped_last_decaying_link = false;
  bool on_central_link = false;
  Ref<RouterLink> dead_outward;
  std::optional<uint64_t> closure_to_send_outward;
  Ref<RouterLink> dead_inward;
  Ref<RouterLink> abandoned_inward;
  std::unique_ptr<RouteEdge> dropped_inward_edge;
  Ref<RouterLink> bridge_to_close;
  uint64_t final_inbound_length = 0;
  bool bridge_bypass_candidate = false;
  std::unique_ptr<RouteEdge> dropped_bridge;
  TrapEventDispatcher events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outward_link = outward_edge_.primary_link();
    decaying_outward = RefTo(outward_edge_.decaying_link());
    if (inward_edge_) {
      inward_link = inward_edge_->primary_link();
      decaying_inward = RefTo(inward_edge_->decaying_link());
    }
    if (bridge_) {
      bridge_link = bridge_->primary_link() ? bridge_->primary_link()
                                            : RefTo(bridge_->decaying_link());
    }
    on_central_link =
        outward_link && outward_link->GetType() == LinkType::kCentral;
    auto pop_inbound = [this](std::unique_ptr<Parcel>& p) {
      return PopInbound(p);
    };

    CollectOutboundParcels(to_send);
    outward_decay_finished = outward_edge_.TryToFinishDecaying(
        outbound_parcels_.current_sequence_number(),
        inbound_parcels_.current_sequence_length());
    if (inward_edge_) {
      CollectParcels(inbound_parcels_, *inward_edge_, to_send, pop_inbound);
      inward_decay_finished = inward_edge_->TryToFinishDecaying(
          inbound_parcels_.current_sequence_number(),
          outbound_parcels_.current_sequence_length());
    } else if (bridge_) {
      CollectParcels(inbound_parcels_, *bridge_, to_send, pop_inbound);
    }
    if (bridge_ && bridge_->TryToFinishDecaying(
                       inbound_parcels_.current_sequence_number(),
                       outbound_parcels_.current_sequence_number())) {
      bridge_finished = true;
      dropped_bridge = std::move(bridge_);
    }

    if (peer_closed_ && !(status_flags_ & NEXO_PORTAL_STATUS_PEER_CLOSED) &&
        FinalLengthReached(inbound_parcels_,
                           inbound_parcels_.current_sequence_length())) {
      status_flags_ |= NEXO_PORTAL_STATUS_PEER_CLOSED;
      traps_.UpdatePortalStatus(status_flags_, inbound_parcels_, events);
    }

    if (outward_link && (outward_decay_finished || inward_decay_finished) &&
        outward_edge_.is_stable() &&
        (!inward_edge_ || inward_edge_->is_stable())) {
      dropped_last_decaying_link = true;
      if (on_central_link) outward_link->MarkSideStable();
    }

    // Between nodes a router behind a peripheral link is not always
    // bypassed (not when the proxy's outward peer is remote), so it passes
    // its closure outward as if central.
    const bool sends_closure_outward =
        on_central_link ||
        (outward_link && outward_link->AsRemoteRouterLink() &&
         outward_link->GetType() == LinkType::kPeripheralOutward);
    if (sends_closure_outward && !outbound_parcels_.HasNextElement() &&
        FinalLengthReached(outbound_parcels_,
                           outbound_parcels_.current_sequence_length()) &&
        outward_link->TryLockForClosure()) {
      closure_to_send_outward = *outbound_parcels_.final_sequence_length();
      dead_outward = outward_edge_.ReleasePrimaryLink();
      // A proxy's outbound closure came from the portal it serves, which
      // then wants nothing more from this side of the route.
      if (inward_edge_) abandoned_inward = inward_edge_->ReleasePrimaryLink();
    } else if (outward_link &&
               FinalLengthReached(inbound_parcels_,
                                  inbound_parcels_.current_sequence_length())) {
      dead_outward = outward_edge_.ReleasePrimaryLink();
    }

    if (!inbound_parcels_.HasNextElement() &&
        FinalLengthReached(inbound_parcels_,
                           inbound_parcels_.current_sequence_length()) &&
        (inward_edge_ || bridge_ || bridge_link)) {
      final_inbound_length = *inbound_parcels_.final_sequence_length();
      if (!inward_edge_) {
        if (bridge_) dropped_bridge = std::move(bridge_);
        bridge_to_close = bridge_link;
      } else {
        dead_inward = inward_edge_->ReleasePrimaryLink();
      }
    } else if (bridge_ && bridge_link) {
      bridge_bypass_candidate = true;
    }
    // A proxy whose inward side is gone, closed or bypassed, has served
    // its purpose.
    if (inward_edge_ &&
        (dead_inward || abandoned_inward || inward_decay_finished) &&
        !inward_edge_->primary_link() && !inward_edge_->decaying_link()) {
      dropped_inward_edge = std::move(inward_edge_);
    }
  }

  for (auto& [link, parcel] : to_send) link->AcceptParcel(std::move(parcel));
  if (outward_decay_finished && decaying_outward)
    decaying_outward->Deactivate();
  if (inward_decay_finished && decaying_inward) decaying_inward->Deactivate();
  if (bridge_finished && bridge_link) bridge_link->Deactivate();

  const bool decay_remains = (decaying_outward && !outward_decay_finished) ||
                             (decaying_inward && !inward_decay_finished);
  if (bridge_bypass_candidate && !decay_remains && outward_link &&
      !inward_link && !decaying_inward) {
    MaybeStartBridgeBypass();
  }
  if (dead_outward) {
    if (closure_to_send_outward) {
      dead_outward->AcceptRouteClosure(*closure_to_send_outward);
    }
    dead_outward->Deactivate();
  }
  if (dead_inward) {
    dead_inward->AcceptRouteClosure(final_inbound_length);
    dead_inward->Deactivate();
  }
  if (abandoned_inward) abandoned_inward->Deactivate();
  if (bridge_to_close) {
    bridge_to_close->AcceptRouteClosure(final_inbound_length);
    bridge_to_close->Deactivate();
  }
  if (on_central_link && !dead_outward &&
      (behaviour == FlushBehaviour::kForceProxyBypassAttempt ||
       dropped_last_decaying_link)) {
    if (!inward_link || !MaybeStartSelfBypass()) {
      outward_link->FlushOtherSideIfWaiting();
    }
  }
  events.DispatchAll();
}

// Takes the lock to fix the outbound final length and remove the traps; the
// flush and then the removal events run after unlocking.
NexoResult Router::Close() {
  TrapEventDispatcher removals;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outbound_parcels_.final_sequence_length()) {
      // Refused only when the length cannot be fixed, which the unread
      // bound rules out for a portal's own puts.
      (void)outbound_parcels_.SetFinalSequenceLength(
          outbound_parcels_.current_sequence_length());
    }
    traps_.RemoveAll(removals);
  }
  Flush();
  removals.DispatchAll();
  return NEXO_RESULT_OK;
}

// Takes the lock to record the final length, dropping the bridge edge when the
// closure came over it; that edge, the flush and the trap handlers are dealt
// with after unlocking.
bool Router::AcceptRouteClosureFrom(LinkType link_type,
                                    uint64_t sequence_length) {
  TrapEventDispatcher events;
  std::unique_ptr<RouteEdge> dropped_bridge;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (link_type) {
      case LinkType::kCentral:
      case LinkType::kPeripheralOutward:
        if (std::optional<uint64_t> known =
                inbound_parcels_.final_sequence_length()) {
          return *known <= sequence_length;
        }
        if (!inbound_parcels_.SetFinalSequenceLength(sequence_length)) {
          return false;
        }
        if (!inward_edge_ && !bridge_) {
          peer_closed_ = true;
          RaiseDeadFlagsIfConsumed();
          traps_.UpdatePortalStatus(status_flags_, inbound_parcels_, events);
        }
        break;
      case LinkType::kPeripheralInward:
        if (!outbound_parcels_.SetFinalSequenceLength(sequence_length)) {
          std::optional<uint64_t> known =
              outbound_parcels_.final_sequence_length();
          return known && *known <= sequence_length;
        }
        break;
      case LinkType::kBridge:
        if (!outbound_parcels_.SetFinalSequenceLength(sequence_length)) {
          return false;
        }
        // From here on this router only drains outward, like a terminal
        // router whose portal closed.
        dropped_bridge = std::move(bridge_);
        break;
    }
  }
  Flush();
  events.DispatchAll();
  return true;
}

// Takes the lock to end a queue and empty the edges; the discarded parcels are
// destroyed, the links told and deactivated, and the flush and trap handlers
// run after unlocking.
bool Router::AcceptRouteDisconnectedFrom(LinkType link_type) {
  TrapEventDispatcher events;
  std::vector<std::unique_ptr<Parcel>> discarded;
  std::vector<Ref<RouterLink>> links;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    is_disconnected_ = true;
    discarded = link_type == LinkType::kPeripheralInward
                    ? outbound_parcels_.ForceTerminateSequence()
                    : inbound_parcels_.ForceTerminateSequence();
    auto take_edge = [&links](RouteEdge& edge) {
      if (Ref<RouterLink> link = edge.ReleasePrimaryLink()) {
        links.push_back(std::move(link));
      }
      if (Ref<RouterLink> link = edge.ReleaseDecayingLink()) {
        links.push_back(std::move(link));
      }
    };
    take_edge(outward_edge_);
    if (inward_edge_) {
      take_edge(*inward_edge_);
    } else if (bridge_) {
      take_edge(*bridge_);
    } else {
      peer_closed_ = true;
      RaiseDeadFlagsIfConsumed();
      traps_.UpdatePortalStatus(status_flags_, inbound_parcels_, events);
    }
  }
  discarded.clear();
  for (Ref<RouterLink>& link : links) {
    link->AcceptRouteDisconnected();
    link->Deactivate();
  }
  Flush();
  events.DispatchAll();
  return true;
}

// Takes the lock to release the lost link from its edge; the reference goes
// after unlocking, and the disconnection that follows takes the lock anew.
void Router::NotifyLinkDisconnected(RouterLink& link) {
  Ref<RouterLink> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outward_edge_.primary_link().get() == &link) {
      released = outward_edge_.ReleasePrimaryLink();
    } else if (outward_edge_.decaying_link() == &link) {
      released = outward_edge_.ReleaseDecayingLink();
    } else if (inward_edge_ && inward_edge_->primary_link().get() == &link) {
      released = inward_edge_->ReleasePrimaryLink();
    } else if (inward_edge_ && inward_edge_->decaying_link() == &link) {
      released = inward_edge_->ReleaseDecayingLink();
    }
  }
  released.reset();
  const LinkType type = link.GetType();
  AcceptRouteDisconnectedFrom(type == LinkType::kCentral ||
                                      type == LinkType::kPeripheralOutward
                                  ? LinkType::kPeripheralOutward
                                  : LinkType::kPeripheralInward);
}

}  // namespace nexo
