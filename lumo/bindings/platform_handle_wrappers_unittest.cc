#include "lumo/bindings/platform_handle_wrappers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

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
  EXPECT_FALSE(UnwrapPlatformHandle(std::move(a)).is_valid());
  // The refused pipe end was closed, not kept open and lost.
  LumoHandleSignalsState state = {};
  SystemThunks::QueryHandleSignalsState(b.get(), &state);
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

}  // namespace
}  // namespace lumo
