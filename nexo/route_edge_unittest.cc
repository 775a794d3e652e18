/*
 * Exercises RouteEdge on its own, without routers or real transport, through links that report
 * their destruction to a counter in the fixture. The tests walk an edge through decay with and
 * without a link in place, check the boundary values of both lengths, and compare raw pointers to
 * see which link a parcel would take. The counter shows when the edge lets go of its references.
 */
#include "nexo/route_edge.h"

#include <cstdint>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "nexo/router.h"

namespace nexo {
namespace {

// A link that only counts its own destruction; the edge never calls into
// it beyond the local-peer query.
class CountedLink : public RouterLink {
 public:
  explicit CountedLink(int* destroyed) : destroyed_(destroyed) {}

  LinkType GetType() const override { return LinkType::kCentral; }
  RouterLinkState* GetLinkState() const override { return nullptr; }
  void WaitForLinkStateAsync(std::function<void()>) override {}
  Ref<Router> GetLocalPeer() override { return nullptr; }
  RemoteRouterLink* AsRemoteRouterLink() override { return nullptr; }
  void AllocateParcelData(size_t, bool, Parcel&) override {}
  void AcceptParcel(std::unique_ptr<Parcel>) override {}
  void AcceptRouteClosure(uint64_t) override {}
  void AcceptRouteDisconnected() override {}
  void MarkSideStable() override {}
  bool TryLockForBypass(const NodeName&) override { return false; }
  bool TryLockForClosure() override { return false; }
  void Unlock() override {}
  bool FlushOtherSideIfWaiting() override { return false; }
  bool CanNodeRequestBypass(const NodeName&) override { return false; }
  void BypassPeer(const NodeName&, uint64_t) override {}
  void StopProxying(uint64_t, uint64_t) override {}
  void ProxyWillStop(uint64_t) override {}
  void BypassPeerWithLink(uint64_t, FragmentRef, uint64_t) override {}
  void StopProxyingToLocalPeer(uint64_t) override {}
  void Deactivate() override {}
  std::string Describe() const override { return "counted"; }

 private:
  // Private because the reference count is what deletes the link; a test cannot destroy one
  // directly and skew the counter.
  ~CountedLink() override { ++*destroyed_; }

  // Points into the fixture, which outlives the edges and links local to a test body.
  int* destroyed_;
};

class RouteEdgeTest : public testing::Test {
 protected:
  Ref<RouterLink> NewLink() {
    return AdoptRef<RouterLink>(new CountedLink(&destroyed_));
  }

  int destroyed_ = 0;
};

TEST_F(RouteEdgeTest, SecondDecayIsRefusedAndKeepsTheFirst) {
  RouteEdge edge;
  Ref<RouterLink> first = NewLink();
  RouterLink* first_raw = first.get();
  edge.SetPrimaryLink(std::move(first));
  ASSERT_TRUE(edge.BeginPrimaryLinkDecay());
  ASSERT_TRUE(edge.SetLengthToDecayingLink(4));
  // With the decay's link already present, this one lands in the primary slot, so the refusal
  // below comes from the running decay and not from a lack of something to move.
  edge.SetPrimaryLink(NewLink());
  EXPECT_FALSE(edge.BeginPrimaryLinkDecay());
  EXPECT_EQ(edge.decaying_link(), first_raw);
  EXPECT_EQ(edge.length_to_decaying_link(), std::optional<uint64_t>(4));
  EXPECT_NE(edge.primary_link().get(), nullptr);
}

TEST_F(RouteEdgeTest, LengthToTheDecayingLinkSplitsTraffic) {
  RouteEdge edge;
  edge.SetPrimaryLink(NewLink());
  RouterLink* old_link = edge.primary_link().get();
  EXPECT_FALSE(edge.ShouldTransmitOnDecayingLink(0));
  ASSERT_TRUE(edge.BeginPrimaryLinkDecay());
  EXPECT_TRUE(edge.ShouldTransmitOnDecayingLink(0));
  // Without a length there is no upper bound, so even the largest number stays with the old link.
  EXPECT_TRUE(edge.ShouldTransmitOnDecayingLink(UINT64_MAX));
  edge.SetPrimaryLink(NewLink());
  ASSERT_TRUE(edge.SetLengthToDecayingLink(10));
  EXPECT_TRUE(edge.ShouldTransmitOnDecayingLink(9));
  EXPECT_FALSE(edge.ShouldTransmitOnDecayingLink(10));
  EXPECT_EQ(edge.LinkForParcel(9), old_link);
  EXPECT_EQ(edge.LinkForParcel(10), edge.primary_link().get());
}

TEST_F(RouteEdgeTest, DecayFinishesOnlyWhenBothLengthsAreReached) {
  struct Case {
    uint64_t sent;
    uint64_t received;
    bool finished;
  };
  // The lengths set below are 10 and 7. The first two cases each miss one bound by one, the third
  // meets both exactly, and the fourth exceeds both.
  for (const Case& c : {Case{9, 7, false}, Case{10, 6, false},
                        Case{10, 7, true}, Case{11, 8, true}}) {
    SCOPED_TRACE(testing::Message() << c.sent << ", " << c.received);
    RouteEdge edge;
    edge.SetPrimaryLink(NewLink());
    ASSERT_TRUE(edge.BeginPrimaryLinkDecay());
    EXPECT_FALSE(edge.TryToFinishDecaying(c.sent, c.received));
    ASSERT_TRUE(edge.SetLengthToDecayingLink(10));
    // The sent count may already have reached 10 here, yet the receiving bound is still unknown,
    // so the decay has to go on.
    EXPECT_FALSE(edge.TryToFinishDecaying(c.sent, c.received));
    ASSERT_TRUE(edge.SetLengthFromDecayingLink(7));
    EXPECT_EQ(edge.TryToFinishDecaying(c.sent, c.received), c.finished);
    EXPECT_EQ(edge.is_stable(), c.finished);
  }
  // One link per case: the finished ones die in TryToFinishDecaying, the others with their edge at
  // the end of the loop body.
  EXPECT_EQ(destroyed_, 4);
}

TEST_F(RouteEdgeTest, DeferredDecayTakesTheNextLink) {
  RouteEdge edge;
  ASSERT_TRUE(edge.BeginPrimaryLinkDecay());
  EXPECT_EQ(edge.LinkForParcel(0), nullptr);
  ASSERT_TRUE(edge.SetLengthToDecayingLink(3));
  ASSERT_TRUE(edge.SetLengthFromDecayingLink(0));
  // With no link yet the decay cannot finish, and parcels below the length
  // wait instead of overtaking.
  EXPECT_FALSE(edge.TryToFinishDecaying(3, 0));
  edge.SetPrimaryLink(NewLink());
  EXPECT_EQ(edge.primary_link().get(), nullptr);
  ASSERT_NE(edge.decaying_link(), nullptr);
  // Parcel 3 is past the decaying length of 3, so it belongs to the primary link, which is still
  // absent.
  EXPECT_EQ(edge.LinkForParcel(3), nullptr);
  edge.SetPrimaryLink(NewLink());
  EXPECT_NE(edge.primary_link().get(), nullptr);
  EXPECT_EQ(edge.LinkForParcel(2), edge.decaying_link());
  EXPECT_EQ(edge.LinkForParcel(3), edge.primary_link().get());
}

TEST_F(RouteEdgeTest, EveryLinkIsReleasedExactlyOnce) {
  {
    RouteEdge edge;
    edge.SetPrimaryLink(NewLink());
    ASSERT_TRUE(edge.BeginPrimaryLinkDecay());
    edge.SetPrimaryLink(NewLink());
    // Setting the link already held keeps it.
    edge.SetPrimaryLink(edge.primary_link());
    EXPECT_EQ(destroyed_, 0);
  }
  EXPECT_EQ(destroyed_, 2);

  RouteEdge edge;
  edge.SetPrimaryLink(NewLink());
  ASSERT_TRUE(edge.BeginPrimaryLinkDecay());
  Ref<RouterLink> released = edge.ReleaseDecayingLink();
  EXPECT_TRUE(edge.is_stable());
  EXPECT_FALSE(edge.length_to_decaying_link().has_value());
  EXPECT_EQ(edge.ReleaseDecayingLink().get(), nullptr);
  // The edge gave up its reference on release, so this one is the last and the count goes from 2
  // to 3.
  released = nullptr;
  EXPECT_EQ(destroyed_, 3);
}

}  // namespace
}  // namespace nexo
