// Router transfer: a portal attached to a parcel sent to another node is
// described in a route record and rebuilt there from it; the router left
// here either stays as a proxy or, when its outward peer is in this node,
// steps aside at once and only drains a decaying link.
//
// Lock rules here: `mutex_` guards the edges, queues, flags and traps read
// and changed here. Serialising takes this router's lock, and, when the
// outward peer is in this node, this router's and the peer's together
// through MultiRouterLock. Under the lock the new sublinks are registered
// with the node link (which takes only its own lock) and the outward link
// is locked for bypass (lock-free); link-state allocation, parcel sends,
// trap handlers, SetOutwardLink and flushes run after unlocking.
// Deserialize takes only the new router's lock.

#include "nexo/router.h"

#include <optional>
#include <utility>

#include "base/check.h"
#include "nexo/multi_router_lock.h"
#include "nexo/node_link.h"
#include "nexo/remote_router_link.h"

namespace nexo {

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

// Takes the lock to remove the traps and lock the outward link for bypass; the
// removal events and the state allocation run unlocked. Then this router's and
// its local peer's locks are taken together to hand the peer's side to the new
// router and collect what this router still owes the peer. The released link,
// the sends of those parcels, the fallback to the proxy form and the peer's
// flush come after unlocking.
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
      released = peer->outward_edge_.ReleasePrimaryLink();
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
      const FragmentDescriptor descriptor = peer_state.release().descriptor();
      record.new_link_state_buffer = descriptor.buffer_id;
      record.new_link_state_offset = descriptor.offset;
      record.new_link_state_size = descriptor.size;
      record.new_decaying_sublink = sublink + 1;
      record.flags = RouteRecord::kProxyAlreadyBypassed;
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
      CollectOutboundParcels(to_send);
      inward_edge_ = std::make_unique<RouteEdge>();
      CHECK(inward_edge_->BeginPrimaryLinkDecay());
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)inward_edge_->SetLengthToDecayingLink(peer_length);
      (void)inward_edge_->SetLengthFromDecayingLink(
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
  local_peer->Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
}

// Takes a sublink id unlocked, then the lock to fill the record, become a proxy
// and register the new sublink; the outward link's Unlock and the trap-removal
// events come after unlocking.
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
    inward_edge_ = std::make_unique<RouteEdge>();
    const Ref<RouterLink>& outward = outward_edge_.primary_link();
    if (peer_closed_) {
      const uint64_t final_length = *inbound_parcels_.final_sequence_length();
      record.flags |= RouteRecord::kPeerClosed;
      record.closed_peer_sequence_length = final_length;
      // Nothing but the rest of the inbound sequence goes the new
      // router's way.
      CHECK(inward_edge_->BeginPrimaryLinkDecay());
      // The edges here decay (begun or checked above), so their lengths
      // always take.
      (void)inward_edge_->SetLengthToDecayingLink(final_length);
      (void)inward_edge_->SetLengthFromDecayingLink(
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

// Looks the sublinks up unlocked, then takes the lock to install the inward
// link, or to take out the outward one; the deactivation of unused links, the
// peer's SetOutwardLink and the flush run after unlocking.
void Router::BeginProxyingToNewRouter(NodeLink& link,
                                      const RouteRecord& record) {
  std::optional<NodeLink::Sublink> route = link.GetSublink(record.new_sublink);
  if (!route) {
    // The node link went meanwhile.
    AcceptRouteDisconnectedFrom(LinkType::kPeripheralInward);
    Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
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
      peer->SetOutwardLink(WrapRefCounted<RouterLink>(route->link.get()));
    } else {
      route->link->Deactivate();
    }
  }
  Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
}

// Takes only the new router's lock, to set its queues and register and install
// its links; the delivery of the parcels its sublinks held, BypassPeer and the
// flush run after unlocking.
Ref<Router> Router::Deserialize(const RouteRecord& record, NodeLink& link,
                                uint64_t arrival_sublink) {
  const bool bypassed = record.flags & RouteRecord::kProxyAlreadyBypassed;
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
    // The state must lie in a buffer this side already maps: a record
    // naming any other is refused, not left waiting for a buffer that may
    // never come.
    Fragment fragment = link.memory().GetFragment(descriptor);
    if (!fragment.is_addressable()) return nullptr;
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
        router->outward_edge_.SetPrimaryLink(
            WrapRefCounted<RouterLink>(decaying.get()));
        CHECK(router->outward_edge_.BeginPrimaryLinkDecay());
        // The edges here decay (begun or checked above), so their lengths
        // always take.
        (void)router->outward_edge_.SetLengthToDecayingLink(
            record.next_outgoing_sequence_number);
        (void)router->outward_edge_.SetLengthFromDecayingLink(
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
  link.DeliverHeldParcels(record.new_sublink);
  if (bypassed) link.DeliverHeldParcels(record.new_decaying_sublink);
  if (!linked) {
    router->AcceptRouteDisconnectedFrom(LinkType::kPeripheralOutward);
  } else if (record.proxy_peer_node.is_valid()) {
    // The proxy left behind is to be bypassed: this router links with the
    // proxy's outward peer directly.
    if (std::optional<NodeLink::Sublink> outward =
            link.GetSublink(record.new_sublink)) {
      // A bypass refused here leaves the route through the proxy, which
      // still carries it.
      (void)router->BypassPeer(*outward->link, record.proxy_peer_node,
                               record.proxy_peer_sublink);
    }
  }
  router->Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
  return router;
}

}  // namespace nexo
