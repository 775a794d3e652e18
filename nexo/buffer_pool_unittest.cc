#include "nexo/buffer_pool.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace nexo {
namespace {

// Mapped memory for tests: heap words, and a driver whose close entry
// counts the mappings it releases.
int g_closed_mappings = 0;

NexoResult CountClose(NexoDriverHandle, uint32_t, const void*) {
  ++g_closed_mappings;
  return NEXO_RESULT_OK;
}

struct Buffer {
  explicit Buffer(size_t size) : words(size / 8), size(size) {}
  // A mapping of the first `length` bytes, all of them by default.
  DriverMemoryMapping Mapping(size_t length = 0) {
    NexoDriver driver{};
    driver.size = sizeof(driver);
    driver.Close = &CountClose;
    return DriverMemoryMapping(driver, 1, words.data(), length ? length : size);
  }
  uint8_t* at(size_t offset) {
    return reinterpret_cast<uint8_t*>(words.data()) + offset;
  }
  // An initialised allocator of `block_size` blocks over [offset, +length).
  BlockAllocator Allocator(size_t offset, size_t length, uint32_t block_size) {
    BlockAllocator allocator(at(offset), length, block_size);
    allocator.InitializeRegion();
    return allocator;
  }
  std::vector<uint64_t> words;
  size_t size;
};

TEST(BufferPoolTest, BlocksComeFromTheSmallestPoolThatFits) {
  Buffer buffer(4096);
  BufferPool pool;
  const BlockAllocator allocators[] = {buffer.Allocator(0, 1024, 32),
                                       buffer.Allocator(1024, 1024, 128)};
  ASSERT_TRUE(pool.AddBlockBuffer(7, buffer.Mapping(), allocators));
  Fragment fragment = pool.AllocateBlock(64);
  ASSERT_TRUE(fragment.is_addressable());
  EXPECT_EQ(fragment.size(), 128u);
  EXPECT_EQ(fragment.buffer_id(), 7u);
  EXPECT_EQ(fragment.address(), buffer.at(fragment.offset()));
  EXPECT_GE(fragment.offset(), 1024u + 128u);  // Past the pool's header.
  EXPECT_EQ(pool.AllocateBlock(32).size(), 32u);
  EXPECT_TRUE(pool.AllocateBlock(129).is_null());
  EXPECT_EQ(pool.GetTotalBlockCapacity(32), 31u * 32);
  EXPECT_EQ(pool.GetTotalBlockCapacity(64), 0u);
  EXPECT_TRUE(pool.FreeBlock(fragment));
  EXPECT_FALSE(pool.FreeBlock(Fragment()));

  BufferPool small;
  Buffer other(1024);
  const BlockAllocator only32[] = {other.Allocator(0, 1024, 32)};
  ASSERT_TRUE(small.AddBlockBuffer(1, other.Mapping(), only32));
  EXPECT_TRUE(small.AllocateBlock(64).is_null());
}

TEST(BufferPoolTest, UnfitBuffersAreRefusedWhole) {
  Buffer buffer(4096);
  Buffer outside(1024);
  struct Case {
    const char* name;
    std::vector<BlockAllocator> allocators;
  } cases[] = {
      {"two pools of 256",
       {buffer.Allocator(0, 1024, 256), buffer.Allocator(1024, 1024, 256)}},
      {"48-byte blocks", {buffer.Allocator(0, 960, 48)}},
      {"region before the mapping", {outside.Allocator(0, 1024, 64)}},
      {"region past the mapping end",
       {BlockAllocator(buffer.at(3072), 2048, 64)}},
  };
  for (const Case& c : cases) {
    BufferPool pool;
    EXPECT_FALSE(pool.AddBlockBuffer(3, buffer.Mapping(), c.allocators))
        << c.name;
    EXPECT_TRUE(pool.GetFragment({3, 0, 16}).is_pending()) << c.name;
    EXPECT_TRUE(pool.AllocateBlock(16).is_null()) << c.name;
  }
  // A region that starts past the mapping's end, where the bytes left to
  // the end would be negative: allocating from it would write outside.
  {
    BufferPool pool;
    const BlockAllocator beyond[] = {buffer.Allocator(3072, 1024, 64)};
    EXPECT_FALSE(pool.AddBlockBuffer(3, buffer.Mapping(2048), beyond));
    EXPECT_TRUE(pool.AllocateBlock(64).is_null());
  }
  BufferPool pool;
  ASSERT_TRUE(pool.AddBlockBuffer(3, buffer.Mapping(), {}));
  EXPECT_FALSE(pool.AddBlockBuffer(3, outside.Mapping(), {}));
}

TEST(BufferPoolTest, FragmentsOfPeerDescriptors) {
  Buffer buffer(4096);
  BufferPool pool;
  ASSERT_TRUE(pool.AddBlockBuffer(5, buffer.Mapping(), {}));
  struct Case {
    const char* name;
    FragmentDescriptor descriptor;
    bool null, pending;
  } cases[] = {
      {"null descriptor", {}, true, false},
      {"inside", {5, 64, 128}, false, false},
      {"to the last byte", {5, 4000, 96}, false, false},
      {"past the end", {5, 4000, 200}, true, false},
      {"sum that would wrap", {5, 0xFFFFFFFF, 0xFFFFFFFF}, true, false},
      {"buffer not here yet", {6, 0, 16}, false, true},
  };
  for (const Case& c : cases) {
    Fragment fragment = pool.GetFragment(c.descriptor);
    EXPECT_EQ(fragment.is_null(), c.null) << c.name;
    EXPECT_EQ(fragment.is_pending(), c.pending) << c.name;
    if (fragment.is_addressable()) {
      EXPECT_EQ(fragment.address(), buffer.at(c.descriptor.offset)) << c.name;
    }
  }
}

TEST(BufferPoolTest, WaitersRunOnceOrNever) {
  Buffer a(1024), b(1024), c(1024);
  BufferPool pool;
  int ran_a = 0, ran_b = 0, ran_now = 0;
  pool.WaitForBufferAsync(1, [&] { ++ran_a; });
  pool.WaitForBufferAsync(1, [&] {
    // Runs after the pool's lock is released: the buffer is usable.
    EXPECT_TRUE(pool.GetFragment({1, 0, 8}).is_addressable());
    ++ran_a;
  });
  pool.WaitForBufferAsync(2, [&] { ++ran_b; });
  ASSERT_TRUE(pool.AddBlockBuffer(1, a.Mapping(), {}));
  EXPECT_EQ(ran_a, 2);
  pool.WaitForBufferAsync(1, [&] { ++ran_now; });
  EXPECT_EQ(ran_now, 1);
  pool.DropAllBufferWaiters();
  ASSERT_TRUE(pool.AddBlockBuffer(2, b.Mapping(), {}));
  EXPECT_EQ(ran_b, 0);
  ASSERT_TRUE(pool.AddBlockBuffer(3, c.Mapping(), {}));
  EXPECT_EQ(ran_a, 2);
}

TEST(BufferPoolTest, AllocationMovesForwardThroughBuffers) {
  // Two buffers with room for one 512-byte block each.
  Buffer first(1024), second(1024);
  BufferPool pool;
  const BlockAllocator in_first[] = {first.Allocator(0, 1024, 512)};
  const BlockAllocator in_second[] = {second.Allocator(0, 1024, 512)};
  ASSERT_TRUE(pool.AddBlockBuffer(10, first.Mapping(), in_first));
  ASSERT_TRUE(pool.AddBlockBuffer(11, second.Mapping(), in_second));
  EXPECT_EQ(pool.GetTotalBlockCapacity(512), 1024u);
  Fragment one = pool.AllocateBlock(512);
  Fragment two = pool.AllocateBlock(512);
  EXPECT_EQ(one.buffer_id(), 10u);
  EXPECT_EQ(two.buffer_id(), 11u);
  EXPECT_TRUE(pool.AllocateBlock(512).is_null());
  // The second buffer is active now; the walk does not go back to the
  // first even when it has room again.
  EXPECT_TRUE(pool.FreeBlock(one));
  EXPECT_TRUE(pool.AllocateBlock(512).is_null());
  EXPECT_TRUE(pool.FreeBlock(two));
  EXPECT_EQ(pool.AllocateBlock(512).buffer_id(), 11u);
  // A fragment of a buffer the pool does not know is refused.
  EXPECT_FALSE(pool.FreeBlock(Fragment({99, 512, 512}, first.at(512))));
}

TEST(BufferPoolTest, MappingsAreReleasedThroughTheDriver) {
  g_closed_mappings = 0;
  Buffer a(1024), b(1024);
  {
    BufferPool pool;
    ASSERT_TRUE(pool.AddBlockBuffer(1, a.Mapping(), {}));
    // A refused duplicate releases the mapping it was given.
    EXPECT_FALSE(pool.AddBlockBuffer(1, b.Mapping(), {}));
    EXPECT_EQ(g_closed_mappings, 1);
  }
  EXPECT_EQ(g_closed_mappings, 2);
}

}  // namespace
}  // namespace nexo
