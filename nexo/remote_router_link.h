#ifndef NEXO_REMOTE_ROUTER_LINK_H_
#define NEXO_REMOTE_ROUTER_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nexo/node_message.h"
#include "nexo/ref.h"
#include "nexo/router_link.h"

namespace nexo {

class NodeLink;

// One hop of a route that crosses to another node: a sublink of a node
// link. What the local router hands it travels as route messages; what
// arrives for the sublink the node link gives to the router.
class RemoteRouterLink : public RouterLink {
 public:
  RemoteRouterLink(Ref<NodeLink> node_link, SublinkId sublink, LinkType type,
                   LinkSide side);

  NodeLink& node_link() const { return *node_link_; }
  SublinkId sublink() const { return sublink_; }
  LinkSide side() const { return side_; }
  // The peer told us the route is gone: nothing more is sent for it.
  void MarkPeerDisconnected() { peer_disconnected_.store(true); }

  LinkType GetType() const override { return type_; }
  // Links between nodes carry no shared state in this build, so they are
  // never locked for a bypass; closure needs no lock.
  RouterLinkState* GetLinkState() const override { return nullptr; }
  void WaitForLinkStateAsync(std::function<void()> callback) override {
    callback();
  }
  Ref<Router> GetLocalPeer() override { return nullptr; }
  RemoteRouterLink* AsRemoteRouterLink() override { return this; }
  void AllocateParcelData(size_t num_bytes, bool allow_partial,
                          Parcel& parcel) override;
  void AcceptParcel(std::unique_ptr<Parcel> parcel) override;
  void AcceptRouteClosure(uint64_t sequence_length) override;
  void AcceptRouteDisconnected() override;
  void MarkSideStable() override {}
  bool TryLockForBypass(const NodeName&) override { return false; }
  bool TryLockForClosure() override { return true; }
  void Unlock() override {}
  bool FlushOtherSideIfWaiting() override { return false; }
  bool CanNodeRequestBypass(const NodeName&) override { return false; }
  void BypassPeer(const NodeName&, uint64_t) override {}
  void StopProxying(uint64_t, uint64_t) override {}
  void ProxyWillStop(uint64_t) override {}
  void BypassPeerWithLink(uint64_t, uint64_t) override {}
  void StopProxyingToLocalPeer(uint64_t) override {}
  void Deactivate() override;
  std::string Describe() const override;

 private:
  ~RemoteRouterLink() override;

  // Tells the peer and the local router that the route is gone.
  void DisconnectRoute();

  const Ref<NodeLink> node_link_;
  const SublinkId sublink_;
  const LinkType type_;
  const LinkSide side_;
  std::atomic<bool> deactivated_{false};
  std::atomic<bool> peer_disconnected_{false};
};

}  // namespace nexo

#endif  // NEXO_REMOTE_ROUTER_LINK_H_
