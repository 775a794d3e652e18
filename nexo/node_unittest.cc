#include "nexo/node.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_link.h"
#include "nexo/node_message.h"

namespace nexo {
namespace {

TEST(NodeTest, OnlyABrokerIsNamedAtBirth) {
  auto broker = MakeRefCounted<Node>(Node::Type::kBroker, FakeDriver(),
                                     nullptr);
  auto normal = MakeRefCounted<Node>(Node::Type::kNormal, FakeDriver(),
                                     nullptr);
  EXPECT_TRUE(broker->GetAssignedName().is_valid());
  EXPECT_FALSE(normal->GetAssignedName().is_valid());
}

TEST(NodeTest, CopiesOnlyTheGivenPartOfTheOptions) {
  const uint32_t features[] = {kMemV2FeatureId};
  NexoCreateNodeOptions options{24, 1, features, 1, features, 1};
  auto node = MakeRefCounted<Node>(Node::Type::kNormal, FakeDriver(),
                                   &options);
  EXPECT_EQ(node->options().size, 48u);
  EXPECT_EQ(node->options().memory_flags, 1u);
  EXPECT_EQ(node->options().num_enabled_features, 0u);
  EXPECT_EQ(node->options().disabled_features, nullptr);
}

TEST(NodeTest, FeatureIsOnOnlyWhenEnabledAndNotDisabled) {
  const uint32_t feature[] = {kMemV2FeatureId};
  const uint32_t other[] = {7};
  struct Case {
    const uint32_t* enabled;
    const uint32_t* disabled;
    uint64_t want;
  } cases[] = {
      {feature, nullptr, 1}, {feature, feature, 0},
      {other, nullptr, 0},   {feature, other, 1},
  };
  for (const Case& c : cases) {
    NexoCreateNodeOptions options{48, 0, c.enabled, 1, c.disabled,
                                  c.disabled ? 1u : 0u};
    auto node = MakeRefCounted<Node>(Node::Type::kNormal, FakeDriver(),
                                     &options);
    EXPECT_EQ(node->features(), c.want);
  }
}

// Nodes of one process joined over fake transport pairs whose deliveries
// the test drives: brokers linked with each other, normal nodes each
// linked with one broker.
class NodeNetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    api_.size = sizeof(api_);
    ASSERT_EQ(GetNexoAPI(&api_), NEXO_RESULT_OK);
  }
  void TearDown() override {
    for (NexoHandle h : portals_) api_.Close(h, 0, nullptr);
    for (NexoHandle h : nodes_) api_.Close(h, 0, nullptr);
    hub_.DeliverAll();
  }

  Node& AddNode(Node::Type type) {
    NexoHandle node = 0;
    EXPECT_EQ(api_.CreateNode(&FakeDriver(), type == Node::Type::kBroker,
                              nullptr, &node),
              0u);
    nodes_.push_back(node);
    return *static_cast<Node*>(APIObject::FromHandle(node));
  }
  static NexoHandle HandleOf(Node& node) {
    return reinterpret_cast<uintptr_t>(static_cast<APIObject*>(&node));
  }
  // Connects `node` to `broker`: a normal node joins it, a broker links
  // with it as a peer.
  void Join(Node& node, Node& broker) {
    auto [a, b] = hub_.CreatePair();
    const uint32_t broker_flags =
        node.type() == Node::Type::kBroker ? uint32_t{kConnectToBroker} : 0u;
    NexoHandle p = 0, q = 0;
    ASSERT_EQ(api_.ConnectNode(HandleOf(broker), a, 1, broker_flags, nullptr,
                               &p),
              0u);
    ASSERT_EQ(api_.ConnectNode(HandleOf(node), b, 1, kConnectToBroker, nullptr,
                               &q),
              0u);
    portals_.insert(portals_.end(), {p, q});
    hub_.DeliverAll();
    ASSERT_TRUE(node.GetLink(broker.GetAssignedName()));
  }
  // Asks `from` for a link to `to` and delivers everything; null when
  // none came.
  Ref<NodeLink> Establish(Node& from, Node& to) {
    Ref<NodeLink> got;
    bool answered = false;
    from.EstablishLink(to.GetAssignedName(), [&](Ref<NodeLink> link) {
      got = std::move(link);
      answered = true;
    });
    hub_.DeliverAll();
    EXPECT_TRUE(answered);
    return got;
  }
  // Whether `link` carries traffic to its peer: a memory request is a
  // broker's business, so the normal node at the other end refuses it,
  // which shows that it arrived.
  bool Carries(NodeLink& link) {
    const size_t before = hub_.num_rejected();
    NodeMessageBuilder request = node_messages::MemoryRequest::Write();
    request.Set<uint32_t>(8, 4096);
    EXPECT_TRUE(link.Transmit(request));
    hub_.DeliverAll();
    return hub_.num_rejected() == before + 1;
  }

  NexoAPI api_{};
  FakeTransportHub hub_;
  std::vector<NexoHandle> nodes_;
  std::vector<NexoHandle> portals_;
};

// Two brokers, each with a node of its own: either node gets a link to
// the other. The broker that is side A on the brokers' link always makes
// the introduction: asked by its own node, it introduces the two itself;
// asked through the other broker, which cannot, it first gets itself
// introduced to the asking node.
TEST_F(NodeNetworkTest, NodesOfTwoBrokersAreIntroducedThroughBoth) {
  Node& first_broker = AddNode(Node::Type::kBroker);
  Node& second_broker = AddNode(Node::Type::kBroker);
  Join(second_broker, first_broker);
  Ref<NodeLink> brokers = first_broker.GetLink(second_broker.GetAssignedName());
  ASSERT_TRUE(brokers);
  Node& side_a = brokers->link_side() == LinkSide::kA ? first_broker : second_broker;
  Node& side_b = &side_a == &first_broker ? second_broker : first_broker;
  brokers = nullptr;
  struct Case {
    const char* what;
    Node& requester_broker;
    Node& target_broker;
  } cases[] = {
      {"asked by a node of side A", side_a, side_b},
      {"asked by a node of side B", side_b, side_a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node& requester = AddNode(Node::Type::kNormal);
    Node& target = AddNode(Node::Type::kNormal);
    Join(requester, c.requester_broker);
    Join(target, c.target_broker);
    const size_t rejected = hub_.num_rejected();
    Ref<NodeLink> link = Establish(requester, target);
    ASSERT_TRUE(link);
    EXPECT_EQ(hub_.num_rejected(), rejected);
    EXPECT_EQ(link->remote_node_name(), target.GetAssignedName());
    Ref<NodeLink> back = target.GetLink(requester.GetAssignedName());
    ASSERT_TRUE(back);
    EXPECT_NE(link->link_side(), back->link_side());
    // Both know the new link through the broker that made it.
    std::optional<Node::Connection> known =
        requester.GetConnection(target.GetAssignedName());
    ASSERT_TRUE(known && known->broker);
    EXPECT_EQ(known->broker->remote_node_name(), side_a.GetAssignedName());
    // The requester's broker learnt the target; the other broker had to
    // be introduced to the requester only when it is side A.
    EXPECT_TRUE(c.requester_broker.GetLink(target.GetAssignedName()));
    EXPECT_EQ(static_cast<bool>(
                  c.target_broker.GetLink(requester.GetAssignedName())),
              &c.target_broker == &side_a);
    EXPECT_TRUE(Carries(*link));
    EXPECT_TRUE(Carries(*back));
  }
}

// An introduction to a node no broker knows fails at the requester; so
// does one whose only broker goes before answering, and a broker waits for
// every broker it asked before giving up.
TEST_F(NodeNetworkTest, IntroductionsNoBrokerCanMakeFail) {
  Node& first_broker = AddNode(Node::Type::kBroker);
  Node& second_broker = AddNode(Node::Type::kBroker);
  Node& third_broker = AddNode(Node::Type::kBroker);
  Join(second_broker, first_broker);
  Join(third_broker, first_broker);
  Join(third_broker, second_broker);
  Node& requester = AddNode(Node::Type::kNormal);
  Join(requester, third_broker);
  const NodeName nobody{3, 4};
  bool failed = false;
  requester.EstablishLink(nobody, [&](Ref<NodeLink> link) { failed = !link; });
  hub_.DeliverAll();
  EXPECT_TRUE(failed);
  EXPECT_EQ(hub_.num_rejected(), 0u);

  // The third broker asks both others; one refusal is not the answer.
  std::vector<bool> answers;
  third_broker.EstablishLink(nobody, [&](Ref<NodeLink> link) {
    answers.push_back(static_cast<bool>(link));
  });
  Ref<NodeLink> to_first = third_broker.GetLink(first_broker.GetAssignedName());
  Ref<NodeLink> to_second =
      third_broker.GetLink(second_broker.GetAssignedName());
  ASSERT_TRUE(to_first && to_second);
  third_broker.NotifyIntroductionFailed(*to_first, nobody);
  EXPECT_TRUE(answers.empty());
  // A broker gone before answering fails what waited on it.
  to_second->Deactivate();
  EXPECT_EQ(answers, std::vector<bool>{false});
  hub_.DeliverAll();
  EXPECT_EQ(answers.size(), 1u);
}

// Shutting a node down answers every link still being sought with null,
// drops what waited for a broker link unanswered, and leaves the node
// refusing new work.
TEST_F(NodeNetworkTest, ShutDownFailsPendingIntroductionsAndDropsBrokerWaiters) {
  Node& broker = AddNode(Node::Type::kBroker);
  Node& normal = AddNode(Node::Type::kNormal);
  Join(normal, broker);
  std::vector<bool> answers;
  // Asked but not yet answered: the request is still on its way.
  normal.EstablishLink(NodeName{5, 6}, [&](Ref<NodeLink> link) {
    answers.push_back(static_cast<bool>(link));
  });
  Node& brokerless = AddNode(Node::Type::kNormal);
  bool waiter_ran = false;
  brokerless.WaitForBrokerLinkAsync(
      [&](Ref<NodeLink>) { waiter_ran = true; });

  normal.ShutDown();
  brokerless.ShutDown();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_FALSE(waiter_ran);
  EXPECT_EQ(normal.GetAssignedName(), NodeName());
  EXPECT_FALSE(normal.GetBrokerLink());
  hub_.DeliverAll();
  EXPECT_EQ(answers.size(), 1u);
  normal.EstablishLink(broker.GetAssignedName(), [&](Ref<NodeLink> link) {
    answers.push_back(static_cast<bool>(link));
  });
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  brokerless.WaitForBrokerLinkAsync(
      [&](Ref<NodeLink>) { waiter_ran = true; });
  EXPECT_FALSE(waiter_ran);
}

// Only a broker takes an introduction request from another broker, and
// only on its side A of their link.
TEST_F(NodeNetworkTest, IndirectRequestsComeOnlyToSideAOfABrokerLink) {
  Node& first_broker = AddNode(Node::Type::kBroker);
  Node& second_broker = AddNode(Node::Type::kBroker);
  Join(second_broker, first_broker);
  Node& normal = AddNode(Node::Type::kNormal);
  Join(normal, first_broker);
  Ref<NodeLink> from_first =
      first_broker.GetLink(second_broker.GetAssignedName());
  Ref<NodeLink> from_second =
      second_broker.GetLink(first_broker.GetAssignedName());
  Ref<NodeLink> at_normal = normal.GetLink(first_broker.GetAssignedName());
  Ref<NodeLink> side_a = from_first->link_side() == LinkSide::kA ? from_first
                                                             : from_second;
  Ref<NodeLink> side_b = side_a == from_first ? from_second : from_first;
  auto request = [](const NodeName& requester, const NodeName& target) {
    NodeMessageBuilder message =
        node_messages::IndirectIntroductionRequest::Write();
    message.Set(8, requester);
    message.Set(24, target);
    return message.bytes();
  };
  const std::vector<uint8_t> well_formed =
      request(normal.GetAssignedName(), NodeName{7, 8});
  struct Case {
    const char* what;
    NodeLink& link;
    std::vector<uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"side A of the brokers' link", *side_a, well_formed, true},
      {"side B of the brokers' link", *side_b, well_formed, false},
      {"a normal node", *at_normal, well_formed, false},
      {"naming one node twice", *side_a,
       request(normal.GetAssignedName(), normal.GetAssignedName()), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.link.AcceptRawMessage(c.bytes, {}, c.link.transport()),
              c.accepted)
        << c.what;
  }
  hub_.DeliverAll();
}

}  // namespace
}  // namespace nexo
