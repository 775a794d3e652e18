#ifndef NEXO_ROUTER_LINK_H_
#define NEXO_ROUTER_LINK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "nexo/fragment_ref.h"
#include "nexo/node_name.h"
#include "nexo/parcel.h"
#include "nexo/ref.h"
#include "nexo/router_link_state.h"

namespace nexo {

class RemoteRouterLink;
class Router;

enum class LinkType : uint32_t {
  // Between the two terminal routers of a route.
  kCentral = 0,
  kPeripheralInward = 1,
  kPeripheralOutward = 2,
  // Joins two routes that were merged.
  kBridge = 3,
};

// "central", "peripheral-inward", "peripheral-outward" or "bridge"; any
// other value is a fatal error.
const char* ToString(LinkType type);

// One hop of a route, as seen from the router that holds it.
class RouterLink : public RefCounted {
 public:
  virtual LinkType GetType() const = 0;
  virtual RouterLinkState* GetLinkState() const = 0;
  virtual void WaitForLinkStateAsync(std::function<void()> callback) = 0;
  virtual Ref<Router> GetLocalPeer() = 0;
  virtual RemoteRouterLink* AsRemoteRouterLink() = 0;
  virtual void AllocateParcelData(size_t num_bytes, bool allow_partial,
                                  Parcel& parcel) = 0;
  // Gives `parcel` a committed copy of `bytes`, where AllocateParcelData
  // would have put them.
  virtual void CopyParcelData(std::span<const uint8_t> bytes, Parcel& parcel) {
    AllocateParcelData(bytes.size(), /*allow_partial=*/false, parcel);
    if (!bytes.empty()) memcpy(parcel.data(), bytes.data(), bytes.size());
    parcel.SetDataSize(bytes.size());
  }
  virtual void AcceptParcel(std::unique_ptr<Parcel> parcel) = 0;
  virtual void AcceptRouteClosure(uint64_t sequence_length) = 0;
  virtual void AcceptRouteDisconnected() = 0;
  virtual void MarkSideStable() = 0;
  [[nodiscard]] virtual bool TryLockForBypass(
      const NodeName& bypass_request_source) = 0;
  [[nodiscard]] virtual bool TryLockForClosure() = 0;
  virtual void Unlock() = 0;
  virtual bool FlushOtherSideIfWaiting() = 0;
  virtual bool CanNodeRequestBypass(const NodeName& bypass_request_source) = 0;
  // Proxy-bypass notifications that only links between nodes carry.
  virtual void BypassPeer(const NodeName& bypass_target_node,
                          uint64_t bypass_target_sublink) = 0;
  virtual void StopProxying(uint64_t inbound_sequence_length,
                            uint64_t outbound_sequence_length) = 0;
  virtual void ProxyWillStop(uint64_t inbound_sequence_length) = 0;
  // `link_state` is the new link's shared state; its count passes to the
  // peer.
  virtual void BypassPeerWithLink(uint64_t new_sublink, FragmentRef link_state,
                                  uint64_t inbound_sequence_length) = 0;
  virtual void StopProxyingToLocalPeer(uint64_t outbound_sequence_length) = 0;
  virtual void Deactivate() = 0;
  virtual std::string Describe() const = 0;

 protected:
  ~RouterLink() override = default;
};

}  // namespace nexo

#endif  // NEXO_ROUTER_LINK_H_
