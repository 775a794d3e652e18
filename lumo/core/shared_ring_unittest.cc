#include "lumo/core/shared_ring.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::core {
namespace {

// A ring whose data area holds `usable` bytes, in ordinary memory.
struct TestRing {
  explicit TestRing(size_t usable)
      : memory(SharedRing::kHeaderSize + usable, 0xAB),
        ring(memory.data(), memory.size()) {
    ring.Initialize();
  }
  uint32_t& word(size_t offset) {
    return *reinterpret_cast<uint32_t*>(memory.data() + offset);
  }
  std::vector<uint8_t> memory;
  SharedRing ring;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(SharedRingTest, StartsEmptyWithItsHeaderZeroed) {
  TestRing t(16);
  EXPECT_EQ(t.ring.usable_size(), 16u);
  // The lock bytes, the positions and the first reserved word; padding and
  // the second reserved word are left as they were.
  EXPECT_EQ(t.memory[0], 0u);
  EXPECT_EQ(t.memory[8], 0u);
  for (size_t offset : {4u, 12u, 16u}) EXPECT_EQ(t.word(offset), 0u);
  EXPECT_EQ(t.memory[1], 0xABu);
  EXPECT_EQ(t.word(20), 0xABABABABu);
  uint8_t out[8];
  EXPECT_EQ(t.ring.Read(out), 0u);
}

// Writes take whole messages and keep one byte free; reads take what is
// there, in order, across the end of the data area.
TEST(SharedRingTest, BytesWrapAroundAndOneByteStaysFree) {
  TestRing t(16);
  using R = SharedRing::WriteResult;
  struct Step {
    size_t write;  // bytes to write, 0 for none
    R result;
    size_t read;  // bytes to read after it, 0 for none
    size_t got;
  } steps[] = {
      {16, R::kNoRoom, 0, 0},   // the whole area: never
      {17, R::kNoRoom, 0, 0},   // beyond the area
      {15, R::kWritten, 0, 0},  // all but one byte
      {1, R::kNoRoom, 10, 10},  // full; a read makes room
      {8, R::kWritten, 64, 13}, // wraps past the end
      {0, R::kWritten, 64, 0},  // empty again
  };
  uint8_t next_written = 0, next_read = 0;
  for (const Step& s : steps) {
    if (s.write) {
      EXPECT_EQ(t.ring.Write(Bytes(s.write, next_written)), s.result)
          << s.write;
      if (s.result == R::kWritten) next_written += s.write;
    }
    if (s.read) {
      std::vector<uint8_t> out(s.read);
      std::optional<size_t> got = t.ring.Read(out);
      ASSERT_TRUE(got);
      ASSERT_EQ(*got, s.got);
      for (size_t i = 0; i < *got; ++i) {
        EXPECT_EQ(out[i], static_cast<uint8_t>(next_read + i));
      }
      next_read += *got;
    }
  }
}

// Positions come from memory the other process writes: out of range, the
// ring is corrupt for both sides and nothing moves.
TEST(SharedRingTest, PositionsOutOfRangeMakeTheRingCorrupt) {
  for (size_t offset : {4u, 12u}) {
    TestRing t(16);
    t.word(offset) = 16;
    EXPECT_EQ(t.ring.Write(Bytes(1, 0)), SharedRing::WriteResult::kCorrupt);
    uint8_t out[4];
    EXPECT_FALSE(t.ring.Read(out));
    EXPECT_EQ(t.word(offset), 16u);
  }
}

TEST(SharedRingTest, AHeldLockSendsTheWriterElsewhereAndKeepsOutReaders) {
  TestRing t(16);
  t.memory[0] = 1;  // another writer holds the ring
  EXPECT_EQ(t.ring.Write(Bytes(1, 0)), SharedRing::WriteResult::kNoRoom);
  t.memory[0] = 0;
  EXPECT_EQ(t.ring.Write(Bytes(1, 0)), SharedRing::WriteResult::kWritten);
  EXPECT_EQ(t.memory[0], 0u);
  ASSERT_TRUE(t.ring.TryLockRead());
  EXPECT_FALSE(t.ring.TryLockRead());
  t.ring.UnlockRead();
  EXPECT_TRUE(t.ring.TryLockRead());
  t.ring.UnlockRead();
}

// One writer and one reader on two threads, over memory shared like a
// memfd's: every counter arrives once, in order.
TEST(SharedRingTest, AWriterAndAReaderOnTwoThreadsKeepOrder) {
  constexpr size_t kSize = SharedRing::kHeaderSize + 64;
  void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  SharedRing writer_view(memory, kSize);
  SharedRing reader_view(memory, kSize);
  writer_view.Initialize();
  constexpr uint32_t kCount = 20'000;
  std::atomic<bool> corrupt{false};
  std::thread writer([&] {
    for (uint32_t i = 0; i < kCount && !corrupt;) {
      uint8_t bytes[4];
      memcpy(bytes, &i, sizeof(i));
      const SharedRing::WriteResult result = writer_view.Write(bytes);
      if (result == SharedRing::WriteResult::kCorrupt) corrupt = true;
      if (result == SharedRing::WriteResult::kWritten) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<uint8_t> received;
  while (received.size() < kCount * 4 && !corrupt) {
    uint8_t out[12];
    std::optional<size_t> got = reader_view.Read(out);
    if (!got) {
      corrupt = true;
      break;
    }
    received.insert(received.end(), out, out + *got);
    if (!*got) std::this_thread::yield();
  }
  writer.join();
  ASSERT_FALSE(corrupt);
  ASSERT_EQ(received.size(), kCount * 4);
  for (uint32_t i = 0; i < kCount; ++i) {
    uint32_t value;
    memcpy(&value, received.data() + 4 * i, sizeof(value));
    ASSERT_EQ(value, i);
  }
  munmap(memory, kSize);
}

TEST(EventFdNotifierTest, NotificationsAddUpUntilCleared) {
  std::unique_ptr<EventFdNotifier> notifier = EventFdNotifier::Create();
  ASSERT_TRUE(notifier);
  ASSERT_TRUE(notifier->IsValid());
  // Non-blocking: nothing to clear yet.
  EXPECT_FALSE(notifier->Clear());
  EXPECT_TRUE(notifier->Notify());
  EXPECT_TRUE(notifier->Notify());
  uint64_t counter = 0;
  ASSERT_EQ(read(notifier->fd(), &counter, sizeof(counter)), 8);
  EXPECT_EQ(counter, 2u);
  EXPECT_TRUE(notifier->Notify());
  EXPECT_TRUE(notifier->Clear());
  EXPECT_FALSE(notifier->Clear());
  EXPECT_FALSE(EventFdNotifier(base::ScopedFile()).IsValid());
}

// The probe agrees with what the calls themselves do here.
TEST(SharedRingTest, TheKernelProbeMatchesTheCallsItNeeds) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  const int memfd = memfd_create("probe", MFD_CLOEXEC);
  const int event = eventfd(0, EFD_CLOEXEC);
  const bool usable = atoi(name.release) >= 4 && memfd >= 0 && event >= 0;
  if (memfd >= 0) close(memfd);
  if (event >= 0) close(event);
  EXPECT_EQ(KernelSupportsSharedRings(), usable);
  EXPECT_EQ(KernelSupportsSharedRings(), usable);
}

}  // namespace
}  // namespace lumo::core
