/*
 * Drives the allocator through its public calls and checks the outcome twice: by return value and
 * by reading raw words of the segment, so a change of the memory layout fails here too. All tests
 * but the file one place the allocator on a zeroed Segment buffer, which is declared first because
 * the allocator keeps using that memory until it is destroyed. The usual path is allocate, fill,
 * publish, then iterate; corruption tests overwrite header words behind the allocator's back
 * between those calls. Threads cover races on the queue and on a lazily allocated block, and a
 * forked child covers sharing through a file.
 */
#include "base/metrics/persistent_memory_allocator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Reference = PersistentMemoryAllocator::Reference;

// Both types are non-zero because 0 means "any type" in a lookup and "abandoned" in a block.
constexpr uint32_t kTypeA = 0x1111;
constexpr uint32_t kTypeB = 0x2222;

// A zero-filled, 8-byte aligned segment with a small page size.
class Segment {
 public:
  // The vector's value-initialised words give the all-zero memory that a writable allocator takes
  // as a new segment, and uint64_t elements give the 8-byte alignment. A size that is not a
  // multiple of 8 is rounded down, so tests pass size() on and not their own number.
  explicit Segment(size_t size) : words_(size / 8) {}
  void* data() { return words_.data(); }
  size_t size() const { return words_.size() * 8; }
  // Offsets count bytes from the segment start. In the segment header the tests read 36 (flags),
  // 40 (free pointer), 44 (tail) and 60 (the sentinel's next); from a block's reference they read
  // +0 size, +4 cookie, +8 type and +12 next. The copy is a plain, non-atomic read, so use it
  // while no other thread is writing that word.
  uint32_t Word(size_t offset) const {
    uint32_t value;
    memcpy(&value, reinterpret_cast<const char*>(words_.data()) + offset, 4);
    return value;
  }
  void SetWord(size_t offset, uint32_t value) {
    memcpy(reinterpret_cast<char*>(words_.data()) + offset, &value, 4);
  }

 private:
  std::vector<uint64_t> words_;
};

TEST(PersistentMemoryAllocatorTest, NewSegmentHasHeaderNameAndZeroedBlocks) {
  Segment segment(64 * 1024);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 7,
                                      "TestSegment",
                                      PersistentMemoryAllocator::kReadWrite);
  EXPECT_EQ(allocator.Name(), "TestSegment");
  EXPECT_EQ(allocator.Id(), 7u);
  EXPECT_FALSE(allocator.IsCorrupt());
  EXPECT_FALSE(allocator.IsFull());
  EXPECT_EQ(segment.Word(44), 48u) << "tail pointer starts at the sentinel";
  EXPECT_EQ(segment.Word(60), 48u) << "sentinel's next";

  size_t data_size = 0;
  // 20 data bytes plus the 16-byte header make 36, rounded up to a block of 40; that leaves the 24
  // usable bytes reported in data_size.
  const Reference ref = allocator.Allocate(20, kTypeA, &data_size);
  ASSERT_NE(ref, 0u);
  EXPECT_EQ(ref % 8, 0u);
  EXPECT_EQ(data_size, 24u) << "rounded to 8 bytes";
  EXPECT_EQ(segment.Word(ref), 40u);
  EXPECT_EQ(segment.Word(ref + 4), 0xC8799269u);
  EXPECT_EQ(segment.Word(ref + 8), kTypeA);
  EXPECT_EQ(segment.Word(ref + 12), 0u) << "not published";
  auto* data = static_cast<const char*>(
      allocator.GetBlockPayload(ref, kTypeA, 20));
  ASSERT_NE(data, nullptr);
  // Checks all 24 usable bytes, including the 4 that came from rounding and were not asked for.
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(data[i], 0);
  EXPECT_EQ(allocator.ReferenceOf(data, kTypeA), ref);
  EXPECT_EQ(allocator.ReferenceOf(data, kTypeB), 0u);
  EXPECT_EQ(allocator.GetBlockPayload(ref, kTypeB, 0), nullptr);
  // 25 is one byte more than the usable size, while 20 to 24 would still be accepted.
  EXPECT_EQ(allocator.GetBlockPayload(ref, kTypeA, 25), nullptr);
}

TEST(PersistentMemoryAllocatorTest, BlockNeverSpansAPage) {
  Segment segment(16 * 1024);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  // Move the free pointer to 4000: one block of 3936 bytes (size 3936).
  size_t data_size = 0;
  // The first block starts at 64, directly behind the segment header, and 64 + 3936 = 4000.
  ASSERT_EQ(allocator.Allocate(3936 - 16, kTypeA, &data_size), 64u);
  ASSERT_EQ(segment.Word(40), 4000u);
  // 100 data bytes (block of 120) do not fit the 96 left in the page.
  const Reference ref = allocator.Allocate(100, kTypeB, &data_size);
  // The block needs 100 + 16 = 116, rounded to 120 bytes. The 96 bytes from 4000 to 4096 become a
  // filler block with its own size and cookie, so a walk by block sizes can still step over them,
  // and the new block opens the next page.
  EXPECT_EQ(ref, 4096u);
  EXPECT_EQ(segment.Word(4000), 96u) << "filler size";
  EXPECT_EQ(segment.Word(4004), 0x4B594F52u) << "filler cookie";
  EXPECT_FALSE(allocator.IsCorrupt());

  // A request leaving fewer than 24 bytes in its page takes all of it.
  const uint32_t free_before = segment.Word(40);  // 4216
  const uint32_t rest = 8192 - free_before;       // 3976
  // The request is 3976 - 32 = 3944 data bytes, a block of 3960. That would leave 16 bytes in the
  // page, less than the 24 of a header plus one 8-byte unit, so the block grows to 3976 and
  // data_size becomes 3960.
  const Reference whole = allocator.Allocate(rest - 16 - 16, kTypeA, &data_size);
  EXPECT_EQ(whole, free_before);
  EXPECT_EQ(data_size, rest - 16);
  EXPECT_EQ(segment.Word(40), 8192u);
}

TEST(PersistentMemoryAllocatorTest, FullSegmentSetsFlagWithoutCorruption) {
  Segment segment(4096);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  EXPECT_NE(allocator.Allocate(3000, kTypeA), 0u);
  // The first block ends at 64 + 3016 = 3080, leaving 1016 bytes for a block that needs 2016.
  // Running out of space is a normal state, so only the full bit may be set.
  EXPECT_EQ(allocator.Allocate(2000, kTypeA), 0u);
  EXPECT_TRUE(allocator.IsFull());
  EXPECT_FALSE(allocator.IsCorrupt());
  EXPECT_EQ(segment.Word(36) & 0x3, 0x2u);
}

TEST(PersistentMemoryAllocatorTest, BadRequestsFail) {
  Segment segment(8192);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  EXPECT_EQ(allocator.Allocate(0, kTypeA), 0u);
  // 4096 data bytes fit a page only without their header. Like the other two requests, this one is
  // refused for its size alone and must leave both shared flags clear.
  EXPECT_EQ(allocator.Allocate(4096, kTypeA), 0u) << "larger than a page";
  // One more than kMaxRequestSize.
  EXPECT_EQ(allocator.Allocate(0x3FFFFFF1, kTypeA), 0u);
  EXPECT_FALSE(allocator.IsCorrupt());
  EXPECT_FALSE(allocator.IsFull());
}

TEST(PersistentMemoryAllocatorTest, InvalidReferencesAndCorruptHeaders) {
  Segment segment(8192);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  const Reference ref = allocator.Allocate(32, kTypeA);
  ASSERT_NE(ref, 0u);
  // In turn: inside the segment header, not a multiple of 8, exactly at the segment end, and so
  // high that adding the 16-byte block header wraps around in 32 bits. Type 0 and size 0 match any
  // block, so the reference itself is the only ground for refusal. A bad argument says nothing
  // about the segment, hence no corruption mark.
  for (Reference bad : {40u, 65u, 8192u, 0xFFFFFFF8u})
    EXPECT_EQ(allocator.GetBlockPayload(bad, 0, 0), nullptr) << bad;
  EXPECT_FALSE(allocator.IsCorrupt());

  // A header whose size reaches past the segment end marks corruption.
  segment.SetWord(ref, 0x10000);
  EXPECT_EQ(allocator.GetBlockPayload(ref, kTypeA, 0), nullptr);
  EXPECT_TRUE(allocator.IsCorrupt());
  EXPECT_EQ(segment.Word(36) & 0x1, 0x1u);
  EXPECT_EQ(allocator.Allocate(8, kTypeA), 0u) << "no allocation once corrupt";

  // Another process attaching sees the shared flag.
  PersistentMemoryAllocator other(segment.data(), segment.size(), 4096, 0, "",
                                  PersistentMemoryAllocator::kReadOnly);
  // This object has its own process-local corrupt_ member, so it can learn of the damage only from
  // the segment itself.
  EXPECT_TRUE(other.IsCorrupt());
}

TEST(PersistentMemoryAllocatorTest, NonZeroFreeSpaceIsCorruption) {
  Segment segment(8192);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  // The word lies 8 bytes past the free pointer, where the next block's type_id will be. New
  // blocks are promised to be zero-filled without being cleared, so a non-zero header there means
  // that something wrote past the allocated space.
  segment.SetWord(segment.Word(40) + 8, 5);  // Garbage where the next goes.
  EXPECT_EQ(allocator.Allocate(8, kTypeA), 0u);
  EXPECT_TRUE(allocator.IsCorrupt());
}

TEST(PersistentMemoryAllocatorTest, IteratorReturnsPublishedBlocksInOrder) {
  Segment segment(32 * 1024);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  const Reference a1 = allocator.Allocate(8, kTypeA);
  const Reference b1 = allocator.Allocate(8, kTypeB);
  const Reference a2 = allocator.Allocate(8, kTypeA);
  allocator.PublishBlock(a1);
  allocator.PublishBlock(b1);
  // Relinking a1 behind b1 would lose or loop part of the queue; the walk below expects a1 once,
  // in its first place.
  allocator.PublishBlock(a1);  // Twice: no change.
  allocator.PublishBlock(a2);

  PersistentMemoryAllocator::BlockIterator all(&allocator);
  uint32_t type = 0;
  EXPECT_EQ(all.GetNext(&type), a1);
  EXPECT_EQ(type, kTypeA);
  EXPECT_EQ(all.GetNext(&type), b1);
  EXPECT_EQ(all.GetNext(&type), a2);
  EXPECT_EQ(all.GetNext(&type), 0u);

  PersistentMemoryAllocator::BlockIterator only_a(&allocator);
  size_t size = 0;
  EXPECT_EQ(only_a.NextOfType(kTypeA, &size), a1);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(only_a.NextOfType(kTypeA), a2);
  // Reaching the end does not rewind the iterator: it keeps its place, which is why the same
  // object finds a3 further down.
  EXPECT_EQ(only_a.NextOfType(kTypeA), 0u);
  // A walk that finds nothing of its type leaves the size alone.
  PersistentMemoryAllocator::BlockIterator none(&allocator);
  size = 12345;
  EXPECT_EQ(none.NextOfType(0x77, &size), 0u);
  EXPECT_EQ(size, 12345u);
  // A block published later is found by a later call.
  const Reference a3 = allocator.Allocate(8, kTypeA);
  allocator.PublishBlock(a3);
  // Each iterator has its own position, so a3 is returned by both.
  EXPECT_EQ(only_a.NextOfType(kTypeA), a3);
  EXPECT_EQ(all.GetNext(&type), a3);

  EXPECT_TRUE(allocator.ChangeType(a1, kTypeB, kTypeA));
  // The swap succeeds only while the block still has the expected old type, and a1 is now kTypeB.
  EXPECT_FALSE(allocator.ChangeType(a1, kTypeB, kTypeA));
  EXPECT_EQ(allocator.GetType(a1), kTypeB);
}

TEST(PersistentMemoryAllocatorTest, CyclicQueueStopsAndMarksCorruption) {
  Segment segment(8192);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  const Reference a = allocator.Allocate(8, kTypeA);
  const Reference b = allocator.Allocate(8, kTypeA);
  allocator.PublishBlock(a);
  allocator.PublishBlock(b);
  // Offset 12 of the block header is next; b was the last block and held the end marker 48.
  segment.SetWord(b + 12, a);  // b -> a -> b -> ...
  PersistentMemoryAllocator::BlockIterator it(&allocator);
  int steps = 0;
  // No block matches kTypeB, so a single call has to notice the cycle itself and return 0. The
  // limit of 10000 bounds the number of calls, not the walk inside one, and a walk that misses the
  // cycle would hang here.
  while (it.NextOfType(kTypeB) != 0 && steps < 10000)
    ++steps;
  EXPECT_EQ(steps, 0) << "no block of that type; the walk must end";
  EXPECT_TRUE(allocator.IsCorrupt());
}

TEST(PersistentMemoryAllocatorTest, ConcurrentAllocatePublishAndIterate) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  Segment segment(1024 * 1024);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&allocator, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const Reference ref = allocator.Allocate(16, kTypeA);
        ASSERT_NE(ref, 0u);
        auto* data = allocator.GetAsObject<std::atomic<uint32_t>>(ref, kTypeA);
        // Gives every block a distinct value from 0 to 1599, for example thread 2, i = 5 stores
        // 405. The store must come before PublishBlock, since a reader may pick the block up as
        // soon as it is published.
        data->store(t * kPerThread + i, std::memory_order_relaxed);
        allocator.PublishBlock(ref);
      }
    });
  }
  // A shared iterator, read by two threads while blocks are published.
  PersistentMemoryAllocator::BlockIterator shared(&allocator);
  std::set<uint32_t> seen[2];
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      while (true) {
        // The flag is read before the queue is drained. If it is set, all writers have already
        // been joined, so the drain that follows sees every block. Reading it after the drain
        // could miss a block published between the last empty result and the check.
        const bool last_round = done.load();
        while (Reference ref = shared.NextOfType(kTypeA)) {
          auto* data =
              allocator.GetAsObject<std::atomic<uint32_t>>(ref, kTypeA);
          // Each reader inserts into its own set, so no lock is needed; the sets are merged after
          // the join.
          seen[r].insert(data->load(std::memory_order_relaxed));
        }
        if (last_round)
          break;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  done = true;
  for (auto& reader : readers)
    reader.join();
  std::set<uint32_t> all = seen[0];
  // A value already present was handed to both readers. The size check after the loop then shows
  // that none of the 1600 blocks was skipped.
  for (uint32_t value : seen[1])
    EXPECT_TRUE(all.insert(value).second) << "returned twice: " << value;
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
  EXPECT_FALSE(allocator.IsCorrupt());
}

TEST(PersistentMemoryAllocatorTest, LazyBlockRaceKeepsOneBlock) {
  Segment segment(64 * 1024);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  std::atomic<uint32_t> field{0};
  LazyPersistentBlock first(&allocator, kTypeA, 64, 0, &field);
  // Describes the same 64-byte block through the same field, but starts at byte 32, so its part is
  // the remaining 64 - 32 = 32 bytes. Whichever description runs first has to allocate all 64.
  LazyPersistentBlock second(&allocator, kTypeA, 64, 32, &field);
  std::span<uint8_t> parts[8];
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { parts[i] = (i % 2 ? second : first).Get(); });
  }
  for (auto& thread : threads)
    thread.join();
  const Reference ref = field.load();
  ASSERT_NE(ref, 0u);
  auto* data = static_cast<uint8_t*>(allocator.GetBlockPayload(ref, kTypeA, 64));
  for (int i = 0; i < 8; ++i) {
    // Every thread must end up in the block whose reference is stored in the field, including one
    // that allocated its own and lost the race.
    EXPECT_EQ(parts[i].data(), data + (i % 2 ? 32 : 0));
    EXPECT_EQ(parts[i].size(), i % 2 ? 32u : 64u);
  }
  // Losers' blocks were retyped to 0: one block of the type is left.
  int typed = 0;
  // Visits the blocks in memory order by adding each block's size to its reference, up to the free
  // pointer. This also reaches unpublished blocks, which an iterator would not return. Lost blocks
  // still occupy their space because nothing is ever freed; only their type tells them apart.
  for (Reference r = 64; r < segment.Word(40); r += segment.Word(r)) {
    if (segment.Word(r + 4) == 0xC8799269u && segment.Word(r + 8) == kTypeA)
      ++typed;
  }
  EXPECT_EQ(typed, 1);
}

TEST(PersistentMemoryAllocatorTest, LazyBlockSizeBeyond32BitsIsFatal) {
  Segment segment(8192);
  PersistentMemoryAllocator allocator(segment.data(), segment.size(), 4096, 0,
                                      "", PersistentMemoryAllocator::kReadWrite);
  std::atomic<uint32_t> field{0};
  // 2^33 cut to 32 bits would be 0, so the constructor has to stop before storing the size in its
  // 32-bit member.
  EXPECT_DEATH(LazyPersistentBlock(&allocator, kTypeA, size_t{1} << 33, 0,
                                   &field),
               "");
}

TEST(PersistentMemoryAllocatorTest, FileSegmentIsReadBackByAnotherProcess) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The path is fixed before the fork so that parent and child name the same file.
  const FilePath path = dir.GetPath().Append("segment.pma");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = FilePersistentMemoryAllocator::Open(
        path, 64 * 1024, 3, "FromChild", PersistentMemoryAllocator::kReadWrite);
    // Exit code 2 tells the parent that opening failed; gtest failures recorded in the child would
    // not reach the parent's results.
    if (!writer)
      _exit(2);
    for (uint32_t i = 1; i <= 5; ++i) {
      const Reference ref = writer->Allocate(sizeof(uint32_t), kTypeA);
      *writer->GetAsObject<uint32_t>(ref, kTypeA) = i * 11;
      writer->PublishBlock(ref);
    }
    // Ends the child without running destructors. Returning from the test body would destroy `dir`
    // in the child and delete the directory that the parent is about to read. The values survive
    // because the file is mapped shared.
    _exit(0);
  }
  int status = 0;
  // Waiting first guarantees that all five blocks are published before the parent maps the file.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Size, id and name are placeholders here: an existing file is mapped at its own size, and the
  // checks below expect the id and name the child stored.
  auto reader = FilePersistentMemoryAllocator::Open(
      path, 0, 0, "", PersistentMemoryAllocator::kReadOnly);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->IsCorrupt());
  EXPECT_EQ(reader->Name(), "FromChild");
  EXPECT_EQ(reader->Id(), 3u);
  PersistentMemoryAllocator::BlockIterator it(reader.get());
  std::vector<uint32_t> values;
  while (Reference ref = it.NextOfType(kTypeA))
    values.push_back(*reader->GetAsObject<uint32_t>(ref, kTypeA));
  EXPECT_EQ(values, (std::vector<uint32_t>{11, 22, 33, 44, 55}));
  EXPECT_EQ(reader->Allocate(8, kTypeA), 0u) << "read-only";
}

}  // namespace
}  // namespace base
