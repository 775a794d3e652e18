#include <cstring>

#include "base/memory/platform_shared_memory_region.h"
#include "gtest/gtest.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/shared_buffer.h"
#include "nexo/driver_memory.h"
#include "nexo/node_link_memory.h"

namespace lumo::core {
namespace {

TEST(NexoDriverTest, SharedMemoryRegionsMapDuplicateAndReportTheirSize) {
  const NexoDriver& driver = GetNexoDriver();
  NexoDriverHandle region = 0;
  ASSERT_EQ(driver.AllocateSharedMemory(8192, 0, nullptr, &region), 0u);
  NexoSharedMemoryInfo info{8, 0};
  EXPECT_EQ(driver.GetSharedMemoryInfo(region, 0, nullptr, &info), 3u);
  info.size = sizeof(info);
  ASSERT_EQ(driver.GetSharedMemoryInfo(region, 0, nullptr, &info), 0u);
  EXPECT_EQ(info.region_num_bytes, 8192u);

  NexoDriverHandle copy = 0;
  ASSERT_EQ(driver.DuplicateSharedMemory(region, 0, nullptr, &copy), 0u);
  volatile void* first = nullptr;
  volatile void* second = nullptr;
  NexoDriverHandle first_mapping = 0, second_mapping = 0;
  ASSERT_EQ(driver.MapSharedMemory(region, 0, nullptr, &first, &first_mapping),
            0u);
  ASSERT_EQ(driver.MapSharedMemory(copy, 0, nullptr, &second, &second_mapping),
            0u);
  EXPECT_NE(first, second);
  memcpy(const_cast<void*>(first), "both", 5);
  EXPECT_STREQ(static_cast<const char*>(const_cast<void*>(second)), "both");

  // Only regions answer the region entries.
  EXPECT_EQ(driver.GetSharedMemoryInfo(first_mapping, 0, nullptr, &info), 3u);
  EXPECT_EQ(driver.MapSharedMemory(first_mapping, 0, nullptr, &first,
                                   &second_mapping),
            3u);
  EXPECT_EQ(driver.DuplicateSharedMemory(0, 0, nullptr, &copy), 3u);
  NexoDriverHandle none = 0;
  EXPECT_EQ(driver.AllocateSharedMemory(uint64_t{1} << 50, 0, nullptr, &none),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(none, 0u);
  for (NexoDriverHandle h : {first_mapping, second_mapping, region, copy}) {
    EXPECT_EQ(driver.Close(h, 0, nullptr), 0u);
  }
}

// Shared buffers of every mode reach the driver's region entries: one that
// arrived from a peer, or one the system interface made. A writable region
// is not duplicated (its read-only descriptor would be lost) and a
// read-only one is not mapped (nexo writes into whatever it maps); both
// answers are refusals, and the process goes on.
TEST(NexoDriverTest, RegionsOfEachModeDuplicateAndMapOrAreRefused) {
  using Mode = base::SharedMemoryMode;
  struct Case {
    Mode mode;
    NexoResult duplicate;
    NexoResult map;
  };
  const NexoDriver& driver = GetNexoDriver();
  for (const Case& c : {Case{Mode::kReadOnly, 0, 8}, Case{Mode::kWritable, 8, 0},
                        Case{Mode::kUnsafe, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    base::PlatformSharedMemoryRegion region =
        base::PlatformSharedMemoryRegion::CreateWritable(4096);
    ASSERT_TRUE(region.IsValid());
    if (c.mode == Mode::kReadOnly) {
      ASSERT_TRUE(region.ConvertToReadOnly());
    } else if (c.mode == Mode::kUnsafe) {
      ASSERT_TRUE(region.ConvertToUnsafe());
    }
    const NexoDriverHandle buffer =
        nexo::MakeRefCounted<SharedBuffer>(std::move(region))
            .release()
            ->handle();

    NexoDriverHandle copy = 0;
    EXPECT_EQ(driver.DuplicateSharedMemory(buffer, 0, nullptr, &copy),
              c.duplicate);
    EXPECT_EQ(copy != 0, c.duplicate == NEXO_RESULT_OK);
    volatile void* address = nullptr;
    NexoDriverHandle mapping = 0;
    EXPECT_EQ(driver.MapSharedMemory(buffer, 0, nullptr, &address, &mapping),
              c.map);
    EXPECT_EQ(mapping != 0, c.map == NEXO_RESULT_OK);
    if (copy) {
      // The duplicate keeps the region's mode, and so its answer.
      volatile void* copy_address = nullptr;
      NexoDriverHandle copy_mapping = 0;
      EXPECT_EQ(driver.MapSharedMemory(copy, 0, nullptr, &copy_address,
                                       &copy_mapping),
                c.map);
      if (copy_mapping) driver.Close(copy_mapping, 0, nullptr);
      driver.Close(copy, 0, nullptr);
    }
    if (mapping) {
      // What maps is writable.
      memcpy(const_cast<void*>(address), "written", 8);
      driver.Close(mapping, 0, nullptr);
    }
    EXPECT_EQ(driver.Close(buffer, 0, nullptr), 0u);
  }
}

TEST(NexoDriverTest, MakesAPrimaryBufferForNodeLinkMemory) {
  nexo::DriverMemoryWithMapping primary =
      nexo::NodeLinkMemory::AllocateMemory(GetNexoDriver());
  ASSERT_TRUE(primary.is_valid());
  EXPECT_EQ(primary.memory.size(), nexo::NodeLinkMemory::kPrimaryBufferSize);
  // The counters start at 1 (buffers) and 12 (sublinks).
  uint64_t counters[2];
  memcpy(counters, primary.mapping.address(), sizeof(counters));
  EXPECT_EQ(counters[0], 1u);
  EXPECT_EQ(counters[1], 12u);
  nexo::DriverMemory clone = primary.memory.Clone();
  nexo::Ref<nexo::NodeLinkMemory> memory =
      nexo::NodeLinkMemory::Create(nullptr, nexo::LinkSide::kB, 0, clone.Map());
  ASSERT_TRUE(memory);
  // Ids drawn through the second handle count in the one region.
  EXPECT_EQ(memory->AllocateSublinkIds(1), 12u);
  memcpy(counters, primary.mapping.address(), sizeof(counters));
  EXPECT_EQ(counters[1], 13u);
}

}  // namespace
}  // namespace lumo::core
