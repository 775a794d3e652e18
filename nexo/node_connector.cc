#include "nexo/node_connector.h"

#include "nexo/remote_router_link.h"

namespace nexo {

namespace {

constexpr uint32_t kProtocolVersion = 0;

NodeName ReadName(const NodeMessageReader& message, uint32_t offset) {
  return {message.Read<uint64_t>(offset), message.Read<uint64_t>(offset + 8)};
}

}  // namespace

NexoResult NodeConnector::ConnectNode(Ref<Node> node,
                                      Ref<DriverTransport> transport,
                                      uint32_t flags,
                                      std::vector<Ref<Router>> routers) {
  const bool to_broker = flags & kConnectToBroker;
  const bool via_referrer = flags & kConnectViaReferrer;
  const bool refer_remote = flags & kConnectReferRemote;
  const bool is_broker = node->type() == Node::Type::kBroker;
  if ((refer_remote && (to_broker || via_referrer)) ||
      (is_broker && (refer_remote || via_referrer)) ||
      (via_referrer && to_broker)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  if (!is_broker && !to_broker && !via_referrer && !refer_remote) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  DriverMemoryWithMapping link_memory;
  if (is_broker) {
    link_memory = NodeLinkMemory::AllocateMemory(node->driver());
    if (!link_memory.is_valid()) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  auto connector =
      AdoptRef(new NodeConnector(std::move(node), std::move(transport), flags,
                                 std::move(routers), std::move(link_memory)));
  if (refer_remote) {
    // The transport goes to the broker, which links with the node at its
    // other end; this node listens on nothing of its own.
    connector->Connect();
    return NEXO_RESULT_OK;
  }
  connector->transport_->SetListener(
      WrapRefCounted<MessageListener>(connector.get()));
  if (!connector->transport_->Activate()) {
    connector->RejectConnection();
    return NEXO_RESULT_UNKNOWN;
  }
  if (!connector->Connect()) {
    connector->RejectConnection();
    return NEXO_RESULT_UNKNOWN;
  }
  return NEXO_RESULT_OK;
}

NodeConnector::NodeConnector(Ref<Node> node, Ref<DriverTransport> transport,
                             uint32_t flags, std::vector<Ref<Router>> routers,
                             DriverMemoryWithMapping link_memory)
    : node_(std::move(node)),
      transport_(std::move(transport)),
      flags_(flags),
      num_portals_(static_cast<uint32_t>(routers.size())),
      routers_(std::move(routers)),
      link_memory_(std::move(link_memory)) {
  if (node_->type() == Node::Type::kBroker) {
    assigned_name_ = node_->GenerateRandomName();
  }
}

NodeConnector::~NodeConnector() = default;

bool NodeConnector::StartReferral(Ref<Node> node, Ref<NodeLink> referrer,
                                  uint64_t referral_id,
                                  uint32_t referrer_portals,
                                  Ref<DriverTransport> transport,
                                  DriverMemoryWithMapping broker_memory,
                                  DriverMemoryWithMapping referrer_memory) {
  auto connector =
      AdoptRef(new NodeConnector(std::move(node), std::move(transport), 0, {},
                                 std::move(broker_memory)));
  connector->referrer_ = std::move(referrer);
  connector->referral_id_ = referral_id;
  connector->referrer_portals_ = referrer_portals;
  connector->referrer_memory_ = std::move(referrer_memory);
  connector->transport_->SetListener(
      WrapRefCounted<MessageListener>(connector.get()));
  if (!connector->transport_->Activate()) {
    connector->OnTransportError();
    return false;
  }
  // The referred node speaks first.
  return true;
}

bool NodeConnector::Connect() {
  const uint32_t num_portals = num_portals_;
  if (flags_ & kConnectReferRemote) {
    // The broker link may not exist yet: the referral starts once it does.
    node_->WaitForBrokerLinkAsync(
        [self = WrapRefCounted(this), num_portals](Ref<NodeLink> broker) {
          broker->ReferNode(
              self->transport_->TakeDriverObject(), num_portals,
              [self](Ref<NodeLink> link, uint32_t remote_portals) {
                self->OnReferralResult(std::move(link), remote_portals);
              });
        });
    return true;
  }
  if (flags_ & kConnectViaReferrer) {
    NodeMessageBuilder hello = node_messages::ReferredNodeGreeting::Write();
    hello.Set<uint32_t>(8, kProtocolVersion);
    hello.Set<uint32_t>(12, num_portals);
    hello.Set<uint32_t>(16, hello.AppendFeatureSet(node_->features()));
    return transport_->Transmit(hello);
  }
  if (node_->type() == Node::Type::kBroker && (flags_ & kConnectToBroker)) {
    NodeMessageBuilder hello = node_messages::BrokerPeerGreeting::Write();
    const NodeName own = node_->GetAssignedName();
    hello.Set<uint64_t>(8, own.high);
    hello.Set<uint64_t>(16, own.low);
    hello.Set<uint32_t>(24, kProtocolVersion);
    hello.Set<uint32_t>(28, num_portals);
    hello.Set<uint32_t>(
        32, hello.AppendDriverObject(link_memory_.memory.TakeDriverObject()));
    hello.Set<uint32_t>(40, hello.AppendFeatureSet(node_->features()));
    return transport_->Transmit(hello);
  }
  if (node_->type() == Node::Type::kBroker) {
    NodeMessageBuilder hello = node_messages::BrokerGreeting::Write();
    const NodeName own = node_->GetAssignedName();
    hello.Set<uint64_t>(8, own.high);
    hello.Set<uint64_t>(16, own.low);
    hello.Set<uint64_t>(24, assigned_name_.high);
    hello.Set<uint64_t>(32, assigned_name_.low);
    hello.Set<uint32_t>(40, kProtocolVersion);
    hello.Set<uint32_t>(44, num_portals);
    hello.Set<uint32_t>(
        48, hello.AppendDriverObject(link_memory_.memory.TakeDriverObject()));
    hello.Set<uint32_t>(56, hello.AppendFeatureSet(node_->features()));
    return transport_->Transmit(hello);
  }
  NodeMessageBuilder hello = node_messages::NodeGreeting::Write();
  hello.Set<uint32_t>(8, kProtocolVersion);
  hello.Set<uint32_t>(12, num_portals);
  hello.Set<uint32_t>(16, hello.AppendFeatureSet(node_->features()));
  return transport_->Transmit(hello);
}

bool NodeConnector::AcceptRawMessage(std::span<const uint8_t> bytes,
                                     std::span<const NexoDriverHandle> handles,
                                     DriverTransport& transport) {
  const bool accepted =
      MessageListener::AcceptRawMessage(bytes, handles, transport);
  // A peer that cannot greet properly will not make a link.
  if (!accepted && !done_) RejectConnection();
  return accepted;
}

bool NodeConnector::DeliverNodeMessage(const NodeMessageReader& message) {
  // Nothing more is expected once the handshake is over.
  if (done_) return false;
  return MessageListener::DeliverNodeMessage(message);
}

bool NodeConnector::OnBrokerGreeting(const NodeMessageReader& message) {
  if (node_->type() == Node::Type::kBroker) return false;
  if (!message.HasFieldsUpTo(56)) return false;
  const NodeName broker = ReadName(message, 8);
  const NodeName assigned = ReadName(message, 24);
  if (!broker.is_valid() || !assigned.is_valid() || broker == assigned) {
    return false;
  }
  std::optional<uint64_t> features = message.FeatureSetAt(56);
  if (!features) return false;
  Ref<NodeLinkMemory> memory = MemoryFromGreeting(
      message, message.Read<uint32_t>(48), LinkSide::kB, *features);
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, LinkSide::kB, assigned, broker, Node::Type::kBroker,
      message.Read<uint32_t>(40), *features, transport_, std::move(memory));
  if (flags_ & kConnectDelegateAllocation) node_->SetAllocationDelegate(link);
  AcceptConnection(std::move(link), message.Read<uint32_t>(44));
  return true;
}

Ref<NodeLinkMemory> NodeConnector::MemoryFromGreeting(
    const NodeMessageReader& message, uint32_t index, LinkSide side,
    uint64_t remote_features) {
  DriverMemory memory(message.TakeDriverObject(index));
  // A peer may send a buffer too small for the layout; Create refuses it.
  return NodeLinkMemory::Create(
      node_, side, node_->features() & remote_features, memory.Map());
}

bool NodeConnector::OnNodeGreeting(const NodeMessageReader& message) {
  if (node_->type() != Node::Type::kBroker || (flags_ & kConnectToBroker) ||
      referrer_) {
    return false;
  }
  if (!message.HasFieldsUpTo(16)) return false;
  std::optional<uint64_t> features = message.FeatureSetAt(16);
  if (!features) return false;
  Ref<NodeLinkMemory> memory =
      NodeLinkMemory::Create(node_, LinkSide::kA, node_->features() & *features,
                             std::move(link_memory_.mapping));
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, LinkSide::kA, node_->GetAssignedName(), assigned_name_,
      Node::Type::kNormal, message.Read<uint32_t>(8), *features, transport_,
      std::move(memory));
  AcceptConnection(std::move(link), message.Read<uint32_t>(12));
  return true;
}

bool NodeConnector::OnBrokerPeerGreeting(const NodeMessageReader& message) {
  if (node_->type() != Node::Type::kBroker || !(flags_ & kConnectToBroker)) {
    return false;
  }
  if (!message.HasFieldsUpTo(40)) return false;
  const NodeName remote = ReadName(message, 8);
  const NodeName own = node_->GetAssignedName();
  // Two brokers of one name could never tell their sides apart.
  if (!remote.is_valid() || remote == own) return false;
  std::optional<uint64_t> features = message.FeatureSetAt(40);
  if (!features) return false;
  const bool remote_is_lower =
      remote.high != own.high ? remote.high < own.high : remote.low < own.low;
  // Side A's buffer serves the link; side B maps the one it was sent.
  const LinkSide side = remote_is_lower ? LinkSide::kA : LinkSide::kB;
  Ref<NodeLinkMemory> memory =
      side == LinkSide::kA
          ? NodeLinkMemory::Create(node_, side, node_->features() & *features,
                                   std::move(link_memory_.mapping))
          : MemoryFromGreeting(message, message.Read<uint32_t>(32), side,
                               *features);
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, side, own, remote, Node::Type::kBroker, message.Read<uint32_t>(24),
      *features, transport_, std::move(memory));
  AcceptConnection(std::move(link), message.Read<uint32_t>(28));
  return true;
}

bool NodeConnector::OnReferredNodeHello(const NodeMessageReader& message) {
  if (node_->type() != Node::Type::kBroker || !referrer_) return false;
  if (!message.HasFieldsUpTo(16)) return false;
  std::optional<uint64_t> features = message.FeatureSetAt(16);
  if (!features) return false;
  Ref<NodeLinkMemory> memory =
      NodeLinkMemory::Create(node_, LinkSide::kA, node_->features() & *features,
                             std::move(link_memory_.mapping));
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, LinkSide::kA, node_->GetAssignedName(), assigned_name_,
      Node::Type::kNormal, message.Read<uint32_t>(8), *features, transport_,
      std::move(memory));
  // No initial portals on the broker's side of a referral.
  AcceptConnection(link, 0);
  // A transport pair joins the referred node and its referrer.
  const OwnedDriverObject& to_referrer = referrer_->transport().driver_object();
  const OwnedDriverObject& to_referred = transport_->driver_object();
  const NexoDriver& driver = *to_referred.driver();
  NexoDriverHandle for_referrer = 0, for_referred = 0;
  DriverMemory duplicate = referrer_memory_.memory.Clone();
  if (!to_referrer.is_valid() || !duplicate.is_valid() ||
      driver.CreateTransports(to_referrer.handle(), to_referred.handle(), 0,
                              nullptr, &for_referrer,
                              &for_referred) != NEXO_RESULT_OK) {
    NodeMessageBuilder failed = node_messages::ReferralFailed::Write();
    failed.Set<uint64_t>(8, referral_id_);
    referrer_->Transmit(failed);
    return true;
  }
  const NodeName referrer_name = referrer_->remote_name();
  NodeMessageBuilder welcome = node_messages::ReferredNodeWelcome::Write();
  welcome.Set(8, assigned_name_);
  welcome.Set(24, node_->GetAssignedName());
  welcome.Set(40, referrer_name);
  welcome.Set<uint32_t>(56, kProtocolVersion);
  welcome.Set<uint32_t>(60, kProtocolVersion);
  welcome.Set<uint32_t>(64, referrer_portals_);
  welcome.Set<uint32_t>(68, welcome.AppendDriverObject(
                                link_memory_.memory.TakeDriverObject()));
  welcome.Set<uint32_t>(
      72, welcome.AppendDriverObject(OwnedDriverObject(&driver, for_referred)));
  welcome.Set<uint32_t>(76,
                        welcome.AppendDriverObject(duplicate.TakeDriverObject()));
  welcome.Set<uint32_t>(80, welcome.AppendFeatureSet(node_->features()));
  welcome.Set<uint32_t>(84,
                        welcome.AppendFeatureSet(referrer_->remote_features()));
  link->Transmit(welcome);
  NodeMessageBuilder done = node_messages::ReferralDone::Write();
  done.Set<uint64_t>(8, referral_id_);
  done.Set<uint32_t>(16, message.Read<uint32_t>(8));
  done.Set<uint32_t>(20, message.Read<uint32_t>(12));
  done.Set(24, assigned_name_);
  done.Set<uint32_t>(
      40, done.AppendDriverObject(OwnedDriverObject(&driver, for_referrer)));
  done.Set<uint32_t>(
      44, done.AppendDriverObject(referrer_memory_.memory.TakeDriverObject()));
  done.Set<uint32_t>(48, done.AppendFeatureSet(*features));
  referrer_->Transmit(done);
  return true;
}

bool NodeConnector::OnReferredNodeWelcome(const NodeMessageReader& message) {
  if (node_->type() == Node::Type::kBroker || !(flags_ & kConnectViaReferrer)) {
    return false;
  }
  if (!message.HasFieldsUpTo(88)) return false;
  const NodeName assigned = ReadName(message, 8);
  const NodeName broker = ReadName(message, 24);
  const NodeName referrer = ReadName(message, 40);
  if (!assigned.is_valid() || !broker.is_valid() || !referrer.is_valid() ||
      assigned == broker || assigned == referrer || broker == referrer) {
    return false;
  }
  std::optional<uint64_t> broker_features = message.FeatureSetAt(80);
  std::optional<uint64_t> referrer_features = message.FeatureSetAt(84);
  if (!broker_features || !referrer_features) return false;
  Ref<NodeLinkMemory> broker_memory = MemoryFromGreeting(
      message, message.Read<uint32_t>(68), LinkSide::kB, *broker_features);
  OwnedDriverObject transport =
      message.TakeDriverObject(message.Read<uint32_t>(72));
  Ref<NodeLinkMemory> referrer_memory = MemoryFromGreeting(
      message, message.Read<uint32_t>(76), LinkSide::kB, *referrer_features);
  if (!broker_memory || !referrer_memory || !transport.is_valid()) {
    return false;
  }
  // Links made during a referral record protocol version 0, whatever the
  // welcome carried.
  Ref<NodeLink> broker_link = NodeLink::CreateActive(
      node_, LinkSide::kB, assigned, broker, Node::Type::kBroker, 0,
      *broker_features, transport_, std::move(broker_memory));
  if (flags_ & kConnectDelegateAllocation) {
    node_->SetAllocationDelegate(broker_link);
  }
  done_ = true;
  if (!node_->AddConnection(broker, Node::Connection{broker_link, broker_link})) {
    broker_link->Deactivate();
    AttachInitialPortals(nullptr, 0);
    return true;
  }
  Ref<NodeLink> referrer_link = NodeLink::CreateInactive(
      node_, LinkSide::kB, assigned, referrer, Node::Type::kNormal, 0,
      *referrer_features, MakeRefCounted<DriverTransport>(std::move(transport)),
      std::move(referrer_memory));
  if (!node_->AddConnection(referrer,
                            Node::Connection{referrer_link, broker_link})) {
    AttachInitialPortals(nullptr, 0);
    return true;
  }
  AttachInitialPortals(referrer_link.get(), message.Read<uint32_t>(64));
  // A transport the driver refuses fails the link, and with it the
  // portals just attached.
  referrer_link->Activate();
  return true;
}

void NodeConnector::OnReferralResult(Ref<NodeLink> link,
                                     uint32_t remote_portals) {
  if (done_) return;
  done_ = true;
  if (!link || !node_->AddConnection(link->remote_name(),
                                     Node::Connection{link,
                                                      node_->GetBrokerLink()})) {
    if (link) link->Deactivate();
    AttachInitialPortals(nullptr, 0);
    return;
  }
  AttachInitialPortals(link.get(), remote_portals);
}

void NodeConnector::AcceptConnection(Ref<NodeLink> link,
                                     uint32_t remote_portals) {
  done_ = true;
  // A broker is known through its own link.
  Ref<NodeLink> broker =
      link->remote_type() == Node::Type::kBroker ? link : nullptr;
  if (!node_->AddConnection(link->remote_name(),
                            Node::Connection{link, std::move(broker)})) {
    link->Deactivate();
    AttachInitialPortals(nullptr, 0);
    return;
  }
  AttachInitialPortals(link.get(), remote_portals);
}

void NodeConnector::OnTransportError() {
  if (done_) return;
  if (referrer_) {
    // The referred node went before greeting: its referrer learns it.
    NodeMessageBuilder failed = node_messages::ReferralFailed::Write();
    failed.Set<uint64_t>(8, referral_id_);
    referrer_->Transmit(failed);
  }
  RejectConnection();
}

void NodeConnector::RejectConnection() {
  done_ = true;
  AttachInitialPortals(nullptr, 0);
  transport_->SetListener(nullptr);
  transport_->Deactivate();
  // A normal node that cannot reach its broker has no future.
  if ((flags_ & kConnectToBroker) && node_->type() == Node::Type::kNormal) {
    node_->ShutDown();
  }
}

void NodeConnector::AttachInitialPortals(NodeLink* link,
                                         uint32_t remote_portals) {
  std::vector<Ref<Router>> routers = std::move(routers_);
  const size_t linked =
      link ? std::min<size_t>(routers.size(), remote_portals) : 0;
  for (size_t i = 0; i < routers.size(); ++i) {
    Ref<Router>& router = routers[i];
    if (i >= linked) {
      router->AcceptRouteClosureFrom(LinkType::kCentral, 0);
      continue;
    }
    Ref<RemoteRouterLink> remote = link->AddRemoteRouterLink(
        i, link->memory().GetInitialRouterLinkState(i), LinkType::kCentral,
        link->side(), router);
    if (!remote) {
      router->AcceptRouteDisconnectedFrom(LinkType::kCentral);
      continue;
    }
    router->SetOutwardLink(WrapRefCounted<RouterLink>(remote.get()));
    link->FlushBufferedParcels(i);
  }
}

}  // namespace nexo
