// Parcels through a portal and from its links: the portal's puts and gets,
// one-shot and two-phase, the allocation and sending of a put parcel, and
// the parcels links hand in from either side.
//
// Lock rules here: `mutex_` guards the two parcel queues, the pending-put
// and pending-get sets, `pending_get_`, and the status flags and traps the
// inbound queue drives. Each operation takes it for its bookkeeping (a get
// also copies into the caller's buffer under it) and only after releasing
// it hands a parcel to a link, flushes, destroys what was refused or left
// over, or runs trap handlers. Objects are acquired for transit before the
// lock is taken, since each one's CanSendFrom may take a router's lock.

#include "nexo/router.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "base/check.h"
#include "nexo/remote_router_link.h"

namespace nexo {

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

// Requires the lock. The count taken is published for senders without it:
// atomically for a peer in this node, in the link's shared state (lock-free)
// for one on another node.
bool Router::PopInbound(std::unique_ptr<Parcel>& parcel) {
  if (!inbound_parcels_.Pop(parcel)) return false;
  const uint64_t taken = inbound_parcels_.current_sequence_number();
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

// Requires the lock.
void Router::RaiseDeadFlagsIfConsumed() {
  if (peer_closed_ && inbound_parcels_.IsFullyConsumed()) {
    status_flags_ |= NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD;
  }
}

// Requires the lock. Trap events go into `events`, for the caller to run once
// it has unlocked.
std::unique_ptr<Parcel> Router::TakeNextInboundParcel(
    TrapEventDispatcher& events) {
  std::unique_ptr<Parcel> parcel;
  // The parcel stays null when none is ready, which tells the caller all
  // the answer would.
  (void)PopInbound(parcel);
  if (inbound_parcels_.IsFullyConsumed()) {
    status_flags_ |= NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD;
  }
  traps_.UpdatePortalStatus(status_flags_, inbound_parcels_, events);
  return parcel;
}

// Takes the lock only for a reference to the outward link; the link allocates
// unlocked, since a remote link may ask its memory for more.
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

std::unique_ptr<Parcel> Router::CopyOutboundParcel(
    std::span<const uint8_t> bytes) {
  Ref<RouterLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = outward_edge_.primary_link();
  }
  auto parcel = std::make_unique<Parcel>();
  if (link) {
    link->CopyParcelData(bytes, *parcel);
  } else {
    parcel->CopyData(bytes);
  }
  return parcel;
}

// Takes the lock to number the parcel and either queue it or keep it for the
// direct send; the peer's taken count is read atomically, without the peer's
// lock. The link's AcceptParcel or the flush runs after unlocking, and so does
// the release of the peer reference.
NexoResult Router::SendOutboundParcel(std::unique_ptr<Parcel>& parcel) {
  Ref<RouterLink> link;
  Ref<Router> peer;  // Released after unlocking, like every reference here.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inbound_parcels_.final_sequence_length()) return NEXO_RESULT_NOT_FOUND;
    const uint64_t n = outbound_parcels_.current_sequence_length();
    // The far end's queue must keep room for every parcel this end may
    // put, so the bound is checked before a number is spent.
    RouterLink* primary = outward_edge_.primary_link().get();
    if (primary) peer = outward_edge_.GetLocalPeer();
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
    if (n >= taken && n - taken >= max_unread_parcels()) {
      return NEXO_RESULT_RESOURCE_EXHAUSTED;
    }
    parcel->set_sequence_number(n);
    const bool direct =
        primary && n == outbound_parcels_.current_sequence_number() &&
        !outbound_parcels_.HasNextElement() && outbound_parcels_.CanPush(n) &&
        outward_edge_.LinkForParcel(n) == primary;
    if (direct) {
      // Nothing waits ahead of it: skip the queue and the flush.
      CHECK(outbound_parcels_.SkipAbsentHead());
      link = outward_edge_.primary_link();
    } else if (outbound_parcels_.CanPush(n)) {
      // CanPush has just said it takes `n`.
      (void)outbound_parcels_.Push(n, std::move(parcel));
    } else {
      return NEXO_RESULT_FAILED_PRECONDITION;
    }
  }
  if (link) {
    link->AcceptParcel(std::move(parcel));
  } else {
    Flush();
  }
  return NEXO_RESULT_OK;
}

// Takes the lock to queue the parcel. A refused one is destroyed after
// unlocking (it may carry a portal whose closing needs this router); the flush
// and the trap handlers follow, unlocked.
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
      // CanPush has just said it takes `n`.
      (void)inbound_parcels_.Push(n, std::move(parcel));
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

// Takes the lock to queue the parcel; the flush and the destruction of a
// refused one run after unlocking.
bool Router::AcceptOutboundParcel(std::unique_ptr<Parcel> parcel) {
  std::unique_ptr<Parcel> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t n = parcel->sequence_number();
    if (!outbound_parcels_.CanPush(n)) {
      refused = std::move(parcel);
    } else {
      // CanPush has just said it takes `n`.
      (void)outbound_parcels_.Push(n, std::move(parcel));
    }
  }
  const bool accepted = !refused;
  if (accepted) Flush();
  return accepted;
}

namespace {

// Each handle owns one reference, and a parcel takes one per entry: a handle
// listed twice would have its one reference consumed twice.
bool ListsAHandleTwice(const NexoHandle* handles, size_t num_handles) {
  if (num_handles < 2) return false;
  std::vector<NexoHandle> sorted;
  sorted.reserve(num_handles);
  for (size_t i = 0; i < num_handles; ++i) sorted.push_back(handles[i]);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

}  // namespace

// Runs without the lock: each object's CanSendFrom may take the lock of the
// router it is. A handle listed twice is refused before any is taken.
bool Router::AcquireObjectsForTransit(const NexoHandle* handles,
                                      size_t num_handles,
                                      std::vector<Ref<APIObject>>& objects) {
  if (num_handles && !handles) return false;
  if (ListsAHandleTwice(handles, num_handles)) return false;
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

// Takes the lock only to read the status. The objects are acquired before it,
// and the allocation and the send take it themselves.
NexoResult Router::Put(const void* data, size_t num_bytes,
                       const NexoHandle* handles, size_t num_handles) {
  if (num_bytes && !data) return NEXO_RESULT_INVALID_ARGUMENT;
  std::vector<Ref<APIObject>> objects;
  if (!AcquireObjectsForTransit(handles, num_handles, objects)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_flags_ & NEXO_PORTAL_STATUS_PEER_CLOSED) {
      return NEXO_RESULT_NOT_FOUND;
    }
  }
  std::unique_ptr<Parcel> parcel = CopyOutboundParcel(
      std::span<const uint8_t>(static_cast<const uint8_t*>(data), num_bytes));
  parcel->SetObjects(std::move(objects));
  NexoResult result = SendOutboundParcel(parcel);
  if (result != NEXO_RESULT_OK) {
    DropWithoutClosingObjects(std::move(parcel));
    return result;
  }
  ReleaseCallerHandles(handles, num_handles);
  return NEXO_RESULT_OK;
}

// Takes the lock twice, to read the status and then to file the parcel; the
// allocation in between runs unlocked.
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

// Takes the lock to take the parcel out of the pending set, and again to file
// it back after a refused send. An aborted parcel is destroyed after unlocking;
// the send runs unlocked.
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
  std::vector<Ref<APIObject>> objects;
  if (!AcquireObjectsForTransit(handles, num_handles, objects)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_puts_.find(transaction);
    if (it == pending_puts_.end() ||
        it->second->allocated_size() < num_bytes_produced) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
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
    pending_puts_[transaction] = std::move(parcel);
    return result;
  }
  ReleaseCallerHandles(handles, num_handles);
  return NEXO_RESULT_OK;
}

// Takes the lock to check the head, copy it into the caller's buffers and pop
// it; the parcel object is made, what did not fit destroyed and the trap
// handlers run after unlocking.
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
    if (pending_get_) return NEXO_RESULT_ALREADY_EXISTS;
    // What fits goes to the caller; a parcel object asked for carries the
    // rest (with flag 1, a get into no buffers hands over the whole parcel).
    bool consumed = false;
    NexoResult result =
        GetFromParcel(*inbound_parcels_.NextElement(), flags, data, num_bytes,
                      handles, num_handles, consumed);
    if (result != NEXO_RESULT_OK) return result;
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

// Takes the lock for the checks and the lending of the head parcel; trap
// handlers run after unlocking.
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

// Takes the lock to take the lent parcel back; the parcel object or the
// parcel's destruction, and the trap handlers, come after unlocking.
NexoResult Router::EndGet(uintptr_t transaction, uint32_t flags,
                          NexoHandle* parcel_out) {
  TrapEventDispatcher events;
  std::unique_ptr<Parcel> parcel;
  const bool abort = flags & 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_gets_.find(transaction);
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

}  // namespace nexo
