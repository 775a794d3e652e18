#ifndef NEXO_NODE_LINK_H_
#define NEXO_NODE_LINK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "nexo/driver_object.h"
#include "nexo/node.h"
#include "nexo/node_link_memory.h"
#include "nexo/node_message.h"
#include "nexo/parcel.h"
#include "nexo/ref.h"
#include "nexo/router_link.h"
#include "nexo/router_link_state.h"

namespace nexo {

class RemoteRouterLink;
class Router;

// What a driver transport delivers to: a node connector during the
// handshake, the node link after it. The listener owns the handles that
// come with a message. False rejects the message, which the driver reports
// as bad activity of the peer.
class TransportListener : public RefCounted {
 public:
  virtual bool OnTransportMessage(
      std::span<const uint8_t> bytes,
      std::span<const NexoDriverHandle> handles) = 0;
  virtual void OnTransportError() = 0;
  // The driver of the listener's transport.
  virtual const NexoDriver* driver_for_handles() const = 0;

  // Closes handles that came with a message no one reads.
  void CloseHandles(std::span<const NexoDriverHandle> handles);
};

// The interface under the names the driver's transports and the node links
// know it by.
using DriverTransportListener = TransportListener;
using MessageListener = TransportListener;

// Who hears a transport now: the connector, then the link it creates. The
// driver holds a reference until it reports the transport deactivated.
class TransportListenerSlot : public RefCounted {
 public:
  void Set(Ref<TransportListener> listener);
  Ref<TransportListener> Get();

 private:
  ~TransportListenerSlot() override = default;

  std::mutex mutex_;
  Ref<TransportListener> listener_;
};

bool ActivateTransportFor(DriverTransport& transport,
                          Ref<TransportListenerSlot> slot);
// Serialises the message's driver objects for the transport and transmits
// it; false when the driver refuses either.
bool TransmitOn(DriverTransport& transport, NodeMessageBuilder& message);

// The connection between this node and one other node, over one transport.
// Routes crossing it are its sublinks, each a remote router link on this
// side and one on the other.
class NodeLink : public TransportListener {
 public:
  // Parcels that arrive for a sublink not yet known are held, up to this
  // many on one link; past it the peer is misbehaving and the link fails.
  static constexpr size_t kMaxEarlyParcels = 4096;
  // Parcels split into subparcels being put back together, on one link.
  static constexpr size_t kMaxPartialParcels = 256;
  // Memory grants are refused for more than this.
  static constexpr uint32_t kMaxMemoryRequest = 8 * 1024 * 1024;
  // Retired sublinks are forgotten after two generations of this length.
  static constexpr uint64_t kRetiredSublinkGenerationNs = 300'000'000'000;

  static Ref<NodeLink> Create(Ref<Node> node, LinkSide side,
                              NodeName local_name, NodeName remote_name,
                              Node::Type remote_type, uint64_t remote_features,
                              Ref<DriverTransport> transport,
                              Ref<TransportListenerSlot> slot,
                              Ref<NodeLinkMemory> memory);

  Node& node() const { return *node_; }
  LinkSide side() const { return side_; }
  const NodeName& local_name() const { return local_name_; }
  const NodeName& remote_name() const { return remote_name_; }
  Node::Type remote_type() const { return remote_type_; }
  uint64_t features() const { return features_; }
  uint64_t remote_features() const { return remote_features_; }
  NodeLinkMemory& memory() const { return *memory_; }
  DriverTransport& transport() const { return *transport_; }

  // Becomes the listener of the transport, which is already active.
  bool Activate();
  // Stops the transport and disconnects every route over the link.
  void Deactivate();

  // Null once deactivated, or when the sublink is taken.
  // A central link shares `link_state` with its peer.
  Ref<RemoteRouterLink> AddRemoteRouterLink(SublinkId sublink,
                                            FragmentRef link_state,
                                            LinkType type, LinkSide side,
                                            Ref<Router> router);
  void RemoveRemoteRouterLink(SublinkId sublink);
  Ref<RemoteRouterLink> GetRemoteLink(SublinkId sublink);
  // A sublink for a route that moves over this link. The two sides draw
  // from disjoint ranges (side B's ids carry the top bit); the lowest ids
  // belong to the initial portals.
  SublinkId AllocateSublinkId();
  static constexpr uint64_t kFirstAllocatedSublink = 12;
  Ref<Router> GetRouter(SublinkId sublink);
  // Replays parcels that arrived before the sublink existed.
  void FlushBufferedParcels(SublinkId sublink);

  // Numbers the message and sends it; false when it could not be sent.
  bool Transmit(NodeMessageBuilder& message);

  // Asks the peer's node for a shared region of `num_bytes`; the callback
  // gets it, or an invalid region when the request cannot be made or the
  // link fails first. Grants are matched to requests by size, oldest first.
  void RequestMemory(size_t num_bytes, Node::SharedMemoryCallback callback);
  // Has the peer, a broker, pass `message` on to the node `destination`
  // with its driver objects.
  bool RelayMessage(const NodeName& destination, NodeMessageBuilder& message);
  // The message a broker relayed from the node this link leads to: only
  // new block buffers are taken; other kinds are ignored.
  bool AcceptRelayedMessage(const NodeMessageReader& delivery);

  // Hands `transport` (which leads to a node not yet in the network) to
  // the peer, this node's broker, to join that node to the broker. The
  // callback gets this node's new link to that node and the node's number
  // of initial portals, or null when the referral fails.
  using ReferralCallback =
      std::function<void(Ref<NodeLink> link, uint32_t remote_portals)>;
  void ReferNode(OwnedDriverObject transport, uint32_t num_initial_portals,
                 ReferralCallback callback);

  // Tells the peer of a buffer this side added to the link memory.
  void AnnounceBlockBuffer(BufferId id, uint32_t block_size,
                           DriverMemory memory);

  bool OnTransportMessage(std::span<const uint8_t> bytes,
                          std::span<const NexoDriverHandle> handles) override;
  void OnTransportError() override;
  const NexoDriver* driver_for_handles() const override;

  // For tests: a clock in nanoseconds for the retired-sublink generations.
  void SetClockForTesting(std::function<uint64_t()> now_ns);
  size_t num_sublinks_for_testing();

 private:
  struct Sublink {
    Ref<RemoteRouterLink> link;
    Ref<Router> router;
  };
  struct PartialParcel {
    uint64_t received = 0;
    std::vector<std::unique_ptr<Parcel>> parts;
  };

  NodeLink(Ref<Node> node, LinkSide side, NodeName local_name,
           NodeName remote_name, Node::Type remote_type, uint64_t features,
           Ref<DriverTransport> transport, Ref<TransportListenerSlot> slot,
           Ref<NodeLinkMemory> memory);
  ~NodeLink() override;

  bool DispatchMessage(const NodeMessageReader& message);
  bool OnParcelMessage(const NodeMessageReader& message);
  bool OnRouteClosed(const NodeMessageReader& message);
  bool OnRouteDisconnected(const NodeMessageReader& message);
  bool OnRouterFlush(const NodeMessageReader& message);
  bool OnMemoryRequest(const NodeMessageReader& message);
  bool OnMemoryGrant(const NodeMessageReader& message);
  bool OnNewBlockBuffer(const NodeMessageReader& message);
  bool OnRelayRequest(const NodeMessageReader& message);
  bool OnIntroductionRequest(const NodeMessageReader& message);
  bool OnIntroduction(const NodeMessageReader& message);
  bool OnIntroductionFailure(const NodeMessageReader& message);
  bool OnRelayedDelivery(const NodeMessageReader& message);
  bool OnParcelObjects(const NodeMessageReader& message);
  // Delivers the parcel once the driver objects of its `slots` (boxes
  // whose objects travel apart) are here; holds it until then.
  bool AcceptParcelWithObjects(SublinkId sublink, std::unique_ptr<Parcel> parcel,
                               std::vector<size_t> slots,
                               uint32_t subparcel_index,
                               uint32_t num_subparcels);
  bool OnReferNode(const NodeMessageReader& message);
  bool OnReferralAccepted(const NodeMessageReader& message);
  bool OnReferralRejected(const NodeMessageReader& message);
  bool OnBypassRequest(const NodeMessageReader& message);
  bool OnProxyStop(const NodeMessageReader& message);
  bool OnBypassLinkOffer(const NodeMessageReader& message);
  bool OnProxyStopping(const NodeMessageReader& message);
  bool OnBypassRequestWithLink(const NodeMessageReader& message);
  bool OnLocalPeerProxyStop(const NodeMessageReader& message);

  bool AcceptParcel(SublinkId sublink, std::unique_ptr<Parcel> parcel,
                    uint32_t subparcel_index, uint32_t num_subparcels);
  bool DeliverParcel(const Sublink& route, std::unique_ptr<Parcel> parcel);
  // These run with `mutex_` held.
  void RotateRetiredSublinksIfDue();
  bool IsRetired(SublinkId sublink);

  const Ref<Node> node_;
  const LinkSide side_;
  const NodeName local_name_;
  const NodeName remote_name_;
  const Node::Type remote_type_;
  const uint64_t features_;
  uint64_t remote_features_ = 0;
  const Ref<DriverTransport> transport_;
  const Ref<TransportListenerSlot> slot_;
  const Ref<NodeLinkMemory> memory_;
  std::atomic<uint64_t> next_sequence_number_{0};

  std::mutex mutex_;
  bool active_ = false;
  bool deactivated_ = false;
  std::map<SublinkId, Sublink> sublinks_;
  std::map<SublinkId, std::vector<std::unique_ptr<Parcel>>> early_parcels_;
  size_t num_early_parcels_ = 0;
  std::map<std::pair<uint64_t, uint64_t>, PartialParcel> partial_parcels_;
  std::map<uint32_t, std::vector<Node::SharedMemoryCallback>>
      pending_memory_requests_;
  // Parcels waiting for their ParcelObjects, and objects that came
  // before their parcel, by sublink and sequence number; bounded like the
  // partial parcels.
  struct ParcelAwaitingObjects {
    std::unique_ptr<Parcel> parcel;
    std::vector<size_t> slots;
    uint32_t subparcel_index = 0;
    uint32_t num_subparcels = 1;
  };
  std::map<std::pair<uint64_t, uint64_t>, ParcelAwaitingObjects>
      parcels_awaiting_objects_;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<OwnedDriverObject>>
      early_parcel_objects_;
  uint64_t next_referral_id_ = 0;
  std::map<uint64_t, ReferralCallback> pending_referrals_;
  std::set<SublinkId> retired_current_;
  std::set<SublinkId> retired_previous_;
  uint64_t last_rotation_ns_ = 0;
  std::function<uint64_t()> now_ns_;
};

}  // namespace nexo

#endif  // NEXO_NODE_LINK_H_
