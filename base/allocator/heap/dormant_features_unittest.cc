// The features no partition of the program turns on (thread caches, guarded
// pointers, the quarantine), on partitions that turn them on.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator/heap/guarded_ptr.h"
#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/quarantine.h"
#include "base/allocator/heap/thread_cache.h"
#include "gtest/gtest.h"

namespace base::allocator {
namespace {

constexpr uint64_t kCacheIndex = 2;

HeapPartition* NewCachedPartition(bool thread_quarantine = false) {
  UnregisterThreadCachePartitionForTesting(kCacheIndex);
  HeapPartitionOptions options;
  options.thread_cache = 1;
  options.thread_cache_index = kCacheIndex;
  if (thread_quarantine) {
    options.thread_quarantine.enabled = 1;
    options.thread_quarantine.capacity = 1 << 20;
  }
  return new HeapPartition(options);
}

// Each case runs on a thread of its own, which starts without caches.
template <typename F>
void OnFreshThread(F f) {
  std::thread(f).join();
}

TEST(ThreadCacheTest, TheOneHundredTwentyNinthFreeTrimsToHalfTheLimit) {
  HeapPartition* partition = NewCachedPartition();
  OnFreshThread([partition] {
    std::vector<void*> blocks;
    for (int i = 0; i < 129; ++i) blocks.push_back(partition->Alloc(64));
    ThreadCachePurgeCurrentThread();
    ThreadCache* cache = ThreadCache::CurrentFor(partition);
    ASSERT_NE(cache, nullptr);
    const size_t index = BucketIndexForSize(64, 0);
    for (int i = 0; i < 128; ++i) HeapPartitionFree(blocks[i]);
    EXPECT_EQ(cache->bucket(index).count, 128);
    const uint64_t allocated = partition->allocated_bytes.load();
    HeapPartitionFree(blocks[128]);
    EXPECT_EQ(cache->bucket(index).count, 64);
    EXPECT_EQ(partition->allocated_bytes.load(), allocated - 65 * 64);
    EXPECT_EQ(cache->cached_bytes(), 64u * 64);
  });
}

TEST(ThreadCacheTest, MissesFillBatchesOrGoToThePartition) {
  HeapPartition* partition = NewCachedPartition();
  OnFreshThread([partition] {
    void* first = partition->Alloc(512);  // no span yet: served centrally
    ThreadCache* cache = ThreadCache::CurrentFor(partition);
    ASSERT_NE(cache, nullptr);
    const size_t index = BucketIndexForSize(512, 0);
    EXPECT_EQ(cache->bucket(index).count, 0);
    void* second = partition->Alloc(512);
    EXPECT_EQ(cache->bucket(index).count, 3);  // a batch of 4, one handed out
    ThreadCacheStats stats;
    ThreadCacheRegistry::Get().DumpStats(true, &stats, kCacheIndex);
    EXPECT_EQ(stats.alloc_miss_too_large, 0u);
    void* large = partition->Alloc(1024);
    ThreadCacheRegistry::Get().DumpStats(true, &stats, kCacheIndex);
    EXPECT_EQ(stats.alloc_miss_too_large, 1u);
    HeapPartitionFree(first);
    HeapPartitionFree(second);
    HeapPartitionFree(large);
  });
  // Thread exit returned every cached slot.
  EXPECT_EQ(partition->allocated_bytes.load(), 0u);
}

// A slot freed into the cache carries its link and the link's complement in
// its first 16 bytes and the poison pattern up to the next 64-byte boundary,
// never past its own end.
TEST(ThreadCacheTest, FreedSlotsArePoisonedUpToTheNext64Bytes) {
  HeapPartition* partition = NewCachedPartition();
  OnFreshThread([partition] {
    for (size_t size : {size_t{32}, size_t{96}, size_t{256}}) {
      void* blocks[2] = {partition->Alloc(size), partition->Alloc(size)};
      ASSERT_NE(ThreadCache::CurrentFor(partition), nullptr);
      HeapPartitionFree(blocks[0]);
      HeapPartitionFree(blocks[1]);
      const uintptr_t slot = reinterpret_cast<uintptr_t>(blocks[1]);
      const uint64_t* words = reinterpret_cast<const uint64_t*>(slot);
      EXPECT_EQ(words[1], ~words[0]) << size;
      EXPECT_NE(words[0], 0u) << size;  // links to the first block
      uintptr_t end = (slot + 64) & ~uintptr_t{63};
      if (end > slot + size) end = slot + size;
      size_t poisoned = 0;
      for (uintptr_t p = slot + 16; p < end; p += 8, ++poisoned) {
        EXPECT_EQ(*reinterpret_cast<const uint64_t*>(p), 0xBADBAD00BADBAD00ull)
            << size << " at +" << p - slot;
      }
      EXPECT_GT(poisoned, 0u) << size;
    }
  });
}

// A reallocation that keeps its block counts in the cache's statistics; one
// that moves it is an allocation and a free instead.
TEST(ThreadCacheTest, ReallocationsThatKeepTheBlockAreCounted) {
  HeapPartition* partition = NewCachedPartition();
  OnFreshThread([partition] {
    void* p = partition->Alloc(100);
    ThreadCache* cache = ThreadCache::CurrentFor(partition);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->realloc_count(), 0u);
    EXPECT_EQ(partition->Realloc(p, 110), p);
    EXPECT_EQ(cache->realloc_count(), 1u);
    void* moved = partition->Realloc(p, 200);
    EXPECT_NE(moved, p);
    EXPECT_EQ(cache->realloc_count(), 1u);
    void* big = partition->Alloc(8 << 20);
    EXPECT_EQ(partition->Realloc(big, (8 << 20) + 4096), big);  // in place
    EXPECT_EQ(cache->realloc_count(), 2u);
    HeapPartitionFree(big);
    HeapPartitionFree(moved);
  });
}

TEST(GuardedPtrTest, FreedSlotIsReusedOnlyAfterTheLastRelease) {
  HeapPartitionOptions options;
  options.guarded_pointers = 1;
  HeapPartition* partition = new HeapPartition(options);
  char* object = static_cast<char*>(partition->Alloc(100));
  ASSERT_TRUE(InGuardedPool(reinterpret_cast<uintptr_t>(object)));
  memset(object, 'a', 100);
  GuardedPtr<char> one(object);
  GuardedPtr<char> two(object);
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
  two = two;  // acquire before release: still alive
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  HeapPartitionFree(object);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint8_t>(object[i]), 0xEF);
  EXPECT_EQ(partition->guarded_freed_count.load(), 1u);
  void* other = partition->Alloc(100);
  EXPECT_NE(other, object);
  one.reset();
  void* third = partition->Alloc(100);
  EXPECT_NE(third, object);
  two.reset();
  EXPECT_EQ(partition->guarded_freed_count.load(), 0u);
  EXPECT_EQ(partition->Alloc(100), object);
}

TEST(GuardedPtrTest, CountWordOfAPageAlignedSlotIsInTheTable) {
  const uintptr_t super_page = uintptr_t{7} << 21;
  EXPECT_EQ(InSlotCountAddress(super_page + 0x5000, 4096),
            super_page + 0x2000 + 5 * 8);
  EXPECT_EQ(InSlotCountAddress(super_page + 0x5010, 64), super_page + 0x5010 + 60);
}

HeapPartition* NewGuardedPartition() {
  HeapPartitionOptions options;
  options.guarded_pointers = 1;
  return new HeapPartition(options);
}

// The count word of a real slot: in the super page's table for a slot that
// starts on a 4 KiB boundary, at the slot's end otherwise; 1 while allocated,
// 2 more per guarded pointer.
TEST(GuardedPtrTest, CountWordsOfRealSlots) {
  HeapPartition* partition = NewGuardedPartition();
  int in_table = 0, at_end = 0;
  std::vector<char*> objects;
  for (size_t size : {size_t{100}, size_t{4000}}) {
    for (int i = 0; i < 2; ++i) {
      objects.push_back(static_cast<char*>(partition->Alloc(size)));
    }
  }
  for (char* object : objects) {
    const SlotStartAndSizeResult slot = SlotStartAndSize(
        reinterpret_cast<uintptr_t>(object), kGuardedPool);
    const uintptr_t word = InSlotCountAddress(slot.start, slot.size);
    if (slot.start % kSystemPageSize == 0) {
      ++in_table;
      EXPECT_EQ(word & kSuperPageMask,
                0x2000 + ((slot.start >> 12) & 0x1FF) * 8);
    } else {
      ++at_end;
      EXPECT_EQ(word, slot.start + slot.size - 4);
    }
    const auto* count = reinterpret_cast<const std::atomic<uint32_t>*>(word);
    EXPECT_EQ(count->load(), 1u);
    {
      GuardedPtr<char> one(object);
      GuardedPtr<char> two(one);
      EXPECT_EQ(count->load(), 5u);
      // Writing every usable byte leaves the count alone.
      memset(object, 0x11, UsableSize(object));
      EXPECT_EQ(count->load(), 5u);
    }
    EXPECT_EQ(count->load(), 1u);
  }
  // The second 100-byte slot is inside a page; 4 KiB slots start on one.
  EXPECT_GT(in_table, 0);
  EXPECT_GT(at_end, 0);
  for (char* object : objects) HeapPartitionFree(object);
}

// A slot holds at most 2^29 - 1 guarded references: that many are taken
// (the count word then has bits 0 to 29 all set) and the next one traps.
TEST(GuardedPtrDeathTest, TheReferenceAfterTheLargestCountTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeapPartition* partition = NewGuardedPartition();
  char* object = static_cast<char*>(partition->Alloc(100));
  const uintptr_t address = reinterpret_cast<uintptr_t>(object);
  const SlotStartAndSizeResult slot = SlotStartAndSize(address, kGuardedPool);
  const auto* count = reinterpret_cast<const std::atomic<uint32_t>*>(
      InSlotCountAddress(slot.start, slot.size));
  EXPECT_EXIT(
      {
        for (uint32_t i = 0; i < (uint32_t{1} << 29) - 1; ++i)
          GuardedPtrAcquire(address);
        if (count->load() != 0x3FFFFFFFu) _exit(2);
        fprintf(stderr, "all held\n");
        GuardedPtrAcquire(address);
        _exit(3);
      },
      ::testing::KilledBySignal(SIGILL), "all held");
  EXPECT_EQ(count->load(), 1u);
  HeapPartitionFree(object);
}

// Pointer arithmetic may reach one past the usable end of the slot, never
// further and never before its start; freeing twice stops the process.
TEST(GuardedPtrDeathTest, MisuseTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeapPartition* partition = NewGuardedPartition();
  char* object = static_cast<char*>(partition->Alloc(100));
  const uintptr_t start = reinterpret_cast<uintptr_t>(object);
  const uintptr_t end = start + UsableSize(object);
  GuardedPtrCheckInSlot(start, start);
  GuardedPtrCheckInSlot(start + 10, end);
  EXPECT_EXIT(GuardedPtrCheckInSlot(start, end + 1),
              ::testing::KilledBySignal(SIGILL), "");
  EXPECT_EXIT(GuardedPtrCheckInSlot(start + 10, start - 1),
              ::testing::KilledBySignal(SIGILL), "");
  EXPECT_EXIT(
      {
        HeapPartitionFree(object);
        HeapPartitionFree(object);
      },
      ::testing::KilledBySignal(SIGILL), "");
  // A freed slot that a guarded pointer still holds is freed twice too.
  EXPECT_EXIT(
      {
        GuardedPtr<char> held(object);
        HeapPartitionFree(object);
        HeapPartitionFree(object);
      },
      ::testing::KilledBySignal(SIGILL), "");
  HeapPartitionFree(object);
}

TEST(QuarantineTest, HoldsSlotsUpToItsCapacity) {
  HeapPartitionOptions options;
  options.quarantine.enabled = 1;
  options.quarantine.capacity = 1024;
  HeapPartition* partition = new HeapPartition(options);
  QuarantineBranch& branch = partition->quarantine_branch(0);
  void* keeper = partition->Alloc(128);
  std::vector<void*> freed;
  for (int i = 0; i < 20; ++i) {
    void* p = partition->Alloc(128);
    freed.push_back(p);
    HeapPartitionFreeWithQuarantine(p);
    ASSERT_LE(branch.size_in_bytes(), 1024u);
  }
  EXPECT_EQ(branch.entry_count(), 8u);
  // The held slots are not reused.
  void* fresh = partition->Alloc(128);
  for (size_t i = 0; i < branch.entry_count(); ++i)
    EXPECT_NE(branch.entries()[i].slot_start, reinterpret_cast<uintptr_t>(fresh));
  // A slot larger than the capacity is freed at once.
  void* big = partition->Alloc(2048);
  HeapPartitionFreeWithQuarantine(big);
  EXPECT_EQ(partition->quarantine_stats().immediately_freed_count.load(), 1u);
  EXPECT_EQ(partition->Alloc(2048), big);
  branch.PurgeAll();
  EXPECT_EQ(branch.entry_count(), 0u);
  HeapPartitionFree(keeper);
}

// The runtime's second free entry point reaches only the second global
// branch: while that branch is off (as in every partition of the program)
// the slot is free for the next allocation at once.
TEST(QuarantineTest, SecondFreeEntryPointUsesTheSecondBranch) {
  for (const bool enabled : {false, true}) {
    HeapPartitionOptions options;
    options.quarantine.enabled = 1;
    options.quarantine.capacity = 1024;
    options.second_quarantine.enabled = enabled;
    options.second_quarantine.capacity = 1024;
    HeapPartition* partition = new HeapPartition(options);
    void* keeper = partition->Alloc(128);
    void* p = partition->Alloc(128);
    HeapPartitionFreeWithSecondQuarantine(p);
    EXPECT_EQ(partition->quarantine_branch(0).entry_count(), 0u);
    EXPECT_EQ(partition->quarantine_branch(1).entry_count(), enabled ? 1u : 0u);
    void* next = partition->Alloc(128);
    EXPECT_EQ(next == p, !enabled) << enabled;
    // Direct-mapped slots are never held.
    void* big = partition->Alloc(2 << 20);
    HeapPartitionFreeWithSecondQuarantine(big);
    EXPECT_EQ(partition->reserved_direct_map_bytes.load(), 0u);
    HeapPartitionFreeWithSecondQuarantine(nullptr);
    partition->quarantine_branch(1).PurgeAll();
    HeapPartitionFree(next);
    HeapPartitionFree(keeper);
    EXPECT_EQ(partition->allocated_bytes.load(), 0u);
  }
}

// A full branch lets one entry go for each new one, chosen by the random
// swap: neither the oldest free nor the newest.
TEST(QuarantineTest, EntriesLeaveInAnOrderUnlikeTheirFrees) {
  constexpr size_t kHeld = 8;
  constexpr size_t kFrees = 64;
  HeapPartitionOptions options;
  options.quarantine.enabled = 1;
  options.quarantine.capacity = kHeld * 128;
  HeapPartition* partition = new HeapPartition(options);
  QuarantineBranch& branch = partition->quarantine_branch(0);
  auto held = [&branch] {
    std::vector<uintptr_t> slots;
    for (size_t i = 0; i < branch.entry_count(); ++i)
      slots.push_back(branch.entries()[i].slot_start);
    return slots;
  };
  // All allocated first, so that no slot comes back between the frees.
  std::vector<uintptr_t> freed;  // in the order of the frees
  for (size_t i = 0; i < kFrees; ++i)
    freed.push_back(reinterpret_cast<uintptr_t>(partition->Alloc(128)));
  std::vector<uintptr_t> left;  // in the order they left the branch
  for (size_t i = 0; i < kFrees; ++i) {
    const uintptr_t slot = freed[i];
    const std::vector<uintptr_t> before = held();
    HeapPartitionFreeWithQuarantine(reinterpret_cast<void*>(slot));
    const std::vector<uintptr_t> after = held();
    ASSERT_EQ(after.size(), std::min(i + 1, kHeld));
    ASSERT_NE(std::find(after.begin(), after.end(), slot), after.end());
    for (uintptr_t s : before)
      if (std::find(after.begin(), after.end(), s) == after.end()) left.push_back(s);
  }
  ASSERT_EQ(left.size(), kFrees - kHeld);
  const std::vector<uintptr_t> oldest_first(freed.begin(), freed.begin() + left.size());
  EXPECT_NE(left, oldest_first);
  // Newest first: each free would push out the one just before it.
  std::vector<uintptr_t> newest_first(freed.begin() + kHeld - 1, freed.end() - 1);
  EXPECT_NE(left, newest_first);
  branch.PurgeAll();
  EXPECT_EQ(partition->allocated_bytes.load(), 0u);
}

// A held slot is overwritten with 0xCD when the branch asks for it; slots
// of buckets above the largest configured size are freed at once; the
// statistics count what is held and what was ever held.
TEST(QuarantineTest, FillLargestSizeAndStatistics) {
  HeapPartitionOptions options;
  options.quarantine.enabled = 1;
  options.quarantine.capacity = 1 << 16;
  options.quarantine.fill_with_cd = 1;
  options.quarantine.largest_slot_size = 256;
  HeapPartition* partition = new HeapPartition(options);
  QuarantineBranch& branch = partition->quarantine_branch(0);
  const QuarantineStats& stats = partition->quarantine_stats();
  void* keeper = partition->Alloc(512);

  unsigned char* held = static_cast<unsigned char*>(partition->Alloc(200));
  memset(held, 0x11, 200);
  HeapPartitionFreeWithQuarantine(held);
  ASSERT_EQ(branch.entry_count(), 1u);
  const size_t slot_size = BucketSlotSize(BucketIndexForSize(200, 0));
  for (size_t i = 0; i < slot_size; ++i) ASSERT_EQ(held[i], 0xCD) << i;
  EXPECT_EQ(stats.count.load(), 1u);
  EXPECT_EQ(stats.size_in_bytes.load(), slot_size);

  // 384 bytes lie above the largest quarantined size: the slot is free for
  // the next allocation of its size at once.
  void* too_large = partition->Alloc(384);
  HeapPartitionFreeWithQuarantine(too_large);
  EXPECT_EQ(branch.entry_count(), 1u);
  EXPECT_EQ(partition->Alloc(384), too_large);

  branch.PurgeAll();
  EXPECT_EQ(stats.count.load(), 0u);
  EXPECT_EQ(stats.size_in_bytes.load(), 0u);
  EXPECT_EQ(stats.cumulative_count.load(), 1u);
  EXPECT_EQ(stats.cumulative_size_in_bytes.load(), slot_size);
  HeapPartitionFree(too_large);
  HeapPartitionFree(keeper);
  EXPECT_EQ(partition->allocated_bytes.load(), 0u);
}

TEST(QuarantineDeathTest, ResumeWithoutPauseTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeapPartition* partition = NewCachedPartition(true);
  EXPECT_EXIT(
      {
        ThreadCache* cache = ThreadCacheFor(partition, true);
        QuarantineResume(cache->quarantine_branch());
      },
      ::testing::KilledBySignal(SIGILL), "");
}

TEST(QuarantineTest, PausedThreadBranchEmptiesOnTheLastResume) {
  HeapPartition* partition = NewCachedPartition(true);
  OnFreshThread([partition] {
    ThreadCache* cache = ThreadCacheFor(partition, true);
    ASSERT_NE(cache, nullptr);
    QuarantineBranch& branch = cache->quarantine_branch();
    QuarantinePause(branch);
    QuarantinePause(branch);
    for (int i = 0; i < 4; ++i) HeapPartitionFreeWithQuarantine(partition->Alloc(64));
    EXPECT_EQ(branch.entry_count(), 4u);
    QuarantineResume(branch);
    EXPECT_EQ(branch.entry_count(), 4u);
    QuarantineResume(branch);
    EXPECT_EQ(branch.entry_count(), 0u);
  });
}

// A thread may end inside a task, its branch still paused: what the branch
// holds goes back with the cache's own slots, cached sizes and others alike.
TEST(QuarantineTest, AThreadEndingWithItsBranchPausedGivesItsSlotsBack) {
  HeapPartition* partition = NewCachedPartition(true);
  OnFreshThread([partition] {
    ThreadCache* cache = ThreadCacheFor(partition, true);
    ASSERT_NE(cache, nullptr);
    QuarantinePause(cache->quarantine_branch());
    for (size_t size : {size_t{64}, size_t{300}, size_t{1024}})
      for (int i = 0; i < 3; ++i)
        HeapPartitionFreeWithQuarantine(partition->Alloc(size));
    EXPECT_EQ(cache->quarantine_branch().entry_count(), 9u);
  });
  EXPECT_EQ(partition->allocated_bytes.load(), 0u);
  EXPECT_EQ(partition->quarantine_stats().count.load(), 0u);
}

// Only the shim and the runtime's unchecked helpers may reach the malloc
// partition directly: anything else would hand out blocks from it in a
// process whose malloc is the C library's.
TEST(MallocPartitionUseTest, OnlyTheShimAndTheUncheckedHelpersCallIt) {
  // The tests run from the source root.
  const char* root = getenv("AR_SOURCE_ROOT") ? getenv("AR_SOURCE_ROOT") : ".";
  const std::vector<std::string> allowed = {
      "base/allocator/heap/malloc_partition.h",
      "base/allocator/heap/malloc_partition.cc",
      "base/allocator/heap/heap_partition_unittest.cc",
      "base/allocator/heap/dormant_features_unittest.cc",
      "base/allocator/shim/allocator_shim.cc",
      "base/memory/aligned_memory.cc",
  };
  std::vector<std::string> offenders;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    DIR* d = opendir((std::string(root) + "/" + dir).c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' || name == "out" || name == "node_modules") continue;
      const std::string path = dir.empty() ? name : dir + "/" + name;
      if (e->d_type == DT_DIR) {
        pending.push_back(path);
        continue;
      }
      if (!(path.ends_with(".cc") || path.ends_with(".h"))) continue;
      std::ifstream in(std::string(root) + "/" + path);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("GetMallocPartition") != std::string::npos &&
          std::find(allowed.begin(), allowed.end(), path) == allowed.end())
        offenders.push_back(path);
    }
    closedir(d);
  }
  EXPECT_TRUE(offenders.empty()) << offenders.front();
}

}  // namespace
}  // namespace base::allocator
