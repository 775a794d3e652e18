#include "base/allocator/heap/heap_partition.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator/heap/heap_stats.h"
#include "base/allocator/heap/malloc_partition.h"
#include "base/allocator/heap/slot_span.h"
#include "gtest/gtest.h"

namespace base::allocator {

// Partitions are never destroyed; each test gets a fresh one that lives on.
HeapPartition* NewPartition(const HeapPartitionOptions& options = {}) {
  return new HeapPartition(options);
}

// The heap's trap is an invalid instruction.
constexpr int kTrapSignal = SIGILL;

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#define PR_SET_VMA_ANON_NAME 0
#endif

// The name /proc/self/maps shows for the mapping that holds `address`.
std::string MappingNameAt(uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode >> name;
    const size_t dash = range.find('-');
    const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (address >= start && address < end) return name;
  }
  return "";
}

TEST(HeapBucketTest, SizeClassesRoundUpToTheSlotSizeTable) {
  for (uint8_t distribution : {0, 1}) {
    for (size_t n = 1; n <= 983041; ++n) {
      const size_t index = BucketIndexForSize(n, distribution);
      if (n > kMaxBucketedSize) {
        ASSERT_EQ(index, kDirectMapBucketIndex) << n;
        continue;
      }
      ASSERT_LT(index, kNumBuckets) << n;
      ASSERT_GE(BucketSlotSize(index), n) << n;
      // The next smaller size class in use is too small.
      size_t smaller = index;
      while (smaller > 0) {
        --smaller;
        const bool used = distribution == 1 || smaller < 16 || (smaller & 1) ||
                          smaller == 110;
        if (used) break;
      }
      if (index > 0) {
        ASSERT_LT(BucketSlotSize(smaller), n) << n;
      }
      if (distribution == 0 && n > 256 && index < 110) {
        ASSERT_EQ(index & 1, 1u);
      }
    }
  }
  EXPECT_EQ(BucketSlotSize(15), 256u);
  EXPECT_EQ(BucketSlotSize(16), 288u);
  EXPECT_EQ(BucketSlotSize(23), 512u);
  EXPECT_EQ(BucketSlotSize(71), 32768u);
  EXPECT_EQ(BucketSlotSize(109), 917504u);
  EXPECT_EQ(BucketSlotSize(110), 983040u);
  EXPECT_EQ(BucketSlotSize(BucketIndexForSize(257, 0)), 320u);
  EXPECT_EQ(BucketSlotSize(BucketIndexForSize(257, 1)), 288u);
}

TEST(HeapBucketTest, EverySizeClassGetsASpanThatHoldsItWithLittleWaste) {
  for (size_t i = 0; i < kNumBuckets; ++i) {
    SlotBucket bucket;
    InitSlotBucket(bucket, BucketSlotSize(i));
    const uint32_t slots = bucket.slots_per_span();
    ASSERT_GE(slots, 1u) << i;
    ASSERT_LE(slots, kMaxSlotsPerSpan) << i;
    ASSERT_LE(size_t{slots} * bucket.slot_size,
              size_t{bucket.pages_per_span()} * kSystemPageSize);
  }
}

// System pages per span of every bucket, worked out apart from the code:
// a 16/32/48/64 KiB span wasting under 82 bytes, else the least wasteful of
// the listed page counts when it wastes under 205 bytes, else the lowest
// waste ratio from 3 to 16 pages counting the unfilled span page; sizes
// above 64 KiB take whole pages (288 -> 14 and 2304 -> 9 come from the last
// rule, 896 -> 7 and 1152 -> 11 from the second).
TEST(HeapBucketTest, SpanPagesOfEveryBucket) {
  constexpr uint32_t kPages[kNumBuckets] = {
      4, 4, 4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 12, 4, 4, 4,
      14, 4, 8, 12, 12, 8, 4, 4, 10, 10, 16, 12, 12, 7, 4, 4,
      11, 10, 11, 12, 13, 7, 15, 4, 9, 10, 11, 12, 13, 7, 15, 4,
      9, 10, 11, 12, 13, 7, 15, 4, 9, 10, 11, 12, 13, 7, 15, 4,
      9, 10, 11, 12, 13, 7, 15, 8, 9, 10, 11, 12, 13, 14, 15, 16,
      18, 20, 22, 24, 26, 28, 30, 32, 36, 40, 44, 48, 52, 56, 60, 64,
      72, 80, 88, 96, 104, 112, 120, 128, 144, 160, 176, 192, 208, 224, 240,
  };
  for (size_t i = 0; i < kNumBuckets; ++i) {
    EXPECT_EQ(SpanPagesForSlotSize(BucketSlotSize(i)), kPages[i])
        << "bucket " << i << " slot size " << BucketSlotSize(i);
  }
}

struct AllocCase {
  size_t size;
  size_t alignment;
  size_t expected_usable;
};

TEST(HeapPartitionTest, EdgeCasesOfAllocation) {
  HeapPartition* partition = NewPartition();
  const AllocCase cases[] = {
      {0, 0, 16}, {1, 0, 16}, {16, 0, 16}, {17, 0, 32}, {257, 0, 320},
      {983040, 0, 983040}, {983041, 0, 983041}, {100, 64, 128}, {100, 32768, 32768},
  };
  for (const AllocCase& c : cases) {
    void* p = c.alignment ? partition->AlignedAlloc(c.alignment, c.size)
                          : partition->Alloc(c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(UsableSize(p), c.expected_usable) << c.size;
    if (c.alignment) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.size;
    }
    memset(p, 0x5A, UsableSize(p));
    HeapPartitionFree(p);
  }
  // A zero-byte allocation is a distinct slot.
  void* a = partition->Alloc(0);
  void* b = partition->Alloc(0);
  EXPECT_NE(a, b);
  HeapPartitionFree(a);
  HeapPartitionFree(b);
}

TEST(HeapPartitionTest, DirectMappedSlotsAreSeparateReservations) {
  HeapPartition* partition = NewPartition();
  void* p = partition->Alloc(983041);
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  EXPECT_EQ(address & kSuperPageMask, kSpanPageSize);
  EXPECT_EQ(ReservationOffset(kRegularPool, address), 0);
  const SlotStartAndSizeResult interior =
      SlotStartAndSize(address + 1500000, kRegularPool);
  EXPECT_EQ(interior.start, address);
  const uint64_t reserved = partition->reserved_direct_map_bytes.load();
  EXPECT_GT(reserved, 0u);
  HeapPartitionFree(p);
  EXPECT_EQ(partition->reserved_direct_map_bytes.load(), 0u);
  EXPECT_EQ(ReservationOffset(kRegularPool, address), kOffsetNotInUse);
}

// An interior pointer of a bucketed slot leads to the start of its slot.
TEST(HeapPartitionTest, InteriorPointersFindTheirSlot) {
  HeapPartition* partition = NewPartition();
  for (size_t size : {size_t{16}, size_t{320}, size_t{5000}, size_t{100000}}) {
    void* blocks[3];
    for (void*& b : blocks) b = partition->Alloc(size);
    for (void* b : blocks) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(b);
      const size_t slot_size = BucketSlotSize(BucketIndexForSize(size, 0));
      for (size_t delta : {size_t{0}, size_t{1}, slot_size / 2, slot_size - 1}) {
        const SlotStartAndSizeResult found =
            SlotStartAndSize(start + delta, kRegularPool);
        EXPECT_EQ(found.start, start) << size << " +" << delta;
        EXPECT_EQ(found.size, slot_size) << size << " +" << delta;
      }
    }
    for (void* b : blocks) HeapPartitionFree(b);
  }
}

TEST(HeapPartitionTest, ReallocKeepsOrMovesTheBlock) {
  HeapPartition* partition = NewPartition();
  char* p = static_cast<char*>(partition->Alloc(100));
  for (int i = 0; i < 100; ++i) p[i] = static_cast<char>(i);
  EXPECT_EQ(partition->Realloc(p, 110), p);
  char* moved = static_cast<char*>(partition->Realloc(p, 200));
  EXPECT_NE(moved, p);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(moved[i], static_cast<char>(i));
  EXPECT_EQ(partition->TryRealloc(moved, size_t{3} << 30), nullptr);
  EXPECT_EQ(moved[99], 99);  // the old block stays valid
  EXPECT_EQ(partition->Realloc(moved, 0), nullptr);
}

TEST(HeapPartitionTest, DirectMappedReallocResizesInPlaceOrMoves) {
  HeapPartition* partition = NewPartition();
  void* p = partition->Alloc(8 << 20);
  // Growing within the reservation and shrinking slightly stay in place.
  EXPECT_EQ(partition->Realloc(p, (8 << 20) + 4096), p);
  EXPECT_EQ(partition->Realloc(p, 7 << 20), p);
  // Below 80% of the reservation the block moves.
  void* moved = partition->Realloc(p, 4 << 20);
  EXPECT_NE(moved, p);
  HeapPartitionFree(moved);
}

TEST(HeapPartitionTest, SeventeenthEmptySpanDecommitsTheFirst) {
  HeapPartition* partition = NewPartition();
  // 32 KiB slots: one slot per span, so every free empties a span. Enough
  // of them stay allocated that the dirty-bytes limit does not decommit
  // before the ring does.
  constexpr size_t kSize = 32768;
  std::vector<void*> blocks;
  for (int i = 0; i < 400; ++i) blocks.push_back(partition->Alloc(kSize));
  SlotSpan* first = SlotSpanOf(reinterpret_cast<uintptr_t>(blocks[0]),
                               partition->metadata_offset());
  for (int i = 0; i < 16; ++i) HeapPartitionFree(blocks[i]);
  EXPECT_TRUE(first->is_empty());
  const uint64_t committed = partition->committed_bytes.load();
  HeapPartitionFree(blocks[16]);
  EXPECT_TRUE(first->is_decommitted());
  EXPECT_EQ(partition->committed_bytes.load(), committed - first->bucket->span_bytes());
  for (size_t i = 17; i < blocks.size(); ++i) HeapPartitionFree(blocks[i]);
}

// In a small heap one freed 64 KiB buffer is past an eighth of what is
// committed: its span is decommitted at once, and the next buffer of that
// size takes the same span back.
TEST(HeapPartitionTest, EmptySpansPastAnEighthOfTheCommittedBytesAreDecommitted) {
  HeapPartition* partition = NewPartition();
  void* p = partition->Alloc(64 << 10);
  SlotSpan* span = SlotSpanOf(reinterpret_cast<uintptr_t>(p), partition->metadata_offset());
  const uint64_t committed = partition->committed_bytes.load();
  HeapPartitionFree(p);
  EXPECT_TRUE(span->is_decommitted());
  EXPECT_EQ(partition->committed_bytes.load(), committed - span->bucket->span_bytes());
  EXPECT_EQ(partition->empty_span_dirty_bytes.load(), 0u);
  void* again = partition->Alloc(64 << 10);
  EXPECT_EQ(SlotSpanOf(reinterpret_cast<uintptr_t>(again), partition->metadata_offset()), span);
  EXPECT_EQ(partition->committed_bytes.load(), committed);
  HeapPartitionFree(again);
}

// Aligned requests above the span page size take spans whose start keeps
// the alignment, freed ones included: allocating and freeing them in a loop
// reserves nothing more after the first round, and every block is aligned,
// also when unaligned blocks of the same size come between.
TEST(HeapPartitionTest, FreedSpansServeLaterAlignedRequests) {
  struct Case {
    size_t alignment;
    size_t size;
  } cases[] = {{512 << 10, 100}, {64 << 10, 64 << 10}, {32 << 10, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    HeapPartition* partition = NewPartition();
    const auto aligned_round = [&] {
      void* p = partition->AlignedAlloc(c.alignment, c.size);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
      HeapPartitionFree(p);
    };
    aligned_round();
    void* unaligned = partition->Alloc(c.alignment);
    aligned_round();
    HeapPartitionFree(unaligned);
    const uint64_t reserved = partition->reserved_super_page_bytes.load();
    for (int i = 0; i < 200; ++i) {
      aligned_round();
      if (i % 50 == 0) HeapPartitionFree(partition->Alloc(c.alignment));
    }
    EXPECT_EQ(partition->reserved_super_page_bytes.load(), reserved);
  }
}

TEST(HeapPartitionTest, FreeingTheLastSlotOfTheActiveSpanMovesTheHead) {
  HeapPartition* partition = NewPartition();
  void* p = partition->Alloc(48 << 10);
  SlotSpan* span = SlotSpanOf(reinterpret_cast<uintptr_t>(p), partition->metadata_offset());
  SlotBucket* bucket = span->bucket;
  HeapPartitionFree(p);
  EXPECT_NE(bucket->active, span);
  EXPECT_EQ(bucket->empty, span);
}

// A span found full during a walk leaves the active list; freeing one of
// its slots puts it back at the front, so that slot is the next one handed
// out.
TEST(HeapPartitionTest, AFullSpanReturnsToTheFrontWhenASlotIsFreed) {
  HeapPartition* partition = NewPartition();
  std::vector<void*> blocks;
  // 64 slots of 640 bytes fill one span; the 65th walks the list, marks the
  // first span full and starts a second.
  for (int i = 0; i < 66; ++i) blocks.push_back(partition->Alloc(640));
  SlotBucket& bucket = partition->bucket(BucketIndexForSize(640, 0));
  EXPECT_EQ(bucket.full_spans(), 1u);
  SlotSpan* first = SlotSpanOf(reinterpret_cast<uintptr_t>(blocks[0]),
                               partition->metadata_offset());
  EXPECT_TRUE(first->marked_full());
  EXPECT_NE(bucket.active, first);
  HeapPartitionFree(blocks[10]);
  EXPECT_FALSE(first->marked_full());
  EXPECT_EQ(bucket.full_spans(), 0u);
  EXPECT_EQ(bucket.active, first);
  EXPECT_EQ(partition->Alloc(640), blocks[10]);
  for (void* b : blocks) HeapPartitionFree(b);
}

// The slow path with "only committed memory" (and null instead of failure),
// as the thread cache's batch fill calls it.
uintptr_t OnlyCommittedSlowPath(HeapPartition* partition, size_t index,
                                size_t raw_size, SlotSpan** span) {
  bool is_zero = false;
  HeapLockScope scope(partition->lock());
  return partition->AllocSlowPath(&partition->bucket(index),
                                  kAllocOnlyCommitted | kAllocReturnNull,
                                  raw_size, kSpanPageSize, span, &is_zero);
}

// With "only committed memory" the slow path maps and commits nothing: it
// fails where a span or a mapping would be needed and reuses an empty span.
TEST(HeapPartitionTest, OnlyCommittedMemoryNeverMapsOrCommits) {
  HeapPartition* partition = NewPartition();
  const size_t index = BucketIndexForSize(640, 0);
  const uint64_t committed = partition->committed_bytes.load();
  const uint64_t reserved = partition->reserved_super_page_bytes.load();
  SlotSpan* span = nullptr;
  EXPECT_EQ(OnlyCommittedSlowPath(partition, index, 640, &span), 0u);
  EXPECT_EQ(OnlyCommittedSlowPath(partition, kDirectMapBucketIndex, 2 << 20,
                                  &span),
            0u);
  EXPECT_EQ(partition->committed_bytes.load(), committed);
  EXPECT_EQ(partition->reserved_super_page_bytes.load(), reserved);
  EXPECT_EQ(partition->reserved_direct_map_bytes.load(), 0u);

  void* keeper = partition->Alloc(64);
  void* p = partition->Alloc(640);
  HeapPartitionFree(p);  // its span is now empty, still committed
  const uint64_t before = partition->committed_bytes.load();
  const uintptr_t again = OnlyCommittedSlowPath(partition, index, 640, &span);
  EXPECT_EQ(again, reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(partition->committed_bytes.load(), before);
  {
    HeapLockScope scope(partition->lock());
    partition->FreeCentrallyLocked(again, span);
  }
  HeapPartitionFree(keeper);
}

// Private writable memory of this process, as RLIMIT_DATA counts it.
size_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) << 10;
  return 0;
}

// Runs `body` in a child whose data limit leaves `headroom` bytes above
// what the process holds now, so that committing pages soon fails. Between
// the limit and its exit the child allocates only from the partitions under
// test. Returns the child's exit code, or -signal.
int ExitCodeUnderDataLimit(size_t headroom, const std::function<int()>& body) {
  const size_t limit = DataBytes() + headroom;
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    rlimit original{};
    getrlimit(RLIMIT_DATA, &original);
    rlimit lowered = original;
    lowered.rlim_cur = limit;
    if (setrlimit(RLIMIT_DATA, &lowered) != 0) _exit(10);
    const int code = body();
    setrlimit(RLIMIT_DATA, &original);
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A refused commit is the try forms' null, for a new span, a new super page
// and a direct-mapped slot alike, and it leaves the partition able to serve
// the same requests once memory is there again. With no headroom at all the
// first request already fails, at the metadata page of its reservation.
TEST(HeapPartitionTest, TryFormsReturnNullWhenCommittingFails) {
  constexpr size_t kSome = size_t{32} << 20;
  struct Case {
    const char* name;
    size_t headroom;
    void* (*try_alloc)(HeapPartition*);
  };
  const Case cases[] = {
      {"small", kSome, [](HeapPartition* p) { return p->TryAlloc(20000); }},
      {"zeroed", kSome, [](HeapPartition* p) { return p->TryAllocZeroed(3000); }},
      {"aligned 64 KiB", kSome,
       [](HeapPartition* p) { return p->TryAlignedAlloc(64 << 10, 70000); }},
      {"direct-mapped", kSome, [](HeapPartition* p) { return p->TryAlloc(1 << 20); }},
      {"first super page", 0, [](HeapPartition* p) { return p->TryAlloc(64); }},
      {"first direct map", 0, [](HeapPartition* p) { return p->TryAlloc(1 << 20); }},
  };
  for (const Case& c : cases) {
    HeapPartition* partition = NewPartition();
    const int code = ExitCodeUnderDataLimit(c.headroom, [&] {
      static void* blocks[1 << 14];
      size_t n = 0;
      while (n < std::size(blocks) && (blocks[n] = c.try_alloc(partition))) ++n;
      if (n == std::size(blocks)) return 1;  // the limit never bit
      if ((n == 0) != (c.headroom == 0)) return 2;
      rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      if (setrlimit(RLIMIT_DATA, &unlimited) != 0) return 10;
      blocks[n] = c.try_alloc(partition);
      if (!blocks[n]) return 3;
      for (size_t i = 0; i <= n; ++i) HeapPartitionFree(blocks[i]);
      if (partition->allocated_bytes.load() != 0) return 4;
      if (partition->reserved_direct_map_bytes.load() != 0) return 5;
      return 0;
    });
    EXPECT_EQ(code, 0) << c.name;
  }
}

// Growing a direct-mapped block in place needs a commit; refused, TryRealloc
// moves on, fails there too and leaves the block as it was.
TEST(HeapPartitionTest, TryReallocOfADirectMappedBlockSurvivesARefusedCommit) {
  HeapPartition* partition = NewPartition();
  char* block = static_cast<char*>(partition->Alloc(4 << 20));
  memset(block, 0x5A, 4 << 20);
  const int code = ExitCodeUnderDataLimit(0, [&] {
    if (partition->TryRealloc(block, (4 << 20) + (512 << 10)) != nullptr)
      return 1;
    return block[(4 << 20) - 1] == 0x5A && UsableSize(block) == (4 << 20) ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  HeapPartitionFree(block);
}

TEST(HeapPoolTest, PoolsAreWhereTheArithmeticSaysTheyAre) {
  NewPartition();
  const uintptr_t base = PoolBase(kRegularPool);
  EXPECT_EQ(base % (uintptr_t{32} << 30), 0u);
  EXPECT_EQ(PoolOf(base), kRegularPool);
  EXPECT_EQ(PoolOf(base + kPoolSize - 1), kRegularPool);
  EXPECT_EQ(PoolOf(base + kPoolSize), kGuardedPool);
  EXPECT_TRUE(InGuardedPool(base + kPoolSize));
  EXPECT_FALSE(InGuardedPool(base));
  EXPECT_EQ(PoolOf(base + 2 * kPoolSize), kNoPool);
  EXPECT_EQ(PoolOf(0x1000), kNoPool);
  EXPECT_EQ(g_metadata_offset[kGuardedPool] - g_metadata_offset[kRegularPool],
            uintptr_t{0} - kPoolSize + 0x2000);
  // A second initialisation changes nothing.
  const uintptr_t offset = g_metadata_offset[kRegularPool];
  InitAddressSpace();
  EXPECT_EQ(PoolBase(kRegularPool), base);
  EXPECT_EQ(g_metadata_offset[kRegularPool], offset);
}

TEST(HeapPoolTest, ReserveReusesAReleasedRunFirst) {
  NewPartition();
  AddressPoolRegistry& registry = AddressPoolRegistry::Get();
  const uintptr_t a = registry.Reserve(kRegularPool, 0, 4 * kSuperPageSize);
  const uintptr_t b = registry.Reserve(kRegularPool, 0, kSuperPageSize);
  ASSERT_NE(a, 0u);
  ASSERT_EQ(b, a + 4 * kSuperPageSize);
  registry.UnreserveAndDecommit(kRegularPool, a, 4 * kSuperPageSize);
  EXPECT_EQ(registry.Reserve(kRegularPool, 0, 2 * kSuperPageSize), a);
  EXPECT_FALSE(registry.TryReserveAt(kRegularPool, a, kSuperPageSize));
  EXPECT_TRUE(registry.TryReserveAt(kRegularPool, a + 2 * kSuperPageSize, kSuperPageSize));
}

TEST(HeapPoolTest, AlignedMappingTrimsToTheRequestedLength) {
  const size_t alignment = size_t{1} << 30;
  // A hint the kernel cannot honour at that alignment.
  const uintptr_t p = MapPagesAligned(0, 8192, alignment, 4096,
                                      MakeAccess(kReadWrite), kHeapPageTag, -1);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(p % alignment, 4096u);
  UnmapPages(p, 8192);
}

TEST(HeapPageTest, MappingsAreNamedByTheirTag) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MappingNameOfTag(250), ::testing::KilledBySignal(kTrapSignal), "");
  // Kernels may refuse to name anonymous mappings; the heap ignores that.
  void* probe = mmap(nullptr, kSystemPageSize, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool named = prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, probe,
                           kSystemPageSize, "probe") == 0;
  munmap(probe, kSystemPageSize);
  if (!named) GTEST_SKIP() << "the kernel does not name anonymous mappings";

  const std::pair<PageTag, std::string> cases[] = {
      {251, "simulation"}, {252, "flare_gc"}, {253, "vazerevuz_odizu"},
      {254, MappingNameOfTag(254)}, {255, "q5"},
  };
  for (const auto& [tag, name] : cases) {
    const uintptr_t p = MapPagesIncludingReserve(
        0, 4 * kSystemPageSize, MakeAccess(kReadWrite), tag, -1);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(MappingNameAt(p), "[anon:" + name + "]") << int{tag};
    // Remapping renames the range.
    ASSERT_TRUE(RemapInaccessible(p, kSystemPageSize, kHeapPageTag));
    EXPECT_EQ(MappingNameAt(p), "[anon:vazerevuz_odizu]") << int{tag};
    UnmapPages(p, 4 * kSystemPageSize);
  }
  // Everything the heap maps carries its name, also once committed.
  HeapPartition* partition = NewPartition();
  void* small = partition->Alloc(64);
  void* large = partition->Alloc(2 << 20);
  EXPECT_EQ(MappingNameAt(reinterpret_cast<uintptr_t>(small)),
            "[anon:vazerevuz_odizu]");
  EXPECT_EQ(MappingNameAt(reinterpret_cast<uintptr_t>(large)),
            "[anon:vazerevuz_odizu]");
  EXPECT_EQ(MappingNameAt(reinterpret_cast<uintptr_t>(small) +
                          partition->metadata_offset()),
            "[anon:vazerevuz_odizu]");
  HeapPartitionFree(small);
  HeapPartitionFree(large);
}

// The isolated pool's reservation and address arithmetic, the same as for
// any other pool (no partition here: the key of this configuration was
// never allocated).
TEST(HeapPoolTest, IsolatedPoolArithmetic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NewPartition();
  constexpr uint64_t kKeyConfig = uint64_t{1} | uint64_t{1} << 32;
  InitIsolatedPool(kKeyConfig);
  InitIsolatedPool(kKeyConfig);  // the same configuration again: no change
  const uintptr_t base = PoolBase(kIsolatedPool);
  ASSERT_NE(base, ~uintptr_t{0});
  EXPECT_EQ(base % kIsolatedPoolSize, 0u);
  EXPECT_EQ(g_pool_setup.isolated_key, 1u);
  EXPECT_EQ(g_pool_setup.isolated_flag, 1u);
  EXPECT_EQ(PoolOf(base), kIsolatedPool);
  EXPECT_EQ(PoolOf(base + kIsolatedPoolSize - 1), kIsolatedPool);
  EXPECT_NE(PoolOf(base - 1), kIsolatedPool);
  EXPECT_NE(PoolOf(base + kIsolatedPoolSize), kIsolatedPool);
  EXPECT_EQ(PoolBaseMask(kIsolatedPool), ~(kIsolatedPoolSize - 1));

  // Super pages at the same offset in the regular and the isolated pool
  // have their metadata in the same 2 MiB of the out-of-line region, six
  // system pages apart.
  const uintptr_t offset = 5 * kSuperPageSize;
  const uintptr_t regular_metadata =
      PoolBase(kRegularPool) + offset + MetadataOffset[kRegularPool];
  const uintptr_t isolated_metadata = base + offset + MetadataOffset[kIsolatedPool];
  EXPECT_EQ(isolated_metadata - regular_metadata, 0x6000u);

  // One reservation offset entry per 2 MiB of the pool's own table.
  const uintptr_t last = base + kIsolatedPoolSize - kSuperPageSize;
  const uint16_t regular_entry =
      ReservationOffset(kRegularPool, PoolBase(kRegularPool) + 127 * kSuperPageSize);
  EXPECT_EQ(ReservationOffset(kIsolatedPool, last), kOffsetNotInUse);
  SetReservationOffset(kIsolatedPool, last + 12345, 7);
  EXPECT_EQ(ReservationOffset(kIsolatedPool, last), 7);
  EXPECT_EQ(ReservationOffset(kIsolatedPool, last - kSuperPageSize), kOffsetNotInUse);
  EXPECT_EQ(ReservationOffset(kRegularPool, PoolBase(kRegularPool) + 127 * kSuperPageSize),
            regular_entry);
  SetReservationOffset(kIsolatedPool, last, kOffsetNotInUse);

  // The registry hands out its 128 super pages and no more.
  AddressPoolRegistry& registry = AddressPoolRegistry::Get();
  ASSERT_EQ(registry.Reserve(kIsolatedPool, 0, kIsolatedPoolSize), base);
  EXPECT_EQ(registry.Reserve(kIsolatedPool, 0, kSuperPageSize), 0u);

  // Links hold the offset inside the pool, 28 bits.
  const uintptr_t slot = base + kSuperPageSize + kSpanPageSize;
  const uintptr_t next = slot + 64;
  EXPECT_EQ(EncodeFreeListLink(next), __builtin_bswap64(next - base));
  RecommitPages(slot, kSystemPageSize, MakeAccess(kReadWrite), false);
  WriteLink(slot, EncodeFreeListLink(next));
  EXPECT_EQ(DecodeFreeListLink(slot, 64), next);
  // An offset beyond 256 MiB cannot be a link of this pool.
  EXPECT_EXIT(
      {
        WriteLink(slot, __builtin_bswap64(kIsolatedPoolSize + 64));
        DecodeFreeListLink(slot, 64);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
  registry.UnreserveAndDecommit(kIsolatedPool, base, kIsolatedPoolSize);
  EXPECT_EQ(registry.Reserve(kIsolatedPool, 0, kSuperPageSize), base);
  registry.UnreserveAndDecommit(kIsolatedPool, base, kSuperPageSize);

  // Another key for the same pool traps.
  EXPECT_EXIT(InitIsolatedPool(uint64_t{2} | uint64_t{1} << 32),
              ::testing::KilledBySignal(kTrapSignal), "");
}

// The protection key of the mapping that holds `address`, from its
// "ProtectionKey" line in /proc/self/smaps; -1 when there is none.
int ProtectionKeyAt(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos &&
        dash < space && line.find(':') > space) {
      const uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
      const uintptr_t end =
          std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      inside = address >= start && address < end;
      continue;
    }
    if (inside && line.rfind("ProtectionKey:", 0) == 0)
      return std::stoi(line.substr(14));
  }
  return -1;
}

sigjmp_buf g_fault_jump;
volatile sig_atomic_t g_fault_code = 0;
volatile sig_atomic_t g_fault_key = -1;

void OnFault(int, siginfo_t* info, void*) {
  g_fault_code = info->si_code;
  g_fault_key = info->si_pkey;
  siglongjmp(g_fault_jump, 1);
}

// Whether reading `address` faults; the fault's code and key are kept.
bool ReadFaults(const volatile char* address) {
  g_fault_code = 0;
  g_fault_key = -1;
  if (sigsetjmp(g_fault_jump, 1) != 0) return true;
  (void)*address;
  return false;
}

// Runs in a process of its own, since the isolated pool takes one key for
// the life of the process; 0 when every check held, else the failed one.
int CheckIsolatedPartition() {
  const int key = pkey_alloc(0, 0);
  if (key < 0) return 1;
  HeapPartitionOptions options;
  options.isolation = 1;
  options.protection_key = static_cast<uint32_t>(key);
  HeapPartition* partition = NewPartition(options);
  if (partition->pool() != kIsolatedPool) return 2;
  char* slot = static_cast<char*>(partition->Alloc(64));
  char* large = static_cast<char*>(partition->Alloc(2 << 20));
  slot[0] = 7;
  large[0] = 8;
  const uintptr_t address = reinterpret_cast<uintptr_t>(slot);
  // The slots, the super page's metadata and the pool's set-up page carry
  // the partition's key; the regular heap does not.
  if (ProtectionKeyAt(address) != key) return 3;
  if (ProtectionKeyAt(reinterpret_cast<uintptr_t>(large)) != key) return 4;
  const uintptr_t metadata =
      (address & ~kSuperPageMask) + partition->metadata_offset();
  if (ProtectionKeyAt(metadata) != key) return 5;
  if (ProtectionKeyAt(reinterpret_cast<uintptr_t>(&g_pool_setup)) != key)
    return 6;
  char* regular = static_cast<char*>(NewPartition()->Alloc(64));
  regular[0] = 9;
  if (ProtectionKeyAt(reinterpret_cast<uintptr_t>(regular)) != 0) return 7;

  struct sigaction action = {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, nullptr);
  // Without the key's rights the slot faults, with the key named; the
  // regular heap stays readable.
  pkey_set(key, PKEY_DISABLE_ACCESS);
  if (!ReadFaults(slot)) return 8;
  if (g_fault_code != SEGV_PKUERR || g_fault_key != key) return 9;
  pkey_set(key, PKEY_DISABLE_ACCESS);
  if (ReadFaults(regular)) return 10;
  // An isolation scope opens the key and gives the rights back after.
  {
    IsolationScope scope;
    if (ReadFaults(slot) || slot[0] != 7) return 11;
  }
  if (pkey_get(key) != PKEY_DISABLE_ACCESS) return 12;
  pkey_set(key, 0);
  HeapPartitionFree(slot);
  HeapPartitionFree(large);
  return 0;
}

// A partition in the isolated pool gives its pages its protection key, so
// that a thread without the key's rights cannot touch them.
TEST(HeapPoolTest, IsolatedPartitionPagesCarryItsKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int probe = pkey_alloc(0, 0);
  if (probe < 0) GTEST_SKIP() << "this machine has no memory protection keys";
  pkey_free(probe);
  EXPECT_EXIT(_exit(CheckIsolatedPartition()), ::testing::ExitedWithCode(0),
              "");
}

TEST(HeapRandomTest, FollowsXorShift128Plus) {
  HeapRandom random{1, 2};
  // a=1, b=2: t = 1 ^ (1 << 23); s1 = t ^ 2 ^ (t >> 17) ^ (2 >> 26).
  const uint64_t t = 1 ^ (uint64_t{1} << 23);
  const uint64_t s1 = t ^ 2 ^ (t >> 17);
  EXPECT_EQ(random.Next(), static_cast<uint32_t>((s1 + 2) >> 32));
  EXPECT_EQ(random.s0, 2u);
  EXPECT_EQ(random.s1, s1);
}

TEST(HeapLockTest, SerialisesThreads) {
  HeapLock lock;
  uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        HeapLockScope scope(lock);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 160000u);
}

TEST(HeapFreeListTest, EncodedLinksRoundTrip) {
  HeapPartition* partition = NewPartition();
  void* a = partition->Alloc(64);
  void* b = partition->Alloc(64);
  const uintptr_t slot = reinterpret_cast<uintptr_t>(a);
  WriteLink(slot, EncodeFreeListLink(reinterpret_cast<uintptr_t>(b)));
  EXPECT_EQ(DecodeFreeListLink(slot, 64), reinterpret_cast<uintptr_t>(b));
  WriteLink(slot, 0);
  EXPECT_EQ(DecodeFreeListLink(slot, 64), 0u);
}

using HeapDeathTest = ::testing::Test;

TEST(HeapDeathTest, CorruptionAndMisuseTrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeapPartition* partition = NewPartition();
  // Keeps the span from becoming empty (and decommitted) in every case.
  void* keeper = partition->Alloc(64);
  ASSERT_NE(keeper, nullptr);
  EXPECT_EXIT(
      {
        void* p = partition->Alloc(64);
        HeapPartitionFree(p);
        HeapPartitionFree(p);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(
      {
        void* p = partition->Alloc(64);
        void* q = partition->Alloc(64);
        HeapPartitionFree(p);
        HeapPartitionFree(q);
        // q's link points at p; overwrite only the complement word.
        reinterpret_cast<uint64_t*>(q)[1] ^= 1;
        partition->Alloc(64);
        partition->Alloc(64);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(
      {
        void* p = partition->Alloc(64);
        void* q = partition->Alloc(64);
        HeapPartitionFree(q);
        // A link into the neighbouring super page, complement intact.
        const uint64_t encoded =
            EncodeFreeListLink(reinterpret_cast<uintptr_t>(p) + kSuperPageSize);
        WriteLink(reinterpret_cast<uintptr_t>(q), encoded);
        partition->Alloc(64);
        partition->Alloc(64);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(
      {
        void* p = partition->Alloc(64);
        void* q = partition->Alloc(64);
        HeapPartitionFree(q);
        // A link into the first span page of its own super page, complement
        // intact: that page holds metadata and guards, never slots.
        const uintptr_t super_page =
            reinterpret_cast<uintptr_t>(p) & ~kSuperPageMask;
        WriteLink(reinterpret_cast<uintptr_t>(q),
                  EncodeFreeListLink(super_page + 2 * kSystemPageSize));
        partition->Alloc(64);
        partition->Alloc(64);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(
      {
        void* p = partition->Alloc(64);
        void* q = partition->Alloc(64);
        HeapPartitionFree(q);
        // A link far past its span, in its own super page: the allocator
        // would only meet it later, but a detailed dump walks it now.
        const uintptr_t target = reinterpret_cast<uintptr_t>(p) + (128 << 10);
        if ((target ^ reinterpret_cast<uintptr_t>(p)) > kSuperPageMask) _exit(3);
        WriteLink(reinterpret_cast<uintptr_t>(q), EncodeFreeListLink(target));
        struct : HeapStatsDumper {
          void ReportTotals(const char*, const HeapPartitionTotals&) override {}
          void ReportBucket(const char*, const BucketStats&) override {}
        } dumper;
        partition->DumpStats("corrupt", false, true, &dumper);
        _exit(0);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
  // Only the neutral (0) and the denser (1) distributions exist.
  EXPECT_EXIT(BucketIndexForSize(300, 2), ::testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(partition->AlignedAlloc(3, 100), ::testing::KilledBySignal(kTrapSignal), "");
  EXPECT_EXIT(
      {
        int local;
        HeapPartitionFree(&local);
      },
      ::testing::KilledBySignal(kTrapSignal), "");
}

TEST(HeapForkTest, ChildAllocatesWhileThreadsAllocated) {
  HeapPartition* partition = NewPartition();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        void* blocks[16];
        for (void*& b : blocks) b = partition->Alloc(48);
        for (void* b : blocks) HeapPartitionFree(b);
      }
    });
  }
  int failures = 0;
  for (int i = 0; i < 20; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      for (int j = 0; j < 1000; ++j) HeapPartitionFree(partition->Alloc(48 + j % 200));
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// A thread inside a pool reservation (the direct-map path holds no
// partition lock then) when another forks: the fork waits for the pool, and
// the child can reserve. The holder lets go only once the forking thread
// waits for the lock, or once the fork is over.
TEST(HeapForkTest, ForkWaitsForAPoolReservationInProgress) {
  HeapPartition* partition = NewPartition();
  HeapLock& pool_lock = AddressPoolRegistry::Get().LockForTesting(kRegularPool);
  std::atomic<bool> held{false};
  std::atomic<bool> forked{false};
  std::thread holder([&] {
    pool_lock.Acquire();
    held = true;
    while (!forked.load() && pool_lock.StateForTesting() != 2) __builtin_ia32_pause();
    pool_lock.Release();
  });
  while (!held.load()) __builtin_ia32_pause();
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    HeapPartitionFree(partition->Alloc(2 << 20));
    _exit(0);
  }
  forked = true;
  holder.join();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HeapStatsTest, LightDumpOfAFreshPartitionIsEmpty) {
  struct Dumper : HeapStatsDumper {
    void ReportTotals(const char*, const HeapPartitionTotals& t) override { totals = t; }
    void ReportBucket(const char*, const BucketStats&) override { ++buckets; }
    HeapPartitionTotals totals{};
    int buckets = 0;
  } dumper;
  HeapPartition* partition = NewPartition();
  partition->DumpStats("fresh", true, false, &dumper);
  EXPECT_EQ(dumper.totals.total_resident_bytes, 0u);
  EXPECT_EQ(dumper.totals.total_active_bytes, 0u);
  EXPECT_EQ(dumper.buckets, 0);
  void* p = partition->Alloc(100);
  void* big = partition->Alloc(2 << 20);
  Dumper full;
  partition->DumpStats("used", false, true, &full);
  EXPECT_EQ(full.totals.total_active_bytes, 112u + (2u << 20));
  EXPECT_EQ(full.buckets, 2);
  HeapPartitionFree(p);
  HeapPartitionFree(big);
  Dumper after;
  partition->DumpStats("empty", false, false, &after);
  EXPECT_EQ(after.buckets, 1);
  EXPECT_GT(after.totals.total_decommittable_bytes, 0u);
}

// Keeps the bucket records of a full dump by slot size.
struct BucketDumper : HeapStatsDumper {
  void ReportTotals(const char*, const HeapPartitionTotals& t) override { totals = t; }
  void ReportBucket(const char*, const BucketStats& stats) override {
    if (!stats.is_direct_map) buckets[stats.bucket_slot_size] = stats;
  }
  HeapPartitionTotals totals{};
  std::map<uint32_t, BucketStats> buckets;
};

// 640-byte slots take spans of 10 system pages (40 KiB, in three span
// pages): a full span is resident over its 10 pages; an active span over
// the system pages of its provisioned slots; an empty one is also
// decommittable.
TEST(HeapStatsTest, BucketRecordsCountFullActiveAndEmptySpans) {
  HeapPartition* partition = NewPartition();
  std::vector<void*> blocks;
  for (int i = 0; i < 65; ++i) blocks.push_back(partition->Alloc(640));
  BucketDumper dumper;
  partition->DumpStats("spans", false, false, &dumper);
  ASSERT_TRUE(dumper.buckets.contains(640));
  BucketStats stats = dumper.buckets[640];
  EXPECT_EQ(stats.allocated_slot_span_size, 40960u);
  EXPECT_EQ(stats.num_full_slot_spans, 1u);
  EXPECT_EQ(stats.num_active_slot_spans, 1u);
  EXPECT_EQ(stats.active_count, 65u);
  EXPECT_EQ(stats.active_bytes, 65u * 640);
  // The second span provisioned the six slots of its first system page.
  EXPECT_EQ(stats.resident_bytes, 40960u + 4096);
  EXPECT_EQ(dumper.totals.total_resident_bytes, 40960u + 4096);

  // Emptied first, the full span's 40 KiB are past an eighth of the
  // committed bytes and it is decommitted; the second span's one dirty page
  // is not, and it stays committed as an empty span, all of it
  // decommittable.
  for (void* b : blocks) HeapPartitionFree(b);
  BucketDumper after;
  partition->DumpStats("empty", false, false, &after);
  stats = after.buckets[640];
  EXPECT_EQ(stats.num_full_slot_spans, 0u);
  EXPECT_EQ(stats.num_active_slot_spans, 0u);
  EXPECT_EQ(stats.num_empty_slot_spans, 1u);
  EXPECT_EQ(stats.num_decommitted_slot_spans, 1u);
  EXPECT_EQ(stats.active_count, 0u);
  EXPECT_EQ(stats.resident_bytes, 4096u);
  EXPECT_EQ(stats.decommittable_bytes, 4096u);
}

// A bucket holding more than 4 GiB (committed, never touched beyond each
// slot's first page) still adds its exact bytes to the 64-bit totals; its
// own 32-bit record stops at the largest value it can hold.
TEST(HeapStatsTest, ABucketPastFourGiBKeepsTheTotalsExact) {
  HeapPartition* partition = NewPartition();
  constexpr size_t kSlot = kMaxBucketedSize;  // the largest bucket
  constexpr size_t kCount = (size_t{1} << 32) / kSlot + 16;
  std::vector<void*> blocks;
  for (size_t i = 0; i < kCount; ++i) {
    void* block = partition->Alloc(kSlot);
    ASSERT_TRUE(block) << i;
    blocks.push_back(block);
  }
  BucketDumper dumper;
  partition->DumpStats("four", false, false, &dumper);
  ASSERT_GT(dumper.totals.total_committed_bytes, uint64_t{1} << 32);
  EXPECT_EQ(dumper.totals.total_active_bytes, uint64_t{kCount} * kSlot);
  EXPECT_EQ(dumper.totals.total_active_count, kCount);
  EXPECT_GE(dumper.totals.total_resident_bytes, uint64_t{kCount} * kSlot);
  ASSERT_TRUE(dumper.buckets.contains(kSlot));
  EXPECT_EQ(dumper.buckets[kSlot].active_count, kCount);
  EXPECT_EQ(dumper.buckets[kSlot].active_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(dumper.buckets[kSlot].resident_bytes, 0xFFFFFFFFu);
  for (void* block : blocks) HeapPartitionFree(block);
}

// Free slots of 12 KiB give back the whole system pages after their link
// (after their start for the free list's last entry); only a detailed dump
// counts them.
TEST(HeapStatsTest, DiscardableBytesOfFreeSlots) {
  HeapPartition* partition = NewPartition();
  void* slots[3];
  for (void*& s : slots) s = partition->Alloc(12288);
  HeapPartitionFree(slots[1]);
  HeapPartitionFree(slots[0]);  // links to slot 1, the list's last entry
  BucketDumper detailed;
  partition->DumpStats("detailed", false, true, &detailed);
  // Slot 0: pages 1 and 2 (8 KiB); slot 1: all three pages (12 KiB).
  EXPECT_EQ(detailed.buckets[12288].discardable_bytes, 8192u + 12288);
  EXPECT_EQ(detailed.totals.total_discardable_bytes, 8192u + 12288);
  BucketDumper plain;
  partition->DumpStats("plain", false, false, &plain);
  EXPECT_EQ(plain.buckets[12288].discardable_bytes, 0u);
  HeapPartitionFree(slots[2]);
}

TEST(ThreadStackRegistryTest, RegistersAndUnregistersTheCallingThread) {
  std::thread([] {
    ThreadStackRegistry& registry = ThreadStackRegistry::Get();
    registry.Register(ApproximateStackTop());
    EXPECT_TRUE(registry.ContainsCurrentThreadForTesting());
    registry.Unregister();
    EXPECT_FALSE(registry.ContainsCurrentThreadForTesting());
  }).join();
}

uintptr_t StackPointer() {
  uintptr_t sp;
  asm volatile("movq %%rsp, %0" : "=r"(sp));
  return sp;
}

// The stack top a thread registers lies in its own entry frame, between
// that frame's stack pointer and its frame address, so that a scan from
// the top covers the entry frame's locals.
__attribute__((noinline)) bool StackTopIsInTheCallersFrame() {
  const uintptr_t top = ApproximateStackTop();
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return StackPointer() < top && top <= frame;
}

TEST(ThreadStackRegistryTest, StackTopLiesInTheCallersFrame) {
  EXPECT_TRUE(StackTopIsInTheCallersFrame());
}

// The registers and the marker are on the stack itself, just above the
// pointer the visitor gets and below its caller's locals.
TEST(ThreadStackRegistryTest, PushedRegistersLieAtTheVisitorsStackPointer) {
  struct Seen {
    void* b;
    uintptr_t sp;
    uint64_t words[6];
    uintptr_t visitor_sp;
  };
  Seen seen{};
  int token = 0;
  PushRegistersAndVisit(&seen, &token, [](void* a, void* b, uintptr_t sp) {
    Seen* out = static_cast<Seen*>(a);
    out->b = b;
    out->sp = sp;
    memcpy(out->words, reinterpret_cast<const void*>(sp), sizeof(out->words));
    out->visitor_sp = StackPointer();
  });
  EXPECT_EQ(seen.b, &token);
  EXPECT_EQ(seen.words[5], 0xCDCDCDu);  // pushed first, so highest
  EXPECT_LT(seen.visitor_sp, seen.sp);
  EXPECT_GT(reinterpret_cast<uintptr_t>(&token), seen.sp + sizeof(seen.words));
}

// The malloc partition exists before main (the allocation shim makes it),
// so its first-creation race is shown on a slot of the test's own, built
// by the same routine.
TEST(MallocPartitionTest, FirstCreationRaceYieldsOnePartition) {
  static std::atomic<HeapPartition*> slot{nullptr};
  static std::atomic<uint8_t> lock{0};
  alignas(HeapPartition) static unsigned char storage[sizeof(HeapPartition)];
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  HeapPartition* seen[kThreads] = {};
  bool created[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      seen[i] = internal::CreatePartitionOnce(slot, lock, storage, &created[i]);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  int builders = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], reinterpret_cast<HeapPartition*>(storage)) << i;
    builders += created[i];
  }
  EXPECT_EQ(builders, 1);
  EXPECT_EQ(slot.load(), reinterpret_cast<HeapPartition*>(storage));
  EXPECT_EQ(lock.load(), 0u);
  // A later call finds the published partition, and the partition works.
  bool again = true;
  EXPECT_EQ(internal::CreatePartitionOnce(slot, lock, storage, &again),
            seen[0]);
  EXPECT_FALSE(again);
  void* block = seen[0]->Alloc(64);
  ASSERT_NE(block, nullptr);
  HeapPartitionFree(block);
  // The process's own partition is published once and handed out as is.
  ASSERT_NE(GetMallocPartition(), nullptr);
  EXPECT_EQ(GetMallocPartition(), internal::g_malloc_partition.load());
}

}  // namespace base::allocator
