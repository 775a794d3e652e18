#include "base/memory/aligned_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(AlignedMemoryTest, HonoursTheAlignment) {
  for (size_t alignment : {sizeof(void*), size_t{64}, size_t{4096}}) {
    for (size_t size : {size_t{1}, size_t{100}, size_t{10000}}) {
      void* block = AlignedAlloc(size, alignment);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
      memset(block, 0xab, size);  // Usable for all of its size.
      free(block);
    }
  }
}

TEST(AlignedMemoryDeathTest, FailureIsFatal) {
  EXPECT_DEATH(AlignedAlloc(16, 3), "posix_memalign");  // Not a power of 2.
}

TEST(AlignedMemoryTest, AlignedFreeReleasesMallocHeapBlocks) {
  // A block AlignedFree cannot release (not from the serving heap, or
  // already free) stops the process, so getting through is the check.
  for (size_t alignment : {sizeof(void*), size_t{64}, size_t{4096}}) {
    for (size_t size : {size_t{1}, size_t{100}, size_t{2} << 20}) {
      void* block = AlignedAlloc(size, alignment);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u)
          << size << " bytes aligned to " << alignment;
      memset(block, 0xA5, size);
      AlignedFree(block);
    }
  }
  AlignedFree(malloc(10));
  AlignedFree(nullptr);
}

TEST(AlignedMemoryDeathTest, AlignedFreeOfAFreedBlockIsFatal) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's allocator takes a second free of a block
  // without a word, so nothing here could stop the process.
  GTEST_SKIP() << "the thread sanitizer's allocator lets a double free pass";
#endif
  // Both frees in the child, so that no other thread's free comes between.
  EXPECT_DEATH(
      {
        void* block = AlignedAlloc(64, 64);
        AlignedFree(block);
        AlignedFree(block);
      },
      "");
}

TEST(AlignedMemoryTest, DefaultRootBlocks) {
  void* block = DefaultRootAlloc(256);
  ASSERT_NE(block, nullptr);
  memset(block, 1, 256);
  DefaultRootFree(block);
  DefaultRootFree(nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // An impossible size gives null instead of stopping. (The sanitizers'
  // allocators stop the process on such a request instead.)
  EXPECT_EQ(DefaultRootAlloc(~size_t{0} - 4096), nullptr);
#endif
}

}  // namespace
}  // namespace base
