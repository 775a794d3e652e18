#include <cstring>

#include "gtest/gtest.h"
#include "lumo/core/nexo_driver/driver_object.h"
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
