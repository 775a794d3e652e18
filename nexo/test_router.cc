// A deliberately small router for the tests of the layers around it, until
// the full routing layer lands: every route joins portals of one node,
// parcels arrive in order because local links deliver synchronously, and
// the only states are open, peer closed and dead. Merged routes pass
// parcels and closure straight through the two merged routers.

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "nexo/local_router_link.h"
#include "nexo/router.h"

namespace nexo {

// Implements a message portal as one end of a route: Put and EndPut number a parcel and hand it to
// the outward link, and parcels that come in wait in a queue until Get or EndGet takes them.
// Shared state sits behind mutex_, while link calls and trap events collected under it run after
// it is released, so they can reach back into a router. Once Merge sets bridge_link_, the router
// stops queueing and relays what arrives. BeginPut and BeginGet open a transaction that the
// matching End call must finish or abort.
Ref<Router> Router::Create() { return AdoptRef(new Router()); }

// Both routers are created first because CreatePair takes the two of them. Neither is handed out
// until each holds its half of the link, so no caller sees a portal without its peer.
std::pair<Ref<Router>, Ref<Router>> Router::OpenPortalPair() {
  Ref<Router> a = Create();
  Ref<Router> b = Create();
  auto [link_a, link_b] = LocalRouterLink::CreatePair(
      LinkType::kCentral, a, b, LocalRouterLink::InitialState::kStable);
  a->SetOutwardLink(std::move(link_a));
  b->SetOutwardLink(std::move(link_b));
  return {std::move(a), std::move(b)};
}

Router::Router() : APIObject(kPortal) {}

Router::~Router() = default;

void Router::SetOutwardLink(Ref<RouterLink> link) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap leaves the previous link in the parameter, so it is deactivated after the lock is
    // gone. On first use that is null and nothing is deactivated.
    std::swap(outward_link_, link);
  }
  if (link) link->Deactivate();
}

// Decides whether this portal may travel in a parcel put into sender. The two mutexes are taken
// one after the other and not together, so two portals checking each other at once cannot
// deadlock. A closed or merged portal is refused.
bool Router::CanSendFrom(Router& sender) {
  if (&sender == this) return false;
  Ref<RouterLink> sender_link;
  {
    std::lock_guard<std::mutex> lock(sender.mutex_);
    sender_link = sender.outward_link_;
  }
  // A portal cannot travel to itself.
  if (sender_link && sender_link->GetLocalPeer().get() == this) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !closed_ && !bridge_link_;
}

NexoResult Router::Close() {
  TrapEventDispatcher events;
  Ref<RouterLink> outward;
  std::vector<std::unique_ptr<Parcel>> dropped;
  uint64_t sequence_length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Close returns OK without repeating the closure to the peer.
    if (closed_) return NEXO_RESULT_OK;
    closed_ = true;
    // The count of numbers handed out so far is the route's final length: after numbers up to 7
    // have been used the counter stands at 8, and 8 is what the peer is told.
    sequence_length = next_outbound_sequence_number_;
    outward = std::move(outward_link_);
    // Unread parcels move to a local that outlives the lock scope, so they and their attached
    // objects are destroyed without mutex_ held.
    dropped = TakeInboundParcels();
    pending_puts_.clear();
    traps_.RemoveAll(events);
  }
  events.DispatchAll();
  if (outward) {
    outward->AcceptRouteClosure(sequence_length);
    outward->Deactivate();
  }
  return NEXO_RESULT_OK;
}

// Queues the parcel, or relays it if this router is merged. The parcel is moved only in the
// queueing branch, so it is still whole when the bridge takes it after the unlock.
void Router::AcceptInboundParcel(std::unique_ptr<Parcel> parcel) {
  TrapEventDispatcher events;
  Ref<RouterLink> bridge;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bridge_link_) {
      bridge = bridge_link_;
    } else if (!closed_) {
      QueueInbound(std::move(parcel));
      UpdateTraps(/*new_parcel=*/true, events);
    }
  }
  events.DispatchAll();
  if (bridge) bridge->AcceptParcel(std::move(parcel));
  // A parcel for a closed portal is destroyed here, outside the lock.
}

// Sends a parcel that already has its sequence number, so next_outbound_sequence_number_ is left
// alone. Without an outward link the parcel is destroyed on return.
void Router::AcceptOutboundParcel(std::unique_ptr<Parcel> parcel) {
  Ref<RouterLink> outward;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outward = outward_link_;
  }
  if (outward) outward->AcceptParcel(std::move(parcel));
}

// On an unmerged router this only records the closure; sequence_length is not read, and parcels
// already queued stay readable. On a merged one the closure leaves by the opposite side: from the
// bridge to the outward link, otherwise to the bridge. The forward link is copied before both
// fields are moved out, and they are deactivated only after the closure has gone through.
void Router::AcceptRouteClosureFrom(LinkType link_type,
                                    uint64_t sequence_length) {
  TrapEventDispatcher events;
  Ref<RouterLink> forward;
  Ref<RouterLink> retired[2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bridge_link_) {
      // A merged router only passes the closure on, then leaves the route.
      forward = link_type == LinkType::kBridge ? outward_link_ : bridge_link_;
      retired[0] = std::move(outward_link_);
      retired[1] = std::move(bridge_link_);
    } else {
      peer_closed_ = true;
      UpdateDeadFlag();
      UpdateTraps(/*new_parcel=*/false, events);
    }
  }
  events.DispatchAll();
  if (forward) forward->AcceptRouteClosure(sequence_length);
  for (auto& link : retired) {
    if (link) link->Deactivate();
  }
}

// Treated as a closure of length 0. An unmerged router ignores that length, so its unread parcels
// are kept.
void Router::AcceptRouteDisconnectedFrom(LinkType link_type) {
  AcceptRouteClosureFrom(link_type, 0);
}

void Router::Flush(uint32_t) {
  // Delivery is synchronous and there are no proxies to bypass.
}

void Router::QueryStatus(NexoPortalStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  FillStatus(status);
}

// Expects mutex_ to be held. The counts cover inbound_parcels_ only; parcels waiting in
// overflow_parcels_ are left out.
void Router::FillStatus(NexoPortalStatus& status) const {
  status.size = std::min<uint64_t>(status.size, sizeof(NexoPortalStatus));
  status.flags = StatusFlags();
  status.num_local_parcels = inbound_parcels_.available_parcels();
  status.num_local_bytes = inbound_parcels_.available_bytes();
}

uint32_t Router::StatusFlags() const {
  uint32_t flags = 0;
  if (peer_closed_) flags |= NEXO_PORTAL_STATUS_PEER_CLOSED;
  if (dead_) flags |= NEXO_PORTAL_STATUS_DEAD;
  return flags;
}

// Dead means the peer is closed and nothing is left to read, so this must run after each change to
// either. With two unread parcels at closure, the flag stays false after the first Get and turns
// true after the second.
void Router::UpdateDeadFlag() {
  dead_ = peer_closed_ && !inbound_parcels_.HasNextElement();
}

// Whether the queue takes one more parcel at the end of its ready run: it
// refuses one past a million unread.
bool Router::InboundHasRoom() const {
  return inbound_parcels_.current_sequence_length() -
             inbound_parcels_.current_sequence_number() <
         ParcelQueue::kMaxSequenceGap;
}

// Expects mutex_ to be held. The place in the queue comes from arrival order, not from the
// parcel's own number. Once one parcel waits in overflow, later ones must wait behind it even if
// room appears, or they would overtake it.
void Router::QueueInbound(std::unique_ptr<Parcel> parcel) {
  if (!overflow_parcels_.empty() || !InboundHasRoom()) {
    overflow_parcels_.push_back(std::move(parcel));
    return;
  }
  const uint64_t n = inbound_parcels_.current_sequence_length();
  // Past a closed route's final length: nothing may arrive there.
  if (!inbound_parcels_.Push(n, std::move(parcel)))
    LOG(ERROR) << "a parcel past the route's end was refused";
}

// Removes the head and refills the freed room from overflow, oldest first. From a full queue, one
// pop makes one place and moves one waiting parcel in. Popping inbound_parcels_ directly would
// strand the overflow.
bool Router::PopInbound(std::unique_ptr<Parcel>& parcel) {
  if (!inbound_parcels_.Pop(parcel)) return false;
  while (!overflow_parcels_.empty() && InboundHasRoom()) {
    const uint64_t n = inbound_parcels_.current_sequence_length();
    if (!inbound_parcels_.Push(n, std::move(overflow_parcels_.front())))
      LOG(ERROR) << "a parcel past the route's end was refused";
    overflow_parcels_.pop_front();
  }
  return true;
}

// Drains overflow as well, since each PopInbound refills the queue behind it. The caller holds
// mutex_.
std::vector<std::unique_ptr<Parcel>> Router::TakeInboundParcels() {
  std::vector<std::unique_ptr<Parcel>> taken;
  std::unique_ptr<Parcel> parcel;
  while (PopInbound(parcel)) taken.push_back(std::move(parcel));
  return taken;
}

// Only looks at the handles and takes none, so a refused call leaves them with the caller. It must
// run without mutex_ held, because CanSendFrom locks the sender's mutex, which is this router's
// own.
NexoResult Router::CheckAttachable(const NexoHandle* handles,
                                   size_t num_handles) {
  if (num_handles && !handles) return NEXO_RESULT_INVALID_ARGUMENT;
  for (size_t i = 0; i < num_handles; ++i) {
    APIObject* object = APIObject::FromHandle(handles[i]);
    if (!object || !object->CanSendFrom(*this)) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
  }
  return NEXO_RESULT_OK;
}

// Takes ownership out of the handles, so it belongs after CheckAttachable and after the last point
// where the put can fail. The copy is skipped for zero bytes, where data may be null.
std::unique_ptr<Parcel> Router::BuildParcel(const void* data,
                                            size_t num_bytes,
                                            const NexoHandle* handles,
                                            size_t num_handles) {
  auto parcel = std::make_unique<Parcel>();
  parcel->AllocateData(num_bytes);
  if (num_bytes) memcpy(parcel->data(), data, num_bytes);
  parcel->CommitData(num_bytes);
  std::vector<Ref<APIObject>> objects;
  objects.reserve(num_handles);
  for (size_t i = 0; i < num_handles; ++i) {
    objects.push_back(APIObject::TakeFromHandle(handles[i]));
  }
  parcel->SetObjects(std::move(objects));
  return parcel;
}

Ref<RouterLink> Router::TakeOutwardLinkForPut() {
  // Runs under the lock; stamps the next sequence number's place.
  ++next_outbound_sequence_number_;
  return outward_link_;
}

// All the failing checks come before the handles are consumed. The number is read before the
// counter moves: at 7, the parcel gets 7 and the counter becomes 8. Copying the payload then
// happens outside the lock.
NexoResult Router::Put(const void* data, size_t num_bytes,
                       const NexoHandle* handles, size_t num_handles) {
  if (num_bytes && !data) return NEXO_RESULT_INVALID_ARGUMENT;
  if (NexoResult r = CheckAttachable(handles, num_handles)) return r;
  Ref<RouterLink> outward;
  uint64_t sequence_number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_closed_ || closed_) return NEXO_RESULT_NOT_FOUND;
    sequence_number = next_outbound_sequence_number_;
    outward = TakeOutwardLinkForPut();
  }
  auto parcel = BuildParcel(data, num_bytes, handles, num_handles);
  parcel->set_sequence_number(sequence_number);
  if (outward) outward->AcceptParcel(std::move(parcel));
  return NEXO_RESULT_OK;
}

// The parcel's address serves as the transaction key; it stays unique and the data pointer stays
// valid because pending_puts_ owns the parcel until EndPut or Close. A null num_bytes asks for
// zero bytes, but transaction must not be null.
NexoResult Router::BeginPut(uint32_t, void** data, size_t* num_bytes,
                            uintptr_t* transaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (peer_closed_ || closed_) return NEXO_RESULT_NOT_FOUND;
  auto parcel = std::make_unique<Parcel>();
  parcel->AllocateData(num_bytes ? *num_bytes : 0);
  if (data) *data = parcel->data();
  *transaction = reinterpret_cast<uintptr_t>(parcel.get());
  pending_puts_[*transaction] = std::move(parcel);
  return NEXO_RESULT_OK;
}

// Validates under one lock and commits under a second, because CheckAttachable between them needs
// mutex_ free. A refused size or handle leaves the transaction pending, so the caller can try
// again or abort it.
NexoResult Router::EndPut(uintptr_t transaction, size_t num_bytes_produced,
                          const NexoHandle* handles, size_t num_handles,
                          uint32_t flags) {
  std::unique_ptr<Parcel> parcel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_puts_.find(transaction);
    if (it == pending_puts_.end()) return NEXO_RESULT_INVALID_ARGUMENT;
    if (flags & 1) {
      // Moved to the outer local so that the aborted parcel is destroyed after the lock is
      // released.
      parcel = std::move(it->second);
      pending_puts_.erase(it);
      return NEXO_RESULT_OK;
    }
    if (num_bytes_produced > it->second->allocated_size()) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
  }
  if (NexoResult r = CheckAttachable(handles, num_handles)) return r;
  Ref<RouterLink> outward;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up again because another thread may have ended this transaction, or closed the
    // portal, while the lock was free; the old iterator cannot be reused.
    auto it = pending_puts_.find(transaction);
    if (it == pending_puts_.end()) return NEXO_RESULT_INVALID_ARGUMENT;
    parcel = std::move(it->second);
    pending_puts_.erase(it);
    // The number is assigned at commit and not in BeginPut, so an aborted put leaves no gap in the
    // sequence.
    parcel->set_sequence_number(next_outbound_sequence_number_);
    outward = TakeOutwardLinkForPut();
  }
  parcel->CommitData(num_bytes_produced);
  std::vector<Ref<APIObject>> objects;
  for (size_t i = 0; i < num_handles; ++i) {
    objects.push_back(APIObject::TakeFromHandle(handles[i]));
  }
  parcel->SetObjects(std::move(objects));
  if (outward) outward->AcceptParcel(std::move(parcel));
  return NEXO_RESULT_OK;
}

// An empty queue gives UNAVAILABLE while more may still come and NOT_FOUND once the peer is
// closed. With parcel_out the whole parcel is handed over as an object and the data and handle
// arguments are ignored.
NexoResult Router::Get(uint32_t flags, void* data, size_t* num_bytes,
                       NexoHandle* handles, size_t* num_handles,
                       NexoHandle* parcel_out) {
  TrapEventDispatcher events;
  std::unique_ptr<Parcel> taken;
  NexoResult result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An open BeginGet has lent out the head parcel, so popping it here would pull the data from
    // under that reader.
    if (in_two_phase_get_) return NEXO_RESULT_ALREADY_EXISTS;
    if (!inbound_parcels_.HasNextElement()) {
      return peer_closed_ ? NEXO_RESULT_NOT_FOUND : NEXO_RESULT_UNAVAILABLE;
    }
    Parcel& head = *inbound_parcels_.NextElement();
    bool consumed = true;
    if (parcel_out) {
      result = NEXO_RESULT_OK;
    } else {
      result = GetFromParcel(head, flags, data, num_bytes, handles,
                             num_handles, consumed);
    }
    // On an error, or when GetFromParcel clears consumed, the head stays queued for the next read.
    if (result != NEXO_RESULT_OK || !consumed) return result;
    PopInbound(taken);
    UpdateDeadFlag();
    UpdateTraps(/*new_parcel=*/false, events);
  }
  if (parcel_out) {
    *parcel_out =
        ReleaseAsHandle(MakeRefCounted<ParcelObject>(std::move(taken)));
  }
  events.DispatchAll();
  return result;
}

// Lends out the head without removing it; its address becomes the transaction. With flag bit 2 a
// further BeginGet may overlap an open one, and it gets the same head and the same transaction
// value.
NexoResult Router::BeginGet(uint32_t flags, const void** data,
                            size_t* num_bytes, NexoHandle* handles,
                            size_t* num_handles, uintptr_t* transaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_two_phase_get_ && !(flags & 2)) return NEXO_RESULT_ALREADY_EXISTS;
  if (!inbound_parcels_.HasNextElement()) {
    return peer_closed_ ? NEXO_RESULT_NOT_FOUND : NEXO_RESULT_UNAVAILABLE;
  }
  Parcel& head = *inbound_parcels_.NextElement();
  NexoResult result =
      BeginGetFromParcel(head, flags, data, num_bytes, handles, num_handles);
  if (result != NEXO_RESULT_OK) return result;
  in_two_phase_get_ = true;
  *transaction = reinterpret_cast<uintptr_t>(&head);
  return NEXO_RESULT_OK;
}

NexoResult Router::EndGet(uintptr_t transaction, uint32_t flags,
                          NexoHandle* parcel_out) {
  TrapEventDispatcher events;
  std::unique_ptr<Parcel> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The transaction must match the parcel now at the head. Since the first EndGet clears
    // in_two_phase_get_, a repeated one is refused.
    if (!in_two_phase_get_ || !inbound_parcels_.HasNextElement() ||
        transaction !=
            reinterpret_cast<uintptr_t>(inbound_parcels_.NextElement())) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
    in_two_phase_get_ = false;
    if (flags & 1) return NEXO_RESULT_OK;  // Aborted: the parcel stays.
    PopInbound(taken);
    UpdateDeadFlag();
    UpdateTraps(/*new_parcel=*/false, events);
  }
  if (parcel_out) {
    *parcel_out =
        ReleaseAsHandle(MakeRefCounted<ParcelObject>(std::move(taken)));
  }
  events.DispatchAll();
  return NEXO_RESULT_OK;
}

// Flags, queue and trap list are read under one lock, so no parcel or closure can slip in between
// the check of the conditions and the adding of the trap.
NexoResult Router::Trap(const NexoTrapConditions& conditions,
                        NexoTrapEventHandler handler, uintptr_t context,
                        uint32_t* satisfied_flags, NexoPortalStatus* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  return traps_.Add(conditions, handler, context, StatusFlags(),
                    inbound_parcels_, satisfied_flags, status);
}

void Router::UpdateTraps(bool new_parcel, TrapEventDispatcher& events) {
  if (new_parcel) {
    traps_.NotifyNewLocalParcel(StatusFlags(), inbound_parcels_, events);
  } else {
    traps_.UpdatePortalStatus(StatusFlags(), inbound_parcels_, events);
  }
}

// Joins two routes by bridging this router to other; both must be open, unmerged and without a
// two-phase get. Nothing is changed until all checks have passed.
NexoResult Router::Merge(Ref<Router> other) {
  if (!other || other.get() == this) return NEXO_RESULT_INVALID_ARGUMENT;
  Ref<RouterLink> own_link;
  Ref<RouterLink> other_link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    own_link = outward_link_;
  }
  {
    std::lock_guard<std::mutex> lock(other->mutex_);
    other_link = other->outward_link_;
  }
  // The two ends of one route cannot be merged with each other.
  if (!own_link || !other_link ||
      own_link->GetLocalPeer().get() == other.get()) {
    return NEXO_RESULT_FAILED_PRECONDITION;
  }
  Ref<Router> self = WrapRefCounted(this);
  TrapEventDispatcher events;
  std::vector<std::unique_ptr<Parcel>> own_queue, other_queue;
  bool own_peer_closed, other_peer_closed;
  Ref<RouterLink> own_bridge, other_bridge;
  {
    // Takes both mutexes together without deadlock, even if two threads merge the same pair in
    // opposite directions. State is checked here because the earlier locks were already released.
    std::scoped_lock lock(mutex_, other->mutex_);
    if (closed_ || other->closed_ || bridge_link_ || other->bridge_link_ ||
        in_two_phase_get_ || other->in_two_phase_get_) {
      return NEXO_RESULT_FAILED_PRECONDITION;
    }
    auto [a, b] = LocalRouterLink::CreatePair(
        LinkType::kBridge, self, other,
        LocalRouterLink::InitialState::kUnstable);
    own_bridge = bridge_link_ = std::move(a);
    other_bridge = other->bridge_link_ = std::move(b);
    // With the bridge set under the same lock, later arrivals are relayed, so the queues emptied
    // here cannot fill again. Three unread parcels here become three sends over own_bridge after
    // the unlock.
    own_queue = TakeInboundParcels();
    other_queue = other->TakeInboundParcels();
    own_peer_closed = peer_closed_;
    other_peer_closed = other->peer_closed_;
    traps_.RemoveAll(events);
    other->traps_.RemoveAll(events);
  }
  events.DispatchAll();
  // What already arrived at either router goes on to the far end.
  for (auto& parcel : own_queue) own_bridge->AcceptParcel(std::move(parcel));
  for (auto& parcel : other_queue) {
    other_bridge->AcceptParcel(std::move(parcel));
  }
  // A peer that closed before the merge was only recorded in peer_closed_. Replaying the closure
  // now finds bridge_link_ set and passes it across, after the queued parcels so that they go
  // first.
  if (own_peer_closed) AcceptRouteClosureFrom(LinkType::kCentral, 0);
  if (other_peer_closed) other->AcceptRouteClosureFrom(LinkType::kCentral, 0);
  return NEXO_RESULT_OK;
}

}  // namespace nexo
