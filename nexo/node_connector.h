#ifndef NEXO_NODE_CONNECTOR_H_
#define NEXO_NODE_CONNECTOR_H_

#include <cstdint>
#include <functional>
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
// Each kind of connection has its own connector below; this base holds
// what they share: the waiting routers, the transport and the ways a
// handshake ends.
class NodeConnector : public MessageListener {
 public:
  // How a connection ended: the new link once it is registered with the
  // node (before the initial portals join it), or null when the connection
  // failed. Called at most once, on the thread that ended the handshake;
  // a connector destroyed before then drops it uncalled. May be empty.
  using ConnectCallback = std::function<void(Ref<NodeLink> link)>;

  // 0 once the first message is sent (or, referring another node, once
  // the referral is under way); 3 for flags that contradict each other or
  // the node's type; 8 for a broker that cannot allocate link memory (the
  // callback is not called for these); 2 when the transport fails at once,
  // after the callback got null.
  [[nodiscard]] static NexoResult ConnectNode(Ref<Node> node,
                                              Ref<DriverTransport> transport,
                                              uint32_t flags,
                                              std::vector<Ref<Router>> routers,
                                              ConnectCallback callback = {});
  // A broker takes in a node that `referrer` referred: it listens on
  // `transport` for the node's greeting, then links with it, and has the
  // node and the referrer link with each other over a new transport pair.
  // False when the transport cannot be activated.
  [[nodiscard]] static bool CreateForReferral(
      Ref<Node> node, uint64_t referral_id, uint32_t referrer_portals,
      Ref<NodeLink> referrer, Ref<DriverTransport> transport,
      DriverMemoryWithMapping broker_memory,
      DriverMemoryWithMapping referrer_memory);

  // A message that cannot be read, or one the handshake does not expect,
  // ends the handshake.
  [[nodiscard]] bool AcceptRawMessage(std::span<const uint8_t> bytes,
                                      std::span<const NexoDriverHandle> handles,
                                      DriverTransport& transport,
                                      NexoDriverHandle envelope = 0) override;
  [[nodiscard]] bool DeliverNodeMessage(
      const NodeMessageReader& message) override;
  void OnTransportError() override;

  // Sends the connection's first message (or starts the referral); false
  // when the transport refused it.
  [[nodiscard]] virtual bool Connect() = 0;

 protected:
  NodeConnector(Ref<Node> node, Ref<DriverTransport> transport, uint32_t flags,
                std::vector<Ref<Router>> routers, ConnectCallback callback);
  ~NodeConnector() override;

  // Listens on the transport and starts it; a refusal rejects the
  // connection and answers false.
  [[nodiscard]] bool ActivateTransport();
  // The link memory over the buffer of the greeting's object `index`; null
  // when it is missing or cannot be mapped.
  Ref<NodeLinkMemory> MemoryFromGreeting(const NodeMessageReader& message,
                                         uint32_t index, LinkSide side,
                                         NodeFeatures remote_features);
  // Link memory over this side's own primary buffer.
  Ref<NodeLinkMemory> OwnMemory(DriverMemoryWithMapping& memory,
                                NodeFeatures remote_features);
  // Registers the link, known through `broker` (null for a node that
  // connected to this broker itself), reports it and joins the waiting
  // routers to it. A node that has shut down takes no new link: the
  // connection fails instead, and the answer is false.
  [[nodiscard]] bool AcceptConnection(Ref<NodeLink> link, Ref<NodeLink> broker,
                                      uint32_t remote_portals);
  // Reports the failure and closes the waiting routers.
  void FailConnection();
  // FailConnection, and stops the transport.
  void RejectConnection();
  // Hands the callback its one result.
  void RunCallback(Ref<NodeLink> link);
  // Joins the first min(waiting, `remote_portals`) routers to sublinks of
  // the link; the rest see their peers closed before anything was sent.
  void AttachInitialPortals(NodeLink* link, uint32_t remote_portals);

  const Ref<Node> node_;
  // None for a referring node: its transport goes to the broker.
  const Ref<DriverTransport> transport_;
  const uint32_t flags_;
  // Counted before the transport starts: the peer's greeting may reach the
  // IO thread and hand `routers_` to the link before this side greets.
  const uint32_t num_portals_;
  std::vector<Ref<Router>> routers_;
  ConnectCallback callback_;
  bool done_ = false;
};

// A broker's side of a direct connection with a normal node: it names the
// node and provides the link's primary buffer.
class BrokerToNonBrokerConnector final : public NodeConnector {
 public:
  BrokerToNonBrokerConnector(Ref<Node> node, Ref<DriverTransport> transport,
                             uint32_t flags, std::vector<Ref<Router>> routers,
                             ConnectCallback callback,
                             DriverMemoryWithMapping link_memory);
  [[nodiscard]] bool Connect() override;
  [[nodiscard]] bool OnNodeGreeting(const NodeMessageReader& message) override;

 private:
  ~BrokerToNonBrokerConnector() override;

  const NodeName own_name_;
  const NodeName assigned_name_;
  // The region goes out with the greeting; the mapping stays for this
  // side of the link memory.
  DriverMemoryWithMapping link_memory_;
};

// Two brokers connecting: the one of the lower name takes side B and maps
// the other's buffer.
class BrokerToBrokerConnector final : public NodeConnector {
 public:
  BrokerToBrokerConnector(Ref<Node> node, Ref<DriverTransport> transport,
                          uint32_t flags, std::vector<Ref<Router>> routers,
                          ConnectCallback callback,
                          DriverMemoryWithMapping link_memory);
  [[nodiscard]] bool Connect() override;
  [[nodiscard]] bool OnBrokerPeerGreeting(
      const NodeMessageReader& message) override;

 private:
  ~BrokerToBrokerConnector() override;

  const NodeName own_name_;
  DriverMemoryWithMapping link_memory_;
};

// A normal node connecting to its broker: it learns its name from the
// broker's greeting and maps the broker's buffer.
class NonBrokerToBrokerConnector final : public NodeConnector {
 public:
  NonBrokerToBrokerConnector(Ref<Node> node, Ref<DriverTransport> transport,
                             uint32_t flags, std::vector<Ref<Router>> routers,
                             ConnectCallback callback);
  [[nodiscard]] bool Connect() override;
  [[nodiscard]] bool OnBrokerGreeting(
      const NodeMessageReader& message) override;

 private:
  ~NonBrokerToBrokerConnector() override;
};

// A normal node handing a transport to its broker so that the node at the
// transport's other end joins the broker and links with this node.
class ReferrerConnector final : public NodeConnector {
 public:
  ReferrerConnector(Ref<Node> node, Ref<DriverTransport> transport,
                    uint32_t flags, std::vector<Ref<Router>> routers,
                    ConnectCallback callback, Ref<NodeLink> broker_link);
  // Waits for a broker link when there is none yet; always true.
  [[nodiscard]] bool Connect() override;

 private:
  ~ReferrerConnector() override;
  // The broker's answer: this node's link to the referred node, or null.
  void OnReferralResult(Ref<NodeLink> link, uint32_t remote_portals);

  Ref<DriverTransport> transport_to_refer_;
  Ref<NodeLink> broker_link_;
};

// A node referred to a broker: its transport leads, through the referring
// node, to that broker, which welcomes it with links to itself and to the
// referrer.
class ReferredNodeConnector final : public NodeConnector {
 public:
  ReferredNodeConnector(Ref<Node> node, Ref<DriverTransport> transport,
                        uint32_t flags, std::vector<Ref<Router>> routers,
                        ConnectCallback callback);
  [[nodiscard]] bool Connect() override;
  [[nodiscard]] bool OnReferredNodeWelcome(
      const NodeMessageReader& message) override;

 private:
  ~ReferredNodeConnector() override;
};

// A broker's side of a referral: it waits for the referred node's
// greeting, links with it and has it and the referrer link with each
// other over a new transport pair.
class ReferralConnector final : public NodeConnector {
 public:
  ReferralConnector(Ref<Node> node, uint64_t referral_id,
                    uint32_t referrer_portals, Ref<NodeLink> referrer,
                    Ref<DriverTransport> transport,
                    DriverMemoryWithMapping broker_memory,
                    DriverMemoryWithMapping referrer_memory);
  // The referred node speaks first: nothing to send.
  [[nodiscard]] bool Connect() override { return true; }
  [[nodiscard]] bool OnReferredNodeHello(
      const NodeMessageReader& message) override;
  // The referred node went before greeting: its referrer learns it.
  void OnTransportError() override;

 private:
  ~ReferralConnector() override;
  void SendReferralFailed();

  const uint64_t referral_id_;
  const uint32_t referrer_portals_;
  const Ref<NodeLink> referrer_;
  const NodeName own_name_;
  const NodeName assigned_name_;
  DriverMemoryWithMapping broker_memory_;
  DriverMemoryWithMapping referrer_memory_;
};

}  // namespace nexo

#endif  // NEXO_NODE_CONNECTOR_H_
