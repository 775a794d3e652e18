#ifndef NEXO_REMOTE_ROUTER_LINK_H_
#define NEXO_REMOTE_ROUTER_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nexo/fragment_ref.h"
#include "nexo/node_message.h"
#include "nexo/ref.h"
#include "nexo/router_link.h"

namespace nexo {

class NodeLink;

// One hop of a route that crosses to another node: a sublink of a node
// link. What the local router hands it travels as route messages; what
// arrives for the sublink the node link gives to the router. A central link
// shares its link state with the peer in the node link's memory.
class RemoteRouterLink : public RouterLink {
 public:
  // A central link adopts `link_state` (once its buffer is mapped); other
  // types have none and release it.
  static Ref<RemoteRouterLink> Create(Ref<NodeLink> node_link,
                                      SublinkId sublink, FragmentRef link_state,
                                      LinkType type, LinkSide side);

  NodeLink& node_link() const { return *node_link_; }
  SublinkId sublink() const { return sublink_; }
  LinkSide side() const { return side_; }
  // The peer told us the route is gone: nothing more is sent for it.
  void MarkPeerDisconnected() { peer_disconnected_.store(true); }

  LinkType GetType() const override { return type_; }
  RouterLinkState* GetLinkState() const override {
    return link_state_.load(std::memory_order_acquire);
  }
  void WaitForLinkStateAsync(std::function<void()> callback) override;
  Ref<Router> GetLocalPeer() override { return nullptr; }
  RemoteRouterLink* AsRemoteRouterLink() override { return this; }
  void AllocateParcelData(size_t num_bytes, bool allow_partial,
                          Parcel& parcel) override;
  void CopyParcelData(std::span<const uint8_t> bytes,
                      Parcel& parcel) override;
  void AcceptParcel(std::unique_ptr<Parcel> parcel) override;
  void AcceptRouteClosure(uint64_t sequence_length) override;
  void AcceptRouteDisconnected() override;
  void MarkSideStable() override;
  [[nodiscard]] bool TryLockForBypass(
      const NodeName& bypass_request_source) override;
  // A central link locks its shared state. A proxy whose outward peer is
  // on another node is not bypassed in this build, so a link of another
  // type needs no lock to pass a closure on.
  [[nodiscard]] bool TryLockForClosure() override;
  void Unlock() override;
  bool FlushOtherSideIfWaiting() override;
  bool CanNodeRequestBypass(const NodeName& bypass_request_source) override;
  void BypassPeer(const NodeName& bypass_target_node,
                  uint64_t bypass_target_sublink) override;
  void StopProxying(uint64_t inbound_sequence_length,
                    uint64_t outbound_sequence_length) override;
  void ProxyWillStop(uint64_t inbound_sequence_length) override;
  void BypassPeerWithLink(uint64_t new_sublink, FragmentRef link_state,
                          uint64_t inbound_sequence_length) override;
  void StopProxyingToLocalPeer(uint64_t outbound_sequence_length) override;
  void Deactivate() override;
  std::string Describe() const override;

 private:
  RemoteRouterLink(Ref<NodeLink> node_link, SublinkId sublink, LinkType type,
                   LinkSide side);
  ~RemoteRouterLink() override;

  // Publishes a mapped state, or waits for its buffer first.
  void SetLinkState(FragmentRef state);

  // Whether driver objects this link cannot carry can go through the
  // broker instead.
  bool CanRelayObjects() const;
  // Whether a parcel can follow its main parcel as a subparcel: it holds
  // only portals and driver objects this link carries, nothing that would
  // have to be split off in turn.
  bool CanSendAsSubparcel(const Parcel& subparcel) const;

  // Tells the peer and the local router that the route is gone.
  void DisconnectRoute();

  const Ref<NodeLink> node_link_;
  const SublinkId sublink_;
  const LinkType type_;
  const LinkSide side_;
  std::atomic<bool> deactivated_{false};
  std::atomic<bool> peer_disconnected_{false};
  // A MarkSideStable that came before the state was known.
  std::atomic<bool> side_is_stable_{false};
  FragmentRef link_state_fragment_;
  std::atomic<RouterLinkState*> link_state_{nullptr};
  std::mutex mutex_;
  std::vector<std::function<void()>> link_state_callbacks_;
};

}  // namespace nexo

#endif  // NEXO_REMOTE_ROUTER_LINK_H_
