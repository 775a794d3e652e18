/*
 * Declares the link used between routers of one node. CreatePair() returns two halves over one
 * shared state, one half for each router. That state keeps a reference to each router until the
 * router's own half is deactivated or the state itself is destroyed, so dropping a single half
 * releases neither router.
 */
#ifndef NEXO_LOCAL_ROUTER_LINK_H_
#define NEXO_LOCAL_ROUTER_LINK_H_

#include <utility>

#include "nexo/router_link.h"

namespace nexo {

class LocalLinkSharedState;

// One side of a link between two routers of the same node. Passing a
// parcel is a direct call into the peer router.
class LocalRouterLink : public RouterLink {
 public:
  enum class InitialState { kUnstable, kStable };

  // Side A goes to `router_a`, side B to `router_b`.
  static std::pair<Ref<LocalRouterLink>, Ref<LocalRouterLink>> CreatePair(
      LinkType type, Ref<Router> router_a, Ref<Router> router_b,
      InitialState initial_state);

  LinkSide side() const { return side_; }

  LinkType GetType() const override;
  RouterLinkState* GetLinkState() const override;
  void WaitForLinkStateAsync(std::function<void()> callback) override;
  Ref<Router> GetLocalPeer() override;
  RemoteRouterLink* AsRemoteRouterLink() override { return nullptr; }
  void AllocateParcelData(size_t num_bytes, bool allow_partial,
                          Parcel& parcel) override;
  void CopyParcelData(std::span<const uint8_t> bytes,
                      Parcel& parcel) override;
  void AcceptParcel(std::unique_ptr<Parcel> parcel) override;
  void AcceptRouteClosure(uint64_t sequence_length) override;
  void AcceptRouteDisconnected() override;
  void MarkSideStable() override;
  // On false the lock is not held. If this side is already stable but the other is not, a waiting
  // bit stays set for the other side's FlushOtherSideIfWaiting() to find.
  [[nodiscard]] bool TryLockForBypass(
      const NodeName& bypass_request_source) override;
  [[nodiscard]] bool TryLockForClosure() override;
  void Unlock() override;
  bool FlushOtherSideIfWaiting() override;
  bool CanNodeRequestBypass(const NodeName& bypass_request_source) override;
  // This and the four overrides below ignore their arguments and have no effect on a local link,
  // so a caller cannot count on the peer hearing of them.
  void BypassPeer(const NodeName&, uint64_t) override {}
  void StopProxying(uint64_t, uint64_t) override {}
  void ProxyWillStop(uint64_t) override {}
  void BypassPeerWithLink(uint64_t, FragmentRef, uint64_t) override {}
  void StopProxyingToLocalPeer(uint64_t) override {}
  void Deactivate() override;
  std::string Describe() const override;

 private:
  LocalRouterLink(LinkSide side, Ref<LocalLinkSharedState> state);
  ~LocalRouterLink() override;

  const LinkSide side_;
  Ref<LocalLinkSharedState> state_;
};

}  // namespace nexo

#endif  // NEXO_LOCAL_ROUTER_LINK_H_
