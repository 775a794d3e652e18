/*
 * Checks a linked pair of routers through both halves: who may hold the lock, which node may ask
 * for a bypass, what becomes of a parcel with no receiver, and how a link describes itself. The
 * fixture keeps its own references to the routers and links, so a test can deactivate one side and
 * still inspect its router.
 */
#include "nexo/local_router_link.h"

#include <sstream>

#include "gtest/gtest.h"
#include "nexo/box.h"
#include "nexo/router.h"

namespace nexo {
namespace {

int g_destroyed = 0;
void CountDestroy(uintptr_t, uint32_t, const void*) { ++g_destroyed; }

class LocalRouterLinkTest : public testing::Test {
 protected:
  void Create(LinkType type, LocalRouterLink::InitialState state) {
    a_ = Router::Create();
    b_ = Router::Create();
    std::tie(link_a_, link_b_) =
        LocalRouterLink::CreatePair(type, a_, b_, state);
  }
  // Also called by hand between two Create() calls in one test, and then again by gtest.
  // Deactivating a half twice is harmless, as the second call moves out an empty reference.
  void TearDown() override {
    if (link_a_) link_a_->Deactivate();
    if (link_b_) link_b_->Deactivate();
  }
  uint32_t status() { return link_a_->GetLinkState()->status.load(); }

  Ref<Router> a_, b_;
  Ref<LocalRouterLink> link_a_, link_b_;
};

TEST_F(LocalRouterLinkTest, StableAndUnstableLocking) {
  Create(LinkType::kCentral, LocalRouterLink::InitialState::kStable);
  EXPECT_EQ(link_a_->GetLinkState(), link_b_->GetLinkState());
  EXPECT_TRUE(link_b_->TryLockForClosure());
  EXPECT_FALSE(link_a_->TryLockForClosure());
  link_a_->Unlock();  // Not the holder: nothing changes.
  EXPECT_EQ(status(), RouterLinkState::kStable | RouterLinkState::kLockedBySideB);
  link_b_->Unlock();
  EXPECT_EQ(status(), RouterLinkState::kStable);
  EXPECT_TRUE(link_a_->TryLockForClosure());
  TearDown();

  Create(LinkType::kBridge, LocalRouterLink::InitialState::kUnstable);
  // Neither side is stable yet, so the attempt fails without leaving a waiting bit, and the status
  // stays 0.
  EXPECT_FALSE(link_a_->TryLockForClosure());
  EXPECT_EQ(status(), 0u);
  link_a_->MarkSideStable();
  // Side A is now stable and only B is not, so the same failure also records that A is waiting.
  EXPECT_FALSE(link_a_->TryLockForClosure());
  EXPECT_EQ(status(),
            RouterLinkState::kSideAStable | RouterLinkState::kSideAWaiting);
  link_b_->MarkSideStable();
  // The waiting side is told once the other side settles.
  EXPECT_TRUE(link_b_->FlushOtherSideIfWaiting());
  EXPECT_EQ(status(), RouterLinkState::kStable);
  EXPECT_FALSE(link_b_->FlushOtherSideIfWaiting());
  EXPECT_TRUE(link_a_->TryLockForClosure());
}

TEST_F(LocalRouterLinkTest, OnlyTheNamedNodeMayRequestABypass) {
  Create(LinkType::kCentral, LocalRouterLink::InitialState::kStable);
  const NodeName n{1, 2}, m{3, 4};
  ASSERT_TRUE(link_a_->TryLockForBypass(n));
  EXPECT_TRUE(link_b_->CanNodeRequestBypass(n));
  EXPECT_FALSE(link_b_->CanNodeRequestBypass(m));
  EXPECT_FALSE(link_a_->CanNodeRequestBypass(n));
}

TEST_F(LocalRouterLinkTest, ParcelForADeactivatedPeerIsDestroyed) {
  Create(LinkType::kCentral, LocalRouterLink::InitialState::kStable);
  g_destroyed = 0;
  // This empties B's slot in the shared state, but b_ still holds the router, which lets the end
  // of the test query it.
  link_b_->Deactivate();
  EXPECT_EQ(link_a_->GetLocalPeer(), nullptr);
  auto parcel = std::make_unique<Parcel>();
  std::vector<Ref<APIObject>> objects;
  objects.push_back(
      MakeRefCounted<Box>(ApplicationObject(1, nullptr, &CountDestroy)));
  parcel->SetObjects(std::move(objects));
  link_a_->AcceptParcel(std::move(parcel));
  // AcceptParcel() returned early and destroyed the parcel, and with it the box, whose handler ran
  // exactly once.
  EXPECT_EQ(g_destroyed, 1);
  NexoPortalStatus status{};
  status.size = sizeof(status);
  b_->QueryStatus(status);
  EXPECT_EQ(status.num_local_parcels, 0u);
}

TEST_F(LocalRouterLinkTest, DescribesSideAndPeer) {
  Create(LinkType::kCentral, LocalRouterLink::InitialState::kStable);
  std::ostringstream a_address;
  a_address << static_cast<const void*>(a_.get());
  EXPECT_EQ(link_b_->Describe(),
            "B-side link to local peer " + a_address.str() + " on A side");
  EXPECT_EQ(link_a_->GetType(), LinkType::kCentral);
  EXPECT_STREQ(ToString(LinkType::kPeripheralOutward), "peripheral-outward");
  EXPECT_STREQ(ToString(LinkType::kBridge), "bridge");
}

TEST(LocalRouterLinkDeathTest, UnknownLinkTypeIsFatal) {
  // The value 4 matches no case in ToString(), so control leaves the switch and reaches
  // NOTREACHED().
  EXPECT_DEATH(ToString(static_cast<LinkType>(4)), "");
}

}  // namespace
}  // namespace nexo
