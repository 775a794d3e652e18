// Merging two routes and taking the bridge out again: a merge makes each
// of two routers one half of a bridge, and once the bridge is stable the
// halves' outer routers get a link of their own while the bridge drains.
//
// Lock rules here: `mutex_` guards the edges, queues, flags and traps read
// and changed here. A merge and every bridge-bypass step hold the locks of
// two to four routers at once (the halves, and the outer routers that live
// in this node), always through MultiRouterLock. A step that must first
// learn which routers take part reads that under one router's lock,
// unlocks, and checks everything again under the combined lock. Outward
// links are locked for bypass (lock-free) under the routers' locks; link
// state allocation, link messages, SetOutwardLink and flushes run only
// after every router lock is released.

#include "nexo/router.h"

#include <utility>

#include "base/check.h"
#include "nexo/local_router_link.h"
#include "nexo/multi_router_lock.h"
#include "nexo/node_link.h"
#include "nexo/remote_router_link.h"

namespace nexo {

// Takes this router's lock alone to read its local peer, then both routers'
// locks together to check and join them; the flush and the trap-removal events
// run after unlocking.
NexoResult Router::MergeRoute(Ref<Router> other) {
  if (!other || other.get() == this) return NEXO_RESULT_INVALID_ARGUMENT;
  Ref<Router> peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peer = outward_edge_.GetLocalPeer();
  }
  if (peer.get() == other.get()) return NEXO_RESULT_INVALID_ARGUMENT;
  Ref<RouterLink> own_bridge, other_bridge;
  TrapEventDispatcher removals;
  {
    MultiRouterLock lock({&mutex_, &other->mutex_});
    for (Router* r : {this, other.get()}) {
      if (r->inward_edge_ || r->bridge_ || r->was_merged_) {
        return NEXO_RESULT_INVALID_ARGUMENT;
      }
    }
    for (Router* r : {this, other.get()}) {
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
  // Both halves flush: either may already know its own route closed (its
  // peer closed before the merge), and only its flush carries that closure
  // across the bridge. Were one side's closure never sent, and the other's
  // too, the routers of the merged route would hold each other for ever.
  Flush();
  other->Flush();
  removals.DispatchAll();
  return NEXO_RESULT_OK;
}

namespace {

// The node at the far end of a link to another node; none for a link
// inside this node. It reads link properties only, so it may run under a
// router's lock.
NodeName RemoteNodeOf(RouterLink& link) {
  RemoteRouterLink* remote = link.AsRemoteRouterLink();
  return remote ? remote->node_link().remote_node_name() : NodeName();
}

}  // namespace

// Takes this half's lock to find the other half, then both halves' locks to
// lock their outward links for bypass. The step chosen runs unlocked and takes
// the locks it needs itself; when both outer routers are on other nodes, both
// halves' locks are taken again to start the decay, and BypassPeer and the
// flushes follow after unlocking.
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
  other_outward->BypassPeer(own_remote->node_link().remote_node_name(),
                            own_remote->sublink());
  Flush();
  other->Flush();
}

// Takes the four routers' locks together to start every decay and join the
// outer routers; the outward links' unlocking on failure, and the four flushes,
// run after.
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
      auto decay = [](RouteEdge& edge, uint64_t to, uint64_t from) {
        CHECK(edge.BeginPrimaryLinkDecay());
        // The edges here decay (begun or checked above), so their lengths
        // always take.
        (void)edge.SetLengthToDecayingLink(to);
        (void)edge.SetLengthFromDecayingLink(from);
      };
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

// Takes this half's lock and then the other half's, one at a time, to read
// their outward links. The state allocation and the registration of the new
// link run unlocked, then the three routers' locks are taken together to start
// the decay; BypassPeerWithLink, SetOutwardLink and the flushes come after
// unlocking.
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
  Ref<RemoteRouterLink> new_link =
      node_link->AddRemoteRouterLink(new_sublink, std::move(link_state),
                                     LinkType::kCentral, LinkSide::kA, peer);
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
    if (bridge_ && other->bridge_ && bridge_->is_stable() &&
        other->bridge_->is_stable() &&
        outward_edge_.primary_link() == own_outward &&
        other->outward_edge_.primary_link() == other_outward &&
        outward_edge_.is_stable() && other->outward_edge_.is_stable() &&
        q->outward_edge_.is_stable() &&
        q->outward_edge_.GetLocalPeer().get() == this && !is_disconnected_ &&
        !other->is_disconnected_ && !q->is_disconnected_) {
      // Parcels the outer router here sent so far still go round through
      // the bridge; the rest take the new link.
      length = q->outbound_parcels_.current_sequence_number();
      CHECK(q->outward_edge_.BeginPrimaryLinkDecay());
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)q->outward_edge_.SetLengthToDecayingLink(length);
      CHECK(other->outward_edge_.BeginPrimaryLinkDecay());
      (void)other->outward_edge_.SetLengthToDecayingLink(length);
      CHECK(bridge_->BeginPrimaryLinkDecay());
      (void)bridge_->SetLengthToDecayingLink(length);
      CHECK(outward_edge_.BeginPrimaryLinkDecay());
      (void)outward_edge_.SetLengthFromDecayingLink(length);
      CHECK(other->bridge_->BeginPrimaryLinkDecay());
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)other->bridge_->SetLengthFromDecayingLink(length);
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
  other_outward->BypassPeerWithLink(new_sublink, std::move(peer_state), length);
  q->SetOutwardLink(WrapRefCounted<RouterLink>(new_link.get()));
  Flush();
  other->Flush();
}

}  // namespace nexo
