// The router as a portal object: its making and unmaking, the status query
// and the traps. How parcels, closure, merging, transfer and bypass work is
// in the router_*.cc files beside this one.
//
// Lock rules here: `mutex_` guards every field of the router (router.h
// lists what may and may not run under it). Each function below takes it
// for one short read or update of its own fields; none calls a link's
// traffic operations, another router or a trap handler while holding it.

#include "nexo/router.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/check.h"
#include "nexo/local_router_link.h"

namespace nexo {

namespace {

std::atomic<uint64_t> g_max_unread_parcels{Router::kMaxUnreadParcels};

}  // namespace

// The unread bound is process-wide and atomic: no router's lock.
uint64_t Router::max_unread_parcels() {
  return g_max_unread_parcels.load(std::memory_order_relaxed);
}

Router::ScopedMaxUnreadParcelsForTesting::ScopedMaxUnreadParcelsForTesting(
    uint64_t limit)
    : saved_(g_max_unread_parcels.exchange(limit)) {
  CHECK(limit > 0 && limit <= kMaxUnreadParcels);
}

Router::ScopedMaxUnreadParcelsForTesting::~ScopedMaxUnreadParcelsForTesting() {
  g_max_unread_parcels.store(saved_);
}

Ref<Router> Router::Create() { return AdoptRef(new Router()); }

// Takes each new router's lock inside SetOutwardLink, one after the other,
// never both at once.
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

// Takes and releases the lock once, then destroys the parcels, edges and
// traps without it: the last reference is gone, so nobody else can reach
// the fields, and destroying a parcel may close a portal it carries.
Router::~Router() {
  // No other thread may still be inside a locked section.
  { std::lock_guard<std::mutex> lock(mutex_); }
  pending_puts_.clear();
  pending_gets_.clear();
  std::unique_ptr<Parcel> parcel;
  while (outbound_parcels_.Pop(parcel)) parcel.reset();
  outbound_parcels_.ForceTerminateSequence();
  while (inbound_parcels_.Pop(parcel)) parcel.reset();
  inbound_parcels_.ForceTerminateSequence();
  bridge_.reset();
  inward_edge_.reset();
}

// Takes the lock to read the outward local peer; the peer reference is
// dropped after unlocking, since it may be the last one.
bool Router::CanSendFrom(Router& sender) {
  if (&sender == this) return false;
  Ref<Router> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer = outward_edge_.GetLocalPeer();
  }
  return peer.get() != &sender;
}

// Takes the lock: the flags and the inbound queue's ready run.
void Router::QueryStatus(NexoPortalStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status.size = std::min<uint64_t>(status.size, sizeof(NexoPortalStatus));
  status.flags = status_flags_;
  status.num_local_parcels = inbound_parcels_.available_parcels();
  status.num_local_bytes = inbound_parcels_.available_bytes();
}

// Takes the lock: the three edges.
bool Router::HasNoLinksForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !outward_edge_.primary_link() && !outward_edge_.decaying_link() &&
         !inward_edge_ && !bridge_;
}

// Takes the lock: the trap set and the status it is checked against. Adding
// a trap reports an already satisfied condition through `satisfied_flags`
// and never runs a handler, so nothing leaves the lock.
NexoResult Router::Trap(const NexoTrapConditions& conditions,
                        NexoTrapEventHandler handler, uintptr_t context,
                        uint32_t* satisfied_flags, NexoPortalStatus* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  return traps_.Add(conditions, handler, context, status_flags_,
                    inbound_parcels_, satisfied_flags, status);
}

}  // namespace nexo
