// Proxy bypass: a proxy left behind when its portal moved to another node
// steps out of its route. Its neighbours get a direct link, the links
// through the proxy decay, and every router involved learns how many
// parcels still travel the old way; the flush drops the decayed links.
//
// Lock rules here: `mutex_` guards the edges, queues and flags read and
// changed here. A step that touches the proxy and a neighbour in this node
// (or a bridge half and its neighbours) holds their locks together, only
// through MultiRouterLock. A step reads what it needs under the lock,
// unlocks for what must not run under it (link-state allocation,
// establishing a node link, registering a new link, asking a link whether
// a node may request the bypass), and checks again under the lock before
// it changes anything. Link messages, SetOutwardLink and flushes run after
// every router lock is released.

#include "nexo/router.h"

#include <utility>

#include "base/check.h"
#include "nexo/local_router_link.h"
#include "nexo/multi_router_lock.h"
#include "nexo/node.h"
#include "nexo/node_link.h"
#include "nexo/remote_router_link.h"

namespace nexo {

// Takes the lock to check the proxy's links and lock its outward link for
// bypass (lock-free). With the outward peer on another node it takes the lock
// again to start both decays, and sends BypassPeer after unlocking; with the
// peer here it allocates a link state unlocked and goes on with
// StartSelfBypassToLocalPeer.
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
      if (inward_edge_ && inward_edge_->primary_link().get() == inward.get() &&
          outward_edge_.primary_link().get() == outward.get() &&
          inward_edge_->is_stable() && outward_edge_.is_stable() &&
          !is_disconnected_) {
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
  FragmentRef state = inward->node_link().memory().TryAllocateRouterLinkState();
  return StartSelfBypassToLocalPeer(std::move(local_peer), std::move(inward),
                                    std::move(state));
}

// Takes the lock to check the requesting link. Toward a third node the node
// link is found or established unlocked; toward a router on the same node link
// both routers' locks are taken together to start the decays and join the two,
// and StopProxying and the flushes run after unlocking.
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
        target_node,
        [self = WrapRefCounted(this), requester = WrapRefCounted(&requester),
         target_sublink](Ref<NodeLink> link) {
          if (!link) {
            self->AcceptRouteDisconnectedFrom(LinkType::kPeripheralOutward);
            return;
          }
          FragmentRef state = link->memory().TryAllocateRouterLinkState();
          // A bypass that no longer applies is not begun, and what it
          // made is undone already; the route keeps its present path.
          (void)self->BypassPeerWithNewRemoteLink(
              requester, std::move(link), target_sublink, std::move(state));
        });
    return true;
  }
  Ref<Router> q = node_link.GetRouter(target_sublink);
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
    lr = outbound_parcels_.current_sequence_number();
    lq = q->outbound_parcels_.current_sequence_number();
    q_old_link = q->outward_edge_.primary_link();
    CHECK(outward_edge_.BeginPrimaryLinkDecay());
    // The edges here decay (begun or checked above), so their lengths
    // always take.
    (void)outward_edge_.SetLengthToDecayingLink(lr);
    (void)outward_edge_.SetLengthFromDecayingLink(lq);
    CHECK(q->outward_edge_.BeginPrimaryLinkDecay());
    (void)q->outward_edge_.SetLengthToDecayingLink(lq);
    (void)q->outward_edge_.SetLengthFromDecayingLink(lr);
    auto [a, b] =
        LocalRouterLink::CreatePair(LinkType::kCentral, WrapRefCounted(this), q,
                                    LocalRouterLink::InitialState::kUnstable);
    outward_edge_.SetPrimaryLink(std::move(a));
    q->outward_edge_.SetPrimaryLink(std::move(b));
  }
  q_old_link->StopProxying(lq, lr);
  Flush();
  q->Flush();
  return true;
}

// Allocates the state and registers the new link unlocked, then takes the lock
// to start the decay; the bypass offer, SetOutwardLink and, on failure, the new
// link's deactivation run after unlocking.
bool Router::BypassPeerWithNewRemoteLink(Ref<RemoteRouterLink> requester,
                                         Ref<NodeLink> node_link,
                                         uint64_t target_sublink,
                                         FragmentRef link_state) {
  if (link_state.is_null()) {
    Ref<NodeLinkMemory> memory = WrapRefCounted(&node_link->memory());
    memory->AllocateRouterLinkState([self = WrapRefCounted(this), requester,
                                     node_link,
                                     target_sublink](FragmentRef state) {
      if (state.is_null()) {
        self->AcceptRouteDisconnectedFrom(LinkType::kCentral);
        return;
      }
      // A bypass that no longer applies is not begun, and what it made is
      // undone already; the route keeps its present path.
      (void)self->BypassPeerWithNewRemoteLink(requester, node_link,
                                              target_sublink, std::move(state));
    });
    return true;
  }
  // One count of the state for each end of the new link.
  link_state.As<RouterLinkState>()->ref_count.fetch_add(
      1, std::memory_order_relaxed);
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
      length = outbound_parcels_.current_sequence_number();
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)outward_edge_.SetLengthToDecayingLink(length);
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

// Takes the lock to set the length expected over the decaying link; flushes
// after unlocking.
bool Router::NotifyProxyWillStop(uint64_t inbound_sequence_length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A late notice after the route was cut is not an error.
    if (!outward_edge_.decaying_link()) return is_disconnected_;
    if (outward_edge_.length_from_decaying_link()) return false;
    // The edges here decay (begun or checked above), so their lengths
    // always take.
    (void)outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
  }
  Flush();
  return true;
}

// Takes the lock to check and, for a proxy, set the four lengths; a bridge half
// then takes its own and the other half's locks together to set both halves'
// lengths. The flushes run after unlocking.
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
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)inward_edge_->SetLengthToDecayingLink(inbound_sequence_length);
      (void)inward_edge_->SetLengthFromDecayingLink(outbound_sequence_length);
      (void)outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
      (void)outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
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
    RouteEdge* other_outward =
        other->outward_edge_.decaying_link() ? &other->outward_edge_ : nullptr;
    if (!undecided(bridge_.get()) || !undecided(other->bridge_.get()) ||
        !undecided(&outward_edge_) ||
        (other_outward && !undecided(other_outward))) {
      return false;
    }
    // The edges here decay (begun or checked above), so their lengths
    // always take.
    (void)bridge_->SetLengthToDecayingLink(inbound_sequence_length);
    (void)bridge_->SetLengthFromDecayingLink(outbound_sequence_length);
    (void)outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
    (void)outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
    (void)other->bridge_->SetLengthToDecayingLink(outbound_sequence_length);
    (void)other->bridge_->SetLengthFromDecayingLink(inbound_sequence_length);
    if (other_outward) {
      (void)other_outward->SetLengthToDecayingLink(inbound_sequence_length);
      (void)other_outward->SetLengthFromDecayingLink(outbound_sequence_length);
    }
  }
  Flush();
  if (other) other->Flush();
  return true;
}

// Registers the new link unlocked, then takes the proxy's and its local peer's
// locks together to start the three decays; the link messages, SetOutwardLink
// and the flush run after unlocking. The allocation's continuation and the
// give-up path take the proxy's lock alone, only to find the outward link to
// unlock.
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
          // A bypass that cannot start undoes what it made itself.
          (void)self->StartSelfBypassToLocalPeer(local_peer, inward,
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
      length = q->outbound_parcels_.current_sequence_number();
      CHECK(q->outward_edge_.BeginPrimaryLinkDecay());
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)q->outward_edge_.SetLengthToDecayingLink(length);
      CHECK(outward_edge_.BeginPrimaryLinkDecay());
      (void)outward_edge_.SetLengthFromDecayingLink(length);
      CHECK(inward_edge_->BeginPrimaryLinkDecay());
      (void)inward_edge_->SetLengthToDecayingLink(length);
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
  inward->BypassPeerWithLink(new_sublink, std::move(peer_state), length);
  q->SetOutwardLink(WrapRefCounted<RouterLink>(new_link.get()));
  Flush();
  return true;
}

// Takes the lock to check the old link, then unlocked asks it
// CanNodeRequestBypass and registers the new link, then takes the lock again to
// start the decay and install the new link; the proxy messages, the buffered
// parcels and the flush come after unlocking.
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
    if (!is_disconnected_ &&
        outward_edge_.primary_link().get() == old_link.get() &&
        outward_edge_.BeginPrimaryLinkDecay()) {
      length = outbound_parcels_.current_sequence_number();
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)outward_edge_.SetLengthToDecayingLink(length);
      (void)outward_edge_.SetLengthFromDecayingLink(inbound_sequence_length);
      outward_edge_.SetPrimaryLink(WrapRefCounted<RouterLink>(new_link.get()));
      accepted = true;
    }
  }
  if (!accepted) {
    new_link->Deactivate();
    return true;
  }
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

// Takes the lock to find the routers concerned (a bridge half then takes the
// other half's lock alone, to find its outer router), then the two or three
// routers' locks together to set the lengths; the flushes run after unlocking.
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
      std::lock_guard<std::mutex> lock(other->mutex_);
      if (RouterLink* decaying = other->outward_edge_.decaying_link()) {
        local_peer = decaying->GetLocalPeer();
      }
    }
    if (!local_peer) {
      std::lock_guard<std::mutex> lock(mutex_);
      return is_disconnected_;
    }
    Router* q = local_peer.get();
    {
      MultiRouterLock lock({&mutex_, &other->mutex_, &q->mutex_});
      // A closure that passed the bridge meanwhile ended it.
      if (!bridge_ || !other->bridge_) return true;
      if (!bridge_->decaying_link() || !other->bridge_->decaying_link() ||
          !outward_edge_.decaying_link() ||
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
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)outward_edge_.SetLengthFromDecayingLink(outbound_sequence_length);
      (void)bridge_->SetLengthToDecayingLink(outbound_sequence_length);
      (void)other->bridge_->SetLengthFromDecayingLink(outbound_sequence_length);
      (void)other->outward_edge_.SetLengthToDecayingLink(
          outbound_sequence_length);
      (void)q->outward_edge_.SetLengthFromDecayingLink(
          outbound_sequence_length);
    }
    Flush();
    other->Flush();
    q->Flush();
    return true;
  }
  Router* q = local_peer.get();
  {
    MultiRouterLock lock({&mutex_, &q->mutex_});
    // The local peer's decaying link must be the one to this router: a
    // message meant for another route must not set its decay.
    if (!q->outward_edge_.decaying_link() ||
        q->outward_edge_.GetDecayingLocalPeer().get() != this ||
        !inward_edge_ || !inward_edge_->decaying_link() ||
        q->outward_edge_.length_from_decaying_link() ||
        outward_edge_.length_to_decaying_link() ||
        inward_edge_->length_from_decaying_link()) {
      return false;
    }
    // The edges here decay (begun or checked above), so their lengths
    // always take.
    (void)q->outward_edge_.SetLengthFromDecayingLink(outbound_sequence_length);
    (void)outward_edge_.SetLengthToDecayingLink(outbound_sequence_length);
    (void)inward_edge_->SetLengthFromDecayingLink(outbound_sequence_length);
  }
  Flush();
  q->Flush();
  return true;
}

}  // namespace nexo
