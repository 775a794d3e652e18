#include "base/memory/shared_memory_mapper.h"

#include <cstdlib>

#include "base/memory/unsafe_shared_memory_region.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A static object made before the default mapper is first used goes after
// it at exit; its mapping is then unmapped through the default mapper, which
// must still be there. (Were it destroyed at exit, the unmap would be a call
// through a dead object: UndefinedBehaviorSanitizer's invalid-vptr report,
// or a pure virtual call.) The child process runs only this test, so
// nothing maps before the holder is made.
TEST(SharedMemoryMapperDeathTest, TheDefaultMapperOutlivesStaticMappings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct Holder {
          WritableSharedMemoryMapping mapping;
        };
        static Holder holder;
        UnsafeSharedMemoryRegion region = UnsafeSharedMemoryRegion::Create(64);
        holder.mapping = region.MapAt(0, 64);
        if (!holder.mapping.IsValid()) std::_Exit(2);
        holder.mapping.bytes()[0] = 1;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
