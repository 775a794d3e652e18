/*
 * Tests that descriptors and shared memory regions survive the trip through system handles, using
 * a real pipe and freshly created regions. A descriptor goes out and back and is proved by a byte
 * sent through it; a region is proved by mapping the buffer it became. The last test swaps one
 * entry of the thunk table to see what the wrapper passes down. Each test starts from the core
 * table, which the fixture installs.
 */
#include "lumo/bindings/platform_handle_wrappers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

class PlatformHandleWrappersTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }
};

TEST_F(PlatformHandleWrappersTest, ADescriptorComesBackUnwrapped) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  base::ScopedFile write_end(fds[1]);
  ScopedHandle wrapped = WrapPlatformFile(base::ScopedFile(fds[0]));
  ASSERT_TRUE(wrapped.is_valid());
  core::PlatformHandle unwrapped = UnwrapPlatformHandle(std::move(wrapped));
  EXPECT_FALSE(wrapped.is_valid());
  // An equal number shows that the descriptor itself came back, not a duplicate; fds[0] serves
  // only for comparison here, as its ownership left with the wrap.
  ASSERT_EQ(unwrapped.GetFD(), fds[0]);
  // Still the same open pipe.
  ASSERT_EQ(write(write_end.Get(), "z", 1), 1);
  char byte = 0;
  EXPECT_EQ(read(unwrapped.GetFD(), &byte, 1), 1);
  EXPECT_EQ(byte, 'z');
  // No handle, or one that wraps no descriptor, gives an empty one.
  EXPECT_FALSE(UnwrapPlatformHandle(ScopedHandle()).is_valid());
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  // A message pipe end is a valid system handle but holds no descriptor, so unwrapping takes the
  // refused path and still consumes it.
  EXPECT_FALSE(UnwrapPlatformHandle(std::move(a)).is_valid());
  // The refused pipe end was closed, not kept open and lost.
  LumoHandleSignalsState state = {};
  EXPECT_EQ(SystemThunks::QueryHandleSignalsState(b.get(), &state),
            LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

TEST_F(PlatformHandleWrappersTest, ARegionBecomesABufferOfItsSize) {
  struct Case {
    const char* name;
    base::PlatformSharedMemoryRegion (*create)(uint64_t);
  } cases[] = {
      {"writable", &base::PlatformSharedMemoryRegion::CreateWritable},
      {"unsafe", &base::PlatformSharedMemoryRegion::CreateUnsafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHandle buffer = WrapSharedMemoryRegion(c.create(4096));
    ASSERT_TRUE(buffer.is_valid());
    void* address = nullptr;
    ASSERT_EQ(SystemThunks::MapBuffer(buffer.get(), 0, 4096, nullptr,
                                      &address),
              LUMO_RESULT_OK);
    // Writing each byte proves that the whole mapping is there and writable; a shorter or
    // read-only one would fault.
    std::memset(address, 7, 4096);
    EXPECT_EQ(SystemThunks::UnmapBuffer(address), LUMO_RESULT_OK);
    // The size went with it: past the end nothing maps.
    EXPECT_NE(SystemThunks::MapBuffer(buffer.get(), 0, 4097, nullptr,
                                      &address),
              LUMO_RESULT_OK);
  }
  EXPECT_FALSE(
      WrapSharedMemoryRegion(base::PlatformSharedMemoryRegion()).is_valid());
}

// What the system's region entry was handed, per call.
struct SeenRegion {
  uint32_t records;
  uint32_t mode;
};
// Global because the table entry is a plain function pointer, and a lambda turned into one cannot
// capture a local vector.
std::vector<SeenRegion> g_seen_regions;

TEST_F(PlatformHandleWrappersTest, OnlyAWritableRegionCarriesTwoDescriptors) {
  // The core's own table, with the region entry recording its arguments on
  // the way through.
  ::SystemThunks table = InstalledSystemThunks();
  // Static for the same reason: the lambda below can name it without a capture.
  static LumoResult (*core_entry)(const void*, uint32_t, uint64_t,
                                  const void*, uint32_t, const void*,
                                  LumoHandle*);
  core_entry = table.WrapPlatformSharedMemoryRegion;
  table.WrapPlatformSharedMemoryRegion =
      [](const void* records, uint32_t count, uint64_t size, const void* guid,
         uint32_t mode, const void* options, LumoHandle* out) -> LumoResult {
    g_seen_regions.push_back({count, mode});
    return core_entry(records, count, size, guid, mode, options, out);
  };
  SetSystemThunks(&table);
  g_seen_regions.clear();
  base::PlatformSharedMemoryRegion read_only =
      base::PlatformSharedMemoryRegion::CreateWritable(4096);
  ASSERT_TRUE(read_only.ConvertToReadOnly());
  EXPECT_TRUE(WrapSharedMemoryRegion(
                  base::PlatformSharedMemoryRegion::CreateWritable(4096))
                  .is_valid());
  EXPECT_TRUE(WrapSharedMemoryRegion(std::move(read_only)).is_valid());
  EXPECT_TRUE(WrapSharedMemoryRegion(
                  base::PlatformSharedMemoryRegion::CreateUnsafe(4096))
                  .is_valid());
  // The core table goes back before the assertion, which returns from the test on failure, and
  // before the local table goes out of scope.
  test::UseCoreThunks();
  ASSERT_EQ(g_seen_regions.size(), 3u);
  const uint32_t writable =
      static_cast<uint32_t>(base::SharedMemoryMode::kWritable);
  const uint32_t readonly =
      static_cast<uint32_t>(base::SharedMemoryMode::kReadOnly);
  const uint32_t unsafe =
      static_cast<uint32_t>(base::SharedMemoryMode::kUnsafe);
  // Records follow the order of the calls above: writable, converted to read-only, unsafe. The
  // counts are thus 2, 1 and 1, though the read-only region began as a writable one.
  EXPECT_EQ(g_seen_regions[0].records, 2u);
  EXPECT_EQ(g_seen_regions[0].mode, writable);
  EXPECT_EQ(g_seen_regions[1].records, 1u);
  EXPECT_EQ(g_seen_regions[1].mode, readonly);
  EXPECT_EQ(g_seen_regions[2].records, 1u);
  EXPECT_EQ(g_seen_regions[2].mode, unsafe);
}

}  // namespace
}  // namespace lumo
