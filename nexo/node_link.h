#ifndef NEXO_NODE_LINK_H_
#define NEXO_NODE_LINK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "nexo/driver_object.h"
#include "nexo/message_listener.h"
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

// Sublinks a link removed, remembered so that parcels still on their way
// for them are dropped instead of held. Two generations: on a removal or a
// lookup, once more than `generation_ns` passed since the last rotation,
// the older is forgotten and the newer becomes the older. A sublink is
// thus remembered for one to two generations.
class RetiredSublinks {
 public:
  explicit RetiredSublinks(uint64_t generation_ns)
      : generation_ns_(generation_ns) {}

  void Insert(SublinkId sublink, uint64_t now_ns);
  bool Contains(SublinkId sublink, uint64_t now_ns);
  // Forgets everything; the next generation starts at `now_ns`.
  void Clear(uint64_t now_ns);

 private:
  void RotateIfDue(uint64_t now_ns);

  const uint64_t generation_ns_;
  std::set<SublinkId> previous_;
  std::set<SublinkId> current_;
  uint64_t last_rotation_ns_ = 0;
};

// The connection between this node and one other node, over one transport.
// Routes crossing it are its sublinks, each a remote router link on this
// side and one on the other.
class NodeLink : public MessageListener {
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

  // Whether the link has started hearing its transport.
  enum class NodeLinkState : uint32_t {
    kNotYetActivated = 0,
    kActive = 1,
    kDeactivated = 2,
  };

  // A link over a transport a connector already activated: it takes over
  // as the transport's listener and as the memory's link at once.
  static Ref<NodeLink> CreateActive(Ref<Node> node, LinkSide side,
                                    NodeName local_name, NodeName remote_name,
                                    Node::Type remote_type,
                                    uint32_t remote_protocol_version,
                                    NodeFeatures remote_features,
                                    Ref<DriverTransport> transport,
                                    Ref<NodeLinkMemory> memory);
  // A link over a new transport: nothing is touched until Activate.
  static Ref<NodeLink> CreateInactive(Ref<Node> node, LinkSide side,
                                      NodeName local_name,
                                      NodeName remote_name,
                                      Node::Type remote_type,
                                      uint32_t remote_protocol_version,
                                      NodeFeatures remote_features,
                                      Ref<DriverTransport> transport,
                                      Ref<NodeLinkMemory> memory);

  Node& node() const { return *node_; }
  LinkSide link_side() const { return link_side_; }
  const NodeName& local_node_name() const { return local_node_name_; }
  const NodeName& remote_node_name() const { return remote_node_name_; }
  Node::Type remote_node_type() const { return remote_node_type_; }
  uint32_t remote_protocol_version() const { return remote_protocol_version_; }
  // The features both ends enable.
  NodeFeatures available_features() const { return available_features_; }
  NodeFeatures remote_features() const { return remote_features_; }
  NodeLinkMemory& memory() const { return *memory_; }
  DriverTransport& transport() const { return *transport_; }
  NodeLinkState activation_state();

  // Becomes the listener of its transport and the memory's link, then
  // activates the transport: messages may arrive from then on. False, with
  // the link deactivated, when the driver refuses; false too for a link
  // that is not waiting for activation.
  [[nodiscard]] bool Activate();
  // Stops the transport and disconnects every route over the link; a
  // link never activated only lets its routes go. A second call does
  // nothing.
  void Deactivate();

  // Null once deactivated, or when the sublink is taken.
  // A central link shares `link_state` with its peer.
  Ref<RemoteRouterLink> AddRemoteRouterLink(SublinkId sublink,
                                            FragmentRef link_state,
                                            LinkType type, LinkSide side,
                                            Ref<Router> router);
  void RemoveRemoteRouterLink(SublinkId sublink);
  // A route on the link: its remote router link and the router that
  // receives on it.
  struct Sublink {
    Ref<RemoteRouterLink> link;
    Ref<Router> router;
  };
  std::optional<Sublink> GetSublink(SublinkId sublink);
  Ref<Router> GetRouter(SublinkId sublink);
  // A sublink for a route that moves over this link. The two sides draw
  // from disjoint ranges (side B's ids carry the top bit); the lowest ids
  // belong to the initial portals.
  SublinkId AllocateSublinkId();
  static constexpr uint64_t kFirstAllocatedSublink = 12;
  // Delivers, in arrival order, the parcels that arrived for `sublink`
  // before it existed; called once a route was added for it.
  void DeliverHeldParcels(SublinkId sublink);
  // The same, under the name the handshakes and the bypass use once they
  // have added a route.
  void FlushBufferedParcels(SublinkId sublink) { DeliverHeldParcels(sublink); }

  // Numbers the message and sends it; false when it could not be sent.
  [[nodiscard]] bool Transmit(NodeMessageBuilder& message);
  // The same for messages that go out once: a transport that refuses one
  // is failing or cannot carry it, and would refuse it again.
  void TransmitBestEffort(NodeMessageBuilder& message) {
    (void)Transmit(message);
  }

  // Asks the peer's node for a shared region of `num_bytes`; the callback
  // gets it, or an invalid region when the request cannot be made or the
  // link fails first. Grants are matched to requests by size, oldest first.
  void RequestMemory(size_t num_bytes, Node::SharedMemoryCallback callback);
  // Has the peer, a broker, pass `message` on to the node `destination`
  // with its driver objects.
  [[nodiscard]] bool RelayMessage(const NodeName& destination,
                                  NodeMessageBuilder& message);
  // The message a broker relayed from the node this link leads to, as if
  // it had arrived here: only new block buffers and the driver objects of
  // parcels are taken; other kinds are ignored.
  [[nodiscard]] bool DispatchRelayedMessage(const NodeMessageReader& delivery);

  // Hands `transport` (which leads to a node not yet in the network) to
  // the peer, this node's broker, to join that node to the broker. The
  // callback gets this node's new link to that node and the node's number
  // of initial portals, or null when the referral fails.
  using ReferralCallback =
      std::function<void(Ref<NodeLink> link, uint32_t remote_portals)>;
  void ReferNode(OwnedDriverObject transport, uint32_t num_initial_portals,
                 ReferralCallback callback);

  // Senders of node-level messages to the peer.
  // Asks the peer, a broker, for an introduction to the node `name`.
  void RequestIntroduction(const NodeName& name);
  // Introduces the peer to the node `name`: the peer takes `side` on a new
  // link over `transport`, whose primary buffer is `memory`.
  void SendIntroduction(const NodeName& name, LinkSide side,
                        Node::Type remote_type, uint32_t protocol_version,
                        OwnedDriverObject transport, DriverMemory memory,
                        uint64_t features);
  // The peer's introduction to `name` cannot be made.
  void RejectIntroduction(const NodeName& name);
  // Tells the peer of a buffer this side added to the link memory.
  void AddBlockBuffer(BufferId id, uint32_t block_size, DriverMemory memory);
  // Offers the peer's router on `current_peer_sublink` of its link to
  // `current_peer` a direct link, `new_sublink` of this link, in place of
  // its route through that node; the state's count passes to the peer.
  void OfferBypassLink(const NodeName& current_peer,
                       SublinkId current_peer_sublink,
                       uint64_t inbound_sequence_length,
                       SublinkId new_sublink, FragmentRef link_state);

  void OnTransportError() override;

  // Handlers of the kinds a link takes; the handshake kinds keep the
  // refusing default.
  [[nodiscard]] bool OnReferNode(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnReferralAccepted(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnReferralRejected(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnIntroductionRequest(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnIntroduction(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnIntroductionFailure(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnIndirectIntroductionRequest(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnNewBlockBuffer(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnParcelMessage(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnParcelObjects(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnRouteClosed(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnRouteDisconnected(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnBypassRequest(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnBypassLinkOffer(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnProxyStop(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnProxyStopping(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnBypassRequestWithLink(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnLocalPeerProxyStop(
      const NodeMessageReader& message) override;
  [[nodiscard]] bool OnRouterFlush(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnMemoryRequest(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnMemoryGrant(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnRelayRequest(const NodeMessageReader& message) override;
  [[nodiscard]] bool OnRelayedDelivery(
      const NodeMessageReader& message) override;

  // For tests: a clock in nanoseconds for the retired-sublink generations.
  void SetClockForTesting(std::function<uint64_t()> now_ns);
  size_t num_sublinks_for_testing();

 private:
  struct SubparcelAssembly {
    uint64_t received = 0;
    std::vector<std::unique_ptr<Parcel>> parts;
  };

  NodeLink(Ref<Node> node, LinkSide side, NodeName local_name,
           NodeName remote_name, Node::Type remote_type,
           uint32_t remote_protocol_version, NodeFeatures remote_features,
           Ref<DriverTransport> transport, Ref<NodeLinkMemory> memory);
  ~NodeLink() override;

  // Delivers the parcel once the driver objects of its `slots` (boxes
  // whose objects travel apart) are here; holds it until then.
  [[nodiscard]] bool AcceptParcelWithObjects(SublinkId sublink,
                                             std::unique_ptr<Parcel> parcel,
                                             std::vector<size_t> slots);
  // Holds a parcel whose sublink is not known yet (or drops it when the
  // sublink was retired), puts split parcels back together, and hands
  // the whole parcel to the sublink's router.
  [[nodiscard]] bool AcceptParcel(SublinkId sublink,
                                  std::unique_ptr<Parcel> parcel);
  [[nodiscard]] bool DeliverParcel(const Sublink& route,
                                   std::unique_ptr<Parcel> parcel);

  const Ref<Node> node_;
  const LinkSide link_side_;
  const NodeName local_node_name_;
  const NodeName remote_node_name_;
  const Node::Type remote_node_type_;
  const uint32_t remote_protocol_version_;
  const NodeFeatures remote_features_;
  const NodeFeatures available_features_;
  const Ref<DriverTransport> transport_;
  const Ref<NodeLinkMemory> memory_;
  std::atomic<uint64_t> next_sequence_number_{0};

  std::mutex mutex_;
  NodeLinkState activation_state_ = NodeLinkState::kNotYetActivated;
  std::map<SublinkId, Sublink> sublinks_;
  // Parcels for sublinks not known yet, in arrival order.
  std::map<SublinkId, std::vector<std::unique_ptr<Parcel>>>
      parcels_for_unknown_sublinks_;
  size_t num_parcels_for_unknown_sublinks_ = 0;
  // Subparcels of one put being put back together.
  std::map<std::pair<uint64_t, uint64_t>, SubparcelAssembly>
      subparcel_assemblies_;
  std::map<uint32_t, std::vector<Node::SharedMemoryCallback>>
      pending_memory_requests_;
  // Parcels waiting for their ParcelObjects, and objects that came
  // before their parcel, by sublink and sequence number; bounded like the
  // subparcel assemblies.
  struct ParcelAwaitingObjects {
    std::unique_ptr<Parcel> parcel;
    std::vector<size_t> slots;
  };
  std::map<std::pair<uint64_t, uint64_t>, ParcelAwaitingObjects>
      partial_parcels_;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<OwnedDriverObject>>
      early_parcel_objects_;
  uint64_t next_referral_id_ = 0;
  std::map<uint64_t, ReferralCallback> pending_referrals_;
  RetiredSublinks retired_sublinks_{kRetiredSublinkGenerationNs};
  std::function<uint64_t()> now_ns_;
};

}  // namespace nexo

#endif  // NEXO_NODE_LINK_H_
