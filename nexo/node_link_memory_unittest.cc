#include "nexo/node_link_memory.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/block_allocator.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_message.h"
#include "nexo/remote_router_link.h"
#include "nexo/two_node_fixture_for_testing.h"

namespace nexo {
namespace {

// Heap memory standing in for a mapped shared region.
struct Region {
  explicit Region(size_t size) : words(size / 8), size(size) {}
  DriverMemoryMapping Mapping() {
    return DriverMemoryMapping(NexoDriver{}, 0, words.data(), size);
  }
  uint8_t* at(size_t offset) {
    return reinterpret_cast<uint8_t*>(words.data()) + offset;
  }
  std::vector<uint64_t> words;
  size_t size;
};

// A primary buffer laid out by one side, and that side's view of it.
struct Link {
  explicit Link(LinkSide side = LinkSide::kA, uint64_t features = 0)
      : primary(NodeLinkMemory::kPrimaryBufferSize) {
    NodeLinkMemory::InitializePrimaryBuffer(primary.words.data());
    memory = NodeLinkMemory::Create(nullptr, side, features, primary.Mapping());
  }
  Region primary;
  Ref<NodeLinkMemory> memory;
};

TEST(NodeLinkMemoryTest, PrimaryBufferLayout) {
  Link link;
  ASSERT_TRUE(link.memory);
  uint64_t counters[2];
  memcpy(counters, link.primary.at(0), sizeof(counters));
  EXPECT_EQ(counters[0], 1u);
  EXPECT_EQ(counters[1], 12u);
  Fragment state = link.memory->GetInitialRouterLinkState(11).release();
  EXPECT_EQ(state.buffer_id(), 0u);
  EXPECT_EQ(state.offset(), 960u);
  EXPECT_EQ(state.size(), 64u);
  EXPECT_EQ(state.address(), link.primary.at(960));
  EXPECT_DEATH(link.memory->GetInitialRouterLinkState(12), "");
  // Each block range hands out blocks past its own header block; a size
  // without a range of its own takes the next larger one.
  struct Case {
    size_t size;
    uint32_t block_size;
    uint32_t first_offset;
  } cases[] = {
      {1, 64, 1024 + 64},          {65, 256, 96000 + 256},
      {200, 256, 96000 + 256},     {512, 512, 98304 + 512},
      {1000, 1024, 102400 + 1024}, {2048, 2048, 106496 + 2048},
      {4096, 4096, 114688 + 4096}, {4097, 8192, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fragment fragment = link.memory->AllocateFragment(c.size);
    if (!c.first_offset) {
      // No range of this block size in the primary buffer.
      EXPECT_TRUE(fragment.is_null());
      continue;
    }
    ASSERT_TRUE(fragment.is_addressable());
    EXPECT_EQ(fragment.size(), c.block_size);
    EXPECT_EQ(fragment.offset(), c.first_offset);
    EXPECT_TRUE(link.memory->FreeFragment(fragment));
  }
  EXPECT_TRUE(link.memory->AllocateFragment(0).is_null());
  EXPECT_TRUE(link.memory->AllocateFragment((1 << 20) + 1).is_null());
  EXPECT_FALSE(link.memory->FreeFragment(Fragment()));
}

TEST(NodeLinkMemoryTest, PrimaryBufferTooSmallIsRefused) {
  Region small(NodeLinkMemory::kPrimaryBufferSize - 8);
  EXPECT_FALSE(
      NodeLinkMemory::Create(nullptr, LinkSide::kB, 0, small.Mapping()));
  EXPECT_FALSE(
      NodeLinkMemory::Create(nullptr, LinkSide::kB, 0, DriverMemoryMapping()));
}

TEST(NodeLinkMemoryTest, BlockBuffersAndBestEffortFragments) {
  Link link;
  NodeLinkMemory& memory = *link.memory;
  Region r448(448), r512(512), r576(576), r720(720), huge(32768 * 64);
  Region again(512), b8k(8 * 8192);
  struct Case {
    const char* name;
    BufferId id;
    uint32_t block_size;
    Region* region;
    bool added;
  } cases[] = {
      {"7 blocks of 64", 5, 64, &r448, false},
      {"8 blocks of 64", 5, 64, &r512, true},
      {"block size 68", 6, 68, &r576, false},
      {"block size 72, not a power of two", 6, 72, &r720, false},
      {"an id already held", 5, 64, &again, false},
      {"the invalid id", kInvalidBufferId, 64, &again, false},
      {"32768 blocks", 7, 64, &huge, false},
      {"8 blocks of 8192", 8, 8192, &b8k, true},
  };
  for (const Case& c : cases) {
    // The creating side initialises a block buffer before announcing it.
    if (c.added) {
      BlockAllocator(c.region->words.data(), c.region->size, c.block_size)
          .InitializeRegion();
    }
    EXPECT_EQ(memory.AddBlockBuffer(c.id, c.block_size, c.region->Mapping()),
              c.added)
        << c.name;
  }
  // A block buffer's fragments are named by its id.
  Fragment in_block_buffer = memory.GetFragment({5, 64, 64});
  EXPECT_EQ(in_block_buffer.address(), r512.at(64));
  // With a buffer of 128-byte blocks, 65 bytes take one of those.
  Region r1k(1024);
  BlockAllocator(r1k.words.data(), 1024, 128).InitializeRegion();
  ASSERT_TRUE(memory.AddBlockBuffer(9, 128, r1k.Mapping()));
  Fragment small = memory.AllocateFragment(65);
  EXPECT_EQ(small.size(), 128u);
  EXPECT_EQ(small.buffer_id(), 9u);

  // Best effort: nothing for 2048 and below; otherwise the largest free
  // size from what is needed down to 4096.
  EXPECT_TRUE(memory.AllocateFragmentBestEffort(2048).is_null());
  EXPECT_EQ(memory.AllocateFragmentBestEffort(3000).size(), 4096u);
  // 16384 has no pool; 8192 comes from the block buffer.
  EXPECT_EQ(memory.AllocateFragmentBestEffort(10000).size(), 8192u);
  // Once the 8192 blocks are gone, 10000 settles for 4096.
  while (!memory.AllocateFragment(8192).is_null()) {
  }
  EXPECT_EQ(memory.AllocateFragmentBestEffort(10000).size(), 4096u);
  // Sizes up to the largest still start at the largest fragment size and
  // settle for 4096 here.
  for (size_t size : {size_t{1} << 40, (size_t{1} << 63) + 1, SIZE_MAX}) {
    Fragment fragment = memory.AllocateFragmentBestEffort(size);
    EXPECT_EQ(fragment.size(), 4096u) << size;
    EXPECT_TRUE(memory.FreeFragment(fragment));
  }
}

TEST(NodeLinkMemoryTest, IdsNeverMeetAcrossTheSides) {
  // Shared counters: both sides draw from the primary buffer.
  {
    Link a(LinkSide::kA);
    Ref<NodeLinkMemory> b =
        NodeLinkMemory::Create(nullptr, LinkSide::kB, 0, a.primary.Mapping());
    ASSERT_TRUE(b);
    EXPECT_EQ(a.memory->AllocateSublinkIds(2), 12u);
    EXPECT_EQ(b->AllocateSublinkIds(1), 14u);
    EXPECT_EQ(b->AllocateBufferId(), 1u);
    EXPECT_EQ(a.memory->AllocateBufferId(), 2u);
  }
  // Local counters: side B's ids carry bit 63.
  constexpr uint64_t kBitB = uint64_t{1} << 63;
  Link a(LinkSide::kA, NodeLinkMemory::kLocalIdsFeature);
  Link b(LinkSide::kB, NodeLinkMemory::kLocalIdsFeature);
  EXPECT_EQ(a.memory->AllocateSublinkIds(1), 12u);
  EXPECT_EQ(b.memory->AllocateSublinkIds(1), 12u | kBitB);
  EXPECT_EQ(b.memory->AllocateSublinkIds(3), 13u | kBitB);
  EXPECT_EQ(b.memory->AllocateBufferId(), 1u | kBitB);
  EXPECT_EQ(a.memory->AllocateBufferId(), 1u);
}

TEST(NodeLinkMemoryTest, LinkStatesGoWithTheirLastHolder) {
  Link link;
  FragmentRef state = link.memory->TryAllocateRouterLinkState();
  ASSERT_TRUE(state.is_addressable());
  RouterLinkState* shared = state.As<RouterLinkState>();
  EXPECT_EQ(shared->ref_count.load(), 1u);
  EXPECT_EQ(shared->status.load(), RouterLinkState::kUnstable);
  const Fragment fragment = state.fragment();
  // The peer holds it too: the first release leaves the block taken.
  shared->ref_count.fetch_add(1);
  FragmentRef peer(link.memory, fragment);
  FragmentRef moved = std::move(state);
  EXPECT_TRUE(state.is_null());
  moved.reset();
  EXPECT_EQ(shared->ref_count.load(), 1u);
  EXPECT_NE(link.memory->AllocateFragment(64).address(), fragment.address());
  // The last release frees it: the next 64-byte block is this one.
  peer.reset();
  EXPECT_EQ(link.memory->AllocateFragment(64).address(), fragment.address());

  // Giving a reference up leaves the count; a count of 0 (never taken, or
  // spoiled by the peer) is not wrapped and frees nothing.
  FragmentRef kept = link.memory->TryAllocateRouterLinkState();
  RouterLinkState* other = kept.As<RouterLinkState>();
  const Fragment given_up = kept.release();
  EXPECT_EQ(other->ref_count.load(), 1u);
  other->ref_count.store(0);
  FragmentRef(link.memory, given_up).reset();
  EXPECT_EQ(other->ref_count.load(), 0u);
  EXPECT_NE(link.memory->AllocateFragment(64).address(), given_up.address());
  EXPECT_TRUE(FragmentRef(link.memory, Fragment()).is_null());
}

TEST(NodeLinkMemoryTest, BufferWaitsRunOnArrivalUnlessDropped) {
  Link link;
  Region first(512), second(512);
  BlockAllocator(first.words.data(), 512, 64).InitializeRegion();
  BlockAllocator(second.words.data(), 512, 64).InitializeRegion();
  int ran = 0;
  link.memory->WaitForBufferAsync(3, [&] { ++ran; });
  link.memory->WaitForBufferAsync(4, [&] { ++ran; });
  EXPECT_TRUE(link.memory->GetFragment({3, 0, 64}).is_pending());
  ASSERT_TRUE(link.memory->AddBlockBuffer(3, 64, first.Mapping()));
  EXPECT_EQ(ran, 1);
  link.memory->DropBufferWaits();
  ASSERT_TRUE(link.memory->AddBlockBuffer(4, 64, second.Mapping()));
  EXPECT_EQ(ran, 1);
}

// Link memory between two nodes joined by a node link.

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
    to_broker->RequestMemory(size, [&granted, id = id](DriverMemory memory) {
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
  const std::string prefix =
      "central link from " + a->local_node_name().ToString() + " to " +
      a->remote_node_name().ToString() + " via sublink 0.A";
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

}  // namespace
}  // namespace nexo
