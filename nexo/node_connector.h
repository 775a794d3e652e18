#ifndef NEXO_NODE_CONNECTOR_H_
#define NEXO_NODE_CONNECTOR_H_

#include <cstdint>
#include <span>
#include <vector>

#include "nexo/driver_object.h"
#include "nexo/node.h"
#include "nexo/node_link.h"
#include "nexo/ref.h"
#include "nexo/router.h"

namespace nexo {

// Flags of a node connection.
enum ConnectFlags : uint32_t {
  kConnectToBroker = 1,
  kConnectViaReferrer = 2,
  kConnectReferRemote = 4,
  kConnectDelegateAllocation = 8,
};

// Runs the handshake over a fresh transport: a broker names the other
// node, both announce their initial portals and features, and then a node
// link takes over the transport with the portals on its first sublinks.
class NodeConnector : public MessageListener {
 public:
  // 0 once the first message is sent (or, referring another node, once
  // the referral is under way); 3 for flags that contradict each other or
  // the node's type; 2 when the transport fails at once.
  static NexoResult ConnectNode(Ref<Node> node, Ref<DriverTransport> transport,
                                uint32_t flags,
                                std::vector<Ref<Router>> routers);
  // A broker takes in a node that `referrer` referred: it listens on
  // `transport` for the node's greeting, then links with it, and has the
  // node and the referrer link with each other over a new transport pair.
  // False when the transport cannot be activated.
  static bool StartReferral(Ref<Node> node, Ref<NodeLink> referrer,
                            uint64_t referral_id, uint32_t referrer_portals,
                            Ref<DriverTransport> transport,
                            DriverMemoryWithMapping broker_memory,
                            DriverMemoryWithMapping referrer_memory);

  // A message that cannot be read, or one the handshake does not expect,
  // ends the handshake.
  bool AcceptRawMessage(std::span<const uint8_t> bytes,
                        std::span<const NexoDriverHandle> handles,
                        DriverTransport& transport) override;
  bool DeliverNodeMessage(const NodeMessageReader& message) override;
  void OnTransportError() override;

  // Each variant takes only the greeting it waits for.
  bool OnBrokerGreeting(const NodeMessageReader& message) override;
  bool OnNodeGreeting(const NodeMessageReader& message) override;
  bool OnBrokerPeerGreeting(const NodeMessageReader& message) override;
  bool OnReferredNodeWelcome(const NodeMessageReader& message) override;
  bool OnReferredNodeHello(const NodeMessageReader& message) override;

 private:
  NodeConnector(Ref<Node> node, Ref<DriverTransport> transport, uint32_t flags,
                std::vector<Ref<Router>> routers,
                DriverMemoryWithMapping link_memory);
  ~NodeConnector() override;

  bool Connect();
  // The referring node's side: the broker's answer.
  void OnReferralResult(Ref<NodeLink> link, uint32_t remote_portals);
  // The link memory over the buffer of the greeting's object `index`; null
  // when it is missing or cannot be mapped.
  Ref<NodeLinkMemory> MemoryFromGreeting(const NodeMessageReader& message,
                                         uint32_t index, LinkSide side,
                                         uint64_t remote_features);
  void AcceptConnection(Ref<NodeLink> link, uint32_t remote_portals);
  void RejectConnection();
  // Joins the first min(waiting, `remote_portals`) routers to sublinks of
  // the link; the rest see their peers closed before anything was sent.
  void AttachInitialPortals(NodeLink* link, uint32_t remote_portals);

  const Ref<Node> node_;
  const Ref<DriverTransport> transport_;
  const uint32_t flags_;
  // Counted before the transport starts: the peer's greeting may reach the
  // IO thread and hand `routers_` to the link before this side greets.
  const uint32_t num_portals_;
  std::vector<Ref<Router>> routers_;
  // The broker side's choice of name for the other node.
  NodeName assigned_name_;
  // A broker's primary buffer for the link: the region goes out with its
  // greeting, the mapping stays for its side of the link memory.
  DriverMemoryWithMapping link_memory_;
  // A broker's referral of a new node: who referred it and the memory of
  // the referrer's future link to it.
  Ref<NodeLink> referrer_;
  uint64_t referral_id_ = 0;
  uint32_t referrer_portals_ = 0;
  DriverMemoryWithMapping referrer_memory_;
  bool done_ = false;
};

}  // namespace nexo

#endif  // NEXO_NODE_CONNECTOR_H_
