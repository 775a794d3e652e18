#include "base/memory/shared_memory_tracker.h"

#include <cstring>

#include "base/memory/read_only_shared_memory_region.h"
#include "base/memory/unsafe_shared_memory_region.h"
#include "base/system/sys_info.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(SharedMemoryTrackerTest, DumpHasOneEntryPerRegion) {
  UnsafeSharedMemoryRegion region = UnsafeSharedMemoryRegion::Create(3 * 4096);
  ASSERT_TRUE(region.IsValid());
  const std::string name = SharedMemoryTracker::DumpNameFor(*region.GetGuid());
  EXPECT_EQ(name, "shared_memory/" + region.GetGuid()->ToString());
  {
    WritableSharedMemoryMapping whole = region.MapAt(0, 3 * 4096);
    WritableSharedMemoryMapping part = region.MapAt(100, 50);
    ASSERT_TRUE(whole.IsValid());
    ASSERT_TRUE(part.IsValid());
    // Touch one page of the whole mapping so that it is resident.
    memset(whole.bytes().data(), 1, 10);

    SharedMemoryDump dump;
    EXPECT_TRUE(SharedMemoryTracker::Instance().OnMemoryDump(&dump));
    ASSERT_EQ(dump.count(name), 1u);
    const SharedMemoryDumpEntry& entry = dump[name];
    EXPECT_EQ(entry.global_guid.value(), DumpGuid::FromText(name).value());
    // Whichever mapping came first: resident bytes are whole pages.
    EXPECT_TRUE(entry.virtual_size == 3 * 4096u || entry.virtual_size == 50u);
    EXPECT_EQ(entry.size % VMAllocationGranularity(), 0u);
    EXPECT_GE(entry.size, VMAllocationGranularity());

    // An entry already in the dump is left alone.
    SharedMemoryDump prefilled;
    prefilled[name] = SharedMemoryDumpEntry{1, 2, DumpGuid(3)};
    EXPECT_TRUE(SharedMemoryTracker::Instance().OnMemoryDump(&prefilled));
    EXPECT_EQ(prefilled[name].size, 1u);
    EXPECT_EQ(prefilled[name].virtual_size, 2u);
  }
  // Destroyed mappings are forgotten.
  SharedMemoryDump after;
  EXPECT_TRUE(SharedMemoryTracker::Instance().OnMemoryDump(&after));
  EXPECT_EQ(after.count(name), 0u);
}

}  // namespace
}  // namespace base
