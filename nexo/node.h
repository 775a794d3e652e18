#ifndef NEXO_NODE_H_
#define NEXO_NODE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/driver_memory.h"
#include "nexo/node_name.h"
#include "nexo/ref.h"
#include "nexo/router_link_state.h"

namespace nexo {

class NodeLink;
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
  uint64_t features() const { return features_; }
  NodeName GetAssignedName();

  // A fresh name from 16 random bytes of the driver.
  NodeName GenerateRandomName() const;

  NexoResult Close() override;

  // Records the link under its remote name, replacing (and deactivating)
  // an older link to that node. A link to the broker names this node.
  // False once the node has shut down.
  bool AddConnection(Ref<NodeLink> link);
  // Forgets the link if it is still the one recorded; losing the broker
  // shuts a normal node down.
  void DropConnection(NodeLink& link);
  Ref<NodeLink> GetLink(const NodeName& name);
  Ref<NodeLink> GetBrokerLink();
  // Runs `callback` with the broker link once there is one (at once when
  // there is); a node that shuts down first drops it without a call.
  using BrokerLinkCallback = std::function<void(Ref<NodeLink> link)>;
  void WaitForBrokerLinkAsync(BrokerLinkCallback callback);

  // Runs `callback` with a link to the node `name`, at once when there is
  // one, else once this node's broker has introduced the two (null when it
  // cannot). The callback may run on another thread.
  using LinkCallback = std::function<void(Ref<NodeLink> link)>;
  void EstablishLink(const NodeName& name, LinkCallback callback);
  // A broker's answer to a node asking to be introduced to `name`.
  void HandleIntroductionRequest(NodeLink& from, const NodeName& name);
  // Makes the link a broker introduced this node to, and hands it to
  // whoever waits for it.
  void AcceptIntroduction(NodeLink& from, const NodeName& name, LinkSide side,
                          Type remote_type, uint64_t remote_features,
                          OwnedDriverObject transport, DriverMemory memory);
  // The broker could not introduce this node to `name`.
  void NotifyIntroductionFailed(const NodeName& name);

  // A broker passes a message from `requester` on to the node the request
  // names, as a relayed delivery; true also when it has no link there.
  bool RelayMessage(const NodeName& requester,
                    const NodeMessageReader& request);
  // A relayed delivery from the broker: handled by the link to the node
  // that sent it, dropped (true) when there is none.
  bool AcceptRelayedMessage(const NodeMessageReader& delivery);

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

  ~Node() override;

  const Type type_;
  const NexoDriver& driver_;
  NexoCreateNodeOptions options_{};
  uint64_t features_ = 0;

  std::mutex mutex_;
  NodeName assigned_name_;
  bool shut_down_ = false;
  Ref<NodeLink> broker_link_;
  Ref<NodeLink> allocation_delegate_;
  // Links asked of the broker and not made yet, by name.
  std::vector<BrokerLinkCallback> broker_waiters_;
  std::map<NodeName, std::vector<LinkCallback>, NameLess>
      pending_introductions_;
  // Pairs of nodes this broker is introducing, lower name first.
  std::vector<std::pair<NodeName, NodeName>> introductions_in_progress_;
  std::map<NodeName, Ref<NodeLink>, NameLess> connections_;
};

// A node's kind: a broker or an ordinary node.
using NodeType = Node::Type;

}  // namespace nexo

#endif  // NEXO_NODE_H_
