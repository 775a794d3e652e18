// Routes that change shape across nodes: portals moving to another node,
// the proxies they leave behind stepping out, bridges between merged
// routes being bypassed, and the checks on the messages that do it.

#include "nexo/node_link.h"

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_message.h"
#include "nexo/remote_router_link.h"
#include "nexo/router.h"
#include "nexo/two_node_fixture_for_testing.h"

namespace nexo {
namespace {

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
  RouteRecord unknown_buffer = bypassed_with_state;
  unknown_buffer.new_link_state_buffer = 0x7777;
  unknown_buffer.new_link_state_offset = 0;
  unknown_buffer.new_link_state_size = 64;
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
      {"a state in a buffer this side does not map", unknown_buffer, false},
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
    EXPECT_EQ(router->Close(), NEXO_RESULT_OK);
  }
  // Sublink 0 still belongs to the initial portal.
  EXPECT_TRUE(link->GetSublink(0));
  hub_.DeliverAll();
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
    for (auto [reader, count] :
         {std::pair{moved, from_p}, std::pair{p, from_moved}}) {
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
  ASSERT_EQ(
      api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr, &from_broker),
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
  ASSERT_EQ(api_.Get(broker_portals_[0], 0, nullptr, nullptr, &size, &at_broker,
                     &num_handles, nullptr),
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
  ASSERT_EQ(
      api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr, &from_broker),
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
    EXPECT_EQ(Receive(*link, wire), test.accepted);
  }
}

}  // namespace
}  // namespace nexo
