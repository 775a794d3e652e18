#include "nexo/node_link.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/block_allocator.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_message.h"
#include "nexo/portal_text_for_testing.h"
#include "nexo/remote_router_link.h"
#include "nexo/router.h"

namespace nexo {
namespace {

// A message with its driver objects serialised for `transport`, as a peer
// would send it.
struct Wire {
  std::vector<uint8_t> bytes;
  std::vector<NexoDriverHandle> handles;
};
Wire Finish(NodeMessageBuilder& message, NexoDriverHandle transport) {
  Wire wire;
  EXPECT_TRUE(message.Finalize(FakeDriver(), transport, wire.handles));
  wire.bytes = message.bytes();
  return wire;
}

// Hands `wire` to `link` as if its transport had delivered it.
bool Receive(NodeLink& link, const Wire& wire) {
  return link.AcceptRawMessage(wire.bytes, wire.handles, link.transport());
}

OwnedDriverObject NewRegion(size_t size) {
  NexoDriverHandle handle = 0;
  EXPECT_EQ(FakeDriver().AllocateSharedMemory(size, 0, nullptr, &handle), 0u);
  return OwnedDriverObject(&FakeDriver(), handle);
}

// A driver whose transports bring in what already waits for them the
// moment they are activated, as a channel on another thread may do before
// ConnectNode has sent its own greeting.
FakeTransportHub* g_delivering_hub = nullptr;
NexoResult ActivateAndDeliver(NexoDriverHandle transport, NexoHandle listener,
                              NexoTransportActivityHandler handler,
                              uint32_t flags, const void* options) {
  const NexoResult result = FakeDriver().ActivateTransport(
      transport, listener, handler, flags, options);
  if (result == NEXO_RESULT_OK) g_delivering_hub->DeliverAll();
  return result;
}
const NexoDriver& DeliveringDriver() {
  static const NexoDriver driver = [] {
    NexoDriver copy = FakeDriver();
    copy.ActivateTransport = &ActivateAndDeliver;
    return copy;
  }();
  return driver;
}

// A driver whose next transmission, once armed, is delivered at once with
// everything it sets off, before the sender's own call returns: as when the
// other process answers faster than the sending thread moves on.
FakeTransportHub* g_answering_hub = nullptr;
bool g_answer_next_transmission = false;
NexoResult TransmitAndAnswer(NexoDriverHandle transport, const void* data,
                             size_t num_bytes, const NexoDriverHandle* handles,
                             size_t num_handles, uint32_t flags,
                             const void* options) {
  const NexoResult result = FakeDriver().Transmit(
      transport, data, num_bytes, handles, num_handles, flags, options);
  if (result == NEXO_RESULT_OK && std::exchange(g_answer_next_transmission,
                                                false)) {
    g_answering_hub->DeliverAll();
  }
  return result;
}
const NexoDriver& AnsweringDriver() {
  static const NexoDriver driver = [] {
    NexoDriver copy = FakeDriver();
    copy.Transmit = &TransmitAndAnswer;
    return copy;
  }();
  return driver;
}

// A broker and a normal node in one process, joined by ConnectNode over a
// fake transport pair whose deliveries the test drives.
class TwoNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    api_.size = sizeof(api_);
    ASSERT_EQ(GetNexoAPI(&api_), NEXO_RESULT_OK);
    ASSERT_EQ(api_.CreateNode(&FakeDriver(), 1, nullptr, &broker_), 0u);
    ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &normal_), 0u);
    std::tie(broker_transport_, normal_transport_) = hub_.CreatePair();
  }
  void TearDown() override {
    for (NexoHandle h : open_) api_.Close(h, 0, nullptr);
    api_.Close(broker_, 0, nullptr);
    api_.Close(normal_, 0, nullptr);
    hub_.DeliverAll();
  }

  // Connects with `broker_portals` and `normal_portals` initial portals
  // and delivers the handshake.
  void Connect(size_t broker_portals = 1, size_t normal_portals = 1) {
    broker_portals_.resize(broker_portals);
    normal_portals_.resize(normal_portals);
    ASSERT_EQ(api_.ConnectNode(broker_, broker_transport_, broker_portals, 0,
                               nullptr, broker_portals_.data()),
              0u);
    ASSERT_EQ(
        api_.ConnectNode(normal_, normal_transport_, normal_portals,
                         kConnectToBroker, nullptr, normal_portals_.data()),
        0u);
    open_.insert(open_.end(), broker_portals_.begin(), broker_portals_.end());
    open_.insert(open_.end(), normal_portals_.begin(), normal_portals_.end());
    hub_.DeliverAll();
  }

  NexoResult PutText(NexoHandle portal, const std::string& text) {
    return PutPortalText(api_, portal, text);
  }
  std::string GetText(NexoHandle portal, NexoResult* result = nullptr) {
    return GetPortalText(api_, portal, result);
  }
  uint32_t StatusFlags(NexoHandle portal) {
    NexoPortalStatus status{};
    status.size = sizeof(status);
    EXPECT_EQ(api_.QueryPortalStatus(portal, 0, nullptr, &status), 0u);
    return status.flags;
  }
  Node& NodeOf(NexoHandle handle) {
    return *static_cast<Node*>(APIObject::FromHandle(handle));
  }
  Ref<NodeLink> BrokerSideLink() {
    return NodeOf(broker_).GetLink(NodeOf(normal_).GetAssignedName());
  }
  static Ref<Router> RouterOf(NexoHandle portal) {
    return WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(portal)));
  }

  // `steps` rounds, each drawing on `random`: `near` may put the next of
  // its numbered parcels, `far` may put the next of its own once it is
  // there, and one transport with messages delivers one. While `far` is 0
  // each round looks for it in a parcel arriving at `carrier`.
  void PutWhileDeliveringAtRandom(std::mt19937& random, int steps,
                                  NexoHandle near, int& from_near,
                                  NexoHandle carrier, NexoHandle& far,
                                  int& from_far) {
    for (int step = 0; step < steps; ++step) {
      if (random() % 2) {
        ASSERT_EQ(PutText(near, std::to_string(from_near++)), 0u);
      }
      if (far && random() % 2) {
        ASSERT_EQ(PutText(far, std::to_string(from_far++)), 0u);
      }
      const size_t pending = hub_.num_transports_with_messages();
      if (pending) hub_.DeliverOneTo(random() % pending);
      if (!far) {
        size_t size = 0, num_handles = 1;
        api_.Get(carrier, 0, nullptr, nullptr, &size, &far, &num_handles,
                 nullptr);
      }
    }
  }
  // Each reader holds its count of parcels, numbered from 0, in order.
  void ExpectNumberedParcels(
      std::initializer_list<std::pair<NexoHandle, int>> readers) {
    for (auto [reader, count] : readers) {
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(GetText(reader), std::to_string(i));
      }
    }
  }

  // Two routes, `outer1`-`half1` and `half2`-`outer2`, are merged at the
  // two halves on the broker after each outer end put two parcels; then
  // both outer ends put while deliveries go in a random order. Every
  // parcel arrives in order at the other outer end, the bridge halves end
  // with no links, and the outer ends then reach each other directly.
  void ExpectBridgeBypassed(NexoHandle outer1, NexoHandle half1,
                            NexoHandle half2, NexoHandle outer2,
                            uint32_t seed) {
    Ref<Router> first_half = RouterOf(half1);
    Ref<Router> second_half = RouterOf(half2);
    int from1 = 0, from2 = 0;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(PutText(outer1, std::to_string(from1++)), 0u);
      ASSERT_EQ(PutText(outer2, std::to_string(from2++)), 0u);
    }
    ASSERT_EQ(api_.MergePortals(half1, half2, 0, nullptr), 0u);
    std::erase_if(open_, [&](NexoHandle h) { return h == half1 || h == half2; });
    std::mt19937 random(seed);
    // Both outer ends are there from the start: no carrier is looked at.
    ASSERT_NO_FATAL_FAILURE(PutWhileDeliveringAtRandom(
        random, 80, outer1, from1, /*carrier=*/0, outer2, from2));
    hub_.DeliverAll();
    ASSERT_NO_FATAL_FAILURE(
        ExpectNumberedParcels({{outer2, from1}, {outer1, from2}}));
    EXPECT_TRUE(first_half->HasNoLinksForTesting());
    EXPECT_TRUE(second_half->HasNoLinksForTesting());
    EXPECT_EQ(hub_.num_rejected(), 0u);
    ASSERT_EQ(PutText(outer1, "direct"), 0u);
    hub_.DeliverAll();
    EXPECT_EQ(GetText(outer2), "direct");
  }

  NexoAPI api_{};
  FakeTransportHub hub_;
  NexoHandle broker_ = 0;
  NexoHandle normal_ = 0;
  NexoDriverHandle broker_transport_ = 0;
  NexoDriverHandle normal_transport_ = 0;
  std::vector<NexoHandle> broker_portals_;
  std::vector<NexoHandle> normal_portals_;
  std::vector<NexoHandle> open_;
};

TEST_F(TwoNodeTest, HandshakeNamesTheNormalNodeAndLinksBothWays) {
  EXPECT_FALSE(NodeOf(normal_).GetAssignedName().is_valid());
  Connect();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  EXPECT_TRUE(NodeOf(normal_).GetBrokerLink());
  const NodeName name = NodeOf(normal_).GetAssignedName();
  ASSERT_TRUE(name.is_valid());
  EXPECT_NE(name, NodeOf(broker_).GetAssignedName());
  Ref<NodeLink> broker_link = NodeOf(normal_).GetBrokerLink();
  ASSERT_TRUE(broker_link);
  EXPECT_EQ(broker_link->link_side(), LinkSide::kB);
  EXPECT_EQ(broker_link->remote_node_type(), Node::Type::kBroker);
  EXPECT_EQ(broker_link->remote_node_name(), NodeOf(broker_).GetAssignedName());
  Ref<NodeLink> to_normal = BrokerSideLink();
  ASSERT_TRUE(to_normal);
  EXPECT_EQ(to_normal->link_side(), LinkSide::kA);
  EXPECT_EQ(to_normal->remote_node_type(), Node::Type::kNormal);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

TEST_F(TwoNodeTest, ConnectFlagsThatContradictAreRefused) {
  struct Case {
    bool broker;
    uint32_t flags;
    NexoResult expected;
  } cases[] = {
      {false, 0, NEXO_RESULT_INVALID_ARGUMENT},
      {false, kConnectReferRemote | kConnectToBroker,
       NEXO_RESULT_INVALID_ARGUMENT},
      {false, kConnectViaReferrer | kConnectToBroker,
       NEXO_RESULT_INVALID_ARGUMENT},
      {true, kConnectViaReferrer, NEXO_RESULT_INVALID_ARGUMENT},
      {true, kConnectReferRemote, NEXO_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    auto [t0, t1] = hub_.CreatePair();
    NexoHandle portal = 0;
    EXPECT_EQ(api_.ConnectNode(c.broker ? broker_ : normal_, t0, 1, c.flags,
                               nullptr, &portal),
              c.expected)
        << c.flags;
    EXPECT_EQ(portal, 0u);
  }
}

// What a connection's completion callback was told: every link it got (null
// for a failure), whether each link was already registered with the node,
// and whether the initial portal was still unlinked at the time.
struct ConnectCalls {
  std::vector<Ref<NodeLink>> links;
  bool registered_first = true;
  bool portal_unlinked_then = true;
};

TEST_F(TwoNodeTest, TheConnectCallbackHearsOnceOfTheLinkOrOfTheFailure) {
  // Connects `node` over `transport` with one initial portal, reporting to
  // `calls`.
  auto connect = [&](NexoHandle node, NexoDriverHandle transport,
                     uint32_t flags, ConnectCalls& calls) {
    Node& owner = NodeOf(node);
    Ref<Router> router = Router::Create();
    const NexoResult result = NodeConnector::ConnectNode(
        WrapRefCounted(&owner),
        MakeRefCounted<DriverTransport>(
            OwnedDriverObject(&FakeDriver(), transport)),
        flags, {router},
        [&owner, &calls, router](Ref<NodeLink> link) {
          if (link) {
            calls.registered_first &=
                owner.GetLink(link->remote_node_name()) == link;
          }
          calls.portal_unlinked_then &= router->HasNoLinksForTesting();
          calls.links.push_back(std::move(link));
        });
    open_.push_back(ReleaseAsHandle(std::move(router)));
    return result;
  };
  // Connects `node` to the broker over a new transport pair and delivers
  // the handshake.
  auto join_broker = [&](NexoHandle node, ConnectCalls& at_node,
                         ConnectCalls& at_broker) {
    auto [broker_end, node_end] = hub_.CreatePair();
    ASSERT_EQ(connect(broker_, broker_end, 0, at_broker), 0u);
    ASSERT_EQ(connect(node, node_end, kConnectToBroker, at_node), 0u);
    hub_.DeliverAll();
  };

  // A completed handshake: each side hears of its new link once, after
  // the node has it and before the portal joins it.
  ConnectCalls at_broker, at_normal;
  ASSERT_EQ(connect(broker_, broker_transport_, 0, at_broker), 0u);
  ASSERT_EQ(connect(normal_, normal_transport_, kConnectToBroker, at_normal),
            0u);
  EXPECT_TRUE(at_broker.links.empty());
  EXPECT_TRUE(at_normal.links.empty());
  hub_.DeliverAll();
  ASSERT_EQ(at_broker.links.size(), 1u);
  ASSERT_EQ(at_normal.links.size(), 1u);
  EXPECT_EQ(at_broker.links[0], BrokerSideLink());
  EXPECT_EQ(at_normal.links[0], NodeOf(normal_).GetBrokerLink());
  EXPECT_TRUE(at_normal.links[0]);
  for (const ConnectCalls* calls : {&at_broker, &at_normal}) {
    EXPECT_TRUE(calls->registered_first);
    EXPECT_TRUE(calls->portal_unlinked_then);
  }
  // What happens to the link afterwards is not the connector's news.
  hub_.Break(broker_transport_);
  EXPECT_EQ(at_broker.links.size(), 1u);
  EXPECT_EQ(at_normal.links.size(), 1u);

  // A handshake whose transport fails first: null, once. The connector
  // itself leaves the node be: it still joins a broker afterwards.
  NexoHandle lonely = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &lonely), 0u);
  auto [dead_broker_end, dead_end] = hub_.CreatePair();
  ConnectCalls failed;
  ASSERT_EQ(connect(lonely, dead_end, kConnectToBroker, failed), 0u);
  hub_.Break(dead_end);
  hub_.Break(dead_end);
  hub_.DeliverAll();
  ASSERT_EQ(failed.links.size(), 1u);
  EXPECT_FALSE(failed.links[0]);
  EXPECT_TRUE(failed.portal_unlinked_then);
  EXPECT_EQ(StatusFlags(open_.back()),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  FakeDriver().Close(dead_broker_end, 0, nullptr);
  ConnectCalls joined, joined_at_broker;
  ASSERT_NO_FATAL_FAILURE(join_broker(lonely, joined, joined_at_broker));
  ASSERT_EQ(joined.links.size(), 1u);
  EXPECT_TRUE(joined.links[0]);
  EXPECT_EQ(joined.links[0], NodeOf(lonely).GetBrokerLink());

  // Through the API the same failure shuts a normal node down, so a later
  // handshake finds no node to join: its callback hears null.
  NexoHandle doomed = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &doomed), 0u);
  auto [unused_end, doomed_end] = hub_.CreatePair();
  NexoHandle portal = 0;
  ASSERT_EQ(api_.ConnectNode(doomed, doomed_end, 1, kConnectToBroker, nullptr,
                             &portal),
            0u);
  open_.push_back(portal);
  hub_.Break(doomed_end);
  hub_.DeliverAll();
  FakeDriver().Close(unused_end, 0, nullptr);
  ConnectCalls late, late_at_broker;
  ASSERT_NO_FATAL_FAILURE(join_broker(doomed, late, late_at_broker));
  ASSERT_EQ(late.links.size(), 1u);
  EXPECT_FALSE(late.links[0]);
  EXPECT_FALSE(NodeOf(doomed).GetBrokerLink());
  EXPECT_EQ(StatusFlags(open_.back()) & NEXO_PORTAL_STATUS_PEER_CLOSED,
            NEXO_PORTAL_STATUS_PEER_CLOSED);

  for (NexoHandle node : {lonely, doomed}) api_.Close(node, 0, nullptr);
  hub_.DeliverAll();
}

TEST_F(TwoNodeTest, ParcelsCrossInOrderBothWays) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(a, "a" + std::to_string(i)), 0u);
    ASSERT_EQ(PutText(b, "b" + std::to_string(i)), 0u);
  }
  hub_.DeliverAll();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(GetText(b), "a" + std::to_string(i));
    ASSERT_EQ(GetText(a), "b" + std::to_string(i));
  }
  NexoResult result;
  GetText(a, &result);
  EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// Parcels put before the handshake completes wait in the router and go
// once the link exists.
TEST_F(TwoNodeTest, ParcelsPutBeforeTheHandshakeArrive) {
  broker_portals_.resize(1);
  normal_portals_.resize(1);
  ASSERT_EQ(api_.ConnectNode(normal_, normal_transport_, 1, kConnectToBroker,
                             nullptr, normal_portals_.data()),
            0u);
  open_.push_back(normal_portals_[0]);
  ASSERT_EQ(PutText(normal_portals_[0], "early"), 0u);
  ASSERT_EQ(api_.ConnectNode(broker_, broker_transport_, 1, 0, nullptr,
                             broker_portals_.data()),
            0u);
  open_.push_back(broker_portals_[0]);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(broker_portals_[0]), "early");
}

TEST_F(TwoNodeTest, ClosureCrossesAfterTheLastParcel) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  ASSERT_EQ(PutText(a, "last words"), 0u);
  ASSERT_EQ(api_.Close(a, 0, nullptr), 0u);
  open_.erase(open_.begin());
  hub_.DeliverAll();
  EXPECT_EQ(StatusFlags(b), NEXO_PORTAL_STATUS_PEER_CLOSED);
  EXPECT_EQ(GetText(b), "last words");
  EXPECT_EQ(StatusFlags(b),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(PutText(b, "nobody"), NEXO_RESULT_NOT_FOUND);
  hub_.DeliverAll();
  // Both ends let go of the sublink.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 0u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 0u);
}

// Initial portals pair up in order; a portal the other side did not ask
// for sees its peer closed at once.
TEST_F(TwoNodeTest, UnmatchedInitialPortalsSeeTheirPeerClosed) {
  Connect(/*broker_portals=*/3, /*normal_portals=*/2);
  ASSERT_EQ(PutText(broker_portals_[1], "to second"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(normal_portals_[1]), "to second");
  EXPECT_EQ(StatusFlags(broker_portals_[2]),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(StatusFlags(broker_portals_[0]), 0u);
}

// The broker's greeting may be taken in while the normal node is still
// connecting: the greeting the normal node sends afterwards still offers
// every initial portal, so none of them sees its peer closed.
TEST_F(TwoNodeTest, AGreetingTakenInDuringActivationKeepsTheInitialPortals) {
  ASSERT_EQ(api_.Close(normal_, 0, nullptr), 0u);
  ASSERT_EQ(api_.CreateNode(&DeliveringDriver(), 0, nullptr, &normal_), 0u);
  g_delivering_hub = &hub_;
  Connect(/*broker_portals=*/2, /*normal_portals=*/2);
  g_delivering_hub = nullptr;
  EXPECT_EQ(hub_.num_rejected(), 0u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StatusFlags(broker_portals_[i]), 0u);
    EXPECT_EQ(StatusFlags(normal_portals_[i]), 0u);
    ASSERT_EQ(PutText(broker_portals_[i], "down"), 0u);
    ASSERT_EQ(PutText(normal_portals_[i], "up"), 0u);
    hub_.DeliverAll();
    EXPECT_EQ(GetText(normal_portals_[i]), "down");
    EXPECT_EQ(GetText(broker_portals_[i]), "up");
  }
}

TEST_F(TwoNodeTest, TransportErrorDisconnectsEveryRoute) {
  Connect(2, 2);
  hub_.Break(broker_transport_);
  for (NexoHandle portal : open_) {
    EXPECT_EQ(StatusFlags(portal),
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  }
  // The normal node lost its broker and with it its name.
  EXPECT_FALSE(NodeOf(normal_).GetAssignedName().is_valid());
  EXPECT_FALSE(BrokerSideLink());
}

// An object that cannot travel to the other node takes the whole route
// down rather than leaving a hole in its sequence.
TEST_F(TwoNodeTest, UntransferableObjectDisconnectsTheRoute) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  ASSERT_EQ(PutText(a, "before"), 0u);
  FakeDriverObject object;
  object.serializable = false;
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  contents.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
  contents.object = object.handle();
  NexoHandle box;
  ASSERT_EQ(api_.Box(broker_, &contents, 0, nullptr, &box), 0u);
  // Boxes whose objects cannot travel at all are refused by the put.
  EXPECT_EQ(api_.Put(a, "x", 1, &box, 1, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  // One the transport cannot carry, though it could travel elsewhere,
  // ends the route: a gap in the sequence would stall it for ever.
  object.serializable = true;
  object.transport_refuses = true;
  ASSERT_EQ(api_.Put(a, "x", 1, &box, 1, 0, nullptr), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(b), "before");
  EXPECT_EQ(StatusFlags(b),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(StatusFlags(a),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  // The object that could not travel was closed with its parcel.
  EXPECT_EQ(object.closes, 1);
}

TEST_F(TwoNodeTest, BoxedDriverObjectsCrossToTheOtherNode) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  FakeDriverObject object;
  DriverMemory memory(NewRegion(4096));
  DriverMemoryMapping mapping = memory.Map();
  memcpy(mapping.address(), "in the region", 14);
  NexoHandle boxes[2];
  for (auto [i, handle] : {std::pair<int, NexoDriverHandle>{0, object.handle()},
                           {1, memory.TakeDriverObject().release()}}) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    contents.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
    contents.object = handle;
    ASSERT_EQ(api_.Box(broker_, &contents, 0, nullptr, &boxes[i]), 0u);
  }
  auto [c, d] = std::pair<NexoHandle, NexoHandle>{};
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &c, &d), 0u);
  const NexoHandle attached[3] = {boxes[0], c, boxes[1]};
  ASSERT_EQ(api_.Put(a, "three", 5, attached, 3, 0, nullptr), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  char text[8];
  size_t size = sizeof(text);
  NexoHandle received[3] = {};
  size_t num_received = 3;
  ASSERT_EQ(
      api_.Get(b, 0, nullptr, text, &size, received, &num_received, nullptr),
      0u);
  ASSERT_EQ(num_received, 3u);
  EXPECT_EQ(std::string(text, size), "three");
  NexoBoxContents out{};
  out.size = sizeof(out);
  ASSERT_EQ(api_.Unbox(received[0], 0, nullptr, &out), 0u);
  EXPECT_EQ(out.type, NEXO_BOX_TYPE_DRIVER_OBJECT);
  EXPECT_EQ(out.object, object.handle());
  // The portal between them crossed too and still reaches its peer.
  ASSERT_EQ(PutText(d, "through c"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(received[1]), "through c");
  ASSERT_EQ(api_.Unbox(received[2], 0, nullptr, &out), 0u);
  DriverMemory arrived(OwnedDriverObject(&FakeDriver(), out.object));
  ASSERT_EQ(arrived.size(), 4096u);
  DriverMemoryMapping seen = arrived.Map();
  EXPECT_STREQ(static_cast<const char*>(seen.address()), "in the region");
  EXPECT_EQ(object.closes, 0);
  // Unboxing took the boxes.
  for (NexoHandle h : {received[1], d}) api_.Close(h, 0, nullptr);
}

// An application object of the test: what its serializer writes, and how
// often it was asked and destroyed.
struct TestObject {
  std::string bytes;
  std::vector<NexoHandle> handles;
  NexoResult refusal = NEXO_RESULT_OK;
  int serializations = 0;
  int destructions = 0;
};

NexoResult SerializeTestObject(uintptr_t value, uint32_t, const void*,
                               void* data, size_t* num_bytes,
                               NexoHandle* handles, size_t* num_handles) {
  auto* object = reinterpret_cast<TestObject*>(value);
  // The query whether the object can be serialised at all.
  if (!num_bytes || !num_handles) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  ++object->serializations;
  if (object->refusal != NEXO_RESULT_OK) return object->refusal;
  if (object->bytes.empty() && object->handles.empty()) return NEXO_RESULT_OK;
  if (*num_bytes < object->bytes.size() ||
      *num_handles < object->handles.size()) {
    *num_bytes = object->bytes.size();
    *num_handles = object->handles.size();
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  memcpy(data, object->bytes.data(), object->bytes.size());
  std::copy(object->handles.begin(), object->handles.end(), handles);
  *num_bytes = object->bytes.size();
  *num_handles = object->handles.size();
  object->handles.clear();
  return NEXO_RESULT_OK;
}

void DestroyTestObject(uintptr_t value, uint32_t, const void*) {
  ++reinterpret_cast<TestObject*>(value)->destructions;
}

// The subparcel index and count of a queued parcel message.
std::pair<uint32_t, uint32_t> SubparcelOf(const std::vector<uint8_t>& bytes) {
  uint32_t index = 0, count = 0;
  memcpy(&index, bytes.data() + 24 + 24, sizeof(index));
  memcpy(&count, bytes.data() + 24 + 28, sizeof(count));
  return {index, count};
}

// The route records of the parcel messages queued for `to`.
std::vector<RouteRecord> QueuedRouteRecords(FakeTransportHub& hub,
                                            NexoDriverHandle to) {
  std::vector<RouteRecord> records;
  for (const std::vector<uint8_t>& bytes : hub.QueuedMessages(to)) {
    if (bytes[2] != static_cast<uint8_t>(NodeMessageKind::kParcelMessage)) {
      continue;
    }
    uint32_t offset = 0, count = 0;
    memcpy(&offset, bytes.data() + 24 + 56, sizeof(offset));
    if (!offset) continue;
    memcpy(&count, bytes.data() + offset + 4, sizeof(count));
    for (uint32_t i = 0; i < count; ++i) {
      RouteRecord record;
      memcpy(&record, bytes.data() + offset + 8 + 96 * i, sizeof(record));
      records.push_back(record);
    }
  }
  return records;
}

// The parcel held by a received subparcel box: its bytes and objects.
struct Unpacked {
  std::string bytes;
  std::vector<NexoHandle> handles;
  NexoHandle parcel = 0;
};

// Boxed application objects cross to another node as subparcels of the
// parcel they ride in, sent before it; the receiver gets boxes that hold
// what the serializers wrote, objects included, and the originals are
// destroyed once sent. A received subparcel box travels on the same way,
// and a parcel from another node can be rejected, which reports its sender.
TEST_F(TwoNodeTest, ApplicationObjectsCrossAsSubparcels) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  auto box = [&](TestObject& object) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    contents.type = NEXO_BOX_TYPE_APPLICATION_OBJECT;
    contents.object = reinterpret_cast<uintptr_t>(&object);
    contents.serializer = &SerializeTestObject;
    contents.destructor = &DestroyTestObject;
    NexoHandle handle = 0;
    EXPECT_EQ(api_.Box(broker_, &contents, 0, nullptr, &handle), 0u);
    return handle;
  };
  auto unpack = [&](NexoHandle subparcel_box) {
    Unpacked out;
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    EXPECT_EQ(api_.Unbox(subparcel_box, 0, nullptr, &contents), 0u);
    EXPECT_EQ(contents.type, NEXO_BOX_TYPE_SUBPARCEL);
    out.parcel = contents.object;
    char text[64];
    size_t size = sizeof(text);
    NexoHandle handles[4];
    size_t num_handles = 4;
    EXPECT_EQ(api_.Get(out.parcel, 0, nullptr, text, &size, handles,
                       &num_handles, nullptr),
              0u);
    out.bytes.assign(text, size);
    out.handles.assign(handles, handles + num_handles);
    return out;
  };
  NexoHandle c, d;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &c, &d), 0u);
  FakeDriverObject driver_object;
  NexoBoxContents boxed{};
  boxed.size = sizeof(boxed);
  boxed.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
  boxed.object = driver_object.handle();
  NexoHandle driver_box = 0;
  ASSERT_EQ(api_.Box(broker_, &boxed, 0, nullptr, &driver_box), 0u);
  TestObject full{"serialised state", {c, driver_box}};
  TestObject empty;
  const NexoHandle attached[2] = {box(full), box(empty)};
  ASSERT_EQ(api_.Put(a, "main", 4, attached, 2, 0, nullptr), 0u);
  // Both subparcels go first, then the main parcel, all of one count.
  std::vector<std::pair<uint32_t, uint32_t>> sent;
  for (const std::vector<uint8_t>& bytes :
       hub_.QueuedMessages(normal_transport_)) {
    if (bytes[2] == static_cast<uint8_t>(NodeMessageKind::kParcelMessage)) {
      sent.push_back(SubparcelOf(bytes));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, uint32_t>>{
                      {1, 3}, {2, 3}, {0, 3}}));
  EXPECT_EQ(full.destructions, 1);
  EXPECT_EQ(empty.destructions, 1);
  // An object that serialises to nothing needs no second call.
  EXPECT_EQ(empty.serializations, 1);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);

  char text[8];
  size_t size = sizeof(text);
  NexoHandle received[2] = {};
  size_t num_received = 2;
  ASSERT_EQ(
      api_.Get(b, 0, nullptr, text, &size, received, &num_received, nullptr),
      0u);
  ASSERT_EQ(num_received, 2u);
  EXPECT_EQ(std::string(text, size), "main");
  // The second box is sent on, back to the first node, before it is read.
  ASSERT_EQ(api_.Put(b, "again", 5, &received[1], 1, 0, nullptr), 0u);
  Unpacked first = unpack(received[0]);
  EXPECT_EQ(first.bytes, "serialised state");
  ASSERT_EQ(first.handles.size(), 2u);
  // The portal inside still reaches its peer; the driver object arrived.
  ASSERT_EQ(PutText(d, "to the moved portal"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(first.handles[0]), "to the moved portal");
  NexoBoxContents inner{};
  inner.size = sizeof(inner);
  ASSERT_EQ(api_.Unbox(first.handles[1], 0, nullptr, &inner), 0u);
  EXPECT_EQ(inner.object, driver_object.handle());
  // A parcel from another node may be rejected: the link's transport
  // hears of it. One made in this node has no one to blame.
  EXPECT_EQ(api_.Reject(first.parcel, 77, 0, nullptr), 0u);
  EXPECT_EQ(reinterpret_cast<FakeTransport*>(normal_transport_)
                ->bad_activity_reports,
            std::vector<uintptr_t>{77});

  size = sizeof(text);
  num_received = 1;
  NexoHandle back = 0;
  ASSERT_EQ(api_.Get(a, 0, nullptr, text, &size, &back, &num_received,
                     nullptr),
            0u);
  EXPECT_EQ(std::string(text, size), "again");
  Unpacked second = unpack(back);
  EXPECT_EQ(second.bytes, "");
  EXPECT_TRUE(second.handles.empty());
  NexoHandle e, f, local = 0;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &e, &f), 0u);
  ASSERT_EQ(PutText(e, "local"), 0u);
  size = sizeof(text);
  num_received = 0;
  ASSERT_EQ(api_.Get(f, 0, nullptr, text, &size, nullptr, &num_received,
                     &local),
            0u);
  EXPECT_EQ(api_.Reject(local, 1, 0, nullptr), NEXO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(driver_object.closes, 0);
  for (NexoHandle h :
       {first.parcel, second.parcel, first.handles[0], d, e, f, local}) {
    api_.Close(h, 0, nullptr);
  }
}

// An application object that cannot cross ends the route (a gap in its
// sequence would stall it): one whose serializer refuses, and one whose
// serialised form holds another application object, which would have to
// be split off in turn. Each object is destroyed once.
TEST_F(TwoNodeTest, AnObjectThatCannotCrossEndsTheRoute) {
  Connect(2, 2);
  auto box = [&](TestObject& object) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    contents.type = NEXO_BOX_TYPE_APPLICATION_OBJECT;
    contents.object = reinterpret_cast<uintptr_t>(&object);
    contents.serializer = &SerializeTestObject;
    contents.destructor = &DestroyTestObject;
    NexoHandle handle = 0;
    EXPECT_EQ(api_.Box(broker_, &contents, 0, nullptr, &handle), 0u);
    return handle;
  };
  TestObject refusing{"state", {}, NEXO_RESULT_INVALID_ARGUMENT};
  TestObject inner{"inner", {}};
  TestObject nesting{"outer", {box(inner)}};
  struct Case {
    const char* what;
    TestObject& object;
    int serializations;
  } cases[] = {
      {"a serializer that refuses", refusing, 1},
      // Asked for its size, then written.
      {"a serialised object holding another", nesting, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const NexoHandle a = broker_portals_[i];
    const NexoHandle b = normal_portals_[i];
    ASSERT_EQ(PutText(a, "before"), 0u);
    NexoHandle handle = box(cases[i].object);
    ASSERT_EQ(api_.Put(a, "x", 1, &handle, 1, 0, nullptr), 0u);
    hub_.DeliverAll();
    EXPECT_EQ(cases[i].object.serializations, cases[i].serializations);
    EXPECT_EQ(cases[i].object.destructions, 1);
    EXPECT_EQ(GetText(b), "before");
    EXPECT_EQ(StatusFlags(b),
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  }
  EXPECT_EQ(inner.destructions, 1);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// A portal sent to the other node is used there; the router left behind
// forwards what it owes both ways and then steps out: its outward peer and
// the moved portal link directly, and the proxy holds no link.
TEST_F(TwoNodeTest, PortalMovesToTheOtherNodeAndItsProxyEnds) {
  Connect();
  NexoHandle p, q;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &p, &q), 0u);
  ASSERT_EQ(PutText(p, "waiting in q"), 0u);
  Ref<Router> proxy =
      WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(q)));
  ASSERT_EQ(api_.Put(broker_portals_[0], "carrier", 7, &q, 1, 0, nullptr), 0u);
  // q's peer is in this node, so it takes a central link to the new
  // router at once; q only drains, over a second link, what p had sent.
  std::vector<RouteRecord> records =
      QueuedRouteRecords(hub_, normal_transport_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].flags, RouteRecord::kProxyAlreadyBypassed);
  EXPECT_EQ(records[0].new_decaying_sublink, records[0].new_sublink + 1);
  EXPECT_EQ(records[0].decaying_incoming_sequence_length, 1u);
  EXPECT_NE(records[0].new_link_state_buffer, ~uint64_t{0});
  hub_.DeliverAll();
  char buffer[16];
  size_t size = sizeof(buffer);
  NexoHandle moved = 0;
  size_t num_handles = 1;
  ASSERT_EQ(api_.Get(normal_portals_[0], 0, nullptr, buffer, &size, &moved,
                     &num_handles, nullptr),
            0u);
  ASSERT_EQ(num_handles, 1u);
  EXPECT_EQ(std::string(buffer, size), "carrier");
  // What q held before it moved arrives at its new home, then what follows.
  ASSERT_EQ(PutText(p, "after the move"), 0u);
  ASSERT_EQ(PutText(moved, "from the other node"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(moved), "waiting in q");
  EXPECT_EQ(GetText(moved), "after the move");
  EXPECT_EQ(GetText(p), "from the other node");
  EXPECT_TRUE(proxy->HasNoLinksForTesting());
  // The carrying route and the direct one; the proxy's sublink is gone.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 2u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 2u);
  // The direct link carries both ways, in order.
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_EQ(PutText(p, text), 0u);
    ASSERT_EQ(PutText(moved, text), 0u);
  }
  hub_.DeliverAll();
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_EQ(GetText(moved), text);
    EXPECT_EQ(GetText(p), text);
  }

  ASSERT_EQ(api_.Close(moved, 0, nullptr), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(StatusFlags(p),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  ASSERT_EQ(api_.Close(p, 0, nullptr), 0u);
  hub_.DeliverAll();
  EXPECT_TRUE(proxy->HasNoLinksForTesting());
  // Only the carrying route is left on either side of the node link.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 1u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 1u);
}

// The moved portal's peer closing first reaches the new router through
// the proxy.
TEST_F(TwoNodeTest, ClosureReachesAMovedPortal) {
  Connect();
  NexoHandle p, q;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &p, &q), 0u);
  Ref<Router> proxy =
      WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(q)));
  ASSERT_EQ(api_.Put(broker_portals_[0], "", 0, &q, 1, 0, nullptr), 0u);
  ASSERT_EQ(PutText(p, "last"), 0u);
  ASSERT_EQ(api_.Close(p, 0, nullptr), 0u);
  hub_.DeliverAll();
  size_t size = 0;
  NexoHandle moved = 0;
  size_t num_handles = 1;
  ASSERT_EQ(api_.Get(normal_portals_[0], 0, nullptr, nullptr, &size, &moved,
                     &num_handles, nullptr),
            0u);
  open_.push_back(moved);
  EXPECT_EQ(StatusFlags(moved), NEXO_PORTAL_STATUS_PEER_CLOSED);
  EXPECT_EQ(GetText(moved), "last");
  EXPECT_EQ(StatusFlags(moved),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_TRUE(proxy->HasNoLinksForTesting());
}

TEST_F(TwoNodeTest, RouteRecordsThatCannotBeHonouredAreRefused) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  RouteRecord same_sublink;
  same_sublink.new_sublink = 0;
  RouteRecord bypassed;
  bypassed.new_sublink = 40;
  bypassed.flags = RouteRecord::kProxyAlreadyBypassed;
  RouteRecord with_state;
  with_state.new_sublink = 41;
  with_state.new_link_state_buffer = 1;
  with_state.new_link_state_size = 32;
  RouteRecord closed_empty;
  closed_empty.new_sublink = 42;
  closed_empty.flags = RouteRecord::kPeerClosed;
  RouteRecord closed_behind;
  closed_behind.new_sublink = 43;
  closed_behind.flags = RouteRecord::kPeerClosed;
  closed_behind.next_incoming_sequence_number = 5;
  closed_behind.closed_peer_sequence_length = 4;
  RouteRecord wrapping;
  wrapping.new_sublink = 44;
  wrapping.next_outgoing_sequence_number = ~uint64_t{0};
  // A bypassed proxy's record names the state of the new central link.
  FragmentRef state = link->memory().TryAllocateRouterLinkState();
  ASSERT_TRUE(state.is_addressable());
  const FragmentDescriptor where = state.release().descriptor();
  RouteRecord bypassed_with_state = closed_empty;
  bypassed_with_state.new_sublink = 45;
  bypassed_with_state.new_decaying_sublink = 46;
  bypassed_with_state.flags |= RouteRecord::kProxyAlreadyBypassed;
  bypassed_with_state.new_link_state_buffer = where.buffer_id;
  bypassed_with_state.new_link_state_offset = where.offset;
  bypassed_with_state.new_link_state_size = where.size;
  RouteRecord small_state = bypassed_with_state;
  small_state.new_link_state_size = 32;
  RouteRecord decaying_is_new = bypassed_with_state;
  decaying_is_new.new_decaying_sublink = 45;
  RouteRecord decaying_is_arrival = bypassed_with_state;
  decaying_is_arrival.new_decaying_sublink = 0;
  struct Case {
    const char* what;
    RouteRecord record;
    bool accepted;
  } cases[] = {
      {"numbering about to wrap", wrapping, false},
      {"new sublink is the arrival sublink", same_sublink, false},
      {"already bypassed, without a state", bypassed, false},
      {"a state without a bypass", with_state, false},
      {"closed before anything was sent", closed_empty, true},
      {"closed behind its own numbering", closed_behind, false},
      {"bypassed with a state of 32 bytes", small_state, false},
      {"decaying sublink is the new sublink", decaying_is_new, false},
      {"decaying sublink is the arrival sublink", decaying_is_arrival, false},
      {"bypassed with a usable state", bypassed_with_state, true},
  };
  for (const Case& c : cases) {
    Ref<Router> router = Router::Deserialize(c.record, *link, 0);
    EXPECT_EQ(static_cast<bool>(router), c.accepted) << c.what;
    if (!router) continue;
    NexoPortalStatus status{};
    status.size = sizeof(status);
    router->QueryStatus(status);
    EXPECT_EQ(status.flags,
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD)
        << c.what;
    router->Close();
  }
  // Sublink 0 still belongs to the initial portal.
  EXPECT_TRUE(link->GetSublink(0));
  hub_.DeliverAll();
}

// Deliveries in both directions interleaved at random keep each
// direction's order.
TEST_F(TwoNodeTest, RandomInterleavingsKeepOrder) {
  Connect(2, 2);
  std::mt19937 random(1234);
  std::vector<int> received(4, 0);
  int sent = 0;
  for (int step = 0; step < 4000; ++step) {
    if (random() % 2 && sent < 2000) {
      const size_t i = random() % 2;
      ASSERT_EQ(PutText(broker_portals_[i], std::to_string(sent / 4)), 0u);
      ASSERT_EQ(PutText(normal_portals_[i], std::to_string(sent / 4)), 0u);
      ++sent;
    }
    const size_t pending = hub_.num_transports_with_messages();
    if (pending) hub_.DeliverOneTo(random() % pending);
  }
  hub_.DeliverAll();
  std::vector<int> last(4, -1);
  const NexoHandle readers[] = {normal_portals_[0], normal_portals_[1],
                                broker_portals_[0], broker_portals_[1]};
  for (size_t r = 0; r < 4; ++r) {
    for (NexoResult result = 0;;) {
      const std::string text = GetText(readers[r], &result);
      if (result) break;
      const int n = std::stoi(text);
      ASSERT_GE(n, last[r]);
      last[r] = n;
      ++received[r];
    }
  }
  EXPECT_EQ(received[0] + received[1], sent);
  EXPECT_EQ(received[2] + received[3], sent);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// Portals moved to the other node while parcels flow both ways and the
// deliveries interleave at random: every proxy steps out, and each end
// reads the other's parcels whole and in order.
TEST_F(TwoNodeTest, ProxiesStepOutWithParcelsInFlightBothWays) {
  Connect();
  std::mt19937 random(99);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    NexoHandle p, q;
    ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &p, &q), 0u);
    Ref<Router> proxy =
        WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(q)));
    int from_p = 0, from_moved = 0;
    ASSERT_EQ(PutText(p, std::to_string(from_p++)), 0u);
    ASSERT_EQ(api_.Put(broker_portals_[0], "", 0, &q, 1, 0, nullptr), 0u);
    NexoHandle moved = 0;
    ASSERT_NO_FATAL_FAILURE(PutWhileDeliveringAtRandom(
        random, 60, p, from_p, normal_portals_[0], moved, from_moved));
    hub_.DeliverAll();
    ASSERT_NE(moved, 0u);
    for (auto [reader, count] : {std::pair{moved, from_p},
                                 std::pair{p, from_moved}}) {
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(GetText(reader), std::to_string(i));
      }
      NexoResult result;
      GetText(reader, &result);
      EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
    }
    EXPECT_TRUE(proxy->HasNoLinksForTesting());
    for (NexoHandle h : {p, moved}) api_.Close(h, 0, nullptr);
    hub_.DeliverAll();
  }
  // Only the carrying route is left.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 1u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 1u);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// A portal that goes to the other node and comes back leaves proxies on
// both: the first steps out toward its local peer, the second, whose peer
// is back on the node it left, asks its successor to link with that peer
// directly. Parcels sent all along arrive in order and both proxies end
// with no links; the two ends are then joined inside one node.
TEST_F(TwoNodeTest, APortalThatComesBackIsJoinedToItsPeerLocally) {
  Connect();
  NexoHandle x, y;
  ASSERT_EQ(api_.OpenPortals(normal_, 0, nullptr, &x, &y), 0u);
  Ref<Router> first_proxy =
      WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(y)));
  int from_x = 0, from_y = 0;
  ASSERT_EQ(PutText(x, std::to_string(from_x++)), 0u);
  ASSERT_EQ(api_.Put(normal_portals_[0], "", 0, &y, 1, 0, nullptr), 0u);
  hub_.DeliverAll();
  size_t size = 0, num_handles = 1;
  NexoHandle away = 0;
  ASSERT_EQ(api_.Get(broker_portals_[0], 0, nullptr, nullptr, &size, &away,
                     &num_handles, nullptr),
            0u);
  EXPECT_TRUE(first_proxy->HasNoLinksForTesting());
  Ref<Router> second_proxy =
      WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(away)));
  ASSERT_EQ(PutText(away, std::to_string(from_y++)), 0u);
  ASSERT_EQ(PutText(x, std::to_string(from_x++)), 0u);
  ASSERT_EQ(api_.Put(broker_portals_[0], "", 0, &away, 1, 0, nullptr), 0u);
  ASSERT_EQ(PutText(x, std::to_string(from_x++)), 0u);
  std::mt19937 random(7);
  NexoHandle back = 0;
  ASSERT_NO_FATAL_FAILURE(PutWhileDeliveringAtRandom(
      random, 40, x, from_x, normal_portals_[0], back, from_y));
  hub_.DeliverAll();
  ASSERT_NE(back, 0u);
  ASSERT_NO_FATAL_FAILURE(ExpectNumberedParcels({{back, from_x}, {x, from_y}}));
  EXPECT_TRUE(second_proxy->HasNoLinksForTesting());
  // Only the carrying route still crosses the node link.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 1u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 1u);
  ASSERT_EQ(PutText(x, "local"), 0u);
  EXPECT_EQ(GetText(back), "local");
  for (NexoHandle h : {x, back}) api_.Close(h, 0, nullptr);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// The same return, with the other node so quick that the proxy's outward
// peer has already linked with the returned router, and tells the proxy to
// stop, before the send that carried the portal has returned and given the
// proxy its link to that router. The proxy takes the lengths for the link
// still to come: the node link stays up and every parcel arrives in order.
TEST_F(TwoNodeTest, AProxyToldToStopBeforeItsSendReturnedKeepsTheRoute) {
  ASSERT_EQ(api_.Close(broker_, 0, nullptr), 0u);
  ASSERT_EQ(api_.CreateNode(&AnsweringDriver(), 1, nullptr, &broker_), 0u);
  g_answering_hub = &hub_;
  Connect();
  NexoHandle x, y;
  ASSERT_EQ(api_.OpenPortals(normal_, 0, nullptr, &x, &y), 0u);
  ASSERT_EQ(api_.Put(normal_portals_[0], "", 0, &y, 1, 0, nullptr), 0u);
  hub_.DeliverAll();
  size_t size = 0, num_handles = 1;
  NexoHandle away = 0;
  ASSERT_EQ(api_.Get(broker_portals_[0], 0, nullptr, nullptr, &size, &away,
                     &num_handles, nullptr),
            0u);
  Ref<Router> proxy = RouterOf(away);
  int from_x = 0, from_away = 0;
  ASSERT_EQ(PutText(away, std::to_string(from_away++)), 0u);
  ASSERT_EQ(PutText(x, std::to_string(from_x++)), 0u);
  g_answer_next_transmission = true;
  ASSERT_EQ(api_.Put(broker_portals_[0], "", 0, &away, 1, 0, nullptr), 0u);
  g_answer_next_transmission = false;
  ASSERT_EQ(PutText(x, std::to_string(from_x++)), 0u);
  hub_.DeliverAll();
  g_answering_hub = nullptr;
  EXPECT_EQ(hub_.num_rejected(), 0u);
  size = 0;
  num_handles = 1;
  NexoHandle back = 0;
  ASSERT_EQ(api_.Get(normal_portals_[0], 0, nullptr, nullptr, &size, &back,
                     &num_handles, nullptr),
            0u);
  ASSERT_NO_FATAL_FAILURE(
      ExpectNumberedParcels({{back, from_x}, {x, from_away}}));
  EXPECT_TRUE(proxy->HasNoLinksForTesting());
  EXPECT_EQ(StatusFlags(normal_portals_[0]), 0u);
  ASSERT_EQ(PutText(x, "local"), 0u);
  EXPECT_EQ(GetText(back), "local");
  for (NexoHandle h : {x, back}) api_.Close(h, 0, nullptr);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// A portal passed on from the broker to a second node leaves a proxy on
// the broker between two other nodes: its successor gets itself
// introduced to the proxy's outward node and offers that node's router a
// direct link. Parcels sent all along arrive in order, the proxy ends with
// no links and the route then runs between the two nodes alone.
TEST_F(TwoNodeTest, AProxyBetweenTwoOtherNodesIsBypassedOverANewLink) {
  Connect();
  NexoHandle second = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &second), 0u);
  auto [b2, n2] = hub_.CreatePair();
  NexoHandle to_second = 0, from_broker = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, b2, 1, 0, nullptr, &to_second), 0u);
  ASSERT_EQ(api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr,
                             &from_broker),
            0u);
  open_.insert(open_.end(), {to_second, from_broker});
  hub_.DeliverAll();
  // x stays on the first node; y goes to the broker, then on to the second.
  NexoHandle x, y;
  ASSERT_EQ(api_.OpenPortals(normal_, 0, nullptr, &x, &y), 0u);
  ASSERT_EQ(api_.Put(normal_portals_[0], "", 0, &y, 1, 0, nullptr), 0u);
  hub_.DeliverAll();
  size_t size = 0, num_handles = 1;
  NexoHandle at_broker = 0;
  ASSERT_EQ(api_.Get(broker_portals_[0], 0, nullptr, nullptr, &size,
                     &at_broker, &num_handles, nullptr),
            0u);
  Ref<Router> proxy =
      WrapRefCounted(static_cast<Router*>(APIObject::FromHandle(at_broker)));
  int from_x = 0, from_y = 0;
  ASSERT_EQ(PutText(at_broker, std::to_string(from_y++)), 0u);
  ASSERT_EQ(PutText(x, std::to_string(from_x++)), 0u);
  ASSERT_EQ(api_.Put(to_second, "", 0, &at_broker, 1, 0, nullptr), 0u);
  // The record asks the new router to link with the proxy's outward peer.
  std::vector<RouteRecord> records = QueuedRouteRecords(hub_, n2);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].flags, 0u);
  EXPECT_EQ(records[0].proxy_peer_node, NodeOf(normal_).GetAssignedName());
  EXPECT_EQ(records[0].proxy_peer_sublink, 12u);
  std::mt19937 random(5);
  NexoHandle far = 0;
  ASSERT_NO_FATAL_FAILURE(PutWhileDeliveringAtRandom(random, 80, x, from_x,
                                                     from_broker, far, from_y));
  hub_.DeliverAll();
  ASSERT_NE(far, 0u);
  ASSERT_NO_FATAL_FAILURE(ExpectNumberedParcels({{far, from_x}, {x, from_y}}));
  EXPECT_TRUE(proxy->HasNoLinksForTesting());
  EXPECT_EQ(hub_.num_rejected(), 0u);
  // The two nodes now share a link that carries the route.
  Ref<NodeLink> direct =
      NodeOf(normal_).GetLink(NodeOf(second).GetAssignedName());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->num_sublinks_for_testing(), 1u);
  ASSERT_EQ(PutText(x, "direct"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(far), "direct");
  for (NexoHandle h : {x, far}) api_.Close(h, 0, nullptr);
  hub_.DeliverAll();
  EXPECT_EQ(direct->num_sublinks_for_testing(), 0u);
  direct->Deactivate();
  api_.Close(second, 0, nullptr);
  hub_.DeliverAll();
}

// A bridge with one outer router here and one on the other node: the one
// here gets a central link of its own to the far one over the node link,
// which replaces the route through the bridge.
TEST_F(TwoNodeTest, BridgeBypassWithOneOuterRouterOnAnotherNode) {
  Connect();
  NexoHandle here, half;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &here, &half), 0u);
  open_.push_back(here);
  ExpectBridgeBypassed(here, half, broker_portals_[0], normal_portals_[0],
                       /*seed=*/11);
  // Only the new link crosses now, on either side.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 1u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 1u);
}

// Both outer routers on the other node, over one node link: the far node
// joins them with a local link, and the broker drops both sublinks.
TEST_F(TwoNodeTest, BridgeBypassWithBothOuterRoutersOnOneOtherNode) {
  Connect(2, 2);
  ExpectBridgeBypassed(normal_portals_[0], broker_portals_[0],
                       broker_portals_[1], normal_portals_[1], /*seed=*/12);
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 0u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 0u);
}

// The outer routers on two other nodes: the second gets itself introduced
// to the first and offers it a direct link.
TEST_F(TwoNodeTest, BridgeBypassWithOuterRoutersOnTwoOtherNodes) {
  Connect();
  NexoHandle second = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &second), 0u);
  auto [b2, n2] = hub_.CreatePair();
  NexoHandle to_second = 0, from_broker = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, b2, 1, 0, nullptr, &to_second), 0u);
  ASSERT_EQ(api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr,
                             &from_broker),
            0u);
  open_.insert(open_.end(), {to_second, from_broker});
  hub_.DeliverAll();
  ExpectBridgeBypassed(normal_portals_[0], broker_portals_[0], to_second,
                       from_broker, /*seed=*/13);
  Ref<NodeLink> direct =
      NodeOf(normal_).GetLink(NodeOf(second).GetAssignedName());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->num_sublinks_for_testing(), 1u);
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 0u);
  for (NexoHandle h : {normal_portals_[0], from_broker}) {
    api_.Close(h, 0, nullptr);
    std::erase(open_, h);
  }
  hub_.DeliverAll();
  direct->Deactivate();
  api_.Close(second, 0, nullptr);
  hub_.DeliverAll();
}

// A normal node refers a new node to its broker over a transport the two
// share: the broker names the new node and links with it, and the new
// node and its referrer link directly, their initial portals joined. A
// referral started before the referrer has a broker link waits for it.
TEST_F(TwoNodeTest, AReferredNodeJoinsTheBrokerAndLinksWithItsReferrer) {
  NexoHandle referred = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &referred), 0u);
  auto [at_referrer, at_referred] = hub_.CreatePair();
  NexoHandle referrer_portals[2] = {0, 0};
  NexoHandle referred_portals[3] = {0, 0, 0};
  // Before the referrer has its broker link.
  ASSERT_EQ(api_.ConnectNode(normal_, at_referrer, 2, kConnectReferRemote,
                             nullptr, referrer_portals),
            0u);
  ASSERT_EQ(api_.ConnectNode(referred, at_referred, 3, kConnectViaReferrer,
                             nullptr, referred_portals),
            0u);
  open_.insert(open_.end(), std::begin(referrer_portals),
               std::end(referrer_portals));
  open_.insert(open_.end(), std::begin(referred_portals),
               std::end(referred_portals));
  hub_.DeliverAll();
  EXPECT_FALSE(NodeOf(referred).GetAssignedName().is_valid());
  Connect();
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  Node& node = NodeOf(referred);
  const NodeName name = node.GetAssignedName();
  ASSERT_TRUE(name.is_valid());
  ASSERT_TRUE(node.GetBrokerLink());
  EXPECT_EQ(node.GetBrokerLink()->remote_node_name(),
            NodeOf(broker_).GetAssignedName());
  EXPECT_TRUE(NodeOf(broker_).GetLink(name));
  Ref<NodeLink> to_referrer = node.GetLink(NodeOf(normal_).GetAssignedName());
  ASSERT_TRUE(to_referrer);
  EXPECT_EQ(to_referrer->link_side(), LinkSide::kB);
  EXPECT_EQ(NodeOf(normal_).GetLink(name)->link_side(), LinkSide::kA);
  // Two portals on one side, three on the other: two routes, and the
  // third portal sees its peer closed.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(PutText(referrer_portals[i], "to " + std::to_string(i)), 0u);
    ASSERT_EQ(PutText(referred_portals[i], "from " + std::to_string(i)), 0u);
  }
  hub_.DeliverAll();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(GetText(referred_portals[i]), "to " + std::to_string(i));
    EXPECT_EQ(GetText(referrer_portals[i]), "from " + std::to_string(i));
  }
  EXPECT_TRUE(StatusFlags(referred_portals[2]) & NEXO_PORTAL_STATUS_PEER_CLOSED);
  api_.Close(referred, 0, nullptr);
  hub_.DeliverAll();
}

// The broker's side of a referral refuses what it should not take, and a
// referred node that goes before greeting fails the referral at its
// referrer, whose portals then see their peers closed.
TEST_F(TwoNodeTest, ReferralsThatCannotCompleteFailAtTheReferrer) {
  Connect();
  auto [at_referrer, at_referred] = hub_.CreatePair();
  NexoHandle portal = 0;
  ASSERT_EQ(api_.ConnectNode(normal_, at_referrer, 1, kConnectReferRemote,
                             nullptr, &portal),
            0u);
  open_.push_back(portal);
  hub_.DeliverAll();
  EXPECT_EQ(StatusFlags(portal), 0u);
  // The referred end goes away: the broker tells the referrer.
  hub_.Break(at_referred);
  hub_.DeliverAll();
  EXPECT_TRUE(StatusFlags(portal) & NEXO_PORTAL_STATUS_PEER_CLOSED);
  // A repeated failure notice changes nothing; ReferNode is a broker's
  // business and ReferralDone a broker's answer.
  NodeMessageBuilder failed = node_messages::ReferralFailed::Write();
  failed.Set<uint64_t>(8, 0);
  const Wire again = Finish(failed, normal_transport_);
  EXPECT_TRUE(Receive(*NodeOf(normal_).GetBrokerLink(), again));
  NodeMessageBuilder refer = node_messages::ReferNode::Write();
  refer.Set<uint64_t>(8, 5);
  const Wire to_normal = Finish(refer, normal_transport_);
  EXPECT_FALSE(Receive(*NodeOf(normal_).GetBrokerLink(), to_normal));
  NodeMessageBuilder done = node_messages::ReferralDone::Write();
  done.Set<uint64_t>(8, 0);
  const Wire from_normal = Finish(done, broker_transport_);
  EXPECT_FALSE(
      Receive(*BrokerSideLink(), from_normal));
  NodeMessageBuilder unknown = node_messages::ReferralDone::Write();
  unknown.Set<uint64_t>(8, 99);
  const Wire not_pending = Finish(unknown, normal_transport_);
  EXPECT_FALSE(Receive(*NodeOf(normal_).GetBrokerLink(), not_pending));
}

// The messages of the bypass are checked before use: an unusable state
// descriptor is refused, and notices for routes that are gone are
// accepted without effect.
TEST_F(TwoNodeTest, BypassMessagesAreCheckedBeforeUse) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  struct Case {
    const char* what;
    NodeMessageKind kind;
    uint64_t sublink;
    FragmentDescriptor state;
    bool accepted;
  } cases[] = {
      {"state of 32 bytes", NodeMessageKind::kBypassRequestWithLink, 0,
       FragmentDescriptor{0, 1024, 32}, false},
      {"no state", NodeMessageKind::kBypassRequestWithLink, 0,
       FragmentDescriptor(), false},
      {"misaligned state", NodeMessageKind::kBypassRequestWithLink, 0,
       FragmentDescriptor{0, 1028, 64}, false},
      {"unknown route", NodeMessageKind::kBypassRequestWithLink, 77,
       FragmentDescriptor{0, 1024, 64}, true},
      {"proxy stop on an unknown route", NodeMessageKind::kLocalPeerProxyStop,
       77, FragmentDescriptor(), true},
      {"proxy stop for a router that proxies nothing",
       NodeMessageKind::kLocalPeerProxyStop, 0, FragmentDescriptor(), false},
      {"both-way proxy stop for a router that proxies nothing",
       NodeMessageKind::kProxyStop, 0, FragmentDescriptor(), false},
      {"bypass request naming a third node (the proxy keeps forwarding)",
       NodeMessageKind::kBypassRequest, 0, FragmentDescriptor(), true},
      {"bypass request on an unknown route", NodeMessageKind::kBypassRequest,
       77, FragmentDescriptor(), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    NodeMessageBuilder message =
        test.kind == NodeMessageKind::kBypassRequestWithLink
            ? node_messages::BypassRequestWithLink::Write()
        : test.kind == NodeMessageKind::kLocalPeerProxyStop
            ? node_messages::LocalPeerProxyStop::Write()
        : test.kind == NodeMessageKind::kProxyStop
            ? node_messages::ProxyStop::Write()
            : node_messages::BypassRequest::Write();
    message.Set<uint64_t>(8, test.sublink);
    if (test.kind == NodeMessageKind::kBypassRequestWithLink) {
      message.Set<uint64_t>(16, 90);
      message.Set(24, test.state);
    }
    const Wire wire = Finish(message, normal_transport_);
    EXPECT_EQ(Receive(*link, wire),
              test.accepted);
  }
}

// Deliveries on an IO thread race with puts and gets on two others.
TEST_F(TwoNodeTest, DeliveryOnAnotherThreadKeepsOrder) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  constexpr int kCount = 1000;
  std::atomic<bool> stop{false};
  std::thread io([&] {
    while (!stop.load()) hub_.DeliverAll();
  });
  std::thread writer([&] {
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(PutText(a, std::to_string(i)), 0u);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(PutText(b, std::to_string(i)), 0u);
  }
  for (int expected = 0; expected < kCount;) {
    NexoResult result;
    const std::string text = GetText(b, &result);
    if (result == NEXO_RESULT_UNAVAILABLE) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, 0u);
    ASSERT_EQ(text, std::to_string(expected++));
  }
  writer.join();
  stop.store(true);
  io.join();
  hub_.DeliverAll();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(GetText(a), std::to_string(i));
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

TEST_F(TwoNodeTest, TwoBrokersTakeSidesByName) {
  NexoHandle other = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 1, nullptr, &other), 0u);
  auto [t0, t1] = hub_.CreatePair();
  NexoHandle mine = 0, theirs = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, t0, 1, kConnectToBroker, nullptr, &mine),
            0u);
  ASSERT_EQ(api_.ConnectNode(other, t1, 1, kConnectToBroker, nullptr, &theirs),
            0u);
  open_.push_back(mine);
  open_.push_back(theirs);
  hub_.DeliverAll();
  const NodeName a = NodeOf(broker_).GetAssignedName();
  const NodeName b = NodeOf(other).GetAssignedName();
  Ref<NodeLink> from_a = NodeOf(broker_).GetLink(b);
  Ref<NodeLink> from_b = NodeOf(other).GetLink(a);
  ASSERT_TRUE(from_a && from_b);
  EXPECT_NE(from_a->link_side(), from_b->link_side());
  const bool a_lower = a.high != b.high ? a.high < b.high : a.low < b.low;
  EXPECT_EQ(from_a->link_side(), a_lower ? LinkSide::kB : LinkSide::kA);
  ASSERT_EQ(PutText(mine, "between brokers"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(theirs), "between brokers");
  api_.Close(other, 0, nullptr);

  // A peer that claims this broker's own name is refused.
  auto [t2, t3] = hub_.CreatePair();
  NexoHandle portal = 0;
  ASSERT_EQ(
      api_.ConnectNode(broker_, t3, 1, kConnectToBroker, nullptr, &portal), 0u);
  open_.push_back(portal);
  NodeMessageBuilder greeting(NodeMessageKind::kBrokerPeerGreeting, 48);
  greeting.Set<uint64_t>(8, a.high);
  greeting.Set<uint64_t>(16, a.low);
  greeting.Set<uint32_t>(28, 1);
  greeting.Set<uint32_t>(32, kNoDriverObject);
  EXPECT_EQ(hub_.Inject(t3, greeting.bytes()), 3u);
  EXPECT_EQ(StatusFlags(portal),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  (void)t2;
}

std::vector<uint8_t> Delivery(uint64_t sublink, uint64_t sequence,
                              uint32_t index, uint32_t count) {
  NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
  message.Set<uint64_t>(8, sublink);
  message.Set<uint64_t>(16, sequence);
  message.Set<uint32_t>(24, index);
  message.Set<uint32_t>(28, count);
  message.Set(32, FragmentDescriptor());
  const uint8_t byte = 'z';
  message.Set<uint32_t>(48, message.AppendBytes({&byte, 1}));
  return message.bytes();
}

// Nothing a peer sends stops this process: malformed or contradictory
// messages are refused, and the driver blames the peer.
TEST_F(TwoNodeTest, BadPeerMessagesAreRefused) {
  Connect();
  std::vector<uint8_t> short_message(23, 0);
  short_message[0] = 24;
  std::vector<uint8_t> unknown_kind(32, 0);
  unknown_kind[0] = 24;
  unknown_kind[2] = 8;
  unknown_kind[24] = 8;
  std::vector<uint8_t> bad_header = Delivery(0, 0, 0, 1);
  bad_header[1] = 1;  // A later header version needs a size above 24.
  bad_header[0] = 16;
  std::vector<uint8_t> header_v1 = Delivery(0, 0, 0, 1);
  header_v1[1] = 1;
  std::vector<uint8_t> oversized_block = Delivery(0, 0, 0, 1);
  oversized_block[24] = 0xf8;
  oversized_block[25] = 0xff;
  std::vector<uint8_t> bad_array = Delivery(0, 0, 0, 1);
  bad_array[24 + 48] = 0xf0;
  std::vector<uint8_t> handle_types = Delivery(0, 1, 0, 1);
  {
    NodeMessageBuilder m(NodeMessageKind::kParcelMessage, 72);
    m.Set<uint32_t>(28, 1);
    m.Set(32, FragmentDescriptor());
    // A box with a driver object, which this build does not carry, with a
    // record so the counts agree.
    const uint32_t type = 1;
    m.Set<uint32_t>(52, m.AppendElements(&type, 4, 1));
    const RouteRecord record;
    m.Set<uint32_t>(56, m.AppendElements(&record, sizeof(record), 1));
    handle_types = m.bytes();
  }
  NodeMessageBuilder closed(NodeMessageKind::kRouteClosure, 16);
  NodeMessageBuilder hello(NodeMessageKind::kBrokerGreeting, 64);
  NodeMessageBuilder memory_at_normal(NodeMessageKind::kMemoryRequest, 16);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    NexoDriverHandle to;
    NexoResult expected;
  } cases[] = {
      {"23-byte message", short_message, normal_transport_, 3},
      {"unknown kind", unknown_kind, normal_transport_, 0},
      {"header size 16, version 1", bad_header, normal_transport_, 3},
      {"header size 24, version 1", header_v1, normal_transport_, 0},
      {"block beyond the message", oversized_block, normal_transport_, 3},
      {"array outside the message", bad_array, normal_transport_, 3},
      {"1,025 subparcels", Delivery(0, 5, 0, 1025), normal_transport_, 3},
      {"index not below the count", Delivery(0, 5, 2, 2), normal_transport_, 3},
      {"attached objects", handle_types, normal_transport_, 3},
      {"closure without its length", closed.bytes(), normal_transport_, 3},
      {"handshake on a link", hello.bytes(), normal_transport_, 3},
      {"memory request at a normal node", memory_at_normal.bytes(),
       normal_transport_, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub_.Inject(normal_transport_, c.bytes), c.expected) << c.what;
  }
  // Handles no object claims are closed; a table that claims one handle
  // twice, or one that is not there, is refused.
  FakeDriverObject stray;
  EXPECT_EQ(hub_.InjectWithHandles(normal_transport_, Delivery(0, 9, 0, 1),
                                   {stray.handle()}),
            0u);
  EXPECT_EQ(stray.closes, 1);
  {
    NodeMessageBuilder twice(NodeMessageKind::kNewBlockBuffer, 24);
    twice.AppendDriverObject(NewRegion(4096));
    twice.AppendDriverObject(NewRegion(4096));
    Wire wire = Finish(twice, normal_transport_);
    ASSERT_EQ(wire.handles.size(), 2u);
    // The second entry names the first handle too.
    const uint32_t table = wire.bytes[16];
    wire.bytes[table + 8 + 8 + 4] = 0;
    EXPECT_EQ(
        hub_.InjectWithHandles(normal_transport_, wire.bytes, wire.handles), 3u)
        << "one handle claimed twice";
    NodeMessageBuilder missing(NodeMessageKind::kNewBlockBuffer, 24);
    missing.AppendDriverObject(NewRegion(4096));
    wire = Finish(missing, normal_transport_);
    EXPECT_EQ(hub_.InjectWithHandles(normal_transport_, wire.bytes, {}), 3u)
        << "handle not sent";
    for (NexoDriverHandle h : wire.handles) FakeDriver().Close(h, 0, nullptr);
  }
  // Parcel 0 arrived through the version-1 header case; a second parcel 0
  // is one the queue refuses.
  EXPECT_EQ(GetText(normal_portals_[0]), "z");
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(0, 0, 0, 1)), 3u);
}

TEST_F(TwoNodeTest, MemoryRequestsAtTheBrokerAreBounded) {
  Connect();
  const size_t regions_before = FakeDriverRegionsAllocated();
  for (auto [size, expected] : {std::pair<uint32_t, NexoResult>{0, 3},
                                {4096, 0},
                                {8 * 1024 * 1024, 0},
                                {9 * 1024 * 1024, 3}}) {
    NodeMessageBuilder request(NodeMessageKind::kMemoryRequest, 16);
    request.Set<uint32_t>(8, size);
    EXPECT_EQ(hub_.Inject(broker_transport_, request.bytes()), expected)
        << size;
  }
  // Two regions were granted; no one on the normal side asked for them, so
  // both grants are refused there.
  EXPECT_EQ(FakeDriverRegionsAllocated(), regions_before + 2);
  const size_t rejected = hub_.num_rejected();
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), rejected + 2);
}

TEST_F(TwoNodeTest, MemoryGrantsAnswerRequestsBySizeInRequestOrder) {
  Connect();
  Ref<NodeLink> to_broker = NodeOf(normal_).GetBrokerLink();
  ASSERT_TRUE(to_broker);
  std::vector<std::pair<int, size_t>> granted;
  for (auto [id, size] :
       {std::pair<int, size_t>{1, 4096}, {2, 65536}, {3, 4096}}) {
    to_broker->RequestMemory(size, [&granted, id](DriverMemory memory) {
      granted.emplace_back(id, memory.size());
    });
  }
  // Larger than the broker grants: refused here, without asking.
  to_broker->RequestMemory(9 * 1024 * 1024, [&granted](DriverMemory memory) {
    granted.emplace_back(4, memory.size());
  });
  EXPECT_EQ(granted, (std::vector<std::pair<int, size_t>>{{4, 0}}));
  hub_.DeliverAll();
  EXPECT_EQ(granted, (std::vector<std::pair<int, size_t>>{
                         {4, 0}, {1, 4096}, {2, 65536}, {3, 4096}}));
  EXPECT_EQ(hub_.num_rejected(), 0u);
  // Pending requests are answered with nothing when the link fails.
  to_broker->RequestMemory(4096, [&granted](DriverMemory memory) {
    granted.emplace_back(5, memory.size());
  });
  hub_.Break(normal_transport_);
  EXPECT_EQ(granted.back(), (std::pair<int, size_t>{5, 0}));
}

// Takes every free 64-byte block of the link memory.
std::vector<FragmentRef> ExhaustLinkStates(NodeLinkMemory& memory) {
  std::vector<FragmentRef> taken;
  for (;;) {
    Fragment fragment = memory.AllocateFragment(64);
    if (fragment.is_null()) return taken;
    taken.emplace_back(WrapRefCounted(&memory), fragment);
  }
}

TEST_F(TwoNodeTest, LinkMemoryGrowsByABufferBothSidesShare) {
  Connect();
  Ref<NodeLink> link = BrokerSideLink();
  ASSERT_TRUE(link);
  NodeLinkMemory& memory = link->memory();
  EXPECT_TRUE(memory.can_expand_capacity());
  const size_t regions = FakeDriverRegionsAllocated();
  std::vector<FragmentRef> taken = ExhaustLinkStates(memory);
  // The primary buffer's 64-byte range less its list head.
  EXPECT_EQ(taken.size(), 94976u / 64 - 1);
  // Running out asked the broker's driver for 64 KiB of 64-byte blocks; the
  // buffer is here already and announced to the peer.
  EXPECT_EQ(FakeDriverRegionsAllocated(), regions + 1);
  EXPECT_EQ(memory.GetTotalBlockCapacity(64), 94976u - 64 + 65536u - 64);
  Fragment grown = memory.AllocateFragment(64);
  ASSERT_FALSE(grown.is_null());
  EXPECT_NE(grown.buffer_id(), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  // The other side maps the same buffer under the same id.
  Ref<NodeLink> other = NodeOf(normal_).GetBrokerLink();
  Fragment seen = other->memory().GetFragment(grown.descriptor());
  ASSERT_TRUE(seen.is_addressable());
  memcpy(grown.address(), "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(seen.address()), "shared");
  // Its own allocations of that size now find blocks in it as well.
  EXPECT_EQ(other->memory().GetTotalBlockCapacity(64),
            memory.GetTotalBlockCapacity(64));
  EXPECT_TRUE(memory.FreeFragment(grown));
}

TEST_F(TwoNodeTest, CapacityRequestsOfOneSizeShareOneRegion) {
  // The normal node has its broker make its memory.
  broker_portals_.resize(1);
  normal_portals_.resize(1);
  ASSERT_EQ(api_.ConnectNode(broker_, broker_transport_, 1, 0, nullptr,
                             broker_portals_.data()),
            0u);
  ASSERT_EQ(api_.ConnectNode(normal_, normal_transport_, 1,
                             kConnectToBroker | kConnectDelegateAllocation,
                             nullptr, normal_portals_.data()),
            0u);
  open_ = {broker_portals_[0], normal_portals_[0]};
  hub_.DeliverAll();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  ASSERT_TRUE(link);
  NodeLinkMemory& memory = link->memory();
  const size_t regions = FakeDriverRegionsAllocated();
  std::vector<int> done;
  memory.RequestBlockCapacity(1024, [&done](bool ok) { done.push_back(ok); });
  memory.RequestBlockCapacity(1024,
                              [&done](bool ok) { done.push_back(ok + 10); });
  EXPECT_TRUE(done.empty());
  hub_.DeliverAll();
  EXPECT_EQ(done, (std::vector<int>{1, 11}));
  EXPECT_EQ(FakeDriverRegionsAllocated(), regions + 1);
  EXPECT_EQ(memory.GetTotalBlockCapacity(1024), 4096u - 1024 + 65536 - 1024);
  EXPECT_EQ(hub_.num_rejected(), 0u);

  // A request the broker cannot grant fails every waiter of its size.
  SetFakeDriverRegionsFail(true);
  memory.RequestBlockCapacity(2048, [&done](bool ok) { done.push_back(ok); });
  FragmentRef state;
  bool state_done = false;
  std::vector<FragmentRef> states = ExhaustLinkStates(memory);
  memory.AllocateRouterLinkState([&](FragmentRef s) {
    state = std::move(s);
    state_done = true;
  });
  hub_.DeliverAll();
  SetFakeDriverRegionsFail(false);
  EXPECT_EQ(done.back(), 0);
  EXPECT_TRUE(state_done);
  EXPECT_TRUE(state.is_null());

  // With memory to be had, a link state waits for the new blocks.
  state_done = false;
  memory.AllocateRouterLinkState([&](FragmentRef s) {
    state = std::move(s);
    state_done = true;
  });
  EXPECT_FALSE(state_done);
  hub_.DeliverAll();
  ASSERT_TRUE(state_done);
  ASSERT_TRUE(state.is_addressable());
  EXPECT_NE(state.fragment().buffer_id(), 0u);
  EXPECT_EQ(state.As<RouterLinkState>()->status.load(), 0u);
}

TEST_F(TwoNodeTest, LinkMemoryOfANodeThatAsksForNoGrowthStaysPut) {
  NexoCreateNodeOptions options{sizeof(options), 1, nullptr, 0, nullptr, 0};
  NexoHandle fixed = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 1, &options, &fixed), 0u);
  auto [t0, t1] = hub_.CreatePair();
  NexoHandle p0 = 0, p1 = 0;
  ASSERT_EQ(api_.ConnectNode(fixed, t0, 1, 0, nullptr, &p0), 0u);
  ASSERT_EQ(api_.ConnectNode(normal_, t1, 1, kConnectToBroker, nullptr, &p1),
            0u);
  hub_.DeliverAll();
  Ref<NodeLink> link = NodeOf(fixed).GetLink(NodeOf(normal_).GetAssignedName());
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->memory().can_expand_capacity());
  const size_t regions = FakeDriverRegionsAllocated();
  std::vector<FragmentRef> taken = ExhaustLinkStates(link->memory());
  EXPECT_EQ(FakeDriverRegionsAllocated(), regions);
  api_.Close(p0, 0, nullptr);
  api_.Close(p1, 0, nullptr);
  taken.clear();
  link = nullptr;
  api_.Close(fixed, 0, nullptr);
}

TEST_F(TwoNodeTest, ABrokerWithoutLinkMemoryCannotConnect) {
  auto [t0, t1] = hub_.CreatePair();
  NexoHandle portal = 0;
  SetFakeDriverRegionsFail(true);
  EXPECT_EQ(api_.ConnectNode(broker_, t0, 1, 0, nullptr, &portal),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  SetFakeDriverRegionsFail(false);
  EXPECT_EQ(portal, 0u);
  (void)t1;
}

TEST_F(TwoNodeTest, CapacityAskedForBeforeTheLinkIsSetStartsWithIt) {
  DriverMemoryWithMapping primary =
      NodeLinkMemory::AllocateMemory(FakeDriver());
  ASSERT_TRUE(primary.is_valid());
  Ref<NodeLinkMemory> memory =
      NodeLinkMemory::Create(WrapRefCounted(&NodeOf(broker_)), LinkSide::kA, 0,
                             std::move(primary.mapping));
  ASSERT_TRUE(memory);
  std::vector<FragmentRef> taken = ExhaustLinkStates(*memory);
  bool got = false;
  memory->AllocateRouterLinkState(
      [&got](FragmentRef state) { got = state.is_addressable(); });
  EXPECT_FALSE(got);
  auto [t0, t1] = hub_.CreatePair();
  Ref<NodeLink> link = NodeLink::CreateInactive(
      WrapRefCounted(&NodeOf(broker_)), LinkSide::kA,
      NodeOf(broker_).GetAssignedName(), NodeName{1, 2}, Node::Type::kNormal, 0,
      0, MakeRefCounted<DriverTransport>(OwnedDriverObject(&FakeDriver(), t0)),
      memory);
  memory->SetNodeLink(link);
  EXPECT_TRUE(got);
  memory->SetNodeLink(nullptr);
  (void)t1;
}

TEST_F(TwoNodeTest, InitialRoutesShareTheirLinkStateInThePrimaryBuffer) {
  Connect(2, 2);
  Ref<NodeLink> a = BrokerSideLink();
  Ref<NodeLink> b = NodeOf(normal_).GetBrokerLink();
  ASSERT_TRUE(a && b);
  for (size_t i = 0; i < 2; ++i) {
    Ref<RemoteRouterLink> link_a = a->GetSublink(i)->link;
    Ref<RemoteRouterLink> link_b = b->GetSublink(i)->link;
    ASSERT_TRUE(link_a && link_b);
    // Each side maps the same 64 bytes at 256 + 64 * i of buffer 0.
    FragmentRef state_b = b->memory().GetInitialRouterLinkState(i);
    EXPECT_EQ(state_b.fragment().offset(), 256 + 64 * i);
    ASSERT_TRUE(link_a->GetLinkState());
    EXPECT_EQ(memcmp(link_a->GetLinkState(), state_b.As<RouterLinkState>(), 64),
              0);
    EXPECT_EQ(link_b->GetLinkState(), state_b.As<RouterLinkState>());
    // Both routers marked their sides stable.
    EXPECT_EQ(link_b->GetLinkState()->status.load(), RouterLinkState::kStable);
    state_b.release();  // The state's count belongs to the links.
  }
  // A lock taken by one side is seen by the other, which may then let the
  // named node ask for a bypass.
  Ref<RemoteRouterLink> link_a = a->GetSublink(0)->link;
  Ref<RemoteRouterLink> link_b = b->GetSublink(0)->link;
  const NodeName asker{5, 6};
  ASSERT_TRUE(link_a->TryLockForBypass(asker));
  EXPECT_EQ(link_b->GetLinkState()->status.load(),
            RouterLinkState::kStable | RouterLinkState::kLockedBySideA);
  EXPECT_FALSE(link_b->TryLockForClosure());
  EXPECT_TRUE(link_b->CanNodeRequestBypass(asker));
  EXPECT_FALSE(link_b->CanNodeRequestBypass(NodeName{5, 7}));
  EXPECT_FALSE(link_a->CanNodeRequestBypass(asker));
  link_b->Unlock();  // Only this side's own bit.
  EXPECT_TRUE(link_b->GetLinkState()->status.load() &
              RouterLinkState::kLockedBySideA);
  link_a->Unlock();
  EXPECT_EQ(link_b->GetLinkState()->status.load(), RouterLinkState::kStable);
  // Nobody waits, so there is nothing to flush.
  EXPECT_FALSE(link_a->FlushOtherSideIfWaiting());
  const std::string prefix = "central link from " + a->local_node_name().ToString() +
                             " to " + a->remote_node_name().ToString() +
                             " via sublink 0.A";
  EXPECT_EQ(link_a->Describe(), prefix);
  EXPECT_EQ(a->local_node_name().ToString().size(), 32u);
}

TEST_F(TwoNodeTest, ALinkStateInABufferNotYetMappedIsAdoptedOnArrival) {
  Connect();
  Ref<NodeLink> link = BrokerSideLink();
  NodeLinkMemory& memory = link->memory();
  const FragmentDescriptor where{77, 64, 64};
  Ref<RemoteRouterLink> remote = RemoteRouterLink::Create(
      link, (uint64_t{1} << 63) | 3,
      FragmentRef(WrapRefCounted(&memory), memory.GetFragment(where)),
      LinkType::kCentral, LinkSide::kA);
  EXPECT_FALSE(remote->GetLinkState());
  std::vector<int> order;
  remote->WaitForLinkStateAsync([&order] { order.push_back(1); });
  remote->WaitForLinkStateAsync([&order] { order.push_back(2); });
  remote->MarkSideStable();
  EXPECT_FALSE(remote->TryLockForClosure());
  EXPECT_TRUE(order.empty());
  DriverMemory region(NewRegion(4096));
  DriverMemoryMapping mapping = region.Map();
  BlockAllocator(mapping.address(), 4096, 64).InitializeRegion();
  auto* state = reinterpret_cast<RouterLinkState*>(
      static_cast<uint8_t*>(mapping.address()) + 64);
  state->Initialize();
  ASSERT_TRUE(memory.AddBlockBuffer(77, 64, std::move(mapping)));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(remote->GetLinkState(), state);
  // The stable mark that came early reached the shared state.
  EXPECT_EQ(state->status.load(), RouterLinkState::kSideAStable);
  remote->WaitForLinkStateAsync([&order] { order.push_back(3); });
  EXPECT_EQ(order.back(), 3);
  EXPECT_TRUE(remote->Describe().ends_with(" via sublink 3.B"));
  // A state whose descriptor is too small is never adopted.
  Ref<RemoteRouterLink> small = RemoteRouterLink::Create(
      link, 4,
      FragmentRef(WrapRefCounted(&memory), memory.GetFragment({77, 128, 32})),
      LinkType::kCentral, LinkSide::kA);
  EXPECT_FALSE(small->GetLinkState());
  // Route flushes for unknown sublinks are accepted and change nothing.
  NodeMessageBuilder flush(NodeMessageKind::kRouterFlush, 16);
  flush.Set<uint64_t>(8, 1234);
  EXPECT_EQ(hub_.Inject(broker_transport_, flush.bytes()), 0u);
  NodeMessageBuilder short_flush(NodeMessageKind::kRouterFlush, 8);
  EXPECT_EQ(hub_.Inject(broker_transport_, short_flush.bytes()), 3u);
}

TEST_F(TwoNodeTest, UnreadBoundHoldsAcrossNodes) {
  Router::ScopedMaxUnreadParcelsForTesting limit(1000);
  Connect();
  const NexoHandle sender = normal_portals_[0];
  const NexoHandle receiver = broker_portals_[0];
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(sender, std::to_string(i)), NEXO_RESULT_OK) << i;
  }
  // Nothing was read on the other node yet, delivered or not.
  EXPECT_EQ(PutText(sender, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  hub_.DeliverAll();
  EXPECT_EQ(PutText(sender, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(GetText(receiver), "0");
  // One read there makes room for exactly one more here.
  EXPECT_EQ(PutText(sender, "1000"), NEXO_RESULT_OK);
  EXPECT_EQ(PutText(sender, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  // The closure always fits.
  EXPECT_EQ(api_.Close(sender, 0, nullptr), NEXO_RESULT_OK);
  open_.erase(std::find(open_.begin(), open_.end(), sender));
  hub_.DeliverAll();
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(GetText(receiver), std::to_string(i));
  }
  EXPECT_EQ(StatusFlags(receiver),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
}

TEST_F(TwoNodeTest, ParcelBytesCrossInLinkMemoryOrInline) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  auto text_of = [](int i) {
    // Sizes from empty to past the largest block of the primary buffer.
    const size_t sizes[] = {0, 1, 56, 57, 500, 4088, 4089, 20000};
    std::string text(sizes[i % 8], 'x');
    for (size_t k = 0; k < text.size(); ++k) text[k] = 'a' + (i + k) % 26;
    return text;
  };
  auto get = [&](NexoHandle portal) {
    std::string text(32768, '\0');
    size_t size = text.size();
    size_t num_handles = 0;
    EXPECT_EQ(api_.Get(portal, 0, nullptr, text.data(), &size, nullptr,
                       &num_handles, nullptr),
              0u);
    text.resize(size);
    return text;
  };
  // Up to 4088 bytes fit a block of the primary buffer with the count
  // before them; the message then carries only the descriptor.
  ASSERT_EQ(PutText(a, text_of(5)), 0u);
  ASSERT_EQ(PutText(a, text_of(6)), 0u);
  // The second had no 8 KiB block yet: it went inline, after the new
  // buffer that running out asked for was announced.
  std::vector<size_t> sizes = hub_.QueuedMessageSizes(normal_transport_);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_LT(sizes[0], 128u);
  EXPECT_LT(sizes[1], 128u);
  EXPECT_GT(sizes[2], 4089u);
  hub_.DeliverAll();
  EXPECT_EQ(get(b), text_of(5));
  EXPECT_EQ(get(b), text_of(6));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(a, text_of(i)), 0u) << i;
    ASSERT_EQ(PutText(b, text_of(i + 1)), 0u) << i;
    if (i % 100 == 99) hub_.DeliverAll();
  }
  hub_.DeliverAll();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(get(b), text_of(i)) << i;
    ASSERT_EQ(get(a), text_of(i + 1)) << i;
  }
  EXPECT_EQ(hub_.num_rejected(), 0u);
  // Every fragment went back once read: all 64-byte blocks can be taken.
  std::vector<FragmentRef> taken =
      ExhaustLinkStates(BrokerSideLink()->memory());
  EXPECT_GE(taken.size(), 94976u / 64 - 1);
}

TEST_F(TwoNodeTest, ParcelFragmentsAreCheckedAndMayWaitForTheirBuffer) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  NodeLinkMemory& memory = link->memory();
  auto delivery = [](uint64_t sequence, FragmentDescriptor where) {
    NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
    message.Set<uint64_t>(16, sequence);
    message.Set<uint32_t>(28, 1);
    message.Set(32, where);
    return message.bytes();
  };
  // A fragment of a buffer not announced yet waits for it.
  EXPECT_EQ(hub_.Inject(normal_transport_, delivery(0, {55, 64, 128})), 0u);
  std::string text = GetText(normal_portals_[0]);
  EXPECT_EQ(text, "");
  DriverMemory region(NewRegion(4096));
  DriverMemoryMapping mapping = region.Map();
  BlockAllocator(mapping.address(), 4096, 128).InitializeRegion();
  uint8_t* block = static_cast<uint8_t*>(mapping.address()) + 64;
  const uint32_t header[2] = {5, 0};
  memcpy(block, header, 8);
  memcpy(block + 8, "hello", 5);
  ASSERT_TRUE(memory.AddBlockBuffer(55, 128, std::move(mapping)));
  EXPECT_EQ(GetText(normal_portals_[0]), "hello");

  // In the primary buffer: a misaligned fragment, one no larger than its
  // header, and one whose count passes its end are refused.
  uint8_t* primary =
      static_cast<uint8_t*>(memory.GetFragment({0, 1024, 64}).address());
  const uint32_t too_many[2] = {57, 0};
  memcpy(primary + 64, too_many, 8);
  struct Case {
    const char* what;
    FragmentDescriptor where;
    NexoResult expected;
  } cases[] = {
      {"offset 4", {0, 1028, 64}, 3},
      {"8 bytes", {0, 1024, 8}, 3},
      {"count past the end", {0, 1088, 64}, 3},
      {"outside the buffer", {0, 131072, 64}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub_.Inject(normal_transport_, delivery(1, c.where)), c.expected)
        << c.what;
  }
}

TEST_F(TwoNodeTest, ParcelDriverObjectsMustMatchTheirBoxes) {
  Connect();
  // One box with a driver object, and `sent` objects in the range.
  auto delivery = [&](uint32_t sent, uint32_t claimed) {
    NodeMessageBuilder m(NodeMessageKind::kParcelMessage, 72);
    m.Set<uint32_t>(28, 1);
    m.Set(32, FragmentDescriptor());
    const uint32_t type = kBoxedDriverObjectHandleType;
    m.Set<uint32_t>(52, m.AppendElements(&type, 4, 1));
    for (uint32_t i = 0; i < sent; ++i) m.AppendDriverObject(NewRegion(64));
    m.Set<uint32_t>(64, 0);
    m.Set<uint32_t>(68, claimed);
    return Finish(m, normal_transport_);
  };
  struct Case {
    const char* what;
    uint32_t sent;
    uint32_t claimed;
    NexoResult expected;
  } cases[] = {
      {"no object for the box", 0, 0, 3},
      {"range past the table", 1, 2, 3},
      {"two objects for one box", 2, 2, 3},
      {"one object for one box", 1, 1, 0},
  };
  for (const Case& c : cases) {
    Wire wire = delivery(c.sent, c.claimed);
    EXPECT_EQ(
        hub_.InjectWithHandles(normal_transport_, wire.bytes, wire.handles),
        c.expected)
        << c.what;
  }
  size_t num_handles = 1;
  NexoHandle box = 0;
  ASSERT_EQ(api_.Get(normal_portals_[0], 0, nullptr, nullptr, nullptr, &box,
                     &num_handles, nullptr),
            0u);
  NexoBoxContents out{};
  out.size = sizeof(out);
  ASSERT_EQ(api_.Unbox(box, 0, nullptr, &out), 0u);
  DriverMemory region(OwnedDriverObject(&FakeDriver(), out.object));
  EXPECT_EQ(region.size(), 64u);
}

// A link between two normal nodes that a broker did not make: its
// transport carries no driver objects, so those go round through the
// broker.
Ref<NodeLink> LinkWithoutObjects(Node& node, const NodeName& remote,
                                 NexoDriverHandle transport,
                                 DriverMemoryMapping mapping) {
  reinterpret_cast<FakeTransport*>(static_cast<uintptr_t>(transport))
      ->carries_objects = false;
  Ref<NodeLink> link = NodeLink::CreateInactive(
      WrapRefCounted(&node), LinkSide::kA, node.GetAssignedName(), remote,
      Node::Type::kNormal, 0, 0,
      MakeRefCounted<DriverTransport>(
          OwnedDriverObject(&FakeDriver(), transport)),
      NodeLinkMemory::Create(WrapRefCounted(&node), LinkSide::kA, 0,
                             std::move(mapping)));
  EXPECT_TRUE(node.AddConnection(remote, Node::Connection{link, nullptr}));
  return link;
}

TEST_F(TwoNodeTest, BrokersRelayWhatALinkCannotCarry) {
  Connect();
  NexoHandle second = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &second), 0u);
  auto [b2, n2] = hub_.CreatePair();
  NexoHandle p_broker = 0, p_second = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, b2, 1, 0, nullptr, &p_broker), 0u);
  ASSERT_EQ(
      api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr, &p_second),
      0u);
  hub_.DeliverAll();
  Node& first_node = NodeOf(normal_);
  Node& second_node = NodeOf(second);
  ASSERT_TRUE(second_node.GetAssignedName().is_valid());
  // Both see the same primary buffer, as if introduced.
  DriverMemoryWithMapping primary =
      NodeLinkMemory::AllocateMemory(FakeDriver());
  auto [t1, t2] = hub_.CreatePair();
  Ref<NodeLink> to_second = LinkWithoutObjects(
      first_node, second_node.GetAssignedName(), t1, primary.memory.Map());
  Ref<NodeLink> to_first =
      LinkWithoutObjects(second_node, first_node.GetAssignedName(), t2,
                         std::move(primary.mapping));
  // The second node's new buffer reaches the first through the broker.
  DriverMemory region(NewRegion(4096));
  DriverMemoryMapping mapping = region.Map();
  BlockAllocator(mapping.address(), 4096, 64).InitializeRegion();
  memcpy(static_cast<uint8_t*>(mapping.address()) + 64, "relayed", 8);
  ASSERT_TRUE(to_first->memory().AddBlockBuffer(41, 64, std::move(mapping)));
  to_first->AddBlockBuffer(41, 64, std::move(region));
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  Fragment seen = to_second->memory().GetFragment({41, 64, 64});
  ASSERT_TRUE(seen.is_addressable());
  EXPECT_STREQ(static_cast<const char*>(seen.address()), "relayed");

  // The checks of both ends.
  auto relayed = [](uint8_t id, NodeName from, size_t inner_size) {
    NodeMessageBuilder delivery(id == 66 ? NodeMessageKind::kRelayRequest
                                         : NodeMessageKind::kRelayedDelivery,
                                40);
    delivery.Set<uint64_t>(8, from.high);
    delivery.Set<uint64_t>(16, from.low);
    std::vector<uint8_t> inner = Delivery(0, 0, 0, 1);
    inner.resize(inner_size);
    delivery.Set<uint32_t>(24, delivery.AppendBytes(inner));
    return delivery.bytes();
  };
  const NodeName first_name = first_node.GetAssignedName();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    NexoDriverHandle to;
    NexoResult expected;
  } cases[] = {
      {"relay request at a normal node", relayed(66, first_name, 96),
       normal_transport_, 3},
      {"relayed delivery from a normal node", relayed(67, first_name, 96),
       broker_transport_, 3},
      {"relayed parcel, ignored",
       relayed(67, second_node.GetAssignedName(), 96), normal_transport_, 0},
      {"relayed message of 20 bytes",
       relayed(67, second_node.GetAssignedName(), 20), normal_transport_, 3},
      {"from a node with no link here", relayed(67, NodeName{3, 4}, 96),
       normal_transport_, 0},
      {"relay to a node the broker does not know",
       relayed(66, NodeName{3, 4}, 96), broker_transport_, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub_.Inject(c.to, c.bytes), c.expected) << c.what;
  }
  to_first->Deactivate();
  to_second->Deactivate();
  api_.Close(p_broker, 0, nullptr);
  api_.Close(p_second, 0, nullptr);
  api_.Close(second, 0, nullptr);
}

TEST_F(TwoNodeTest, ABrokerIntroducesTwoOfItsNodes) {
  Connect();
  NexoHandle second = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &second), 0u);
  auto [b2, n2] = hub_.CreatePair();
  NexoHandle p_broker = 0, p_second = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, b2, 1, 0, nullptr, &p_broker), 0u);
  ASSERT_EQ(
      api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr, &p_second),
      0u);
  hub_.DeliverAll();
  Node& first_node = NodeOf(normal_);
  Node& second_node = NodeOf(second);
  const NodeName second_name = second_node.GetAssignedName();
  std::vector<Ref<NodeLink>> got;
  // Two requests before the answer: one introduction serves both.
  for (int i = 0; i < 2; ++i) {
    first_node.EstablishLink(second_name, [&got](Ref<NodeLink> link) {
      got.push_back(std::move(link));
    });
  }
  EXPECT_TRUE(got.empty());
  const size_t regions = FakeDriverRegionsAllocated();
  hub_.DeliverAll();
  EXPECT_EQ(FakeDriverRegionsAllocated(), regions + 1);
  EXPECT_EQ(hub_.num_rejected(), 0u);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0]->remote_node_name(), second_name);
  EXPECT_EQ(got[0]->link_side(), LinkSide::kA);
  EXPECT_EQ(got[0]->remote_node_type(), Node::Type::kNormal);
  Ref<NodeLink> back = second_node.GetLink(first_node.GetAssignedName());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->link_side(), LinkSide::kB);
  // Both ends count ids in the one new buffer.
  EXPECT_EQ(got[0]->memory().AllocateSublinkIds(1), 12u);
  EXPECT_EQ(back->memory().AllocateSublinkIds(1), 13u);
  // The new link carries traffic: a memory request is a broker's business,
  // so the peer refuses it, which shows the message arrived.
  NodeMessageBuilder request(NodeMessageKind::kMemoryRequest, 16);
  request.Set<uint32_t>(8, 4096);
  ASSERT_TRUE(got[0]->Transmit(request));
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 1u);
  // A link that exists is given at once.
  Ref<NodeLink> again;
  first_node.EstablishLink(second_name,
                           [&again](Ref<NodeLink> link) { again = link; });
  EXPECT_EQ(again, got[0]);

  // A node the broker does not know cannot be introduced.
  bool failed = false;
  first_node.EstablishLink(NodeName{3, 4},
                           [&failed](Ref<NodeLink> link) { failed = !link; });
  hub_.DeliverAll();
  EXPECT_TRUE(failed);
  // The broker only: an introduction request at a normal node, and an
  // introduction from one, are refused; so is a side byte of 2.
  NodeMessageBuilder ask(NodeMessageKind::kIntroductionRequest, 24);
  EXPECT_EQ(hub_.Inject(normal_transport_, ask.bytes()), 3u);
  NodeMessageBuilder bad_side(NodeMessageKind::kIntroduction, 48);
  bad_side.Set<uint8_t>(24, 2);
  EXPECT_EQ(hub_.Inject(normal_transport_, bad_side.bytes()), 3u);
  NodeMessageBuilder from_normal(NodeMessageKind::kIntroduction, 48);
  EXPECT_EQ(hub_.Inject(broker_transport_, from_normal.bytes()), 3u);
  NodeMessageBuilder no_transport(NodeMessageKind::kIntroduction, 48);
  no_transport.Set<uint32_t>(32, kNoDriverObject);
  no_transport.Set<uint32_t>(36, kNoDriverObject);
  EXPECT_EQ(hub_.Inject(normal_transport_, no_transport.bytes()), 3u);

  got.clear();
  back = again = nullptr;
  api_.Close(p_broker, 0, nullptr);
  api_.Close(p_second, 0, nullptr);
  api_.Close(second, 0, nullptr);
}

TEST_F(TwoNodeTest, HandshakeMessagesAreChecked) {
  struct Case {
    const char* what;
    uint32_t block_size;
    bool zero_name;
    size_t buffer_size;
    NexoResult expected;
  } cases[] = {
      {"full block", 64, false, NodeLinkMemory::kPrimaryBufferSize, 0},
      {"without the features layer", 56, false,
       NodeLinkMemory::kPrimaryBufferSize, 0},
      {"block of 48", 48, false, NodeLinkMemory::kPrimaryBufferSize, 3},
      {"unnamed broker", 64, true, NodeLinkMemory::kPrimaryBufferSize, 3},
      {"no primary buffer", 64, false, 0, 3},
      {"primary buffer under 131,072 bytes", 64, false,
       NodeLinkMemory::kPrimaryBufferSize - 8, 3},
  };
  for (const Case& c : cases) {
    auto [t0, t1] = hub_.CreatePair();
    NexoHandle normal = 0;
    ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &normal), 0u);
    NexoHandle portal = 0;
    ASSERT_EQ(
        api_.ConnectNode(normal, t1, 1, kConnectToBroker, nullptr, &portal),
        0u);
    NodeMessageBuilder hello(NodeMessageKind::kBrokerGreeting, c.block_size);
    if (!c.zero_name) hello.Set<uint64_t>(8, 7);
    hello.Set<uint64_t>(24, 9);
    if (c.block_size >= 56) {
      hello.Set<uint32_t>(44, 1);  // One initial portal, matching ours.
      hello.Set<uint32_t>(48, kNoDriverObject);
      if (c.buffer_size) {
        DriverMemoryWithMapping primary;
        primary.memory = DriverMemory(NewRegion(c.buffer_size));
        primary.mapping = primary.memory.Map();
        if (c.buffer_size >= NodeLinkMemory::kPrimaryBufferSize) {
          NodeLinkMemory::InitializePrimaryBuffer(primary.mapping.address());
        }
        hello.Set<uint32_t>(
            48, hello.AppendDriverObject(primary.memory.TakeDriverObject()));
      }
    }
    Wire wire = Finish(hello, t1);
    EXPECT_EQ(hub_.InjectWithHandles(t1, wire.bytes, wire.handles), c.expected)
        << c.what;
    EXPECT_EQ(NodeOf(normal).GetAssignedName().is_valid(), c.expected == 0)
        << c.what;
    // A refused greeting ends the attempt: the waiting portal is dead.
    EXPECT_EQ(StatusFlags(portal), c.expected ? NEXO_PORTAL_STATUS_PEER_CLOSED |
                                                    NEXO_PORTAL_STATUS_DEAD
                                              : 0u)
        << c.what;
    api_.Close(portal, 0, nullptr);
    api_.Close(normal, 0, nullptr);
    (void)t0;
  }
}

// Each kind of connection waits for one greeting: a well-formed greeting
// of another kind ends the attempt, while the connector that expects it
// takes it.
TEST_F(TwoNodeTest, EachConnectorTakesOnlyTheGreetingItWaitsFor) {
  struct Case {
    const char* what;
    bool broker;
    uint32_t flags;
    NodeMessageKind greeting;
    NexoResult expected;
  } cases[] = {
      {"broker from a node", true, 0, NodeMessageKind::kNodeGreeting, 0},
      {"broker from a broker", true, kConnectToBroker,
       NodeMessageKind::kNodeGreeting, 3},
      {"node to its broker", false, kConnectToBroker,
       NodeMessageKind::kNodeGreeting, 3},
      {"referred node", false, kConnectViaReferrer,
       NodeMessageKind::kNodeGreeting, 3},
      {"broker from a node, referred greeting", true, 0,
       NodeMessageKind::kReferredNodeGreeting, 3},
      {"referred node, referred greeting", false, kConnectViaReferrer,
       NodeMessageKind::kReferredNodeGreeting, 3},
  };
  for (const Case& c : cases) {
    auto [t0, t1] = hub_.CreatePair();
    NexoHandle node = 0;
    ASSERT_EQ(api_.CreateNode(&FakeDriver(), c.broker ? 1 : 0, nullptr, &node),
              0u);
    NexoHandle portal = 0;
    ASSERT_EQ(api_.ConnectNode(node, t1, 1, c.flags, nullptr, &portal), 0u)
        << c.what;
    NodeMessageBuilder hello(c.greeting, 24);
    hello.Set<uint32_t>(12, 1);
    hello.Set<uint32_t>(16, hello.AppendFeatureSet(0));
    Wire wire = Finish(hello, t1);
    EXPECT_EQ(hub_.InjectWithHandles(t1, wire.bytes, wire.handles), c.expected)
        << c.what;
    EXPECT_EQ(StatusFlags(portal), c.expected ? NEXO_PORTAL_STATUS_PEER_CLOSED |
                                                    NEXO_PORTAL_STATUS_DEAD
                                              : 0u)
        << c.what;
    api_.Close(portal, 0, nullptr);
    api_.Close(node, 0, nullptr);
    hub_.DeliverAll();
    (void)t0;
  }
}

TEST_F(TwoNodeTest, EarlyParcelsWaitForTheirSublinkAndRetiredOnesVanish) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  // Sublink 7 does not exist yet: its parcel is held.
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(7, 0, 0, 1)), 0u);
  // Route 0 closes; a late parcel for it is dropped without complaint.
  ASSERT_EQ(api_.Close(broker_portals_[0], 0, nullptr), 0u);
  open_.erase(open_.begin());
  hub_.DeliverAll();
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(0, 3, 0, 1)), 0u);
  // Held parcels are bounded per link.
  for (uint64_t n = 1; n < NodeLink::kMaxEarlyParcels; ++n) {
    ASSERT_EQ(hub_.Inject(normal_transport_, Delivery(8, n, 0, 1)), 0u);
  }
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(8, 0, 0, 1)), 3u);
}

std::vector<uint8_t> TextDelivery(uint64_t sublink, uint64_t sequence,
                                  const std::string& text) {
  NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
  message.Set<uint64_t>(8, sublink);
  message.Set<uint64_t>(16, sequence);
  message.Set<uint32_t>(28, 1);
  message.Set(32, FragmentDescriptor());
  message.Set<uint32_t>(
      48, message.AppendBytes(std::span<const uint8_t>(
              reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return message.bytes();
}

TEST_F(TwoNodeTest, HeldParcelsReachTheirRouterInArrivalOrder) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  ASSERT_EQ(hub_.Inject(normal_transport_, TextDelivery(7, 1, "second")), 0u);
  ASSERT_EQ(hub_.Inject(normal_transport_, TextDelivery(7, 0, "first")), 0u);
  Ref<Router> router = Router::Create();
  Ref<RemoteRouterLink> remote = link->AddRemoteRouterLink(
      7, FragmentRef(), LinkType::kCentral, link->link_side(), router);
  ASSERT_TRUE(remote);
  // A taken sublink is refused and the first one stays.
  EXPECT_FALSE(link->AddRemoteRouterLink(7, FragmentRef(), LinkType::kCentral,
                                         link->link_side(), Router::Create()));
  link->DeliverHeldParcels(7);
  NexoHandle handle = ReleaseAsHandle(WrapRefCounted(router.get()));
  EXPECT_EQ(GetText(handle), "first");
  EXPECT_EQ(GetText(handle), "second");
  api_.Close(handle, 0, nullptr);
  link->RemoveRemoteRouterLink(7);
}

TEST_F(TwoNodeTest, SubparcelsAreCheckedAndBounded) {
  Connect();
  const NexoDriverHandle t = normal_transport_;
  // Three parts arriving out of order: the last completes the parcel,
  // whose main part has no subparcel boxes to take the others.
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 0, 2, 3)), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 0, 1, 3)), 0u);
  EXPECT_EQ(StatusFlags(normal_portals_[0]), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 0, 0, 3)), 3u);
  // A repeated index, and counts that disagree.
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 1, 0, 2)), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 1, 0, 2)), 3u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 2, 0, 2)), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 2, 1, 3)), 3u);
  // 1,024 parts is the most a parcel may have.
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 3, 1023, 1024)), 0u);
  // Assemblies under way are bounded per link.
  size_t open_assemblies = 3;
  for (uint64_t n = 4; open_assemblies < NodeLink::kMaxPartialParcels; ++n) {
    ASSERT_EQ(hub_.Inject(t, Delivery(0, n, 0, 2)), 0u);
    ++open_assemblies;
  }
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 100000, 0, 2)), 3u);
}

// Subparcels may come before their main parcel and in any order: nothing
// reaches the route until the main parcel is here, and then its
// placeholder boxes are filled in subparcel order.
TEST_F(TwoNodeTest, SubparcelsFillTheMainParcelsBoxesInOrder) {
  Connect();
  auto piece = [](uint32_t index, const std::string& text,
                  std::vector<uint32_t> types) {
    NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
    message.Set<uint64_t>(8, 0);
    message.Set<uint64_t>(16, 0);
    message.Set<uint32_t>(24, index);
    message.Set<uint32_t>(28, 3);
    message.Set(32, FragmentDescriptor());
    message.Set<uint32_t>(
        48, message.AppendBytes(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    if (!types.empty()) {
      message.Set<uint32_t>(52, message.AppendElements(types.data(), 4,
                                                       types.size()));
    }
    return message.bytes();
  };
  const NexoHandle b = normal_portals_[0];
  EXPECT_EQ(hub_.Inject(normal_transport_, piece(2, "second", {})), 0u);
  EXPECT_EQ(hub_.Inject(normal_transport_, piece(1, "first", {})), 0u);
  NexoResult result;
  GetText(b, &result);
  EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
  EXPECT_EQ(hub_.Inject(normal_transport_,
                        piece(0, "main", {kSubparcelHandleType,
                                          kSubparcelHandleType})),
            0u);
  char text[8];
  size_t size = sizeof(text);
  NexoHandle boxes[2];
  size_t num_boxes = 2;
  ASSERT_EQ(api_.Get(b, 0, nullptr, text, &size, boxes, &num_boxes, nullptr),
            0u);
  EXPECT_EQ(std::string(text, size), "main");
  ASSERT_EQ(num_boxes, 2u);
  for (auto [box, expected] : {std::pair{boxes[0], "first"},
                               std::pair{boxes[1], "second"}}) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    ASSERT_EQ(api_.Unbox(box, 0, nullptr, &contents), 0u);
    ASSERT_EQ(contents.type, NEXO_BOX_TYPE_SUBPARCEL);
    EXPECT_EQ(GetText(contents.object), expected);
    api_.Close(contents.object, 0, nullptr);
  }
  // A main parcel with one box for two subparcels is refused once all
  // three are here.
  auto with_sequence = [](std::vector<uint8_t> bytes, uint64_t n) {
    memcpy(bytes.data() + 24 + 16, &n, sizeof(n));
    return bytes;
  };
  EXPECT_EQ(hub_.Inject(normal_transport_,
                        with_sequence(piece(1, "x", {}), 1)),
            0u);
  EXPECT_EQ(hub_.Inject(normal_transport_,
                        with_sequence(piece(0, "y", {kSubparcelHandleType}), 1)),
            0u);
  EXPECT_EQ(hub_.Inject(normal_transport_,
                        with_sequence(piece(2, "z", {}), 1)),
            3u);
}

TEST_F(TwoNodeTest, RetiredSublinksAreForgottenAfterTwoGenerations) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  // Shared with the link, which outlives this test's body.
  auto clock = std::make_shared<uint64_t>(1'000'000'000'000);
  uint64_t& now = *clock;
  link->SetClockForTesting([clock] { return *clock; });
  constexpr uint64_t kSecond = 1'000'000'000;
  link->RemoveRemoteRouterLink(9);
  now += 100 * kSecond;
  // Still retired: a late parcel is dropped, not held.
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(9, 0, 0, 1)), 0u);
  now += 210 * kSecond;
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(9, 1, 0, 1)), 0u);
  now += 310 * kSecond;
  // Forgotten: this parcel is held for a sublink 9 that may come.
  EXPECT_EQ(hub_.Inject(normal_transport_, TextDelivery(9, 0, "held")), 0u);
  Ref<Router> router = Router::Create();
  ASSERT_TRUE(link->AddRemoteRouterLink(9, FragmentRef(), LinkType::kCentral,
                                        link->link_side(), router));
  link->DeliverHeldParcels(9);
  NexoHandle handle = ReleaseAsHandle(WrapRefCounted(router.get()));
  EXPECT_EQ(GetText(handle), "held");
  api_.Close(handle, 0, nullptr);
  link->RemoveRemoteRouterLink(9);
}

// Two normal nodes of one broker joined by a link whose transport carries
// no driver objects: the boxed regions of parcels on a route over it go
// round through the broker in ParcelObjects messages, and each parcel is
// delivered with its objects, in order, whichever half arrives first.
TEST_F(TwoNodeTest, ParcelObjectsTheLinkCannotCarryGoThroughTheBroker) {
  Connect();
  NexoHandle second = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &second), 0u);
  auto [b2, n2] = hub_.CreatePair();
  NexoHandle p_broker = 0, p_second = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, b2, 1, 0, nullptr, &p_broker), 0u);
  ASSERT_EQ(
      api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr, &p_second),
      0u);
  open_.insert(open_.end(), {p_broker, p_second});
  hub_.DeliverAll();
  Node& first_node = NodeOf(normal_);
  Node& second_node = NodeOf(second);
  DriverMemoryWithMapping primary =
      NodeLinkMemory::AllocateMemory(FakeDriver());
  auto [t1, t2] = hub_.CreatePair();
  auto link_over = [](Node& node, const NodeName& remote, LinkSide side,
                      NexoDriverHandle transport,
                      DriverMemoryMapping mapping) {
    reinterpret_cast<FakeTransport*>(static_cast<uintptr_t>(transport))
        ->carries_objects = false;
    Ref<NodeLink> link = NodeLink::CreateInactive(
        WrapRefCounted(&node), side, node.GetAssignedName(), remote,
        Node::Type::kNormal, 0, 0,
        MakeRefCounted<DriverTransport>(
            OwnedDriverObject(&FakeDriver(), transport)),
        NodeLinkMemory::Create(WrapRefCounted(&node), side, 0,
                               std::move(mapping)));
    EXPECT_TRUE(node.AddConnection(remote, Node::Connection{link, nullptr}));
    EXPECT_TRUE(link->Activate());
    return link;
  };
  Ref<NodeLink> to_second =
      link_over(first_node, second_node.GetAssignedName(), LinkSide::kA, t1,
                primary.memory.Map());
  Ref<NodeLink> to_first =
      link_over(second_node, first_node.GetAssignedName(), LinkSide::kB, t2,
                std::move(primary.mapping));
  Ref<Router> a = Router::Create();
  Ref<Router> b = Router::Create();
  for (auto [link, router] : {std::pair{to_second, a}, std::pair{to_first, b}}) {
    Ref<RemoteRouterLink> remote = link->AddRemoteRouterLink(
        0, link->memory().GetInitialRouterLinkState(0), LinkType::kCentral,
        link->link_side(), router);
    ASSERT_TRUE(remote);
    router->SetOutwardLink(WrapRefCounted<RouterLink>(remote.get()));
  }
  const NexoHandle a_handle = ReleaseAsHandle(a);
  const NexoHandle b_handle = ReleaseAsHandle(b);
  open_.insert(open_.end(), {a_handle, b_handle});
  std::mt19937 random(3);
  constexpr int kParcels = 30;
  for (int i = 0; i < kParcels; ++i) {
    NexoDriverHandle region = NewRegion(4096 + 64 * i).release();
    NexoBoxContents contents{sizeof(contents), NEXO_BOX_TYPE_DRIVER_OBJECT, 0,
                             region, nullptr, nullptr};
    NexoHandle box = 0;
    ASSERT_EQ(api_.Box(normal_, &contents, 0, nullptr, &box), 0u);
    const std::string text = std::to_string(i);
    ASSERT_EQ(api_.Put(a_handle, text.data(), text.size(), &box, 1, 0,
                       nullptr),
              0u);
    for (int step = random() % 3; step > 0; --step) {
      const size_t pending = hub_.num_transports_with_messages();
      if (pending) hub_.DeliverOneTo(random() % pending);
    }
  }
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  for (int i = 0; i < kParcels; ++i) {
    char buffer[8];
    size_t size = sizeof(buffer);
    NexoHandle box = 0;
    size_t num_handles = 1;
    ASSERT_EQ(api_.Get(b_handle, 0, nullptr, buffer, &size, &box,
                       &num_handles, nullptr),
              0u);
    EXPECT_EQ(std::string(buffer, size), std::to_string(i));
    ASSERT_EQ(num_handles, 1u);
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    ASSERT_EQ(api_.Unbox(box, 0, nullptr, &contents), 0u);
    ASSERT_EQ(contents.type, NEXO_BOX_TYPE_DRIVER_OBJECT);
    NexoSharedMemoryInfo info{sizeof(info), 0};
    ASSERT_EQ(FakeDriver().GetSharedMemoryInfo(contents.object, 0, nullptr,
                                               &info),
              0u);
    EXPECT_EQ(info.region_num_bytes, 4096u + 64 * i);
    FakeDriver().Close(contents.object, 0, nullptr);
  }
  to_second->Deactivate();
  to_first->Deactivate();
  api_.Close(second, 0, nullptr);
  hub_.DeliverAll();
}

}  // namespace
}  // namespace nexo
