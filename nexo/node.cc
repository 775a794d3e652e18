#include "nexo/node.h"

#include <algorithm>
#include <cstring>

#include "base/check_op.h"
#include "nexo/node_link.h"
#include "nexo/node_message.h"

namespace nexo {

namespace {

bool Contains(const uint32_t* ids, uint64_t count, uint32_t id) {
  return ids && std::find(ids, ids + count, id) != ids + count;
}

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
    memcpy(&options_, options,
           std::min<uint64_t>(options->size, sizeof(options_)));
    options_.size = sizeof(options_);
    features_ = FeaturesFrom(options_);
  }
  if (type_ == Type::kBroker) assigned_name_ = GenerateRandomName();
}

NodeName Node::GetAssignedName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return assigned_name_;
}

NodeName Node::GenerateRandomName() const {
  NodeName name;
  NexoResult result =
      driver_.GenerateRandomBytes(sizeof(name), 0, nullptr, &name);
  CHECK_EQ(result, NEXO_RESULT_OK) << "the driver gave no random bytes";
  return name;
}

Node::~Node() = default;

NexoResult Node::Close() {
  ShutDown();
  return NEXO_RESULT_OK;
}

void Node::ShutDown() {
  std::map<NodeName, Ref<NodeLink>, NameLess> links;
  Ref<NodeLink> broker;
  Ref<NodeLink> delegate;
  std::map<NodeName, std::vector<LinkCallback>, NameLess> introductions;
  std::vector<BrokerLinkCallback> broker_waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    // Dropped without a call: nothing waiting for a broker link is owed
    // an answer once the node is gone.
    broker_waiters.swap(broker_waiters_);
    introductions.swap(pending_introductions_);
    links.swap(connections_);
    broker = std::move(broker_link_);
    delegate = std::move(allocation_delegate_);
    assigned_name_ = NodeName();
  }
  for (auto& [name, link] : links) link->Deactivate();
  if (broker) broker->Deactivate();
  for (auto& [name, callbacks] : introductions) {
    for (LinkCallback& callback : callbacks) callback(nullptr);
  }
}

void Node::WaitForBrokerLinkAsync(BrokerLinkCallback callback) {
  Ref<NodeLink> broker;
  {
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

bool Node::AddConnection(Ref<NodeLink> link) {
  const NodeName name = link->remote_name();
  for (;;) {
    Ref<NodeLink> old;
    std::vector<BrokerLinkCallback> waiters;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shut_down_) return false;
      auto it = connections_.find(name);
      if (it != connections_.end()) {
        old = it->second;
      } else {
        if (link->remote_type() == Type::kBroker && type_ == Type::kNormal &&
            !broker_link_) {
          broker_link_ = link;
          assigned_name_ = link->local_name();
          waiters.swap(broker_waiters_);
        }
        connections_.emplace(name, link);
      }
    }
    if (!old) {
      // Run unlocked: a waiter may call back into the node.
      for (BrokerLinkCallback& waiter : waiters) waiter(link);
      return true;
    }
    // Dropped unlocked: deactivation calls back into DropConnection.
    old->Deactivate();
    DropConnection(*old);
  }
}

void Node::DropConnection(NodeLink& link) {
  Ref<NodeLink> dropped;
  bool lost_broker = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(link.remote_name());
    if (it == connections_.end() || it->second.get() != &link) return;
    dropped = std::move(it->second);
    connections_.erase(it);
    if (broker_link_.get() == &link) {
      broker_link_.reset();
      lost_broker = true;
    }
    if (allocation_delegate_.get() == &link) allocation_delegate_.reset();
  }
  dropped->Deactivate();
  if (lost_broker) ShutDown();
}

Ref<NodeLink> Node::GetLink(const NodeName& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(name);
  return it == connections_.end() ? nullptr : it->second;
}

Ref<NodeLink> Node::GetBrokerLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  return broker_link_;
}

namespace {

NodeName ReadName(const NodeMessageReader& message, uint32_t offset) {
  return {message.Read<uint64_t>(offset), message.Read<uint64_t>(offset + 8)};
}

}  // namespace

void Node::EstablishLink(const NodeName& name, LinkCallback callback) {
  Ref<NodeLink> broker;
  Ref<NodeLink> existing;
  bool first_request = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(name);
    if (it != connections_.end()) {
      existing = it->second;
    } else if (!shut_down_ && broker_link_ && name.is_valid()) {
      // Only a normal node's own broker introduces it in this build.
      broker = broker_link_;
      std::vector<LinkCallback>& waiting = pending_introductions_[name];
      first_request = waiting.empty();
      waiting.push_back(std::move(callback));
    }
  }
  if (existing || !broker) {
    callback(std::move(existing));
    return;
  }
  if (!first_request) return;
  NodeMessageBuilder request = node_messages::IntroductionRequest::Write();
  request.Set<uint64_t>(8, name.high);
  request.Set<uint64_t>(16, name.low);
  broker->Transmit(request);
}

void Node::HandleIntroductionRequest(NodeLink& from, const NodeName& name) {
  Ref<NodeLink> target = GetLink(name);
  if (!target || target.get() == &from) {
    NodeMessageBuilder failure = node_messages::IntroductionFailure::Write();
    failure.Set<uint64_t>(8, name.high);
    failure.Set<uint64_t>(16, name.low);
    from.Transmit(failure);
    return;
  }
  const NodeName first = from.remote_name();
  const NodeName second = name;
  NameLess less;
  const auto pair = less(first, second) ? std::make_pair(first, second)
                                        : std::make_pair(second, first);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& in_progress : introductions_in_progress_) {
      if (in_progress == pair) return;
    }
    introductions_in_progress_.push_back(pair);
  }
  DriverMemoryWithMapping primary = NodeLinkMemory::AllocateMemory(driver_);
  DriverMemory clone = primary.memory.Clone();
  const OwnedDriverObject& t1 = from.transport().driver_object();
  const OwnedDriverObject& t2 = target->transport().driver_object();
  NexoDriverHandle new1 = 0, new2 = 0;
  // Without memory or transports nothing is sent: both links stay as they
  // are.
  if (primary.is_valid() && clone.is_valid() &&
      driver_.CreateTransports(t1.handle(), t2.handle(), 0, nullptr, &new1,
                               &new2) == NEXO_RESULT_OK) {
    auto introduce = [](NodeLink& to, NodeLink& about, LinkSide side,
                        OwnedDriverObject transport, DriverMemory memory) {
      NodeMessageBuilder message = node_messages::Introduction::Write();
      const NodeName name = about.remote_name();
      message.Set<uint64_t>(8, name.high);
      message.Set<uint64_t>(16, name.low);
      message.Set<uint8_t>(24, static_cast<uint8_t>(side));
      message.Set<uint8_t>(25, static_cast<uint8_t>(about.remote_type()));
      message.Set<uint32_t>(28, 0);
      message.Set<uint32_t>(32,
                            message.AppendDriverObject(std::move(transport)));
      message.Set<uint32_t>(
          36, message.AppendDriverObject(memory.TakeDriverObject()));
      message.Set<uint32_t>(40,
                            message.AppendFeatureSet(about.remote_features()));
      to.Transmit(message);
    };
    introduce(from, *target, LinkSide::kA, OwnedDriverObject(&driver_, new1),
              std::move(clone));
    introduce(*target, from, LinkSide::kB, OwnedDriverObject(&driver_, new2),
              std::move(primary.memory));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(introductions_in_progress_, pair);
}

void Node::AcceptIntroduction(NodeLink& from, const NodeName& name,
                              LinkSide side, Type remote_type,
                              uint64_t remote_features,
                              OwnedDriverObject transport,
                              DriverMemory memory) {
  Ref<NodeLinkMemory> link_memory = NodeLinkMemory::Create(
      WrapRefCounted(this), side, features_ & remote_features, memory.Map());
  auto wrapped = MakeRefCounted<DriverTransport>(std::move(transport));
  auto slot = MakeRefCounted<TransportListenerSlot>();
  Ref<NodeLink> link;
  if (link_memory && name.is_valid()) {
    link = NodeLink::Create(WrapRefCounted(this), side, from.local_name(), name,
                            remote_type, remote_features, wrapped, slot,
                            std::move(link_memory));
  }
  std::vector<LinkCallback> waiting;
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_introductions_.find(name);
    if (it != pending_introductions_.end()) {
      waiting = std::move(it->second);
      pending_introductions_.erase(it);
    }
  }
  if (link && !GetLink(name)) added = AddConnection(link);
  if (added) {
    link->Activate();
    if (!ActivateTransportFor(*wrapped, slot)) link->Deactivate();
  } else {
    link = GetLink(name);
  }
  for (LinkCallback& callback : waiting) callback(link);
}

void Node::NotifyIntroductionFailed(const NodeName& name) {
  std::vector<LinkCallback> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_introductions_.find(name);
    if (it == pending_introductions_.end()) return;
    waiting = std::move(it->second);
    pending_introductions_.erase(it);
  }
  for (LinkCallback& callback : waiting) callback(nullptr);
}

bool Node::RelayMessage(const NodeName& requester,
                        const NodeMessageReader& request) {
  std::optional<std::span<const uint8_t>> inner = request.ArrayAt(24, 1);
  if (!inner) return false;
  const uint32_t first = request.Read<uint32_t>(32);
  const uint32_t count = request.Read<uint32_t>(36);
  if (count && uint64_t{first} + count > request.num_driver_objects()) {
    return false;
  }
  Ref<NodeLink> link = GetLink(ReadName(request, 8));
  if (!link) return true;
  NodeMessageBuilder delivery = node_messages::RelayedDelivery::Write();
  delivery.Set<uint64_t>(8, requester.high);
  delivery.Set<uint64_t>(16, requester.low);
  delivery.Set<uint32_t>(24, delivery.AppendBytes(*inner));
  uint32_t first_out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    OwnedDriverObject object = request.TakeDriverObject(first + i);
    if (!object.is_valid()) return false;
    const uint32_t index = delivery.AppendDriverObject(std::move(object));
    if (i == 0) first_out = index;
  }
  delivery.Set<uint32_t>(32, first_out);
  delivery.Set<uint32_t>(36, count);
  link->Transmit(delivery);
  return true;
}

bool Node::AcceptRelayedMessage(const NodeMessageReader& delivery) {
  Ref<NodeLink> link = GetLink(ReadName(delivery, 8));
  if (!link) return true;
  return link->AcceptRelayedMessage(delivery);
}

void Node::SetAllocationDelegate(Ref<NodeLink> link) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shut_down_) allocation_delegate_ = std::move(link);
}

void Node::AllocateSharedMemory(size_t num_bytes,
                                SharedMemoryCallback callback) {
  Ref<NodeLink> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate = allocation_delegate_;
  }
  if (delegate) {
    delegate->RequestMemory(num_bytes, std::move(callback));
    return;
  }
  callback(DriverMemory::Allocate(driver_, num_bytes));
}

}  // namespace nexo
