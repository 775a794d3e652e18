#ifndef NEXO_NODE_H_
#define NEXO_NODE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/driver_memory.h"
#include "nexo/node_name.h"
#include "nexo/ref.h"
#include "nexo/router_link_state.h"

namespace nexo {

class DriverTransport;
class NodeLink;
class NodeLinkMemory;
class NodeMessageReader;

// The feature that node links may use when both ends enable it.
inline constexpr uint32_t kMemV2FeatureId = 0xA110C002;

// One process's place in the portal layer: its driver, identity and
// options. Portals of one node need no name, so a normal node stays
// nameless until a broker names it.
class Node : public APIObject {
 public:
  enum class Type : uint8_t { kBroker = 0, kNormal = 1 };

  Node(Type type, const NexoDriver& driver,
       const NexoCreateNodeOptions* options);

  Type type() const { return type_; }
  const NexoDriver& driver() const { return driver_; }
  const NexoCreateNodeOptions& options() const { return options_; }
  NodeFeatures features() const { return features_; }
  NodeName GetAssignedName();

  // A fresh name from 16 random bytes of the driver.
  NodeName GenerateRandomName() const;

  [[nodiscard]] NexoResult Close() override;

  // Connects this node to another one over `transport`, a transport handle
  // of this node's driver, which the node takes over: `num_portals` new
  // portals go to `portals`, joined to the other node's initial portals
  // once the handshake completes. Answers as the node connector does; on
  // failure the outputs are not written. A normal node whose connection to
  // its broker fails shuts down.
  [[nodiscard]] NexoResult ConnectNode(NexoDriverHandle transport,
                                       uint32_t flags, size_t num_portals,
                                       NexoHandle* portals);

  // A link to another node, and the link to the broker through which
  // that node is known: the link itself for a broker this node is linked
  // with directly, the introducing broker's link for an introduced node,
  // none for a node that connected to this broker itself.
  struct Connection {
    Ref<NodeLink> link;
    Ref<NodeLink> broker;
  };
  // Records `connection` under the remote node's name, dropping (and
  // deactivating) an older link to that node first. The first link to a
  // broker that a normal node records names the node and becomes its
  // broker link; a broker records other brokers' links apart too. False
  // once the node has shut down.
  [[nodiscard]] bool AddConnection(const NodeName& remote_name,
                                   Connection connection);
  // Forgets the link if it is still the one recorded and deactivates it;
  // losing the broker shuts a normal node down, and introductions waiting
  // on a lost broker fail as far as that broker is concerned.
  void DropConnection(NodeLink& link);
  std::optional<Connection> GetConnection(const NodeName& name);
  Ref<NodeLink> GetLink(const NodeName& name);
  Ref<NodeLink> GetBrokerLink();
  // Runs `callback` with the broker link once there is one (at once when
  // there is); a node that shuts down first drops it without a call.
  using BrokerLinkCallback = std::function<void(Ref<NodeLink> link)>;
  void WaitForBrokerLinkAsync(BrokerLinkCallback callback);

  // Runs `callback` with a link to the node `name`, at once when there is
  // one, else once a broker has introduced the two: a normal node asks its
  // broker, a broker every other broker it is linked with. Null when none
  // can. The callback may run on another thread.
  using LinkCallback = std::function<void(Ref<NodeLink> link)>;
  void EstablishLink(const NodeName& name, LinkCallback callback);
  // A broker's answer to the node behind `from` asking to be introduced
  // to `target`.
  void HandleIntroductionRequest(NodeLink& from, const NodeName& target);
  // Another broker, which knows `requester`, asks this broker, which knows
  // `target`, to introduce the two. False when the request may not come
  // over `from`.
  [[nodiscard]] bool HandleIndirectIntroductionRequest(
      NodeLink& from, const NodeName& requester, const NodeName& target);
  // Gives the two nodes behind `first` and `second` a link of their own:
  // a new transport pair and primary buffer; `first` takes side A.
  void IntroduceRemoteNodes(NodeLink& first, NodeLink& second);
  // Makes the link that the broker behind `from` introduced this node to,
  // and hands it to whoever waits for it.
  void AcceptIntroduction(NodeLink& from, const NodeName& name, LinkSide side,
                          Type remote_type, uint32_t remote_protocol_version,
                          NodeFeatures remote_features,
                          Ref<DriverTransport> transport,
                          Ref<NodeLinkMemory> memory);
  // The broker behind `broker` cannot introduce this node to `name`; when
  // no other broker asked is left, the introduction fails.
  void NotifyIntroductionFailed(NodeLink& broker, const NodeName& name);

  // A broker passes a message from `requester` on to the node the request
  // names, as a relayed delivery; true also when it has no link there.
  [[nodiscard]] bool RelayMessage(const NodeName& requester,
                                  const NodeMessageReader& request);
  // A relayed delivery from the broker: handled by the link to the node
  // that sent it, dropped (true) when there is none.
  [[nodiscard]] bool AcceptRelayedMessage(const NodeMessageReader& delivery);

  // Shared memory for this node's links: from the delegate link's node
  // when one is set, else from the driver. The callback gets an invalid
  // region on failure; it may run on another thread, later.
  using SharedMemoryCallback = std::function<void(DriverMemory memory)>;
  void AllocateSharedMemory(size_t num_bytes, SharedMemoryCallback callback);
  // The link whose node makes this node's shared memory.
  void SetAllocationDelegate(Ref<NodeLink> link);

  // Deactivates every link and forgets the name.
  void ShutDown();

 private:
  struct NameLess {
    bool operator()(const NodeName& a, const NodeName& b) const {
      return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
  };
  struct PairLess {
    bool operator()(const std::pair<NodeName, NodeName>& a,
                    const std::pair<NodeName, NodeName>& b) const {
      NameLess less;
      if (less(a.first, b.first)) return true;
      if (less(b.first, a.first)) return false;
      return less(a.second, b.second);
    }
  };

  ~Node() override;

  // Records `connection` under `name`, which is not connected yet; a
  // broker's link may name this node or join the other brokers. Runs with
  // `mutex_` held; `waiters` receives the broker waiters to run unlocked.
  void InsertConnectionLocked(const NodeName& name, Connection connection,
                              std::vector<BrokerLinkCallback>& waiters);

  const Type type_;
  const NexoDriver& driver_;
  NexoCreateNodeOptions options_{};
  NodeFeatures features_ = 0;

  struct PendingIntroduction {
    // Brokers asked that have not answered.
    std::set<NodeName, NameLess> brokers;
    std::vector<LinkCallback> callbacks;
  };

  std::mutex mutex_;
  NodeName assigned_name_;
  bool shut_down_ = false;
  Ref<NodeLink> broker_link_;
  Ref<NodeLink> allocation_delegate_;
  std::vector<BrokerLinkCallback> broker_waiters_;
  // Links asked of brokers and not made yet, by name.
  std::map<NodeName, PendingIntroduction, NameLess> pending_introductions_;
  // Pairs of nodes this broker is introducing, lower name first.
  std::set<std::pair<NodeName, NodeName>, PairLess> introductions_in_progress_;
  std::map<NodeName, Connection, NameLess> connections_;
  // A broker's links to the other brokers.
  std::map<NodeName, Ref<NodeLink>, NameLess> other_brokers_;
};

// A node's kind: a broker or an ordinary node.
using NodeType = Node::Type;

}  // namespace nexo

#endif  // NEXO_NODE_H_
