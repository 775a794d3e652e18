#include "nexo/node_link_memory.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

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

}  // namespace
}  // namespace nexo
