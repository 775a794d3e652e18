/*
 * Keeps one node's table of links to other nodes and gets new links by having brokers introduce
 * nodes to each other. A link enters the table through AddConnection or AcceptIntroduction and
 * leaves it through DropConnection or ShutDown. EstablishLink parks its callback in a pending
 * introduction, which AcceptIntroduction, NotifyIntroductionFailed or ShutDown answers later; on a
 * broker, HandleIntroductionRequest leads to IntroduceRemoteNodes. The tables share mutex_, which
 * is released before callbacks run or links are deactivated, because both may re-enter the node.
 */
#include "nexo/node.h"

#include <algorithm>
#include <cstring>

#include "base/check_op.h"
#include "nexo/driver_object.h"
#include "nexo/node_connector.h"
#include "nexo/node_link.h"
#include "nexo/node_link_memory.h"
#include "nexo/node_message.h"
#include "nexo/router.h"

namespace nexo {

namespace {

// A null list counts as empty whatever its count says.
bool Contains(const uint32_t* ids, uint64_t count, uint32_t id) {
  return ids && std::find(ids, ids + count, id) != ids + count;
}

// Disabling wins: an id in the enabled list alone gives 1, and the same id in both lists gives 0.
uint64_t FeaturesFrom(const NexoCreateNodeOptions& options) {
  const bool enabled = Contains(options.enabled_features,
                                options.num_enabled_features, kMemV2FeatureId);
  const bool disabled =
      Contains(options.disabled_features, options.num_disabled_features,
               kMemV2FeatureId);
  return enabled && !disabled ? 1 : 0;
}

}  // namespace

Node::Node(Type type, const NexoDriver& driver,
           const NexoCreateNodeOptions* options)
    : APIObject(kNode), type_(type), driver_(driver) {
  if (options) {
    // Copies no more than the caller's struct holds. A shorter struct leaves the remaining fields
    // at their initial values, and a longer one is cut to the size known here, so the caller must
    // have set `size`.
    memcpy(&options_, options,
           std::min<uint64_t>(options->size, sizeof(options_)));
    // The copy brought the caller's size along; from here on the field describes the local struct.
    options_.size = sizeof(options_);
    // Reads the local copy, since the caller's struct may be too short to hold the feature lists.
    features_ = FeaturesFrom(options_);
  }
  // A normal node gets its name in InsertConnectionLocked instead, from its first broker link.
  if (type_ == Type::kBroker) assigned_name_ = GenerateRandomName();
}

// Returns a copy made under the lock, since InsertConnectionLocked and ShutDown may change the
// name on another thread.
NodeName Node::GetAssignedName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return assigned_name_;
}

NodeName Node::GenerateRandomName() const {
  NodeName name;
  NexoResult result =
      driver_.GenerateRandomBytes(sizeof(name), 0, nullptr, &name);
  // A failure ends the process, so callers get a name without having to test for an error.
  CHECK_EQ(result, NEXO_RESULT_OK) << "the driver gave no random bytes";
  return name;
}

Node::~Node() = default;

NexoResult Node::Close() {
  ShutDown();
  return NEXO_RESULT_OK;
}

NexoResult Node::ConnectNode(NexoDriverHandle transport, uint32_t flags,
                             size_t num_portals, NexoHandle* portals) {
  // One reference of each router for the caller's handles, one kept here.
  std::vector<Ref<Router>> routers;
  for (size_t i = 0; i < num_portals; ++i) routers.push_back(Router::Create());
  auto wrapped =
      MakeRefCounted<DriverTransport>(OwnedDriverObject(&driver_, transport));
  // The callback owns a reference to the node, so the node lives at least as long as the connector
  // keeps the callback.
  const NexoResult result = NodeConnector::ConnectNode(
      WrapRefCounted(this), std::move(wrapped), flags, routers,
      [node = WrapRefCounted(this), flags](Ref<NodeLink> link) {
        // A normal node that cannot reach its broker has no future.
        if (!link && (flags & kConnectToBroker) &&
            node->type() == Type::kNormal) {
          node->ShutDown();
        }
      });
  // On failure the routers are dropped with the local list.
  if (result != NEXO_RESULT_OK) return result;
  // Each handle takes over a second reference made here; the one in `routers` goes when the method
  // returns.
  for (size_t i = 0; i < num_portals; ++i) {
    portals[i] = ReleaseAsHandle(Ref<Router>(routers[i]));
  }
  return NEXO_RESULT_OK;
}

// Moves the state out under the lock and works on it unlocked. When a deactivating link calls back
// into DropConnection, the table is already empty and that call returns at once. A second ShutDown
// likewise finds nothing left to take down.
void Node::ShutDown() {
  std::map<NodeName, Connection, NameLess> connections;
  Ref<NodeLink> broker;
  Ref<NodeLink> delegate;
  std::map<NodeName, Ref<NodeLink>, NameLess> other_brokers;
  std::vector<BrokerLinkCallback> broker_waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set in the same locked step that empties the table, so that AddConnection and
    // AcceptIntroduction cannot slip a link in afterwards.
    shut_down_ = true;
    connections.swap(connections_);
    broker = std::move(broker_link_);
    broker_waiters.swap(broker_waiters_);
    delegate = std::move(allocation_delegate_);
    other_brokers.swap(other_brokers_);
    assigned_name_ = NodeName();
  }
  for (auto& [name, connection] : connections) connection.link->Deactivate();
  if (broker) broker->Deactivate();
  // shut_down_ already keeps EstablishLink from adding entries, so this second pass collects the
  // last of them. Emptying the map also keeps anyone else from answering the same callbacks.
  std::map<NodeName, PendingIntroduction, NameLess> introductions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    introductions.swap(pending_introductions_);
  }
  for (auto& [name, introduction] : introductions) {
    for (LinkCallback& callback : introduction.callbacks) callback(nullptr);
  }
  // Dropped without a call: nothing waiting for a broker link is owed an
  // answer once the node is gone.
  broker_waiters.clear();
}

void Node::WaitForBrokerLinkAsync(BrokerLinkCallback callback) {
  Ref<NodeLink> broker;
  {
    // The test and the queueing share one lock, so a broker link recorded at the same moment is
    // either seen here or finds the callback in broker_waiters_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) return;
    if (!broker_link_) {
      broker_waiters_.push_back(std::move(callback));
      return;
    }
    broker = broker_link_;
  }
  callback(std::move(broker));
}

void Node::InsertConnectionLocked(const NodeName& name, Connection connection,
                                  std::vector<BrokerLinkCallback>& waiters) {
  const Ref<NodeLink>& link = connection.link;
  if (link->remote_node_type() == Type::kBroker) {
    // A broker keeps the other brokers in a table of their own, which EstablishLink asks for
    // introductions, and leaves broker_link_ empty.
    if (type_ == Type::kBroker) {
      other_brokers_[name] = link;
    } else if (!broker_link_) {
      // Only a normal node's first broker link gets here; further broker links become plain
      // connections and do not rename the node.
      broker_link_ = link;
      assigned_name_ = link->local_node_name();
      waiters.swap(broker_waiters_);
    }
  }
  // Moved last, because `link` refers into `connection`. emplace would leave an existing entry
  // untouched, which is why the name must not be connected yet.
  connections_.emplace(name, std::move(connection));
}

bool Node::AddConnection(const NodeName& name, Connection connection) {
  CHECK(connection.link);
  // Loops because the lock is released to drop an old link. By the next pass another thread may
  // have recorded a link under the same name, or losing the old broker link may have shut this
  // node down, which then gives false.
  for (;;) {
    Ref<NodeLink> old;
    std::vector<BrokerLinkCallback> waiters;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shut_down_) return false;
      auto it = connections_.find(name);
      if (it != connections_.end()) {
        old = it->second.link;
      } else {
        // Passed as a copy, since the waiters below still need connection.link.
        InsertConnectionLocked(name, connection, waiters);
      }
    }
    if (!old) {
      // Run unlocked: a waiter may call back into the node.
      for (BrokerLinkCallback& waiter : waiters) waiter(connection.link);
      return true;
    }
    // Dropped unlocked: deactivation calls back into DropConnection.
    DropConnection(*old);
    // Covers the case where DropConnection returned early because `old` was no longer the recorded
    // link.
    old->Deactivate();
  }
}

void Node::DropConnection(NodeLink& link) {
  Ref<NodeLink> dropped;
  Ref<NodeLink> broker_of_dropped;
  bool lost_broker = false;
  std::vector<NodeName> introductions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(link.remote_node_name());
    // Compares the link itself and not just the name: a newer link to the same node may hold the
    // entry by now, and a late call for the old one must not remove it.
    if (it == connections_.end() || it->second.link.get() != &link) return;
    // This reference keeps `link` alive for the rest of the method, after the table has let go of
    // it.
    dropped = std::move(it->second.link);
    broker_of_dropped = std::move(it->second.broker);
    connections_.erase(it);
    if (broker_link_.get() == &link) {
      broker_link_.reset();
      lost_broker = true;
    } else if (link.remote_node_type() == Type::kBroker) {
      auto other = other_brokers_.find(link.remote_node_name());
      if (other != other_brokers_.end() && other->second.get() == &link) {
        other_brokers_.erase(other);
      }
    }
    if (allocation_delegate_.get() == &link) allocation_delegate_.reset();
    // Every pending name is copied, whatever kind of link was lost; NotifyIntroductionFailed sorts
    // out which entries it concerns. The copy is needed because that method takes mutex_ itself.
    for (const auto& [name, introduction] : pending_introductions_) {
      introductions.push_back(name);
    }
  }
  dropped->Deactivate();
  // Only a normal node has a broker_link_, so a broker never shuts down here. ShutDown answers all
  // pending introductions itself, so the loop below is not needed after it.
  if (lost_broker) {
    ShutDown();
    return;
  }
  // A broker that is gone will not answer what it was asked.
  for (const NodeName& name : introductions) {
    NotifyIntroductionFailed(link, name);
  }
}

// Hands out copies of the references, so the caller can use the links unlocked even if the entry
// is dropped meanwhile.
std::optional<Node::Connection> Node::GetConnection(const NodeName& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(name);
  if (it == connections_.end()) return std::nullopt;
  return it->second;
}

Ref<NodeLink> Node::GetLink(const NodeName& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(name);
  return it == connections_.end() ? nullptr : it->second.link;
}

Ref<NodeLink> Node::GetBrokerLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  return broker_link_;
}

void Node::EstablishLink(const NodeName& name, LinkCallback callback) {
  Ref<NodeLink> existing;
  std::vector<Ref<NodeLink>> brokers;
  bool first_request = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(name);
    if (it != connections_.end()) {
      existing = it->second.link;
    } else if (!shut_down_ && name.is_valid()) {
      // A normal node asks its broker; a broker asks the others.
      if (type_ == Type::kNormal) {
        if (broker_link_) brokers.push_back(broker_link_);
      } else {
        for (const auto& [broker_name, link] : other_brokers_) {
          brokers.push_back(link);
        }
      }
      if (!brokers.empty()) {
        // try_emplace keeps an existing entry, so requests for one name gather in it. With two
        // brokers linked, two calls for the same name make one entry that waits on both brokers
        // and holds two callbacks, and only the first call sends requests.
        auto [entry, inserted] =
            pending_introductions_.try_emplace(name, PendingIntroduction());
        first_request = inserted;
        if (inserted) {
          // The whole set is recorded before any request goes out, so a quick refusal by one
          // broker cannot empty it while others are still to be asked.
          for (const Ref<NodeLink>& broker : brokers) {
            entry->second.brokers.insert(broker->remote_node_name());
          }
        }
        entry->second.callbacks.push_back(std::move(callback));
      }
    }
  }
  // The callback was moved into the table only if a broker could be asked, so it is still usable
  // here. It runs on the calling thread, with null when there is neither a link nor a broker.
  if (existing || brokers.empty()) {
    callback(std::move(existing));
    return;
  }
  // Later requests for the same node wait for the first one's answer.
  if (!first_request) return;
  for (const Ref<NodeLink>& broker : brokers) broker->RequestIntroduction(name);
}

void Node::HandleIntroductionRequest(NodeLink& from, const NodeName& target) {
  std::optional<Connection> connection = GetConnection(target);
  if (!connection) {
    // A broker asking has asked every broker it knows, this one included;
    // asking them again in turn would only have them wait on each other.
    if (from.remote_node_type() == Type::kBroker || !target.is_valid()) {
      from.RejectIntroduction(target);
      return;
    }
    // Has this broker introduced to the target first, then runs the request again with the target
    // connected. The lambda holds references to the node and the link because the answer may come
    // long after this call.
    EstablishLink(target, [self = WrapRefCounted(this),
                           from = WrapRefCounted(&from),
                           target](Ref<NodeLink> link) {
      if (link) {
        self->HandleIntroductionRequest(*from, target);
      } else {
        from->RejectIntroduction(target);
      }
    });
    return;
  }
  // A node that asks for itself is refused.
  if (connection->link.get() == &from) {
    from.RejectIntroduction(target);
    return;
  }
  const bool requester_is_broker = from.remote_node_type() == Type::kBroker;
  // A broker asking about a broker both are linked with needs nothing.
  if (connection->broker == connection->link && requester_is_broker) return;
  // When each node has its own broker, the side of the brokers' shared link decides which of them
  // introduces the pair. On side A this test fails and the introduction is made below.
  if (connection->broker && connection->broker != connection->link &&
      !requester_is_broker && connection->broker->link_side() == LinkSide::kB) {
    // The target belongs to another broker, which on this pair's link is
    // side A: that broker introduces the two.
    using Request = node_messages::IndirectIntroductionRequest;
    NodeMessageBuilder request = Request::Write();
    request.Set(Request::kRequesterName, from.remote_node_name());
    request.Set(Request::kTargetName, target);
    connection->broker->TransmitBestEffort(request);
    return;
  }
  // The requester is passed as `first` and so gets side A.
  IntroduceRemoteNodes(from, *connection->link);
}

bool Node::HandleIndirectIntroductionRequest(NodeLink& from,
                                             const NodeName& requester,
                                             const NodeName& target) {
  // Only invalid or equal names give false; an unknown target is answered with a rejection and
  // counts as handled.
  if (!requester.is_valid() || !target.is_valid() || requester == target) {
    return false;
  }
  std::optional<Connection> to_requester = GetConnection(requester);
  if (!to_requester) {
    // The requester belongs to the asking broker, which introduces it to
    // this one first.
    EstablishLink(requester, [self = WrapRefCounted(this),
                              from = WrapRefCounted(&from), requester,
                              target](Ref<NodeLink> link) {
      if (link) {
        // The message that asked was accepted long ago: a request found
        // wrong only now has nothing left to refuse.
        (void)self->HandleIndirectIntroductionRequest(*from, requester, target);
      } else if (Ref<NodeLink> to_target = self->GetLink(target)) {
        to_target->RejectIntroduction(requester);
      }
    });
    return true;
  }
  // Looked up once the requester's link exists, since the target may have gone while that link was
  // being made.
  Ref<NodeLink> to_target = GetLink(target);
  if (!to_target) {
    to_requester->link->RejectIntroduction(target);
    return true;
  }
  IntroduceRemoteNodes(*to_target, *to_requester->link);
  return true;
}

void Node::IntroduceRemoteNodes(NodeLink& first, NodeLink& second) {
  const NodeName first_name = first.remote_node_name();
  const NodeName second_name = second.remote_node_name();
  NameLess less;
  // Ordering the names gives both directions one key. If X asks for Y while Y asks for X, both
  // calls build the same pair, the second insert fails, and the two nodes are not introduced twice
  // at once.
  const auto pair = less(first_name, second_name)
                        ? std::make_pair(first_name, second_name)
                        : std::make_pair(second_name, first_name);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!introductions_in_progress_.insert(pair).second) return;
  }
  // Both nodes get the same memory: the clone goes to `first` and the original to `second`.
  DriverMemoryWithMapping primary = NodeLinkMemory::AllocateMemory(driver_);
  DriverMemory clone =
      primary.is_valid() ? primary.memory.Clone() : DriverMemory();
  const OwnedDriverObject& t1 = first.transport().driver_object();
  const OwnedDriverObject& t2 = second.transport().driver_object();
  NexoDriverHandle new1 = 0, new2 = 0;
  // Without memory or transports nothing is sent: both nodes keep
  // waiting until their links fail.
  if (clone.is_valid() && t1.is_valid() && t2.is_valid() &&
      driver_.CreateTransports(t1.handle(), t2.handle(), 0, nullptr, &new1,
                               &new2) == NEXO_RESULT_OK) {
    // Each message describes the opposite node, so `first` receives the name, type, version and
    // features of `second`. The two sides must differ.
    first.SendIntroduction(second_name, LinkSide::kA, second.remote_node_type(),
                           second.remote_protocol_version(),
                           OwnedDriverObject(&driver_, new1), std::move(clone),
                           second.remote_features());
    second.SendIntroduction(first_name, LinkSide::kB, first.remote_node_type(),
                            first.remote_protocol_version(),
                            OwnedDriverObject(&driver_, new2),
                            std::move(primary.memory), first.remote_features());
  }
  // Runs after a failure too; a pair left in the set would block every later introduction of these
  // two nodes.
  std::lock_guard<std::mutex> lock(mutex_);
  introductions_in_progress_.erase(pair);
}

void Node::AcceptIntroduction(NodeLink& from, const NodeName& name,
                              LinkSide side, Type remote_type,
                              uint32_t remote_protocol_version,
                              NodeFeatures remote_features,
                              Ref<DriverTransport> transport,
                              Ref<NodeLinkMemory> memory) {
  // Stays inactive until it is recorded: activated earlier, it could take messages for a
  // connection the table does not hold yet.
  Ref<NodeLink> link = NodeLink::CreateInactive(
      WrapRefCounted(this), side, from.local_node_name(), name, remote_type,
      remote_protocol_version, remote_features, std::move(transport),
      std::move(memory));
  std::vector<LinkCallback> waiting;
  std::vector<BrokerLinkCallback> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A normal node without its broker has shut down.
    if (shut_down_ || (type_ == Type::kNormal && !broker_link_)) return;
    // A link that exists already stays; the new one is never activated.
    if (connections_.count(name)) return;
    // `from` is stored as the connection's broker, by which HandleIntroductionRequest later tells
    // a node that was introduced from one that connected directly.
    InsertConnectionLocked(name, Connection{link, WrapRefCounted(&from)},
                           waiters);
    auto it = pending_introductions_.find(name);
    if (it != pending_introductions_.end()) {
      // Taken out in the same locked step that records the link, so a later EstablishLink finds
      // the connection and a late refusal finds no entry.
      waiting = std::move(it->second.callbacks);
      pending_introductions_.erase(it);
    }
  }
  for (BrokerLinkCallback& waiter : waiters) waiter(link);
  // A transport the driver refuses deactivates the link, which drops the
  // connection just made and answers what waits on it.
  (void)link->Activate();
  // The result of Activate is not looked at, so a callback may receive a link that is already
  // deactivated.
  for (LinkCallback& callback : waiting) callback(link);
}

void Node::NotifyIntroductionFailed(NodeLink& broker, const NodeName& name) {
  std::vector<LinkCallback> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_introductions_.find(name);
    if (it == pending_introductions_.end()) return;
    // With B1 and B2 asked, a refusal from B1 leaves B2 in the set and returns; one from B2 then
    // empties it and the callbacks get null. Erasing a name that was not asked changes nothing, so
    // DropConnection may pass any link.
    it->second.brokers.erase(broker.remote_node_name());
    // Others asked may still make it.
    if (!it->second.brokers.empty()) return;
    waiting = std::move(it->second.callbacks);
    pending_introductions_.erase(it);
  }
  for (LinkCallback& callback : waiting) callback(nullptr);
}

bool Node::RelayMessage(const NodeName& requester,
                        const NodeMessageReader& request) {
  using Request = node_messages::RelayRequest;
  using Delivery = node_messages::RelayedDelivery;
  std::optional<std::span<const uint8_t>> inner =
      request.ArrayAt(Request::kMessage);
  if (!inner) return false;
  const uint32_t first = request.Read(Request::kDriverObjects.first);
  const uint32_t count = request.Read(Request::kDriverObjects.count);
  // The sum is made in 64 bits because it can pass the 32-bit range: first 0xFFFFFFFF with count 2
  // would wrap to 1 and pass the test. With a count of 0, `first` is not checked because it is not
  // used.
  if (count && uint64_t{first} + count > request.num_driver_objects()) {
    return false;
  }
  Ref<NodeLink> link = GetLink(request.Read(Request::kNode));
  if (!link) return true;
  NodeMessageBuilder delivery = Delivery::Write();
  // The request named the destination in its node field; the delivery names the sender there,
  // which AcceptRelayedMessage uses to find its link.
  delivery.Set(Delivery::kNode, requester);
  delivery.Set(Delivery::kMessage, delivery.AppendBytes(*inner));
  uint32_t first_out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Ownership leaves the request one object at a time, and nothing is sent unless every object
    // is valid.
    OwnedDriverObject object = request.TakeDriverObject(first + i);
    if (!object.is_valid()) return false;
    const uint32_t index = delivery.AppendDriverObject(std::move(object));
    // The objects have new indices in the delivery, so the request's `first` cannot be passed on.
    // Without objects both fields are 0.
    if (i == 0) first_out = index;
  }
  delivery.Set(Delivery::kDriverObjects.first, first_out);
  delivery.Set(Delivery::kDriverObjects.count, count);
  link->TransmitBestEffort(delivery);
  return true;
}

bool Node::AcceptRelayedMessage(const NodeMessageReader& delivery) {
  Ref<NodeLink> link =
      GetLink(delivery.Read(node_messages::RelayedDelivery::kNode));
  if (!link) return true;
  return link->DispatchRelayedMessage(delivery);
}

void Node::SetAllocationDelegate(Ref<NodeLink> link) {
  std::lock_guard<std::mutex> lock(mutex_);
  // ShutDown has already let go of the delegate by then; storing a new one would keep a link
  // referenced by a node that is shut down.
  if (!shut_down_) allocation_delegate_ = std::move(link);
}

void Node::AllocateSharedMemory(size_t num_bytes,
                                SharedMemoryCallback callback) {
  Ref<NodeLink> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The local reference keeps the link alive during the request, even if DropConnection clears
    // the field meanwhile.
    delegate = allocation_delegate_;
  }
  if (delegate) {
    delegate->RequestMemory(num_bytes, std::move(callback));
    return;
  }
  // Without a delegate the callback runs before this method returns, so the caller must not hold a
  // lock that the callback takes.
  callback(DriverMemory::Allocate(driver_, num_bytes));
}

}  // namespace nexo
