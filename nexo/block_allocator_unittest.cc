#include "nexo/block_allocator.h"

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace nexo {
namespace {

// A zeroed, word-aligned region of `blocks` blocks of `block_size` bytes.
struct Region {
  Region(size_t blocks, uint32_t block_size)
      : words(blocks * block_size / 8 + 1),
        allocator(words.data(), blocks * block_size, block_size) {
    allocator.InitializeRegion();
  }
  uint32_t& header() { return *reinterpret_cast<uint32_t*>(words.data()); }
  uint8_t* block(size_t i) {
    return reinterpret_cast<uint8_t*>(words.data()) +
           i * allocator.block_size();
  }

  std::vector<uint64_t> words;
  BlockAllocator allocator;
};

TEST(BlockAllocatorTest, TwoBlocksHoldOne) {
  Region r(2, 64);
  EXPECT_EQ(r.allocator.capacity(), 64u);
  void* block = r.allocator.Allocate();
  EXPECT_EQ(block, r.block(1));
  EXPECT_EQ(r.allocator.Allocate(), nullptr);
  EXPECT_TRUE(r.allocator.Free(block));
  EXPECT_EQ(r.allocator.Allocate(), block);
}

TEST(BlockAllocatorTest, OnlyItsOwnBlocksGoBack) {
  Region r(8, 32);
  uint8_t* first = static_cast<uint8_t*>(r.allocator.Allocate());
  ASSERT_EQ(first, r.block(1));
  uint64_t elsewhere = 0;
  struct Case {
    const char* name;
    void* address;
  } refused[] = {
      {"the header", r.block(0)},     {"before the region", r.block(0) - 32},
      {"inside a block", first + 4},  {"past the end", r.block(8)},
      {"another object", &elsewhere},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(r.allocator.Free(c.address)) << c.name;
  }
  EXPECT_TRUE(r.allocator.Free(first));
}

TEST(BlockAllocatorTest, EveryBlockOnceThenNone) {
  Region r(100, 16);
  std::set<void*> given;
  for (int i = 0; i < 99; ++i) {
    void* block = r.allocator.Allocate();
    ASSERT_NE(block, nullptr) << i;
    EXPECT_TRUE(given.insert(block).second);
  }
  EXPECT_EQ(r.allocator.Allocate(), nullptr);
  for (void* block : given) EXPECT_TRUE(r.allocator.Free(block));
  // Freed in any order, all of them come back.
  std::set<void*> again;
  while (void* block = r.allocator.Allocate()) again.insert(block);
  EXPECT_EQ(again, given);
}

TEST(BlockAllocatorTest, DamagedSharedWordsAreRefused) {
  // What the other process may have written: each case changes the region
  // after it was set up and must neither crash nor hand out a stray block.
  struct Case {
    const char* name;
    uint32_t header;
    int block;  // Whose first word is overwritten, or -1.
    uint32_t word;
    bool allocates;
    bool frees;
  } cases[] = {
      {"head marked invalid", 0x7FFF0000, -1, 0, false, false},
      {"head past the last block", 0x000A0000, -1, 0, false, false},
      {"head far below -1", 0xFFF00000, -1, 0, false, false},
      {"next block past the end", 0x00000000, 1, 0x00200000, false, true},
      {"next block before the region", 0x00000000, 1, 0xFFF00000, false, true},
      {"sound header", 0x00000000, -1, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(8, 32);
    r.header() = c.header;
    if (c.block >= 0) std::memcpy(r.block(c.block), &c.word, 4);
    void* block = r.allocator.Allocate();
    EXPECT_EQ(block != nullptr, c.allocates);
    if (block) {
      EXPECT_GE(static_cast<uint8_t*>(block), r.block(1));
      EXPECT_LT(static_cast<uint8_t*>(block), r.block(8));
    }
    EXPECT_EQ(r.allocator.Free(block ? block : r.block(3)), c.frees);
  }
}

TEST(BlockAllocatorDeathTest, TooManyBlocksAreFatal) {
  std::vector<uint64_t> words(32768 * 4 / 8);
  EXPECT_DEATH({ BlockAllocator allocator(words.data(), 32768 * 4, 4); },
               "too many blocks");
}

// Eight threads allocate and free at random; a model records who holds each
// block, so a block handed out twice is seen at once.
TEST(BlockAllocatorTest, EightThreadsNeverShareABlock) {
  constexpr size_t kBlocks = 64;
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  Region r(kBlocks, 64);
  std::vector<std::atomic<int>> holder(kBlocks);
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      std::vector<size_t> mine;
      for (int step = 0; step < kSteps; ++step) {
        if (mine.empty() || random() % 2) {
          void* block = r.allocator.Allocate();
          if (!block) continue;
          const size_t index = (static_cast<uint8_t*>(block) - r.block(0)) / 64;
          int free = 0;
          if (!holder[index].compare_exchange_strong(free, t)) ++conflicts;
          // The bytes past the first word belong to the holder alone.
          std::memset(static_cast<uint8_t*>(block) + 4, t, 60);
          mine.push_back(index);
        } else {
          const size_t pick = random() % mine.size();
          const size_t index = mine[pick];
          mine[pick] = mine.back();
          mine.pop_back();
          for (int i = 4; i < 64; ++i) {
            if (r.block(index)[i] != t) ++conflicts;
          }
          holder[index].store(0);
          if (!r.allocator.Free(r.block(index))) ++conflicts;
        }
      }
      for (size_t index : mine) {
        holder[index].store(0);
        if (!r.allocator.Free(r.block(index))) ++conflicts;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(conflicts.load(), 0);
  // Nothing was lost: every block can be had once more.
  size_t count = 0;
  while (r.allocator.Allocate()) ++count;
  EXPECT_EQ(count, kBlocks - 1);
}

}  // namespace
}  // namespace nexo
