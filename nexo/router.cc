/*
 * Moves parcels along a chain of routers and shortens that chain while traffic is flowing. Puts
 * and arriving parcels enter an outbound or inbound queue under the router's mutex; Flush picks
 * what the edges can carry, notes links and events in locals, and acts on them after unlocking. A
 * router sent to another node can leave a proxy behind, and merged routers form a bridge. Both are
 * bypassed by starting decay on the edges involved and setting sequence lengths that tell when the
 * old path has drained. Changes that span several routers take their locks together through
 * MultiRouterLock.
 */
#include "nexo/router.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/check.h"
#include "nexo/local_router_link.h"
#include "nexo/node_link.h"
#include "nexo/remote_router_link.h"

namespace nexo {

namespace {

std::atomic<uint64_t> g_max_unread_parcels{Router::kMaxUnreadParcels};

// Holds the locks of several routers, taken in ascending address order so
// that any two operations over overlapping sets cannot deadlock.
class MultiRouterLock {
 public:
  // The list is sorted and stripped of duplicates before anything is locked. A std::mutex must not
  // be locked twice by one thread, so a router that fills two roles in one operation still has to
  // be locked once.
  explicit MultiRouterLock(std::vector<std::mutex*> mutexes)
      : mutexes_(std::move(mutexes)) {
    // std::less gives a total order over pointers, which the built-in comparison does not promise
    // for unrelated objects.
    std::sort(mutexes_.begin(), mutexes_.end(), std::less<std::mutex*>());
    mutexes_.erase(std::unique(mutexes_.begin(), mutexes_.end()),
                   mutexes_.end());
    for (std::mutex* m : mutexes_) m->lock();
  }
  ~MultiRouterLock() {
    for (auto it = mutexes_.rbegin(); it != mutexes_.rend(); ++it) {
      (*it)->unlock();
    }
  }
  MultiRouterLock(const MultiRouterLock&) = delete;
  MultiRouterLock& operator=(const MultiRouterLock&) = delete;

 private:
  std::vector<std::mutex*> mutexes_;
};

using ParcelsToSend =
    std::vector<std::pair<Ref<RouterLink>, std::unique_ptr<Parcel>>>;

// Pops the parcels at the head of `queue` that `edge` can carry now, in
// sequence order, pairing each with the link it leaves on.
template <typename PopFunction>
void CollectParcels(ParcelQueue& queue, const RouteEdge& edge,
                    ParcelsToSend& out, PopFunction pop) {
  // Stops at the first parcel without a link, so later ones stay behind it. With parcels 3, 4 and
  // 5 queued, a decaying length of 4 and no primary link, 3 leaves on the decaying link while 4
  // and 5 remain queued.
  while (queue.HasNextElement()) {
    RouterLink* link = edge.LinkForParcel(queue.current_sequence_number());
    if (!link) return;
    std::unique_ptr<Parcel> parcel;
    pop(parcel);
    // The pair holds its own reference to the link, because the edge may drop that link in the
    // same locked section, before the caller sends the parcel after unlocking.
    out.emplace_back(WrapRefCounted(link), std::move(parcel));
  }
}

// True once the sequence has an end and `length` has reached it. With a final length of 5, a
// length of 5 passes and 4 does not; without a final length the answer is false.
bool FinalLengthReached(const ParcelQueue& queue, uint64_t length) {
  std::optional<uint64_t> final_length = queue.final_sequence_length();
  return final_length && *final_length <= length;
}

Ref<RouterLink> RefTo(RouterLink* link) {
  return link ? WrapRefCounted(link) : nullptr;
}

}  // namespace

uint64_t Router::max_unread_parcels() {
  return g_max_unread_parcels.load(std::memory_order_relaxed);
}

// Swaps the limit and remembers the previous one for the destructor, so nested overrides have to
// end in reverse order. Zero is ruled out because SendOutboundParcel would then refuse even the
// first put.
Router::ScopedMaxUnreadParcelsForTesting::ScopedMaxUnreadParcelsForTesting(
    uint64_t limit)
    : saved_(g_max_unread_parcels.exchange(limit)) {
  CHECK(limit > 0 && limit <= kMaxUnreadParcels);
}

Router::ScopedMaxUnreadParcelsForTesting::~ScopedMaxUnreadParcelsForTesting() {
  g_max_unread_parcels.store(saved_);
}

Ref<Router> Router::Create() { return AdoptRef(new Router()); }

std::pair<Ref<Router>, Ref<Router>> Router::OpenPortals() {
  Ref<Router> a = Create();
  Ref<Router> b = Create();
  auto [link_a, link_b] = LocalRouterLink::CreatePair(
      LinkType::kCentral, a, b, LocalRouterLink::InitialState::kStable);
  a->SetOutwardLink(std::move(link_a));
  b->SetOutwardLink(std::move(link_b));
  return {std::move(a), std::move(b)};
}

Router::Router() : APIObject(kPortal) {}

Router::~Router() {
  // No other thread may still be inside a locked section.
  { std::lock_guard<std::mutex> lock(mutex_); }
  pending_puts_.clear();
  pending_gets_.clear();
  std::unique_ptr<Parcel> parcel;
  while (outbound_parcels_.Pop(parcel)) parcel.reset();
  // Popping ends at the first gap in the numbers; terminating the sequence also drops parcels that
  // arrived beyond it.
  outbound_parcels_.ForceTerminateSequence();
  while (inbound_parcels_.Pop(parcel)) parcel.reset();
  inbound_parcels_.ForceTerminateSequence();
  bridge_.reset();
  inward_edge_.reset();
}

// A portal cannot travel in a parcel sent through itself or through the other end of its own local
// pair, as its route would then lead into itself. The peer reference is taken under the lock but
// dropped after it, so that a router's destructor cannot run under this mutex.
bool Router::CanSendFrom(Router& sender) {
  if (&sender == this) return false;
  Ref<Router> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer = outward_edge_.GetLocalPeer();
  }
  return peer.get() != &sender;
}

void Router::QueryStatus(NexoPortalStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status.size = std::min<uint64_t>(status.size, sizeof(NexoPortalStatus));
  status.flags = status_flags_;
  status.num_local_parcels = inbound_parcels_.available_parcels();
  status.num_local_bytes = inbound_parcels_.available_bytes();
}

bool Router::HasNoLinksForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !outward_edge_.primary_link() && !outward_edge_.decaying_link() &&
         !inward_edge_ && !bridge_;
}

// Removes the inbound head for gets and for forwarding alike, and publishes the new head number as
// the count taken. The unread bound in SendOutboundParcel is measured against that count, so a
// parcel popped without this step would go on counting as unread at the sender. The caller holds
// the mutex.
bool Router::PopInbound(std::unique_ptr<Parcel>& parcel) {
  if (!inbound_parcels_.Pop(parcel)) return false;
  const uint64_t taken = inbound_parcels_.current_sequence_number();
  // Pairs with the acquire load that a sender in this node makes while holding its own mutex but
  // not this one.
  inbound_taken_.store(taken, std::memory_order_release);
  // A sender on another node reads the count from the link's shared state.
  if (RouterLink* link = outward_edge_.primary_link().get()) {
    if (RemoteRouterLink* remote = link->AsRemoteRouterLink()) {
      if (RouterLinkState* state = remote->GetLinkState()) {
        state->PublishParcelsTaken(remote->side(), taken);
      }
    }
  }
  return true;
}

// Both conditions are needed: after a closure with parcels still unread the portal can be read, so
// the dead flag waits until the last one is taken.
void Router::RaiseDeadFlagsIfConsumed() {
  if (peer_closed_ && inbound_parcels_.IsFullyConsumed()) {
    status_flags_ |= NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD;
  }
}

// Takes the head for a get and brings status and traps up to date in the same locked step. Callers
// make sure first that there is a head. Events are only collected here; the caller dispatches them
// after unlocking, so that a handler may call back into this router.
std::unique_ptr<Parcel> Router::TakeNextInboundParcel(
    TrapEventDispatcher& events) {
  std::unique_ptr<Parcel> parcel;
  PopInbound(parcel);
  if (inbound_parcels_.IsFullyConsumed()) {
    status_flags_ |= NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD;
  }
  traps_.UpdatePortalStatus(status_flags_, inbound_parcels_, events);
  return parcel;
}

std::unique_ptr<Parcel> Router::AllocateOutboundParcel(size_t num_bytes,
                                                       bool allow_partial) {
  Ref<RouterLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = outward_edge_.primary_link();
  }
  auto parcel = std::make_unique<Parcel>();
  if (link) {
    link->AllocateParcelData(num_bytes, allow_partial, *parcel);
  } else {
    parcel->AllocateData(num_bytes);
  }
  return parcel;
}

// Numbers the parcel and either hands it straight to the primary link or queues it for Flush.
// `parcel` is a reference because a refusal leaves it with the caller: Put then drops it without
// closing its objects, while EndPut keeps it for another try.
NexoResult Router::SendOutboundParcel(std::unique_ptr<Parcel>& parcel) {
  Ref<RouterLink> link;
  Ref<Router> peer;  // Released after unlocking, like every reference here.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A known end of the inbound sequence means the other side has finished, so there is no reader
    // left for what would be sent now.
    if (inbound_parcels_.final_sequence_length()) return NEXO_RESULT_NOT_FOUND;
    const uint64_t n = outbound_parcels_.current_sequence_length();
    // The far end's queue must keep room for every parcel this end may
    // put, so the bound is checked before a number is spent.
    RouterLink* primary = outward_edge_.primary_link().get();
    if (primary) peer = outward_edge_.GetLocalPeer();
    // Starting from this queue's own head counts just the parcels still waiting here. That is the
    // measure used when neither a local peer nor a shared link state can report what the far end
    // has taken.
    uint64_t taken = outbound_parcels_.current_sequence_number();
    if (peer) {
      taken = peer->inbound_taken_.load(std::memory_order_acquire);
    } else if (RemoteRouterLink* remote =
                   primary ? primary->AsRemoteRouterLink() : nullptr) {
      // The far router on another node publishes what it has taken in the
      // state both sides share.
      if (RouterLinkState* state = remote->GetLinkState()) {
        taken = state->GetParcelsTaken(Opposite(remote->side()));
      }
    }
    // `n` is the number the new parcel would get. With a limit of 4 and 6 taken, numbers 6 to 9
    // pass and 10 is refused until another parcel is taken. The first comparison keeps the
    // subtraction from wrapping when the published count is ahead of `n`.
    if (n >= taken && n - taken >= max_unread_parcels()) {
      return NEXO_RESULT_RESOURCE_EXHAUSTED;
    }
    parcel->set_sequence_number(n);
    // The direct path needs the new number to be the queue's head and the edge to route it to the
    // primary link. While `n` is still bound for a decaying link, LinkForParcel gives that link or
    // null, and the parcel is queued instead.
    const bool direct =
        primary && n == outbound_parcels_.current_sequence_number() &&
        !outbound_parcels_.HasNextElement() && outbound_parcels_.CanPush(n) &&
        outward_edge_.LinkForParcel(n) == primary;
    if (direct) {
      // Nothing waits ahead of it: skip the queue and the flush.
      CHECK(outbound_parcels_.SkipAbsentHead());
      // The number counts as sent although the parcel was not queued, so the next put gets n + 1
      // and a decay length read afterwards includes this parcel.
      link = outward_edge_.primary_link();
    } else if (outbound_parcels_.CanPush(n)) {
      outbound_parcels_.Push(n, std::move(parcel));
    } else {
      return NEXO_RESULT_FAILED_PRECONDITION;
    }
  }
  // Sending happens unlocked, so two puts on different threads may reach the link in either order;
  // the sequence numbers let the receiving queue sort them out.
  if (link) {
    link->AcceptParcel(std::move(parcel));
  } else {
    Flush();
  }
  return NEXO_RESULT_OK;
}

// Installs an outward link and flushes with behaviour 1, which makes Flush try the next shortening
// step. On a stable edge the link replaces the old one. On a decaying edge it fills the slot that
// is still open, and the old link keeps draining beside it.
void Router::SetOutwardLink(Ref<RouterLink> link) {
  bool disconnected;
  Ref<RouterLink> replaced;  // Released unlocked: it may hold the last
                             // reference to another router.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected = is_disconnected_;
    // The side is marked stable here only if neither edge decays; otherwise Flush sets the mark
    // once the last decay has finished.
    if (link->GetType() == LinkType::kCentral && outward_edge_.is_stable() &&
        (!inward_edge_ || inward_edge_->is_stable())) {
      link->MarkSideStable();
    }
    if (!disconnected) {
      // Taken out by hand so that the old reference ends up in `replaced`. SetPrimaryLink would
      // overwrite it here and release it under the mutex.
      if (outward_edge_.is_stable()) {
        replaced = outward_edge_.ReleasePrimaryLink();
      }
      outward_edge_.SetPrimaryLink(link);
    }
  }
  // A link that comes after the route was cut is not installed; its other end is told, since it
  // would otherwise count on a router that has given up.
  if (disconnected) {
    link->AcceptRouteDisconnected();
    link->Deactivate();
    return;
  }
  Flush(/*behaviour=*/1);
}

// Works in three stages: it notes the current links, decides under the mutex what to send, finish
// or close, and then acts unlocked on the noted references. It takes the mutex itself, so callers
// must not hold it. Behaviour 1 asks for a bypass attempt, or a nudge to the other side, even if
// no decay ended in this pass.
void Router::Flush(uint32_t behaviour) {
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
    // These references are taken before decays are finished below. Finishing one destroys the
    // edge's own reference, while the link still has to be deactivated after unlocking.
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
    auto pop_outbound = [this](std::unique_ptr<Parcel>& p) {
      return outbound_parcels_.Pop(p);
    };
    auto pop_inbound = [this](std::unique_ptr<Parcel>& p) {
      return PopInbound(p);
    };

    // Parcels are collected before the decay is tested, because popping advances the number the
    // test compares. With a length of 5 and parcel 4 queued, popping it moves the head to 5, and
    // the decay can finish in this pass if the receiving bound is met too.
    CollectParcels(outbound_parcels_, outward_edge_, to_send, pop_outbound);
    outward_decay_finished = outward_edge_.TryToFinishDecaying(
        outbound_parcels_.current_sequence_number(),
        inbound_parcels_.current_sequence_length());
    if (inward_edge_) {
      // For the inward edge the directions swap: inbound parcels are what it sends and outbound
      // ones what it receives.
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
      // Moved to a local so that the bridge edge and its links are released after unlocking, as
      // they may hold the last reference to the other half.
      dropped_bridge = std::move(bridge_);
    }

    // The closure is reported once the inbound sequence has no gap left before its end, even if
    // parcels are still unread; the dead flag waits for the reads. Testing the flag first makes
    // this happen once.
    if (peer_closed_ && !(status_flags_ & NEXO_PORTAL_STATUS_PEER_CLOSED) &&
        FinalLengthReached(inbound_parcels_,
                           inbound_parcels_.current_sequence_length())) {
      status_flags_ |= NEXO_PORTAL_STATUS_PEER_CLOSED;
      traps_.UpdatePortalStatus(status_flags_, inbound_parcels_, events);
    }

    // One finished decay is not enough. Both edges have to be stable before this side of a central
    // link is marked, since the other edge may still depend on its old path.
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
    // The closure goes outward once the outbound queue has emptied up to its end. The link's lock
    // is shared with bypasses, so the two cannot start together. If it is refused nothing is lost:
    // the same conditions are tested again on a later flush.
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
      // The other side closed and all it sent has arrived, so the outward link has no further use.
      // Outbound parcels that remain would find no reader.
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

  // The mutex is free from here on, and another thread may flush at the same time; the parcels
  // popped above belong to this call alone. They are sent before any link is deactivated, because
  // a decay that just finished may be the very link they leave on.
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
    // This follows the parcels sent above. It carries the final length, not just the fact of
    // closing, so the receiver can tell which numbers it still has to wait for.
    dead_inward->AcceptRouteClosure(final_inbound_length);
    dead_inward->Deactivate();
  }
  if (abandoned_inward) abandoned_inward->Deactivate();
  if (bridge_to_close) {
    bridge_to_close->AcceptRouteClosure(final_inbound_length);
    bridge_to_close->Deactivate();
  }
  // A router with an inward link first tries to take itself out of the route. If that does not
  // start, or there is no inward link, the other side gets a chance to act, as it may have been
  // held back until this side became stable.
  if (on_central_link && !dead_outward &&
      (behaviour == 1 || dropped_last_decaying_link)) {
    if (!inward_link || !MaybeStartSelfBypass()) {
      outward_link->FlushOtherSideIfWaiting();
    }
  }
  // Handlers run last, with the mutex free and the route's work done, so one may put, get or close
  // on this same router.
  events.DispatchAll();
}

// Fixes the outbound length at the number of parcels put so far; Flush sends the closure once they
// have left. Links hold references to the router, so it can outlive its handle and still deliver
// what was queued. With the length already fixed, a further call leaves it alone.
NexoResult Router::Close() {
  TrapEventDispatcher removals;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outbound_parcels_.final_sequence_length()) {
      // Refused only when the length cannot be fixed, which the unread
      // bound rules out for a portal's own puts.
      outbound_parcels_.SetFinalSequenceLength(
          outbound_parcels_.current_sequence_length());
    }
    traps_.RemoveAll(removals);
  }
  Flush();
  removals.DispatchAll();
  return NEXO_RESULT_OK;
}

// Takes a parcel arriving from the outward side, in whatever order the numbers come. A terminal
// router raises trap events for it, while a proxy or a bridge half merely passes it on in Flush.
// False means that the queue cannot take this number.
bool Router::AcceptInboundParcel(std::unique_ptr<Parcel> parcel) {
  TrapEventDispatcher events;
  std::unique_ptr<Parcel> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t n = parcel->sequence_number();
    if (!inbound_parcels_.CanPush(n)) {
      // Destroyed after unlocking: it may carry a portal whose closing
      // needs this router.
      refused = std::move(parcel);
    } else {
      inbound_parcels_.Push(n, std::move(parcel));
      // A parcel beyond a gap cannot be read yet. With 0 and 1 present, the arrival of 3 leaves
      // the length at 2 and notifies no one; when 2 comes, the length becomes 4 and one
      // notification covers both.
      if (!inward_edge_ && !bridge_ &&
          n < inbound_parcels_.current_sequence_length()) {
        traps_.NotifyNewLocalParcel(status_flags_, inbound_parcels_, events);
      }
    }
  }
  const bool accepted = !refused;
  if (accepted) Flush();
  refused.reset();
  events.DispatchAll();
  return accepted;
}

// Counterpart for parcels heading outward from a successor or from the other bridge half. They
// keep the numbers given by the portal that put them, so a forwarder renumbers nothing. `refused`
// is declared before the lock is taken, so a rejected parcel is destroyed after unlocking.
bool Router::AcceptOutboundParcel(std::unique_ptr<Parcel> parcel) {
  std::unique_ptr<Parcel> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t n = parcel->sequence_number();
    if (!outbound_parcels_.CanPush(n)) {
      refused = std::move(parcel);
    } else {
      outbound_parcels_.Push(n, std::move(parcel));
    }
  }
  const bool accepted = !refused;
  if (accepted) Flush();
  return accepted;
}

// The link type tells which sequence the closure ends: outward links end the inbound one, inward
// links and the bridge the outbound one. False reports a closure that contradicts what is already
// known. Passing the closure on is left to Flush, which first drains the parcels before it.
bool Router::AcceptRouteClosureFrom(LinkType link_type,
                                    uint64_t sequence_length) {
  TrapEventDispatcher events;
  std::unique_ptr<RouteEdge> dropped_bridge;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (link_type) {
      case LinkType::kCentral:
      case LinkType::kPeripheralOutward:
        // A repeated closure is accepted if its length is not below the known one. With 5 known, 5
        // or 8 changes nothing and returns true, while 3 returns false.
        if (std::optional<uint64_t> known =
                inbound_parcels_.final_sequence_length()) {
          return *known <= sequence_length;
        }
        if (!inbound_parcels_.SetFinalSequenceLength(sequence_length)) {
          return false;
        }
        // A forwarding router has no portal to tell; there the news travels on behind the last
        // parcel.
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

// Cuts the route at this router: one sequence is ended where it stands, the links of its edges are
// released, and the break is passed on over each of them so that the neighbours come down too. The
// flag set here keeps links that arrive later from being installed. A second call finds the edges
// empty and passes nothing on.
bool Router::AcceptRouteDisconnectedFrom(LinkType link_type) {
  TrapEventDispatcher events;
  std::vector<std::unique_ptr<Parcel>> discarded;
  std::vector<Ref<RouterLink>> links;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    is_disconnected_ = true;
    // Parcels still missing from the broken side will not come, so that side's sequence is the one
    // to end: outbound for an inward break, inbound otherwise. The discarded parcels are held
    // until after unlocking, since destroying them may close portals they carry.
    discarded = link_type == LinkType::kPeripheralInward
                    ? outbound_parcels_.ForceTerminateSequence()
                    : inbound_parcels_.ForceTerminateSequence();
    auto take_edge = [&links](RouteEdge& edge) {
      // Both links are taken from an edge, so a break in the middle of a decay also reaches the
      // neighbour on the old path.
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

// Takes the failed link off its edge first, so that AcceptRouteDisconnectedFrom does not find it
// there and send the break back over it. The link's type then picks the side that counts as
// broken.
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

// Turns handles into references without consuming them, so a put that is refused later leaves them
// with the caller. One object that is unknown or may not travel this way rejects the whole set.
bool Router::AcquireObjectsForTransit(const NexoHandle* handles,
                                      size_t num_handles,
                                      std::vector<Ref<APIObject>>& objects) {
  if (num_handles && !handles) return false;
  objects.clear();
  objects.reserve(num_handles);
  for (size_t i = 0; i < num_handles; ++i) {
    APIObject* object = APIObject::FromHandle(handles[i]);
    if (!object || !object->CanSendFrom(*this)) {
      objects.clear();
      return false;
    }
    objects.push_back(WrapRefCounted(object));
  }
  return true;
}

namespace {

// After a refused send the caller keeps its objects: the parcel's own
// references go without closing anything.
void DropWithoutClosingObjects(std::unique_ptr<Parcel> parcel) {
  if (parcel) parcel->objects().clear();
}

void ReleaseCallerHandles(const NexoHandle* handles, size_t num_handles) {
  for (size_t i = 0; i < num_handles; ++i) {
    APIObject::TakeFromHandle(handles[i]);
  }
}

}  // namespace

// Copies the data into a new parcel and sends it in one step. Objects are gathered before the
// parcel is allocated, so bad handles cost no memory. Handles are released last, so a failure on
// the way leaves them with the caller.
NexoResult Router::Put(const void* data, size_t num_bytes,
                       const NexoHandle* handles, size_t num_handles) {
  if (num_bytes && !data) return NEXO_RESULT_INVALID_ARGUMENT;
  std::vector<Ref<APIObject>> objects;
  if (!AcquireObjectsForTransit(handles, num_handles, objects)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an early way out: the mutex is dropped for the allocation, and SendOutboundParcel looks
    // again for a closure that came in between.
    if (status_flags_ & NEXO_PORTAL_STATUS_PEER_CLOSED) {
      return NEXO_RESULT_NOT_FOUND;
    }
  }
  std::unique_ptr<Parcel> parcel = AllocateOutboundParcel(num_bytes, false);
  if (num_bytes) memcpy(parcel->data(), data, num_bytes);
  parcel->SetDataSize(num_bytes);
  parcel->SetObjects(std::move(objects));
  NexoResult result = SendOutboundParcel(parcel);
  if (result != NEXO_RESULT_OK) {
    DropWithoutClosingObjects(std::move(parcel));
    return result;
  }
  ReleaseCallerHandles(handles, num_handles);
  return NEXO_RESULT_OK;
}

// Lends out a parcel's buffer for the caller to fill. The parcel's address serves as the
// transaction number and stays valid because pending_puts_ owns the parcel until EndPut. No
// sequence number is given yet, so open puts hold up no one and take their place in the order in
// which they end.
NexoResult Router::BeginPut(uint32_t flags, void** data, size_t* num_bytes,
                            uintptr_t* transaction) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_flags_ & NEXO_PORTAL_STATUS_PEER_CLOSED) {
      return NEXO_RESULT_NOT_FOUND;
    }
  }
  std::unique_ptr<Parcel> parcel =
      AllocateOutboundParcel(num_bytes ? *num_bytes : 0, flags & 1);
  if (num_bytes) *num_bytes = parcel->allocated_size();
  if (data) *data = parcel->data();
  *transaction = reinterpret_cast<uintptr_t>(parcel.get());
  std::lock_guard<std::mutex> lock(mutex_);
  pending_puts_[*transaction] = std::move(parcel);
  return NEXO_RESULT_OK;
}

NexoResult Router::EndPut(uintptr_t transaction, size_t num_bytes_produced,
                          const NexoHandle* handles, size_t num_handles,
                          uint32_t flags) {
  std::unique_ptr<Parcel> parcel;
  if (flags & 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_puts_.find(transaction);
      if (it == pending_puts_.end()) return NEXO_RESULT_INVALID_ARGUMENT;
      parcel = std::move(it->second);
      pending_puts_.erase(it);
    }
    return NEXO_RESULT_OK;  // The aborted parcel goes here, unlocked.
  }
  // The handles are checked before the parcel leaves the map, so a bad one leaves the put open.
  std::vector<Ref<APIObject>> objects;
  if (!AcquireObjectsForTransit(handles, num_handles, objects)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_puts_.find(transaction);
    // A size larger than the buffer would describe bytes that were not allocated. Refusing it here
    // also leaves the transaction open.
    if (it == pending_puts_.end() ||
        it->second->allocated_size() < num_bytes_produced) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
    // While the parcel is out of the map, a second EndPut for the same transaction finds nothing
    // and cannot send it twice.
    parcel = std::move(it->second);
    pending_puts_.erase(it);
  }
  parcel->SetDataSize(num_bytes_produced);
  parcel->SetObjects(std::move(objects));
  NexoResult result = SendOutboundParcel(parcel);
  if (result != NEXO_RESULT_OK) {
    // The put stays open, so the caller may try again once there is room.
    parcel->objects().clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // The parcel kept its address, so the transaction number the caller holds still names it.
    pending_puts_[transaction] = std::move(parcel);
    return result;
  }
  ReleaseCallerHandles(handles, num_handles);
  return NEXO_RESULT_OK;
}

// Reads the head parcel in place and removes it only if that succeeded, so a failed read leaves it
// queued. With `parcel_out` the contents are not read here; the parcel is wrapped in an object and
// handed over whole.
NexoResult Router::Get(uint32_t flags, void* data, size_t* num_bytes,
                       NexoHandle* handles, size_t* num_handles,
                       NexoHandle* parcel_out) {
  TrapEventDispatcher events;
  std::unique_ptr<Parcel> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inbound_parcels_.HasNextElement()) {
      return inbound_parcels_.ExpectsMoreElements() ? NEXO_RESULT_UNAVAILABLE
                                                    : NEXO_RESULT_NOT_FOUND;
    }
    if ((num_bytes && *num_bytes && !data) ||
        (num_handles && *num_handles && !handles)) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
    // The head is lent out by BeginGet, and taking it now would pull it from under that
    // transaction.
    if (pending_get_) return NEXO_RESULT_ALREADY_EXISTS;
    if (!parcel_out) {
      bool consumed = false;
      NexoResult result =
          GetFromParcel(*inbound_parcels_.NextElement(), flags, data, num_bytes,
                        handles, num_handles, consumed);
      if (result != NEXO_RESULT_OK) return result;
    }
    taken = TakeNextInboundParcel(events);
  }
  if (parcel_out) {
    *parcel_out =
        ReleaseAsHandle(MakeRefCounted<ParcelObject>(std::move(taken)));
  }
  taken.reset();  // What a partial get left behind goes unlocked.
  events.DispatchAll();
  return NEXO_RESULT_OK;
}

// Opens one of two kinds of read. A plain one lends the head where it sits, so there can be just
// one. With bit 1 of the flags set, the parcel leaves the queue at once and several such reads may
// be open together. In both cases the parcel's address is the transaction number.
NexoResult Router::BeginGet(uint32_t flags, const void** data,
                            size_t* num_bytes, NexoHandle* handles,
                            size_t* num_handles, uintptr_t* transaction) {
  TrapEventDispatcher events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!transaction || inward_edge_ ||
        (num_handles && *num_handles && !handles)) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
    const bool independent = flags & 2;
    // An independent get is refused only while the head is lent out; a plain one also while an
    // independent get is open.
    if (independent ? pending_get_ : !pending_gets_.empty() || pending_get_) {
      return NEXO_RESULT_ALREADY_EXISTS;
    }
    if (!inbound_parcels_.HasNextElement()) return NEXO_RESULT_UNAVAILABLE;
    Parcel& head = *inbound_parcels_.NextElement();
    NexoResult result =
        BeginGetFromParcel(head, flags, data, num_bytes, handles, num_handles);
    if (result != NEXO_RESULT_OK) return result;
    *transaction = reinterpret_cast<uintptr_t>(&head);
    if (independent) {
      pending_gets_[*transaction] = TakeNextInboundParcel(events);
    } else {
      // The parcel stays at the head, lent out until EndGet.
      pending_get_ = true;
    }
  }
  events.DispatchAll();
  return NEXO_RESULT_OK;
}

NexoResult Router::EndGet(uintptr_t transaction, uint32_t flags,
                          NexoHandle* parcel_out) {
  TrapEventDispatcher events;
  std::unique_ptr<Parcel> parcel;
  const bool abort = flags & 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_gets_.find(transaction);
    // Parcels already taken are looked up first, then the lent head. Aborting means different
    // things for them: a lent head stays queued for the next get, whereas an independent parcel
    // left the queue in BeginGet and is destroyed below.
    if (it != pending_gets_.end()) {
      parcel = std::move(it->second);
      pending_gets_.erase(it);
    } else if (pending_get_ && inbound_parcels_.HasNextElement() &&
               transaction == reinterpret_cast<uintptr_t>(
                                  inbound_parcels_.NextElement())) {
      pending_get_ = false;
      if (abort) return NEXO_RESULT_OK;  // Left queued for the next get.
      parcel = TakeNextInboundParcel(events);
    } else {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
  }
  if (!abort && parcel_out) {
    *parcel_out =
        ReleaseAsHandle(MakeRefCounted<ParcelObject>(std::move(parcel)));
  }
  parcel.reset();
  events.DispatchAll();
  return NEXO_RESULT_OK;
}

// The mutex held here also guards the status and the queue, so no change can fall between the
// check of the conditions and the adding of the trap.
NexoResult Router::Trap(const NexoTrapConditions& conditions,
                        NexoTrapEventHandler handler, uintptr_t context,
                        uint32_t* satisfied_flags, NexoPortalStatus* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  return traps_.Add(conditions, handler, context, status_flags_,
                    inbound_parcels_, satisfied_flags, status);
}

// Joins two unused routers back to back. Each keeps its outward link and gets a bridge edge to the
// other, so what is inbound at one goes on as outbound at the other. Checks and changes share one
// section under both locks, or either router could be used or merged in between.
NexoResult Router::MergeRoute(Ref<Router> other) {
  if (!other || other.get() == this) return NEXO_RESULT_INVALID_ARGUMENT;
  Ref<Router> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer = outward_edge_.GetLocalPeer();
  }
  // The two ends of one local pair cannot be merged, as the route would be left without outer
  // ends.
  if (peer.get() == other.get()) return NEXO_RESULT_INVALID_ARGUMENT;
  Ref<RouterLink> own_bridge, other_bridge;
  TrapEventDispatcher removals;
  {
    MultiRouterLock lock({&mutex_, &other->mutex_});
    for (Router* r : {this, other.get()}) {
      // was_merged_ outlasts bridge_, which goes away after a bypass, so a router already spent in
      // a merge is still recognised.
      if (r->inward_edge_ || r->bridge_ || r->was_merged_) {
        return NEXO_RESULT_INVALID_ARGUMENT;
      }
    }
    for (Router* r : {this, other.get()}) {
      // Nothing may have been sent or read yet. The two routes number their parcels separately and
      // a bridge passes the numbers through unchanged, so both have to start from zero. Parcels
      // that merely wait unread are allowed.
      if (r->inbound_parcels_.current_sequence_number() != 0 ||
          r->outbound_parcels_.current_sequence_length() != 0 ||
          r->pending_get_ || !r->pending_gets_.empty()) {
        return NEXO_RESULT_FAILED_PRECONDITION;
      }
    }
    auto [a, b] = LocalRouterLink::CreatePair(
        LinkType::kBridge, WrapRefCounted(this), other,
        LocalRouterLink::InitialState::kUnstable);
    bridge_ = std::make_unique<RouteEdge>();
    bridge_->SetPrimaryLink(std::move(a));
    other->bridge_ = std::make_unique<RouteEdge>();
    other->bridge_->SetPrimaryLink(std::move(b));
    was_merged_ = other->was_merged_ = true;
    // Both handles are spent with the merge, as with a close, and so are
    // their traps: nothing would ever remove them otherwise, and each holds
    // its owner's context.
    traps_.RemoveAll(removals);
    other->traps_.RemoveAll(removals);
  }
  Flush();
  removals.DispatchAll();
  return NEXO_RESULT_OK;
}

// Lets a proxy take itself out of the route. If its outward peer is on another node, the inward
// neighbour is asked to link with that peer; if the peer is in this node, the new link is made
// from here. False means that no bypass started, and Flush then turns to the other side instead.
bool Router::MaybeStartSelfBypass() {
  Ref<RemoteRouterLink> inward;
  Ref<RouterLink> outward;
  Ref<Router> local_peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inward_edge_ || !inward_edge_->is_stable() ||
        !inward_edge_->primary_link() || !outward_edge_.is_stable() ||
        !outward_edge_.primary_link()) {
      return false;
    }
    RemoteRouterLink* remote =
        inward_edge_->primary_link()->AsRemoteRouterLink();
    if (!remote) return false;
    outward = outward_edge_.primary_link();
    local_peer = outward->GetLocalPeer();
    if (!local_peer && !outward->AsRemoteRouterLink()) return false;
    // The lock names the inward neighbour's node as the one that may approach the outward peer.
    // Once it is held, giving up while the route stays intact requires unlocking it again, or
    // later closures and bypasses on this link would be refused.
    if (!outward->TryLockForBypass(remote->node_link().remote_node_name())) {
      return false;
    }
    inward = WrapRefCounted(remote);
  }
  if (!local_peer) {
    bool started = false;
    NodeName outward_node;
    SublinkId outward_sublink = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The mutex was free in between, so the links noted above are compared with the current ones
      // before anything changes.
      if (inward_edge_ && inward_edge_->primary_link().get() == inward.get() &&
          outward_edge_.primary_link().get() == outward.get() &&
          inward_edge_->is_stable() && outward_edge_.is_stable() &&
          !is_disconnected_) {
        // Both decays start without lengths and so without a bound. Parcels keep to the old links
        // until StopProxying brings the two numbers.
        CHECK(outward_edge_.BeginPrimaryLinkDecay());
        CHECK(inward_edge_->BeginPrimaryLinkDecay());
        RemoteRouterLink* remote_outward = outward->AsRemoteRouterLink();
        outward_node = remote_outward->node_link().remote_node_name();
        outward_sublink = remote_outward->sublink();
        started = true;
      }
    }
    if (!started) {
      outward->Unlock();
      return false;
    }
    // The successor links with the outward peer and tells it how many
    // parcels still come this way; the peer tells this proxy.
    inward->BypassPeer(outward_node, outward_sublink);
    return true;
  }
  FragmentRef state =
      inward->node_link().memory().TryAllocateRouterLinkState();
  return StartSelfBypassToLocalPeer(std::move(local_peer), std::move(inward),
                                    std::move(state));
}

// Answers a request to replace the proxy behind `requester` by a direct link to the router at
// `target_sublink` on `target_node`. If that is this node, both routers are relinked in one locked
// step; otherwise a remote link is set up first and the work goes on in callbacks. False means
// that the request does not fit the current links; true also covers requests that came too late or
// ended in cutting the route.
bool Router::BypassPeer(RemoteRouterLink& requester,
                        const NodeName& target_node, uint64_t target_sublink) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outward_edge_.primary_link().get() != &requester) return false;
  }
  NodeLink& node_link = requester.node_link();
  if (target_node != node_link.local_node_name()) {
    // The target lives on a third node: link to it first (at once when a
    // link exists).
    node_link.node().EstablishLink(
        target_node, [self = WrapRefCounted(this),
                      requester = WrapRefCounted(&requester),
                      target_sublink](Ref<NodeLink> link) {
          if (!link) {
            self->AcceptRouteDisconnectedFrom(LinkType::kPeripheralOutward);
            return;
          }
          FragmentRef state = link->memory().TryAllocateRouterLinkState();
          self->BypassPeerWithNewRemoteLink(requester, std::move(link),
                                            target_sublink, std::move(state));
        });
    return true;
  }
  Ref<Router> q = node_link.GetRouter(target_sublink);
  // Without a target there is no one to link with, and the proxy that is to be bypassed has
  // already put its edges into decay, so the route is cut.
  if (!q || q.get() == this) {
    AcceptRouteDisconnectedFrom(LinkType::kPeripheralOutward);
    return true;
  }
  Ref<RouterLink> q_old_link;
  uint64_t lr = 0, lq = 0;
  {
    MultiRouterLock lock({&mutex_, &q->mutex_});
    if (!outward_edge_.primary_link() || !q->outward_edge_.primary_link() ||
        is_disconnected_ || q->is_disconnected_) {
      return true;
    }
    // The target must be the proxy's other neighbour: its outward link
    // leads over the same node link.
    RemoteRouterLink* q_remote =
        q->outward_edge_.primary_link()->AsRemoteRouterLink();
    if (!q_remote || &q_remote->node_link() != &node_link) return false;
    if (!outward_edge_.is_stable() || !q->outward_edge_.is_stable()) {
      return false;
    }
    // Both counts are read under both locks, so no parcel falls between the paths. If this router
    // sent 6 and `q` sent 4, numbers 0 to 5 and 0 to 3 go through the proxy, and 6 and 4 are the
    // first on the new link.
    lr = outbound_parcels_.current_sequence_number();
    lq = q->outbound_parcels_.current_sequence_number();
    q_old_link = q->outward_edge_.primary_link();
    CHECK(outward_edge_.BeginPrimaryLinkDecay());
    outward_edge_.SetLengthToDecayingLink(lr);
    outward_edge_.SetLengthFromDecayingLink(lq);
    CHECK(q->outward_edge_.BeginPrimaryLinkDecay());
    q->outward_edge_.SetLengthToDecayingLink(lq);
    q->outward_edge_.SetLengthFromDecayingLink(lr);
    auto [a, b] = LocalRouterLink::CreatePair(
        LinkType::kCentral, WrapRefCounted(this), q,
        LocalRouterLink::InitialState::kUnstable);
    outward_edge_.SetPrimaryLink(std::move(a));
    q->outward_edge_.SetPrimaryLink(std::move(b));
  }
  // This gives the proxy its bounds: what `q` sent is inbound there, what this router sent is
  // outbound. The message needs the old link, which the local reference keeps alive even if the
  // decay of `q` ends first.
  q_old_link->StopProxying(lq, lr);
  Flush();
  q->Flush();
  return true;
}

// Second stage for a target on a third node: makes this end of the link, starts the decay and
// offers the other end to the target's node. A null state is requested asynchronously, and the
// callback enters this method again with the result.
bool Router::BypassPeerWithNewRemoteLink(Ref<RemoteRouterLink> requester,
                                         Ref<NodeLink> node_link,
                                         uint64_t target_sublink,
                                         FragmentRef link_state) {
  if (link_state.is_null()) {
    Ref<NodeLinkMemory> memory = WrapRefCounted(&node_link->memory());
    memory->AllocateRouterLinkState(
        [self = WrapRefCounted(this), requester, node_link,
         target_sublink](FragmentRef state) {
          if (state.is_null()) {
            self->AcceptRouteDisconnectedFrom(LinkType::kCentral);
            return;
          }
          self->BypassPeerWithNewRemoteLink(requester, node_link,
                                            target_sublink, std::move(state));
        });
    return true;
  }
  // One count of the state for each end of the new link.
  link_state.As<RouterLinkState>()->ref_count.fetch_add(
      1, std::memory_order_relaxed);
  // Both references name the same fragment. The count added above belongs to this one, which
  // travels to the other node with the offer.
  FragmentRef peer_state(WrapRefCounted(&node_link->memory()),
                         link_state.fragment());
  const uint64_t new_sublink = node_link->AllocateSublinkId();
  Ref<RemoteRouterLink> new_link = node_link->AddRemoteRouterLink(
      new_sublink, std::move(link_state), LinkType::kCentral, LinkSide::kA,
      WrapRefCounted(this));
  if (!new_link) {
    AcceptRouteDisconnectedFrom(LinkType::kCentral);
    return true;
  }
  bool started = false;
  uint64_t length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_disconnected_ &&
        outward_edge_.primary_link().get() == requester.get() &&
        outward_edge_.BeginPrimaryLinkDecay()) {
      // Parcels from this number on wait in the queue, because the primary slot stays empty until
      // SetOutwardLink below. None can therefore leave on the new sublink ahead of the offer. The
      // receiving bound comes later, through NotifyProxyWillStop.
      length = outbound_parcels_.current_sequence_number();
      outward_edge_.SetLengthToDecayingLink(length);
      started = true;
    }
  }
  if (!started) {
    new_link->Deactivate();
    return false;
  }
  node_link->OfferBypassLink(requester->node_link().remote_node_name(),
                             target_sublink, length, new_sublink,
                             std::move(peer_state));
  SetOutwardLink(WrapRefCounted<RouterLink>(new_link.get()));
  return true;
}

// Supplies the bound left open when this end started its decay: how many parcels still come in
// over the old path. The target sends it from AcceptBypassLink once it has fixed its own outgoing
// length. Without it TryToFinishDecaying cannot retire the old link. A second notice is refused
// while the first still applies.
bool Router::NotifyProxyWillStop(uint64_t inbound_sequence_length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A late notice after the route was cut is not an error.
    if (!outward_edge_.decaying_link()) return is_disconnected_;
    if (outward_edge_.length_from_decaying_link()) return false;
    outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
  }
  Flush();
  return true;
}

// Tells a proxy, or one half of a bridge, how many parcels still pass through it in each
// direction. The edges must already be decaying with their lengths open. Once the lengths are set,
// the flushes can forward the remainder and drop the old links.
bool Router::StopProxying(uint64_t inbound_sequence_length,
                          uint64_t outbound_sequence_length) {
  Ref<Router> other;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outward_edge_.decaying_link()) return false;
    if (bridge_) {
      if (RouterLink* decaying = bridge_->decaying_link()) {
        other = decaying->GetLocalPeer();
      }
      if (!other) return false;
    } else {
      // The inward decay may still wait for its link: a proxy that asked
      // its new successor for the bypass gets the link to it only once
      // the send that carried the route record returns, and the peer's
      // answer can come first. The lengths hold for that link all the
      // same; parcels bound for it wait until it comes.
      if (!inward_edge_ || inward_edge_->is_stable() ||
          outward_edge_.length_to_decaying_link() ||
          outward_edge_.length_from_decaying_link() ||
          inward_edge_->length_to_decaying_link() ||
          inward_edge_->length_from_decaying_link()) {
        return false;
      }
      // Each edge sends what the other receives, so the two numbers are set crosswise. With 4
      // inbound and 6 outbound, the inward edge sends up to 4 and receives up to 6, and the
      // outward edge the reverse.
      inward_edge_->SetLengthToDecayingLink(inbound_sequence_length);
      inward_edge_->SetLengthFromDecayingLink(outbound_sequence_length);
      outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
      outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
    }
  }
  if (other) {
    // A bridge half: the lengths hold for the whole bridge, seen from
    // this half's outer router (inbound) and the other half's (outbound).
    MultiRouterLock lock({&mutex_, &other->mutex_});
    auto undecided = [](const RouteEdge* edge) {
      return edge && edge->decaying_link() &&
             !edge->length_to_decaying_link() &&
             !edge->length_from_decaying_link();
    };
    // A closure that passed the bridge meanwhile ended it: nothing is
    // left to bypass.
    if (!bridge_ || !other->bridge_) return true;
    RouteEdge* other_outward = other->outward_edge_.decaying_link()
                                   ? &other->outward_edge_
                                   : nullptr;
    // The edges are tested before the first one is changed, so a repeated or misplaced call leaves
    // the bridge as it was.
    if (!undecided(bridge_.get()) || !undecided(other->bridge_.get()) ||
        !undecided(&outward_edge_) ||
        (other_outward && !undecided(other_outward))) {
      return false;
    }
    bridge_->SetLengthToDecayingLink(inbound_sequence_length);
    bridge_->SetLengthFromDecayingLink(outbound_sequence_length);
    outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
    outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
    // Inbound parcels of this half become outbound ones at the other, so the other half's edges
    // get the same two numbers with the roles swapped.
    other->bridge_->SetLengthToDecayingLink(outbound_sequence_length);
    other->bridge_->SetLengthFromDecayingLink(inbound_sequence_length);
    if (other_outward) {
      other_outward->SetLengthToDecayingLink(inbound_sequence_length);
      other_outward->SetLengthFromDecayingLink(outbound_sequence_length);
    }
  }
  Flush();
  if (other) other->Flush();
  return true;
}

// Serves a proxy whose outward peer is in this node: that peer gets a remote link straight to the
// router beyond the inward link. The caller holds the bypass lock on the outward link, and it is
// released where the attempt ends with the proxy staying. Only the peer's sending direction gets
// its length here; StopProxyingToLocalPeer brings the other.
bool Router::StartSelfBypassToLocalPeer(Ref<Router> local_peer,
                                        Ref<RemoteRouterLink> inward,
                                        FragmentRef link_state) {
  NodeLink& node_link = inward->node_link();
  if (link_state.is_null()) {
    node_link.memory().AllocateRouterLinkState(
        [self = WrapRefCounted(this), local_peer, inward](FragmentRef state) {
          if (state.is_null()) {
            // No state can be had: the proxy stays and keeps forwarding.
            Ref<RouterLink> outward;
            {
              std::lock_guard<std::mutex> lock(self->mutex_);
              outward = self->outward_edge_.primary_link();
            }
            if (outward) outward->Unlock();
            return;
          }
          self->StartSelfBypassToLocalPeer(local_peer, inward,
                                           std::move(state));
        });
    return true;
  }
  // One count of the state for each end of the new link.
  link_state.As<RouterLinkState>()->ref_count.fetch_add(
      1, std::memory_order_relaxed);
  FragmentRef peer_state(WrapRefCounted(&node_link.memory()),
                         link_state.fragment());
  const uint64_t new_sublink = node_link.AllocateSublinkId();
  Ref<RemoteRouterLink> new_link = node_link.AddRemoteRouterLink(
      new_sublink, std::move(link_state), LinkType::kCentral, LinkSide::kA,
      local_peer);
  if (!new_link) {
    AcceptRouteDisconnectedFrom(LinkType::kCentral);
    return false;
  }
  Router* q = local_peer.get();
  bool started = false;
  uint64_t length = 0;
  {
    MultiRouterLock lock({&mutex_, &q->mutex_});
    if (inward_edge_ && inward_edge_->is_stable() &&
        inward_edge_->primary_link().get() == inward.get() &&
        outward_edge_.is_stable() && outward_edge_.primary_link() &&
        q->outward_edge_.is_stable() && q->outward_edge_.primary_link() &&
        !is_disconnected_ && !q->is_disconnected_) {
      // What `q` has sent so far still passes through here. With 7 sent, numbers 0 to 6 are
      // forwarded over the inward link, and `q` holds back 7 until its new link is set.
      length = q->outbound_parcels_.current_sequence_number();
      CHECK(q->outward_edge_.BeginPrimaryLinkDecay());
      q->outward_edge_.SetLengthToDecayingLink(length);
      CHECK(outward_edge_.BeginPrimaryLinkDecay());
      outward_edge_.SetLengthFromDecayingLink(length);
      CHECK(inward_edge_->BeginPrimaryLinkDecay());
      inward_edge_->SetLengthToDecayingLink(length);
      started = true;
    }
  }
  if (!started) {
    // The route changed meanwhile; the new link goes unused and the old
    // one is free for whatever comes next.
    new_link->Deactivate();
    Ref<RouterLink> outward;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outward = outward_edge_.primary_link();
    }
    if (outward) outward->Unlock();
    return false;
  }
  // The offer goes out before `q` gets the link. Until the next call the primary slot of `q` is
  // empty, so it cannot put a parcel on the new sublink first.
  inward->BypassPeerWithLink(new_sublink, std::move(peer_state), length);
  q->SetOutwardLink(WrapRefCounted<RouterLink>(new_link.get()));
  Flush();
  return true;
}

// The far end's part of a bypass: this router is offered a link that replaces its outward one. An
// offer that no longer applies, because the route was cut or another decay runs, is ignored and
// answered with true, since things may have changed while it was on its way.
bool Router::AcceptBypassLink(NodeLink& node_link, uint64_t new_sublink,
                              FragmentRef link_state,
                              uint64_t inbound_sequence_length) {
  Ref<RouterLink> old_link;
  bool same_node_link = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old_link = outward_edge_.primary_link();
    if (is_disconnected_ || !old_link || !outward_edge_.is_stable()) {
      return true;
    }
    RemoteRouterLink* old_remote = old_link->AsRemoteRouterLink();
    if (!old_remote) return true;
    // If both links use the same node link, the new peer lives on the proxy's own node; otherwise
    // the offer comes from a third node and needs the check below.
    same_node_link = &old_remote->node_link() == &node_link;
  }
  // A link offered from a third node is taken only when the proxy named
  // that node as the one allowed to ask.
  if (!same_node_link &&
      !old_link->CanNodeRequestBypass(node_link.remote_node_name())) {
    return true;
  }
  Ref<RemoteRouterLink> new_link = node_link.AddRemoteRouterLink(
      new_sublink, std::move(link_state), LinkType::kCentral, LinkSide::kB,
      WrapRefCounted(this));
  if (!new_link) {
    AcceptRouteDisconnectedFrom(LinkType::kCentral);
    return true;
  }
  bool accepted = false;
  uint64_t length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_disconnected_ && outward_edge_.primary_link().get() ==
                                 old_link.get() &&
        outward_edge_.BeginPrimaryLinkDecay()) {
      // Both bounds are known on this side: its own count of sent parcels and the count that came
      // with the offer. The decay, the lengths and the new primary link are set in one locked
      // step, so no put finds the edge without a link.
      length = outbound_parcels_.current_sequence_number();
      outward_edge_.SetLengthToDecayingLink(length);
      outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
      outward_edge_.SetPrimaryLink(WrapRefCounted<RouterLink>(new_link.get()));
      accepted = true;
    }
  }
  if (!accepted) {
    new_link->Deactivate();
    return true;
  }
  // When the peer shares the proxy's node, the proxy lacks just this one length and sets it on
  // that peer directly. With three nodes the proxy needs both lengths, and the new peer hears its
  // receiving bound over the new link.
  if (same_node_link) {
    old_link->StopProxyingToLocalPeer(length);
  } else {
    old_link->StopProxying(length, inbound_sequence_length);
    new_link->ProxyWillStop(length);
  }
  node_link.FlushBufferedParcels(new_sublink);
  Flush();
  return true;
}

// Completes what StartSelfBypassToLocalPeer or StartBridgeBypassFromLocalPeer began. The number is
// how many parcels the far router sent the old way before it took the new link. It fills in the
// one direction those methods left open, on each router of the old path in this node.
bool Router::StopProxyingToLocalPeer(uint64_t outbound_sequence_length) {
  Ref<Router> local_peer;
  Ref<Router> other;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bridge_) {
      // A bridge half whose outer router on another node adopted a link
      // to the other half's outer router, here.
      if (RouterLink* decaying = bridge_->decaying_link()) {
        other = decaying->GetLocalPeer();
      }
      if (!other) return is_disconnected_;
    } else {
      RouterLink* decaying = outward_edge_.decaying_link();
      if (decaying) local_peer = decaying->GetLocalPeer();
      // A late notice after the route was cut is not an error.
      if (!local_peer) return is_disconnected_;
    }
  }
  if (other) {
    {
      // The local outer router hangs on the other half, so it is found through that half's
      // decaying outward link. The mutexes are taken one at a time here, and the state is checked
      // again once they are held together.
      std::lock_guard<std::mutex> lock(other->mutex_);
      if (RouterLink* decaying = other->outward_edge_.decaying_link()) {
        local_peer = decaying->GetLocalPeer();
      }
    }
    if (!local_peer) return is_disconnected_;
    Router* q = local_peer.get();
    {
      // Three locks are held while the five lengths are set, so no flush can see some hops bounded
      // and others still open.
      MultiRouterLock lock({&mutex_, &other->mutex_, &q->mutex_});
      // A closure that passed the bridge meanwhile ended it.
      if (!bridge_ || !other->bridge_) return true;
      // Each hop must still decay, `q` must still lead to the other half, and the lengths about to
      // be written must be unset, so that the notice counts once.
      if (!bridge_->decaying_link() ||
          !other->bridge_->decaying_link() || !outward_edge_.decaying_link() ||
          !other->outward_edge_.decaying_link() ||
          !q->outward_edge_.decaying_link() ||
          q->outward_edge_.GetDecayingLocalPeer().get() != other.get() ||
          q->outward_edge_.length_from_decaying_link() ||
          other->outward_edge_.length_to_decaying_link() ||
          other->bridge_->length_from_decaying_link() ||
          bridge_->length_to_decaying_link() ||
          outward_edge_.length_from_decaying_link()) {
        return false;
      }
      // Parcels the far outer router sent before it took the new link
      // come through this half, the bridge and the other half.
      outward_edge_.SetLengthFromDecayingLink(outbound_sequence_length);
      bridge_->SetLengthToDecayingLink(outbound_sequence_length);
      other->bridge_->SetLengthFromDecayingLink(outbound_sequence_length);
      other->outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
      q->outward_edge_.SetLengthFromDecayingLink(outbound_sequence_length);
    }
    Flush();
    other->Flush();
    q->Flush();
    return true;
  }
  Router* q = local_peer.get();
  {
    MultiRouterLock lock({&mutex_, &q->mutex_});
    if (!q->outward_edge_.decaying_link() || !inward_edge_ ||
        !inward_edge_->decaying_link() ||
        q->outward_edge_.length_from_decaying_link() ||
        outward_edge_.length_to_decaying_link() ||
        inward_edge_->length_from_decaying_link()) {
      return false;
    }
    // The three edges share one number: what `q` still receives is what this router sends outward
    // and what it receives from its inward side.
    q->outward_edge_.SetLengthFromDecayingLink(outbound_sequence_length);
    outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
    inward_edge_->SetLengthFromDecayingLink(outbound_sequence_length);
  }
  Flush();
  q->Flush();
  return true;
}

namespace {

// The node at the far end of a link to another node; none for a link
// inside this node.
NodeName RemoteNodeOf(RouterLink& link) {
  RemoteRouterLink* remote = link.AsRemoteRouterLink();
  return remote ? remote->node_link().remote_node_name() : NodeName();
}

}  // namespace

// Tries to link the two outer routers of a merged pair directly, so that both bridge halves can
// go. Both outward links have to be locked first. The way on depends on how many of the outer
// routers are in this node: both, one or neither.
void Router::MaybeStartBridgeBypass() {
  Ref<Router> other;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bridge_ || !bridge_->is_stable()) return;
    other = bridge_->GetLocalPeer();
  }
  if (!other) return;
  Ref<RouterLink> own_outward, other_outward;
  Ref<Router> own_peer, other_peer;
  {
    MultiRouterLock lock({&mutex_, &other->mutex_});
    own_outward = outward_edge_.primary_link();
    other_outward = other->outward_edge_.primary_link();
    if (!own_outward || !other_outward || !outward_edge_.is_stable() ||
        !other->outward_edge_.is_stable()) {
      return;
    }
    own_peer = own_outward->GetLocalPeer();
    other_peer = other_outward->GetLocalPeer();
    // Each outer router may be asked for the bypass by the node of the
    // other one (nobody in particular when that one is in this node).
    if (!own_outward->TryLockForBypass(RemoteNodeOf(*other_outward))) return;
    // Keeping one lock without the other would block changes at that end for nothing, so the first
    // is given back. Because the locks are tried and not waited for, both halves may attempt this
    // at the same time without getting stuck.
    if (!other_outward->TryLockForBypass(RemoteNodeOf(*own_outward))) {
      own_outward->Unlock();
      return;
    }
  }
  if (own_peer && other_peer) {
    BypassBridgeBetweenLocalPeers(*other, own_outward, other_outward,
                                  std::move(own_peer), std::move(other_peer));
    return;
  }
  if (own_peer || other_peer) {
    // The half whose outer router is here links that router with the
    // other half's outer router, over the other half's node link.
    Router& local_half = own_peer ? *this : *other;
    RouterLink& remote_outward = own_peer ? *other_outward : *own_outward;
    FragmentRef state = remote_outward.AsRemoteRouterLink()
                            ->node_link()
                            .memory()
                            .TryAllocateRouterLinkState();
    local_half.StartBridgeBypassFromLocalPeer(std::move(state));
    return;
  }
  // Both outer routers are on other nodes: the other half's outer router
  // is asked to link with this half's outer router, and the lengths come
  // back with StopProxying.
  bool started = false;
  {
    MultiRouterLock lock({&mutex_, &other->mutex_});
    if (bridge_ && other->bridge_ && bridge_->is_stable() &&
        other->bridge_->is_stable() &&
        outward_edge_.primary_link() == own_outward &&
        other->outward_edge_.primary_link() == other_outward &&
        !is_disconnected_ && !other->is_disconnected_) {
      // The four edges decay without lengths, so parcels keep flowing over the bridge until
      // StopProxying reaches this half.
      CHECK(outward_edge_.BeginPrimaryLinkDecay());
      CHECK(other->outward_edge_.BeginPrimaryLinkDecay());
      CHECK(bridge_->BeginPrimaryLinkDecay());
      CHECK(other->bridge_->BeginPrimaryLinkDecay());
      started = true;
    }
  }
  if (!started) {
    own_outward->Unlock();
    other_outward->Unlock();
    return;
  }
  RemoteRouterLink* own_remote = own_outward->AsRemoteRouterLink();
  // The sublink of this half's outward link also identifies the outer router at its far end, so it
  // serves as the address by which the other outer router asks for a link.
  other_outward->BypassPeer(own_remote->node_link().remote_node_name(),
                            own_remote->sublink());
  Flush();
  other->Flush();
}

// The four routers are in this node, so the whole change is made under their four locks and needs
// no message. Both lengths can be read from the outer routers' queues at once, which means the
// decays start with their bounds already set.
void Router::BypassBridgeBetweenLocalPeers(Router& other,
                                           const Ref<RouterLink>& own_outward,
                                           const Ref<RouterLink>& other_outward,
                                           Ref<Router> own_peer,
                                           Ref<Router> other_peer) {
  Router* q1 = own_peer.get();
  Router* q2 = other_peer.get();
  bool started = false;
  {
    MultiRouterLock lock({&mutex_, &other.mutex_, &q1->mutex_, &q2->mutex_});
    if (bridge_ && other.bridge_ && bridge_->is_stable() &&
        other.bridge_->is_stable() && outward_edge_.is_stable() &&
        other.outward_edge_.is_stable() && q1->outward_edge_.is_stable() &&
        q2->outward_edge_.is_stable() &&
        // An outer router whose own outward link has not arrived yet (a
        // connection's initial portal) would have the bypass link replaced
        // by that link when it comes; the bridge stays until then.
        q1->outward_edge_.primary_link() && q2->outward_edge_.primary_link()) {
      const uint64_t l1 = q1->outbound_parcels_.current_sequence_number();
      const uint64_t l2 = q2->outbound_parcels_.current_sequence_number();
      // `to` bounds what the edge still sends and `from` what it still receives. The decay begins
      // first, because the lengths live in its record and are refused without one.
      auto decay = [](RouteEdge& edge, uint64_t to, uint64_t from) {
        CHECK(edge.BeginPrimaryLinkDecay());
        edge.SetLengthToDecayingLink(to);
        edge.SetLengthFromDecayingLink(from);
      };
      // With l1 = 3 and l2 = 5, `q1` sends 0 to 2 the old way. This router receives them outward
      // and sends them over the bridge, and the other half sends them on to `q2`; each of these
      // steps is bounded by 3, and the way back by 5.
      decay(q1->outward_edge_, l1, l2);
      decay(q2->outward_edge_, l2, l1);
      decay(outward_edge_, l2, l1);
      decay(other.outward_edge_, l1, l2);
      decay(*bridge_, l1, l2);
      decay(*other.bridge_, l2, l1);
      auto [a, b] =
          LocalRouterLink::CreatePair(LinkType::kCentral, own_peer, other_peer,
                                      LocalRouterLink::InitialState::kUnstable);
      q1->outward_edge_.SetPrimaryLink(std::move(a));
      q2->outward_edge_.SetPrimaryLink(std::move(b));
      started = true;
    }
  }
  if (!started) {
    own_outward->Unlock();
    other_outward->Unlock();
    return;
  }
  Flush();
  other.Flush();
  q1->Flush();
  q2->Flush();
}

// Runs on the half whose outer router is in this node and links that router with the one beyond
// the other half. Routers and links are looked up afresh on entry, because the method is entered
// again from the callback once a state has been allocated. Both outward links are locked on entry
// and are unlocked if the attempt ends without a bypass.
void Router::StartBridgeBypassFromLocalPeer(FragmentRef link_state) {
  Ref<Router> other, peer;
  Ref<RouterLink> own_outward, other_outward;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bridge_) other = bridge_->GetLocalPeer();
    own_outward = outward_edge_.primary_link();
    if (own_outward) peer = own_outward->GetLocalPeer();
  }
  if (other) {
    // This mutex is taken alone, after the one above was released, so no lock order has to be
    // kept.
    std::lock_guard<std::mutex> lock(other->mutex_);
    other_outward = other->outward_edge_.primary_link();
  }
  RemoteRouterLink* remote =
      other_outward ? other_outward->AsRemoteRouterLink() : nullptr;
  auto give_up = [&own_outward, &other_outward] {
    // The bridge stays and keeps forwarding; its links are free again.
    if (own_outward) own_outward->Unlock();
    if (other_outward) other_outward->Unlock();
  };
  // `other` needs no test of its own: `remote` was found through it, so it is set from here on.
  if (!peer || !remote) {
    give_up();
    return;
  }
  Ref<NodeLink> node_link = WrapRefCounted(&remote->node_link());
  if (link_state.is_null()) {
    node_link->memory().AllocateRouterLinkState(
        [self = WrapRefCounted(this), own_outward,
         other_outward](FragmentRef state) {
          if (state.is_null()) {
            own_outward->Unlock();
            other_outward->Unlock();
            return;
          }
          self->StartBridgeBypassFromLocalPeer(std::move(state));
        });
    return;
  }
  // One count of the state for each end of the new link.
  link_state.As<RouterLinkState>()->ref_count.fetch_add(
      1, std::memory_order_relaxed);
  FragmentRef peer_state(WrapRefCounted(&node_link->memory()),
                         link_state.fragment());
  const uint64_t new_sublink = node_link->AllocateSublinkId();
  Ref<RemoteRouterLink> new_link = node_link->AddRemoteRouterLink(
      new_sublink, std::move(link_state), LinkType::kCentral, LinkSide::kA,
      peer);
  if (!new_link) {
    // The node link is going; the route goes with it.
    give_up();
    return;
  }
  Router* q = peer.get();
  bool started = false;
  uint64_t length = 0;
  {
    MultiRouterLock lock({&mutex_, &other->mutex_, &q->mutex_});
    // Allocation may have taken a while, so the state is compared with what was locked: the same
    // two outward links, both bridge edges still stable, and the outer router here still linked to
    // this half.
    if (bridge_ && other->bridge_ && bridge_->is_stable() &&
        other->bridge_->is_stable() &&
        outward_edge_.primary_link() == own_outward &&
        other->outward_edge_.primary_link() == other_outward &&
        outward_edge_.is_stable() && other->outward_edge_.is_stable() &&
        q->outward_edge_.is_stable() && q->outward_edge_.GetLocalPeer().get() == this &&
        !is_disconnected_ && !other->is_disconnected_ &&
        !q->is_disconnected_) {
      // Parcels the outer router here sent so far still go round through
      // the bridge; the rest take the new link.
      length = q->outbound_parcels_.current_sequence_number();
      // One direction is bounded here, from `q` round to the far outer router, and its five edges
      // share the number. The way back stays open until the far router answers and
      // StopProxyingToLocalPeer fills it in.
      CHECK(q->outward_edge_.BeginPrimaryLinkDecay());
      q->outward_edge_.SetLengthToDecayingLink(length);
      CHECK(other->outward_edge_.BeginPrimaryLinkDecay());
      other->outward_edge_.SetLengthToDecayingLink(length);
      CHECK(bridge_->BeginPrimaryLinkDecay());
      bridge_->SetLengthToDecayingLink(length);
      CHECK(outward_edge_.BeginPrimaryLinkDecay());
      outward_edge_.SetLengthFromDecayingLink(length);
      CHECK(other->bridge_->BeginPrimaryLinkDecay());
      other->bridge_->SetLengthFromDecayingLink(length);
      started = true;
    }
  }
  if (!started) {
    new_link->Deactivate();
    give_up();
    return;
  }
  // The far outer router adopts the link and tells the other half how
  // many parcels it sent the old way.
  other_outward->BypassPeerWithLink(new_sublink, std::move(peer_state),
                                    length);
  q->SetOutwardLink(WrapRefCounted<RouterLink>(new_link.get()));
  Flush();
  other->Flush();
}

namespace {

// A link state can be used only where its descriptor names a whole,
// aligned state.
bool IsUsableLinkStateDescriptor(const FragmentDescriptor& descriptor) {
  return !descriptor.is_null() && descriptor.size >= sizeof(RouterLinkState) &&
         descriptor.offset % 8 == 0;
}

FragmentDescriptor LinkStateOf(const RouteRecord& record) {
  return FragmentDescriptor{record.new_link_state_buffer,
                            record.new_link_state_offset,
                            record.new_link_state_size};
}

}  // namespace

// Writes the record from which the other node builds this portal's new router, and turns this
// router into what stays behind. With the outward peer in this node, the peer is linked to the new
// router at once and this one only drains; otherwise it becomes a proxy. BeginProxyingToNewRouter
// finishes the job once the record has gone out.
void Router::SerializeNewRouter(NodeLink& node_link, RouteRecord& record) {
  TrapEventDispatcher removals;
  Ref<RouterLink> outward;
  Ref<Router> local_peer;
  bool locked = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The portal's handle is gone with the parcel; so are its traps.
    traps_.RemoveAll(removals);
    outward = outward_edge_.primary_link();
    if (outward && outward_edge_.is_stable()) {
      local_peer = outward->GetLocalPeer();
      // Whoever ends up beside the new router on the other node may ask
      // for the bypass.
      locked = outward->TryLockForBypass(node_link.remote_node_name());
    }
  }
  removals.DispatchAll();
  if (!local_peer || !locked) {
    SerializeNewRouterWithProxy(node_link, record, /*start_bypass=*/locked);
    return;
  }
  // The outward peer is in this node: it gets a central link straight to
  // the new router, and this router only drains what was already on its
  // way, over a second, decaying link.
  FragmentRef state = node_link.memory().TryAllocateRouterLinkState();
  ParcelsToSend to_send;
  Ref<RouterLink> released;
  bool done = false;
  if (!state.is_null()) {
    Router* peer = local_peer.get();
    MultiRouterLock lock({&mutex_, &peer->mutex_});
    if (peer->outward_edge_.GetLocalPeer().get() == this &&
        peer->outward_edge_.is_stable() &&
        outward_edge_.primary_link() == outward && !is_disconnected_ &&
        !peer->is_disconnected_) {
      // Every parcel the peer sent before now went to this router.
      const uint64_t peer_length =
          peer->outbound_parcels_.current_sequence_number();
      // The peer is without a link from here until BeginProxyingToNewRouter gives it the new one,
      // and what it puts meanwhile waits in its queue. The reference moves to a local so that it
      // is dropped after unlocking.
      released = peer->outward_edge_.ReleasePrimaryLink();
      // Two neighbouring numbers are reserved: the first for the central link to the peer, the
      // second for the decaying link that carries what this router still holds.
      const SublinkId sublink = node_link.memory().AllocateSublinkIds(2);
      // One count of the state for each end of the new link.
      state.As<RouterLinkState>()->ref_count.fetch_add(
          1, std::memory_order_relaxed);
      FragmentRef peer_state(WrapRefCounted(&node_link.memory()),
                             state.fragment());
      node_link.AddRemoteRouterLink(sublink, std::move(state),
                                    LinkType::kCentral, LinkSide::kA,
                                    local_peer);
      node_link.AddRemoteRouterLink(sublink + 1, FragmentRef(),
                                    LinkType::kPeripheralInward, LinkSide::kA,
                                    WrapRefCounted(this));
      record = RouteRecord();
      record.new_sublink = sublink;
      // The reference is given up without lowering the count, which now belongs to the new router;
      // the record carries only the descriptor by which the other node finds the state.
      const FragmentDescriptor descriptor = peer_state.release().descriptor();
      record.new_link_state_buffer = descriptor.buffer_id;
      record.new_link_state_offset = descriptor.offset;
      record.new_link_state_size = descriptor.size;
      record.new_decaying_sublink = sublink + 1;
      record.flags = RouteRecord::kProxyAlreadyBypassed;
      // Say 5 parcels were put here, 3 were read and the peer sent 7. The new router numbers its
      // puts from 5 and expects inbound parcels from 3; numbers 3 to 6 come over the decaying
      // link, and 7 is the first on the central one.
      record.next_outgoing_sequence_number =
          outbound_parcels_.current_sequence_length();
      record.next_incoming_sequence_number =
          inbound_parcels_.current_sequence_number();
      record.decaying_incoming_sequence_length = peer_length;
      if (std::optional<uint64_t> final_length =
              inbound_parcels_.final_sequence_length()) {
        record.flags |= RouteRecord::kPeerClosed;
        record.closed_peer_sequence_length = *final_length;
      }
      // What this router still owes the peer goes now, before its link
      // to the peer is taken out.
      CollectParcels(outbound_parcels_, outward_edge_, to_send,
                     [this](std::unique_ptr<Parcel>& p) {
                       return outbound_parcels_.Pop(p);
                     });
      inward_edge_ = std::make_unique<RouteEdge>();
      // The decay starts before there is a link, because the numbers are fixed now. Parcels below
      // the length wait until BeginProxyingToNewRouter hands the link over.
      CHECK(inward_edge_->BeginPrimaryLinkDecay());
      inward_edge_->SetLengthToDecayingLink(peer_length);
      inward_edge_->SetLengthFromDecayingLink(
          record.next_outgoing_sequence_number);
      done = true;
    }
  }
  released.reset();
  for (auto& [link, parcel] : to_send) link->AcceptParcel(std::move(parcel));
  if (!done) {
    // The peer changed meanwhile, or no state was free: this router stays
    // as a proxy for now.
    SerializeNewRouterWithProxy(node_link, record, /*start_bypass=*/true);
    return;
  }
  local_peer->Flush(/*behaviour=*/1);
}

// Leaves this router as a proxy between its outward link and the new router. `start_bypass` says
// that the outward link is already locked for a bypass, so with a link present each branch either
// uses that lock or hands it back through `unlock`.
void Router::SerializeNewRouterWithProxy(NodeLink& link, RouteRecord& record,
                                         bool start_bypass) {
  const uint64_t sublink = link.AllocateSublinkId();
  TrapEventDispatcher removals;
  Ref<RouterLink> unlock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    traps_.RemoveAll(removals);
    record = RouteRecord();
    record.new_sublink = sublink;
    record.next_outgoing_sequence_number =
        outbound_parcels_.current_sequence_length();
    record.next_incoming_sequence_number =
        inbound_parcels_.current_sequence_number();
    // From here on the router counts as a forwarder, so a parcel arriving after the mutex is
    // released raises no trap event and waits for the new link.
    inward_edge_ = std::make_unique<RouteEdge>();
    const Ref<RouterLink>& outward = outward_edge_.primary_link();
    if (peer_closed_) {
      const uint64_t final_length = *inbound_parcels_.final_sequence_length();
      record.flags |= RouteRecord::kPeerClosed;
      record.closed_peer_sequence_length = final_length;
      // Nothing but the rest of the inbound sequence goes the new
      // router's way.
      CHECK(inward_edge_->BeginPrimaryLinkDecay());
      // With a final length of 9, parcels up to 8 are forwarded and the inward decay can then end,
      // which lets Flush drop the edge.
      inward_edge_->SetLengthToDecayingLink(final_length);
      inward_edge_->SetLengthFromDecayingLink(
          outbound_parcels_.current_sequence_number());
      if (start_bypass && outward) unlock = outward;
    } else if (start_bypass && outward) {
      if (!outward->AsRemoteRouterLink()) {
        // A peer in this node is bypassed later, from here.
        unlock = outward;
      } else {
        // The new router asks the outward peer's node for a direct link;
        // both edges here decay from now on, their lengths still open.
        RemoteRouterLink* remote = outward->AsRemoteRouterLink();
        record.proxy_peer_node = remote->node_link().remote_node_name();
        record.proxy_peer_sublink = remote->sublink();
        // There is no inward link yet, so the one that BeginProxyingToNewRouter sets later goes
        // straight into the decaying slot.
        CHECK(inward_edge_->BeginPrimaryLinkDecay());
        CHECK(outward_edge_.BeginPrimaryLinkDecay());
      }
    }
    // The edge takes the link once the record has gone out.
    link.AddRemoteRouterLink(sublink, FragmentRef(),
                             LinkType::kPeripheralInward, LinkSide::kA,
                             WrapRefCounted(this));
  }
  if (unlock) unlock->Unlock();
  removals.DispatchAll();
}

// Second half of a transfer, run after the record has gone out: it hands the links made for the
// new router to the edges that wait for them. Done earlier, parcels could overtake the record that
// announces their sublinks. Links that have lost their use meanwhile are deactivated.
void Router::BeginProxyingToNewRouter(NodeLink& link,
                                      const RouteRecord& record) {
  std::optional<NodeLink::Sublink> route = link.GetSublink(record.new_sublink);
  if (!route) {
    // The node link went meanwhile.
    AcceptRouteDisconnectedFrom(LinkType::kPeripheralInward);
    Flush(/*behaviour=*/1);
    return;
  }
  const bool bypassed = record.flags & RouteRecord::kProxyAlreadyBypassed;
  std::optional<NodeLink::Sublink> decaying =
      bypassed ? link.GetSublink(record.new_decaying_sublink) : std::nullopt;
  Ref<RouterLink> unused;
  Ref<RouterLink> taken_outward;
  Ref<Router> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bypassed) {
      if (!outbound_parcels_.final_sequence_length() && !is_disconnected_) {
        inward_edge_->SetPrimaryLink(
            WrapRefCounted<RouterLink>(route->link.get()));
        const Ref<RouterLink>& outward = outward_edge_.primary_link();
        if (outward && outward_edge_.is_stable() && inward_edge_->is_stable()) {
          outward->MarkSideStable();
        }
      } else {
        unused = WrapRefCounted<RouterLink>(route->link.get());
      }
    } else {
      // What was owed to the peer went out while the record was written, so this link is finished.
      // It is still needed once, to find the peer that gets the new central link.
      taken_outward = outward_edge_.ReleasePrimaryLink();
      if (taken_outward) peer = taken_outward->GetLocalPeer();
      if (decaying && peer && !is_disconnected_) {
        // Already decaying since the record was written.
        inward_edge_->SetPrimaryLink(
            WrapRefCounted<RouterLink>(decaying->link.get()));
      } else if (decaying) {
        unused = WrapRefCounted<RouterLink>(decaying->link.get());
      }
    }
  }
  taken_outward.reset();
  if (unused) unused->Deactivate();
  if (bypassed) {
    if (peer) {
      // Ends the gap opened in SerializeNewRouter: parcels the peer held back, numbered from the
      // length written in the record, now go straight to the new router.
      peer->SetOutwardLink(WrapRefCounted<RouterLink>(route->link.get()));
    } else {
      route->link->Deactivate();
    }
  }
  Flush(/*behaviour=*/1);
}

// Builds the new router from a record that came over `link`. Sublinks, state descriptor and
// numbers are checked before a router is created, and null reports a record that cannot be used.
// If the main link cannot be added, the result is a router that is already disconnected, not null.
Ref<Router> Router::Deserialize(const RouteRecord& record, NodeLink& link,
                                uint64_t arrival_sublink) {
  const bool bypassed = record.flags & RouteRecord::kProxyAlreadyBypassed;
  // The sublink that the record arrived by is in use, so the new links need numbers that differ
  // from it and from each other.
  if (record.new_sublink == arrival_sublink) return nullptr;
  if (bypassed && (record.new_decaying_sublink == record.new_sublink ||
                   record.new_decaying_sublink == arrival_sublink)) {
    return nullptr;
  }
  // Only a router whose proxy was already bypassed comes with the state of
  // its new central link, and then it must.
  FragmentRef state;
  const FragmentDescriptor descriptor = LinkStateOf(record);
  if (!bypassed) {
    if (!descriptor.is_null()) return nullptr;
  } else {
    if (!IsUsableLinkStateDescriptor(descriptor)) return nullptr;
    Fragment fragment = link.memory().GetFragment(descriptor);
    if (fragment.is_null()) return nullptr;
    state = FragmentRef(WrapRefCounted(&link.memory()), fragment);
  }
  // No honest route comes near numbers where the queues' arithmetic would
  // wrap.
  constexpr uint64_t kLargestSequenceNumber = uint64_t{1} << 62;
  if (record.next_outgoing_sequence_number > kLargestSequenceNumber ||
      record.next_incoming_sequence_number > kLargestSequenceNumber ||
      record.decaying_incoming_sequence_length > kLargestSequenceNumber) {
    return nullptr;
  }
  Ref<Router> router = Create();
  bool linked = false;
  {
    std::lock_guard<std::mutex> lock(router->mutex_);
    router->outbound_parcels_.ResetInitialSequenceNumber(
        record.next_outgoing_sequence_number);
    router->inbound_parcels_.ResetInitialSequenceNumber(
        record.next_incoming_sequence_number);
    // The taken count has to start at the same point as the queue. From zero, a sender in this
    // node would count parcels read before the transfer as unread and might be refused.
    router->inbound_taken_.store(record.next_incoming_sequence_number);
    if (record.flags & RouteRecord::kPeerClosed) {
      if (!router->inbound_parcels_.SetFinalSequenceLength(
              record.closed_peer_sequence_length)) {
        return nullptr;
      }
      router->peer_closed_ = true;
      router->RaiseDeadFlagsIfConsumed();
    }
    if (!bypassed) {
      if (Ref<RemoteRouterLink> outward = link.AddRemoteRouterLink(
              record.new_sublink, FragmentRef(), LinkType::kPeripheralOutward,
              LinkSide::kB, router)) {
        router->outward_edge_.SetPrimaryLink(
            WrapRefCounted<RouterLink>(outward.get()));
        linked = true;
      }
    } else {
      // What the old router still forwards comes over the decaying link;
      // the rest goes straight between the new router and the old one's
      // peer.
      if (Ref<RemoteRouterLink> decaying = link.AddRemoteRouterLink(
              record.new_decaying_sublink, FragmentRef(),
              LinkType::kPeripheralOutward, LinkSide::kB, router)) {
        // The link is set as primary and then moved into decay, which leaves the primary slot free
        // for the central link below.
        router->outward_edge_.SetPrimaryLink(
            WrapRefCounted<RouterLink>(decaying.get()));
        CHECK(router->outward_edge_.BeginPrimaryLinkDecay());
        // The first parcel put here gets exactly this number, so none of the new router's own
        // parcels takes the decaying link. If the record gives no incoming length, the next
        // expected number is used, which means nothing more is awaited that way.
        router->outward_edge_.SetLengthToDecayingLink(
            record.next_outgoing_sequence_number);
        router->outward_edge_.SetLengthFromDecayingLink(
            record.decaying_incoming_sequence_length
                ? record.decaying_incoming_sequence_length
                : record.next_incoming_sequence_number);
      }
      if (Ref<RemoteRouterLink> central = link.AddRemoteRouterLink(
              record.new_sublink, std::move(state), LinkType::kCentral,
              LinkSide::kB, router)) {
        router->outward_edge_.SetPrimaryLink(
            WrapRefCounted<RouterLink>(central.get()));
        linked = true;
      }
    }
  }
  // This comes after the edges have their links and the mutex is free, since accepting a parcel
  // locks the router and flushes it.
  link.DeliverHeldParcels(record.new_sublink);
  if (bypassed) link.DeliverHeldParcels(record.new_decaying_sublink);
  if (!linked) {
    router->AcceptRouteDisconnectedFrom(LinkType::kPeripheralOutward);
  } else if (record.proxy_peer_node.is_valid()) {
    // The proxy left behind is to be bypassed: this router links with the
    // proxy's outward peer directly.
    if (std::optional<NodeLink::Sublink> outward =
            link.GetSublink(record.new_sublink)) {
      // The proxy filled in these fields when it put its own edges into decay, so the new router
      // starts the bypass itself without waiting for a message.
      router->BypassPeer(*outward->link, record.proxy_peer_node,
                         record.proxy_peer_sublink);
    }
  }
  router->Flush(/*behaviour=*/1);
  return router;
}

}  // namespace nexo
