#include "nexo/node_connector.h"

#include "nexo/remote_router_link.h"

namespace nexo {

namespace {

constexpr uint32_t kProtocolVersion = 0;

namespace m = node_messages;

}  // namespace

NexoResult NodeConnector::ConnectNode(Ref<Node> node,
                                      Ref<DriverTransport> transport,
                                      uint32_t flags,
                                      std::vector<Ref<Router>> routers,
                                      ConnectCallback callback) {
  const bool to_broker = flags & kConnectToBroker;
  const bool via_referrer = flags & kConnectViaReferrer;
  const bool refer_remote = flags & kConnectReferRemote;
  const bool is_broker = node->type() == Node::Type::kBroker;
  if ((refer_remote && (to_broker || via_referrer)) ||
      (is_broker && (refer_remote || via_referrer)) ||
      (via_referrer && to_broker)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  Ref<NodeConnector> connector;
  if (is_broker) {
    DriverMemoryWithMapping link_memory =
        NodeLinkMemory::AllocateMemory(node->driver());
    if (!link_memory.is_valid()) return NEXO_RESULT_RESOURCE_EXHAUSTED;
    if (to_broker) {
      connector = AdoptRef<NodeConnector>(new BrokerToBrokerConnector(
          std::move(node), std::move(transport), flags, std::move(routers),
          std::move(callback), std::move(link_memory)));
    } else {
      connector = AdoptRef<NodeConnector>(new BrokerToNonBrokerConnector(
          std::move(node), std::move(transport), flags, std::move(routers),
          std::move(callback), std::move(link_memory)));
    }
  } else if (to_broker) {
    connector = AdoptRef<NodeConnector>(new NonBrokerToBrokerConnector(
        std::move(node), std::move(transport), flags, std::move(routers),
        std::move(callback)));
  } else if (refer_remote) {
    Ref<NodeLink> broker_link = node->GetBrokerLink();
    connector = AdoptRef<NodeConnector>(new ReferrerConnector(
        std::move(node), std::move(transport), flags, std::move(routers),
        std::move(callback), std::move(broker_link)));
  } else if (via_referrer) {
    connector = AdoptRef<NodeConnector>(new ReferredNodeConnector(
        std::move(node), std::move(transport), flags, std::move(routers),
        std::move(callback)));
  } else {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // The referring node listens on nothing of its own: its transport goes
  // to the broker, which links with the node at its other end.
  if (!refer_remote && !connector->ActivateTransport()) {
    return NEXO_RESULT_UNKNOWN;
  }
  if (!connector->Connect()) {
    connector->RejectConnection();
    return NEXO_RESULT_UNKNOWN;
  }
  return NEXO_RESULT_OK;
}

bool NodeConnector::CreateForReferral(Ref<Node> node, uint64_t referral_id,
                                      uint32_t referrer_portals,
                                      Ref<NodeLink> referrer,
                                      Ref<DriverTransport> transport,
                                      DriverMemoryWithMapping broker_memory,
                                      DriverMemoryWithMapping referrer_memory) {
  auto connector = AdoptRef<NodeConnector>(new ReferralConnector(
      std::move(node), referral_id, referrer_portals, std::move(referrer),
      std::move(transport), std::move(broker_memory),
      std::move(referrer_memory)));
  return connector->ActivateTransport() && connector->Connect();
}

NodeConnector::NodeConnector(Ref<Node> node, Ref<DriverTransport> transport,
                             uint32_t flags, std::vector<Ref<Router>> routers,
                             ConnectCallback callback)
    : node_(std::move(node)),
      transport_(std::move(transport)),
      flags_(flags),
      num_portals_(static_cast<uint32_t>(routers.size())),
      routers_(std::move(routers)),
      callback_(std::move(callback)) {}

NodeConnector::~NodeConnector() = default;

bool NodeConnector::ActivateTransport() {
  transport_->SetListener(WrapRefCounted<MessageListener>(this));
  if (transport_->Activate()) return true;
  // The connector's own error path: a referral's referrer hears of it.
  OnTransportError();
  return false;
}

bool NodeConnector::AcceptRawMessage(std::span<const uint8_t> bytes,
                                     std::span<const NexoDriverHandle> handles,
                                     DriverTransport& transport,
                                     NexoDriverHandle envelope) {
  const bool accepted =
      MessageListener::AcceptRawMessage(bytes, handles, transport, envelope);
  // A peer that cannot greet properly will not make a link.
  if (!accepted && !done_) RejectConnection();
  return accepted;
}

bool NodeConnector::DeliverNodeMessage(const NodeMessageReader& message) {
  // Nothing more is expected once the handshake is over.
  if (done_) return false;
  return MessageListener::DeliverNodeMessage(message);
}

void NodeConnector::OnTransportError() {
  if (done_) return;
  RejectConnection();
}

Ref<NodeLinkMemory> NodeConnector::MemoryFromGreeting(
    const NodeMessageReader& message, uint32_t index, LinkSide side,
    NodeFeatures remote_features) {
  DriverMemory memory(message.TakeDriverObject(index));
  // A peer may send a buffer too small for the layout; Create refuses it.
  return NodeLinkMemory::Create(
      node_, side, node_->features() & remote_features, memory.Map());
}

Ref<NodeLinkMemory> NodeConnector::OwnMemory(DriverMemoryWithMapping& memory,
                                             NodeFeatures remote_features) {
  return NodeLinkMemory::Create(node_, LinkSide::kA,
                                node_->features() & remote_features,
                                std::move(memory.mapping));
}

bool NodeConnector::AcceptConnection(Ref<NodeLink> link, Ref<NodeLink> broker,
                                     uint32_t remote_portals) {
  done_ = true;
  if (!node_->AddConnection(link->remote_node_name(),
                            Node::Connection{link, std::move(broker)})) {
    link->Deactivate();
    FailConnection();
    return false;
  }
  RunCallback(link);
  AttachInitialPortals(link.get(), remote_portals);
  return true;
}

void NodeConnector::FailConnection() {
  done_ = true;
  RunCallback(nullptr);
  AttachInitialPortals(nullptr, 0);
}

void NodeConnector::RejectConnection() {
  FailConnection();
  if (transport_) {
    transport_->SetListener(nullptr);
    // A transport the driver no longer knows is as good as deactivated.
    (void)transport_->Deactivate();
  }
}

void NodeConnector::RunCallback(Ref<NodeLink> link) {
  // Taken out first: whatever the callback does, it runs only once.
  ConnectCallback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(std::move(link));
}

void NodeConnector::AttachInitialPortals(NodeLink* link,
                                         uint32_t remote_portals) {
  std::vector<Ref<Router>> routers = std::move(routers_);
  const size_t linked =
      link ? std::min<size_t>(routers.size(), remote_portals) : 0;
  for (size_t i = 0; i < routers.size(); ++i) {
    Ref<Router>& router = routers[i];
    if (i >= linked) {
      // Nothing has reached a portal no link joined, so a length of 0
      // cannot contradict its queue.
      (void)router->AcceptRouteClosureFrom(LinkType::kCentral, 0);
      continue;
    }
    Ref<RemoteRouterLink> remote = link->AddRemoteRouterLink(
        i, link->memory().GetInitialRouterLinkState(i), LinkType::kCentral,
        link->link_side(), router);
    if (!remote) {
      router->AcceptRouteDisconnectedFrom(LinkType::kCentral);
      continue;
    }
    router->SetOutwardLink(WrapRefCounted<RouterLink>(remote.get()));
    link->FlushBufferedParcels(i);
  }
}

// Broker to a normal node.

BrokerToNonBrokerConnector::BrokerToNonBrokerConnector(
    Ref<Node> node, Ref<DriverTransport> transport, uint32_t flags,
    std::vector<Ref<Router>> routers, ConnectCallback callback,
    DriverMemoryWithMapping link_memory)
    : NodeConnector(std::move(node), std::move(transport), flags,
                    std::move(routers), std::move(callback)),
      own_name_(node_->GetAssignedName()),
      assigned_name_(node_->GenerateRandomName()),
      link_memory_(std::move(link_memory)) {}

BrokerToNonBrokerConnector::~BrokerToNonBrokerConnector() = default;

bool BrokerToNonBrokerConnector::Connect() {
  using Hello = m::BrokerHello;
  NodeMessageBuilder hello = Hello::Write();
  hello.Set(Hello::kBrokerName, own_name_);
  hello.Set(Hello::kAssignedName, assigned_name_);
  hello.Set(Hello::kProtocolVersion, kProtocolVersion);
  hello.Set(Hello::kNumInitialPortals, num_portals_);
  hello.Set(Hello::kBuffer,
            hello.AppendDriverObject(link_memory_.memory.TakeDriverObject()));
  hello.Set(Hello::kFeatures, hello.AppendFeatureSet(node_->features()));
  return transport_->Transmit(hello);
}

bool BrokerToNonBrokerConnector::OnNodeGreeting(
    const NodeMessageReader& message) {
  using Hello = m::NonBrokerHello;
  if (!message.HasFieldsUpTo(Hello::kFirstVersionEnd)) return false;
  std::optional<NodeFeatures> features = message.FeatureSetAt(Hello::kFeatures);
  if (!features) return false;
  Ref<NodeLinkMemory> memory = OwnMemory(link_memory_, *features);
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, LinkSide::kA, own_name_, assigned_name_, Node::Type::kNormal,
      message.Read(Hello::kProtocolVersion), *features, transport_,
      std::move(memory));
  // A refused connection has been failed already, its link deactivated.
  (void)AcceptConnection(std::move(link), nullptr,
                         message.Read(Hello::kNumInitialPortals));
  return true;
}

// Broker to broker.

BrokerToBrokerConnector::BrokerToBrokerConnector(
    Ref<Node> node, Ref<DriverTransport> transport, uint32_t flags,
    std::vector<Ref<Router>> routers, ConnectCallback callback,
    DriverMemoryWithMapping link_memory)
    : NodeConnector(std::move(node), std::move(transport), flags,
                    std::move(routers), std::move(callback)),
      own_name_(node_->GetAssignedName()),
      link_memory_(std::move(link_memory)) {}

BrokerToBrokerConnector::~BrokerToBrokerConnector() = default;

bool BrokerToBrokerConnector::Connect() {
  using Hello = m::BrokerPeerHello;
  NodeMessageBuilder hello = Hello::Write();
  hello.Set(Hello::kBrokerName, own_name_);
  hello.Set(Hello::kProtocolVersion, kProtocolVersion);
  hello.Set(Hello::kNumInitialPortals, num_portals_);
  hello.Set(Hello::kBuffer,
            hello.AppendDriverObject(link_memory_.memory.TakeDriverObject()));
  hello.Set(Hello::kFeatures, hello.AppendFeatureSet(node_->features()));
  return transport_->Transmit(hello);
}

bool BrokerToBrokerConnector::OnBrokerPeerGreeting(
    const NodeMessageReader& message) {
  using Hello = m::BrokerPeerHello;
  if (!message.HasFieldsUpTo(Hello::kFirstVersionEnd)) return false;
  const NodeName remote = message.Read(Hello::kBrokerName);
  // Two brokers of one name could never tell their sides apart.
  if (!remote.is_valid() || remote == own_name_) return false;
  std::optional<NodeFeatures> features = message.FeatureSetAt(Hello::kFeatures);
  if (!features) return false;
  const bool remote_is_lower = remote.high != own_name_.high
                                   ? remote.high < own_name_.high
                                   : remote.low < own_name_.low;
  // Side A's buffer serves the link; side B maps the one it was sent.
  const LinkSide side = remote_is_lower ? LinkSide::kA : LinkSide::kB;
  Ref<NodeLinkMemory> memory =
      side == LinkSide::kA
          ? OwnMemory(link_memory_, *features)
          : MemoryFromGreeting(message, message.Read(Hello::kBuffer), side,
                               *features);
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, side, own_name_, remote, Node::Type::kBroker,
      message.Read(Hello::kProtocolVersion), *features, transport_,
      std::move(memory));
  // A broker is known through its own link.
  // A refused connection has been failed already, its link deactivated.
  (void)AcceptConnection(link, link, message.Read(Hello::kNumInitialPortals));
  return true;
}

// A normal node to its broker.

NonBrokerToBrokerConnector::NonBrokerToBrokerConnector(
    Ref<Node> node, Ref<DriverTransport> transport, uint32_t flags,
    std::vector<Ref<Router>> routers, ConnectCallback callback)
    : NodeConnector(std::move(node), std::move(transport), flags,
                    std::move(routers), std::move(callback)) {}

NonBrokerToBrokerConnector::~NonBrokerToBrokerConnector() = default;

bool NonBrokerToBrokerConnector::Connect() {
  using Hello = m::NonBrokerHello;
  NodeMessageBuilder hello = Hello::Write();
  hello.Set(Hello::kProtocolVersion, kProtocolVersion);
  hello.Set(Hello::kNumInitialPortals, num_portals_);
  hello.Set(Hello::kFeatures, hello.AppendFeatureSet(node_->features()));
  return transport_->Transmit(hello);
}

bool NonBrokerToBrokerConnector::OnBrokerGreeting(
    const NodeMessageReader& message) {
  using Hello = m::BrokerHello;
  if (!message.HasFieldsUpTo(Hello::kFirstVersionEnd)) return false;
  const NodeName broker = message.Read(Hello::kBrokerName);
  const NodeName assigned = message.Read(Hello::kAssignedName);
  if (!broker.is_valid() || !assigned.is_valid() || broker == assigned) {
    return false;
  }
  std::optional<NodeFeatures> features = message.FeatureSetAt(Hello::kFeatures);
  if (!features) return false;
  Ref<NodeLinkMemory> memory = MemoryFromGreeting(
      message, message.Read(Hello::kBuffer), LinkSide::kB, *features);
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, LinkSide::kB, assigned, broker, Node::Type::kBroker,
      message.Read(Hello::kProtocolVersion), *features, transport_,
      std::move(memory));
  if (flags_ & kConnectDelegateAllocation) node_->SetAllocationDelegate(link);
  // A refused connection has been failed already, its link deactivated.
  (void)AcceptConnection(link, link, message.Read(Hello::kNumInitialPortals));
  return true;
}

// A normal node referring another one to its broker.

ReferrerConnector::ReferrerConnector(Ref<Node> node,
                                     Ref<DriverTransport> transport,
                                     uint32_t flags,
                                     std::vector<Ref<Router>> routers,
                                     ConnectCallback callback,
                                     Ref<NodeLink> broker_link)
    : NodeConnector(std::move(node), nullptr, flags, std::move(routers),
                    std::move(callback)),
      transport_to_refer_(std::move(transport)),
      broker_link_(std::move(broker_link)) {}

ReferrerConnector::~ReferrerConnector() = default;

bool ReferrerConnector::Connect() {
  if (!broker_link_) {
    // The referral starts once this node has a broker.
    node_->WaitForBrokerLinkAsync(
        [self = WrapRefCounted(this)](Ref<NodeLink> broker) {
          self->broker_link_ = std::move(broker);
          // With a broker the referral always starts; its outcome reaches
          // the connection's callback.
          (void)self->Connect();
        });
    return true;
  }
  Ref<DriverTransport> transport = std::move(transport_to_refer_);
  broker_link_->ReferNode(
      transport->TakeDriverObject(), num_portals_,
      [self = WrapRefCounted(this)](
          Ref<NodeLink> link, uint32_t remote_portals) {
        self->OnReferralResult(std::move(link), remote_portals);
      });
  return true;
}

void ReferrerConnector::OnReferralResult(Ref<NodeLink> link,
                                         uint32_t remote_portals) {
  if (done_) return;
  if (!link) {
    RejectConnection();
    return;
  }
  // The referred node is known through this node's broker.
  // A refused connection has been failed already, its link deactivated.
  (void)AcceptConnection(std::move(link), broker_link_, remote_portals);
}

// A node referred to a broker.

ReferredNodeConnector::ReferredNodeConnector(Ref<Node> node,
                                             Ref<DriverTransport> transport,
                                             uint32_t flags,
                                             std::vector<Ref<Router>> routers,
                                             ConnectCallback callback)
    : NodeConnector(std::move(node), std::move(transport), flags,
                    std::move(routers), std::move(callback)) {}

ReferredNodeConnector::~ReferredNodeConnector() = default;

bool ReferredNodeConnector::Connect() {
  using Hello = m::ReferredNodeHello;
  NodeMessageBuilder hello = Hello::Write();
  hello.Set(Hello::kProtocolVersion, kProtocolVersion);
  hello.Set(Hello::kNumInitialPortals, num_portals_);
  hello.Set(Hello::kFeatures, hello.AppendFeatureSet(node_->features()));
  return transport_->Transmit(hello);
}

bool ReferredNodeConnector::OnReferredNodeWelcome(
    const NodeMessageReader& message) {
  using Welcome = m::ReferredNodeWelcome;
  // An older broker's welcome ends with the first version: its feature
  // sets then read as none.
  if (!message.HasFieldsUpTo(Welcome::kFirstVersionEnd)) return false;
  const NodeName assigned = message.Read(Welcome::kAssignedName);
  const NodeName broker = message.Read(Welcome::kBrokerName);
  const NodeName referrer = message.Read(Welcome::kReferrerName);
  if (!assigned.is_valid() || !broker.is_valid() || !referrer.is_valid() ||
      assigned == broker || assigned == referrer || broker == referrer) {
    return false;
  }
  std::optional<NodeFeatures> broker_features =
      message.FeatureSetAt(Welcome::kBrokerFeatures);
  std::optional<NodeFeatures> referrer_features =
      message.FeatureSetAt(Welcome::kReferrerFeatures);
  if (!broker_features || !referrer_features) return false;
  Ref<NodeLinkMemory> broker_memory =
      MemoryFromGreeting(message, message.Read(Welcome::kBrokerBuffer),
                         LinkSide::kB, *broker_features);
  OwnedDriverObject transport =
      message.TakeDriverObject(message.Read(Welcome::kReferrerTransport));
  Ref<NodeLinkMemory> referrer_memory =
      MemoryFromGreeting(message, message.Read(Welcome::kReferrerBuffer),
                         LinkSide::kB, *referrer_features);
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
  if (!node_->AddConnection(broker,
                            Node::Connection{broker_link, broker_link})) {
    broker_link->Deactivate();
    FailConnection();
    return true;
  }
  Ref<NodeLink> referrer_link = NodeLink::CreateInactive(
      node_, LinkSide::kB, assigned, referrer, Node::Type::kNormal, 0,
      *referrer_features, MakeRefCounted<DriverTransport>(std::move(transport)),
      std::move(referrer_memory));
  // The connection asked for is the one with the referrer.
  if (!AcceptConnection(referrer_link, broker_link,
                        message.Read(Welcome::kNumReferrerPortals))) {
    return true;
  }
  // A transport the driver refuses fails the link, and with it the
  // portals just attached.
  (void)referrer_link->Activate();
  return true;
}

// A broker's side of a referral.

ReferralConnector::ReferralConnector(Ref<Node> node, uint64_t referral_id,
                                     uint32_t referrer_portals,
                                     Ref<NodeLink> referrer,
                                     Ref<DriverTransport> transport,
                                     DriverMemoryWithMapping broker_memory,
                                     DriverMemoryWithMapping referrer_memory)
    : NodeConnector(std::move(node), std::move(transport), 0, {}, {}),
      referral_id_(referral_id),
      referrer_portals_(referrer_portals),
      referrer_(std::move(referrer)),
      own_name_(node_->GetAssignedName()),
      assigned_name_(node_->GenerateRandomName()),
      broker_memory_(std::move(broker_memory)),
      referrer_memory_(std::move(referrer_memory)) {}

ReferralConnector::~ReferralConnector() = default;

void ReferralConnector::SendReferralFailed() {
  NodeMessageBuilder failed = m::ReferralRejected::Write();
  failed.Set(m::ReferralRejected::kReferralId, referral_id_);
  referrer_->TransmitBestEffort(failed);
}

void ReferralConnector::OnTransportError() {
  if (done_) return;
  SendReferralFailed();
  RejectConnection();
}

bool ReferralConnector::OnReferredNodeHello(const NodeMessageReader& message) {
  using Hello = m::ReferredNodeHello;
  if (!message.HasFieldsUpTo(Hello::kFirstVersionEnd)) return false;
  std::optional<NodeFeatures> features = message.FeatureSetAt(Hello::kFeatures);
  if (!features) return false;
  Ref<NodeLinkMemory> memory = OwnMemory(broker_memory_, *features);
  if (!memory) return false;
  Ref<NodeLink> link = NodeLink::CreateActive(
      node_, LinkSide::kA, own_name_, assigned_name_, Node::Type::kNormal,
      message.Read(Hello::kProtocolVersion), *features, transport_,
      std::move(memory));
  // No initial portals on the broker's side of a referral.
  // A refused connection has been failed already, its link deactivated.
  (void)AcceptConnection(link, nullptr, 0);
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
    SendReferralFailed();
    return true;
  }
  using Welcome = m::ReferredNodeWelcome;
  NodeMessageBuilder welcome = Welcome::Write();
  welcome.Set(Welcome::kAssignedName, assigned_name_);
  welcome.Set(Welcome::kBrokerName, own_name_);
  welcome.Set(Welcome::kReferrerName, referrer_->remote_node_name());
  welcome.Set(Welcome::kBrokerProtocolVersion, kProtocolVersion);
  welcome.Set(Welcome::kReferrerProtocolVersion, kProtocolVersion);
  welcome.Set(Welcome::kNumReferrerPortals, referrer_portals_);
  welcome.Set(
      Welcome::kBrokerBuffer,
      welcome.AppendDriverObject(broker_memory_.memory.TakeDriverObject()));
  welcome.Set(
      Welcome::kReferrerTransport,
      welcome.AppendDriverObject(OwnedDriverObject(&driver, for_referred)));
  welcome.Set(Welcome::kReferrerBuffer,
              welcome.AppendDriverObject(duplicate.TakeDriverObject()));
  welcome.Set(Welcome::kBrokerFeatures,
              welcome.AppendFeatureSet(node_->features()));
  welcome.Set(Welcome::kReferrerFeatures,
              welcome.AppendFeatureSet(referrer_->remote_features()));
  link->TransmitBestEffort(welcome);
  using Accepted = m::ReferralAccepted;
  NodeMessageBuilder accepted = Accepted::Write();
  accepted.Set(Accepted::kReferralId, referral_id_);
  accepted.Set(Accepted::kProtocolVersion,
               message.Read(Hello::kProtocolVersion));
  accepted.Set(Accepted::kNumInitialPortals,
               message.Read(Hello::kNumInitialPortals));
  accepted.Set(Accepted::kReferredName, assigned_name_);
  accepted.Set(
      Accepted::kTransport,
      accepted.AppendDriverObject(OwnedDriverObject(&driver, for_referrer)));
  accepted.Set(
      Accepted::kBuffer,
      accepted.AppendDriverObject(referrer_memory_.memory.TakeDriverObject()));
  accepted.Set(Accepted::kFeatures, accepted.AppendFeatureSet(*features));
  referrer_->TransmitBestEffort(accepted);
  return true;
}

}  // namespace nexo
