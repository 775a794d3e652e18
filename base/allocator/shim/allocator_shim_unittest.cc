// The allocation entry points of a program built with the shim.

#include "base/allocator/shim/allocator_shim.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/allocator/heap/page_allocator.h"
#include "gtest/gtest.h"

namespace base::allocator {
namespace {

// Sizes the compiler cannot see, so that it does not reject the requests.
volatile size_t g_four_gib = size_t{1} << 32;
void* (*volatile g_realloc)(void*, size_t) = &realloc;

bool OnHeap(const void* p) {
  return PoolOf(reinterpret_cast<uintptr_t>(p)) == kRegularPool;
}

TEST(AllocatorShimTest, TheCLibraryAllocatesFromTheHeap) {
  char* copy = strdup("on the heap");
  EXPECT_TRUE(OnHeap(copy));
  free(copy);
  void* one = malloc(1);
  EXPECT_EQ(malloc_usable_size(one), 16u);
  void* grown = reallocarray(one, 10, 10);
  EXPECT_TRUE(OnHeap(grown));
  EXPECT_GE(malloc_usable_size(grown), 100u);
  free(grown);
  EXPECT_EQ(malloc_usable_size(nullptr), 0u);
  int* object = new int(5);
  EXPECT_TRUE(OnHeap(object));
  delete object;
}

TEST(AllocatorShimTest, PosixMemalignRefusesBadAlignments) {
  for (size_t alignment : {size_t{4}, size_t{24}, size_t{0}}) {
    void* p = &p;
    EXPECT_EQ(posix_memalign(&p, alignment, 16), EINVAL) << alignment;
    EXPECT_EQ(p, &p) << alignment;
  }
  void* p = nullptr;
  ASSERT_EQ(posix_memalign(&p, 4096, 10), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  free(p);
}

TEST(AllocatorShimTest, PageAlignedForms) {
  void* page = pvalloc(0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
  EXPECT_GE(malloc_usable_size(page), 4096u);
  free(page);
  void* one = valloc(1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 4096, 0u);
  free(one);
  void* block = malloc(100);
  EXPECT_EQ(realloc(block, 0), nullptr);
  EXPECT_EQ(mallopt(M_ARENA_MAX, 1), 0);
}

// Requests the C library would refuse come back as null, not as a stop.
TEST(AllocatorShimTest, RefusedRequestsReturnNull) {
  const size_t huge = size_t{3} << 30;
  struct Case {
    const char* name;
    void* (*call)();
  };
  const Case cases[] = {
      {"calloc overflow", [] { return calloc(g_four_gib, g_four_gib); }},
      {"malloc 3 GiB", [] { return malloc(size_t{3} << 30); }},
      {"calloc 3 GiB", [] { return calloc(3, size_t{1} << 30); }},
      {"memalign 2 MiB", [] { return memalign(size_t{2} << 20, 64); }},
      {"aligned_alloc 2 MiB", [] { return aligned_alloc(size_t{2} << 20, 64); }},
      // Under the limit as asked, over it once aligned storage rounds the
      // size up to a power of two.
      {"memalign 32, 1.5 GiB", [] { return memalign(32, size_t{0x60000000}); }},
      {"valloc 1.25 GiB", [] { return valloc(size_t{0x50000000}); }},
      {"nothrow aligned new", [] {
         return operator new(size_t{3} << 30, std::align_val_t{64}, std::nothrow);
       }},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), nullptr) << c.name;
  }
  errno = 0;
  EXPECT_EQ(malloc(huge), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* p = nullptr;
  EXPECT_EQ(posix_memalign(&p, size_t{2} << 20, 64), ENOMEM);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(posix_memalign(&p, 64, size_t{0x50000000}), ENOMEM);
  EXPECT_EQ(p, nullptr);
  void* block = malloc(10);
  EXPECT_EQ(g_realloc(block, huge), nullptr);
  free(block);  // still valid
}

// Aligned requests up to the largest power of two under the direct-map
// limit, less the malloc partition's few bytes of in-slot extras, are
// served; past that power of two they are refused with ENOMEM.
TEST(AllocatorShimTest, AlignedRequestsReachTheLargestAlignedSlot) {
  const size_t largest_slot = size_t{1} << 30;
  void* p = nullptr;
  ASSERT_EQ(posix_memalign(&p, 32, largest_slot - 8), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  free(p);
  p = memalign(4096, largest_slot - 8);
  EXPECT_NE(p, nullptr);
  free(p);
  errno = 0;
  EXPECT_EQ(memalign(4096, largest_slot + 1), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(posix_memalign(&p, 32, largest_slot + 1), ENOMEM);
}

TEST(AllocatorShimTest, LenientAlignmentsAreRoundedUp) {
  const struct {
    size_t alignment;
    size_t expected;
  } cases[] = {{0, 16}, {3, 16}, {24, 32}, {8, 16}, {4096, 4096}};
  for (const auto& c : cases) {
    void* p = memalign(c.alignment, 64);
    ASSERT_NE(p, nullptr) << c.alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expected, 0u) << c.alignment;
    free(p);
  }
}

// Past the highest power of two there is nothing to round up to: the C
// library answers EINVAL, never an ordinary block.
TEST(AllocatorShimTest, AlignmentsBeyondTheHighestPowerOfTwoAreInvalid) {
  void* (*volatile forms[])(size_t, size_t) = {&memalign, &aligned_alloc};
  for (size_t alignment :
       {~size_t{0}, (size_t{1} << 63) + 1, (size_t{1} << 63) + 4096}) {
    for (auto* form : forms) {
      errno = 0;
      EXPECT_EQ(form(alignment, 64), nullptr) << std::hex << alignment;
      EXPECT_EQ(errno, EINVAL) << std::hex << alignment;
    }
  }
  errno = 0;
  EXPECT_EQ(memalign(size_t{1} << 63, 64), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(AllocatorShimTest, MallinfoReportsTheMallocPartition) {
  void* volatile big = malloc(4 << 20);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const struct mallinfo info = mallinfo();
#pragma GCC diagnostic pop
  EXPECT_GT(info.hblks, 4 << 20);
  EXPECT_GT(info.uordblks, 4 << 20);
  EXPECT_EQ(info.arena, 0);
  EXPECT_EQ(info.ordblks, 0);
  for (int field : {info.smblks, info.usmblks, info.fsmblks, info.fordblks,
                    info.keepcost})
    EXPECT_EQ(field, 0);
  free(big);
}

TEST(AllocatorShimTest, SizeAndAlignmentInterface) {
  void* aligned = AllocateWithAlignment(100, size_t{1} << 20);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % (size_t{1} << 20), 0u);
  ReleaseWithAlignment(aligned, 100, size_t{1} << 20);
  EXPECT_EQ(AllocateWithAlignment(100, size_t{2} << 20), nullptr);
  char* zeroed = static_cast<char*>(AllocateZeroedWithAlignment(64, 32));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0);
  zeroed[0] = 7;
  char* moved = static_cast<char*>(ReallocateWithAlignment(zeroed, 64, 32, 4096));
  EXPECT_EQ(moved[0], 7);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 32, 0u);
  EXPECT_EQ(HeapDispatchTable.reallocate_aligned(moved, 0, 32, nullptr), nullptr);
}

}  // namespace
}  // namespace base::allocator
