// The fixture of the node link tests: a broker and a normal node in one
// process, joined over fake transports whose deliveries the test drives,
// and helpers that write node messages as a peer would.

#ifndef NEXO_TWO_NODE_FIXTURE_FOR_TESTING_H_
#define NEXO_TWO_NODE_FIXTURE_FOR_TESTING_H_

#include <initializer_list>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node.h"
#include "nexo/node_connector.h"
#include "nexo/node_link.h"
#include "nexo/node_link_memory.h"
#include "nexo/node_message.h"
#include "nexo/portal_text_for_testing.h"
#include "nexo/router.h"

namespace nexo {

// A message with its driver objects serialised for `transport`, as a peer
// would send it.
struct Wire {
  std::vector<uint8_t> bytes;
  std::vector<NexoDriverHandle> handles;
};
inline Wire Finish(NodeMessageBuilder& message, NexoDriverHandle transport) {
  Wire wire;
  EXPECT_TRUE(message.Finalize(FakeDriver(), transport, wire.handles));
  wire.bytes = message.bytes();
  return wire;
}

// Hands `wire` to `link` as if its transport had delivered it.
[[nodiscard]] inline bool Receive(NodeLink& link, const Wire& wire) {
  return link.AcceptRawMessage(wire.bytes, wire.handles, link.transport());
}

inline OwnedDriverObject NewRegion(size_t size) {
  NexoDriverHandle handle = 0;
  EXPECT_EQ(FakeDriver().AllocateSharedMemory(size, 0, nullptr, &handle), 0u);
  return OwnedDriverObject(&FakeDriver(), handle);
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

  [[nodiscard]] NexoResult PutText(NexoHandle portal, const std::string& text) {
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
      if (pending) {
        EXPECT_TRUE(hub_.DeliverOneTo(random() % pending));
      }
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
    std::erase_if(open_,
                  [&](NexoHandle h) { return h == half1 || h == half2; });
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

// A parcel message of one byte, "z", for parcel `sequence` of `sublink`,
// as subparcel `index` of `count`.
inline std::vector<uint8_t> Delivery(uint64_t sublink, uint64_t sequence,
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

// Takes every free 64-byte block of the link memory.
inline std::vector<FragmentRef> ExhaustLinkStates(NodeLinkMemory& memory) {
  std::vector<FragmentRef> taken;
  for (;;) {
    Fragment fragment = memory.AllocateFragment(64);
    if (fragment.is_null()) return taken;
    taken.emplace_back(WrapRefCounted(&memory), fragment);
  }
}

}  // namespace nexo

#endif  // NEXO_TWO_NODE_FIXTURE_FOR_TESTING_H_
