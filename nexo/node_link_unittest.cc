// Node links between two nodes: connecting and the handshakes, brokers
// introducing, referring and relaying for their nodes, and the node
// messages a link refuses. Parcels, routes and link memory over a node
// link are tested in the node_link_*_unittest.cc files and in
// node_link_memory_unittest.cc.

#include "nexo/node_link.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/block_allocator.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_message.h"
#include "nexo/router.h"
#include "nexo/two_node_fixture_for_testing.h"

namespace nexo {
namespace {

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
        flags, {router}, [&owner, &calls, router](Ref<NodeLink> link) {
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
  EXPECT_TRUE(StatusFlags(referred_portals[2]) &
              NEXO_PORTAL_STATUS_PEER_CLOSED);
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
  // A repeated failure notice is refused, as the broker answers once;
  // ReferNode is a broker's business and ReferralDone a broker's answer.
  NodeMessageBuilder failed = node_messages::ReferralFailed::Write();
  failed.Set<uint64_t>(8, 0);
  const Wire again = Finish(failed, normal_transport_);
  EXPECT_FALSE(Receive(*NodeOf(normal_).GetBrokerLink(), again));
  NodeMessageBuilder refer = node_messages::ReferNode::Write();
  refer.Set<uint64_t>(8, 5);
  const Wire to_normal = Finish(refer, normal_transport_);
  EXPECT_FALSE(Receive(*NodeOf(normal_).GetBrokerLink(), to_normal));
  NodeMessageBuilder done = node_messages::ReferralDone::Write();
  done.Set<uint64_t>(8, 0);
  const Wire from_normal = Finish(done, broker_transport_);
  EXPECT_FALSE(Receive(*BrokerSideLink(), from_normal));
  NodeMessageBuilder unknown = node_messages::ReferralDone::Write();
  unknown.Set<uint64_t>(8, 99);
  const Wire not_pending = Finish(unknown, normal_transport_);
  EXPECT_FALSE(Receive(*NodeOf(normal_).GetBrokerLink(), not_pending));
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
  // A newer peer's kinds carry blocks this build cannot judge, or none.
  std::vector<uint8_t> unknown_header_only(24, 0);
  unknown_header_only[0] = 24;
  unknown_header_only[2] = 99;
  std::vector<uint8_t> unknown_block_of_12(40, 0);
  unknown_block_of_12[0] = 24;
  unknown_block_of_12[2] = 99;
  unknown_block_of_12[24] = 12;
  // Its driver objects are checked all the same.
  std::vector<uint8_t> unknown_bad_table = unknown_header_only;
  unknown_bad_table[16] = 0xf0;
  std::vector<uint8_t> known_block_of_12 = unknown_block_of_12;
  known_block_of_12[2] = static_cast<uint8_t>(NodeMessageKind::kRouteLoss);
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
      {"unknown kind, header only", unknown_header_only, normal_transport_, 0},
      {"unknown kind, 12-byte block", unknown_block_of_12, normal_transport_,
       0},
      {"unknown kind, table outside the message", unknown_bad_table,
       normal_transport_, 3},
      {"known kind, 12-byte block", known_block_of_12, normal_transport_, 3},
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
  // Every driver object is rebuilt on arrival, whether a field names it
  // or not and whatever the kind: a message of a kind this build does not
  // know, or one whose fields name no object, closes the objects it
  // brought, and one the driver cannot rebuild (its bytes gone from the
  // entry) makes the message invalid.
  for (const uint8_t kind :
       {uint8_t{99}, static_cast<uint8_t>(NodeMessageKind::kRouteLoss)}) {
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << int{kind} << ", damaged "
                                      << damaged);
      FakeDriverObject object;
      NodeMessageBuilder m(static_cast<NodeMessageKind>(kind), 16);
      m.Set<uint64_t>(8, 77);
      ASSERT_EQ(m.AppendDriverObject(OwnedDriverObject(&FakeDriver(),
                                                       object.handle())),
                0u);
      Wire wire = Finish(m, normal_transport_);
      ASSERT_TRUE(wire.handles.empty());
      if (damaged) {
        uint32_t table;
        memcpy(&table, wire.bytes.data() + 16, sizeof(table));
        std::fill_n(wire.bytes.begin() + table + 8, 4, 0);
      }
      EXPECT_EQ(hub_.InjectWithHandles(normal_transport_, wire.bytes, {}),
                damaged ? 3u : 0u);
      EXPECT_EQ(object.closes, damaged ? 0 : 1);
    }
  }
  // Parcel 0 arrived through the version-1 header case; a second parcel 0
  // is one the queue refuses.
  EXPECT_EQ(GetText(normal_portals_[0]), "z");
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(0, 0, 0, 1)), 3u);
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

}  // namespace
}  // namespace nexo
