#include "nexo/driver_memory.h"

#include <cstring>
#include <utility>

#include "gtest/gtest.h"
#include "nexo/fake_driver_for_testing.h"

namespace nexo {
namespace {

// A moved-from region is an invalid one: it reports size 0, and cloning or
// mapping it gives nothing instead of calling the driver without a handle.
TEST(DriverMemoryTest, MovedFromRegionIsInvalid) {
  DriverMemory region = DriverMemory::Allocate(FakeDriver(), 64);
  ASSERT_TRUE(region.is_valid());
  DriverMemory moved(std::move(region));
  DriverMemory assigned;
  assigned = std::move(moved);
  for (const DriverMemory* from : {&region, &moved}) {
    EXPECT_FALSE(from->is_valid());
    EXPECT_EQ(0u, from->size());
    EXPECT_FALSE(from->Clone().is_valid());
    EXPECT_FALSE(from->Map().is_valid());
  }
  ASSERT_TRUE(assigned.is_valid());
  EXPECT_EQ(64u, assigned.size());
  DriverMemoryMapping mapping = assigned.Map();
  ASSERT_TRUE(mapping.is_valid());
  memset(mapping.address(), 7, mapping.size());
  DriverMemoryMapping clone_mapping = assigned.Clone().Map();
  ASSERT_TRUE(clone_mapping.is_valid());
  EXPECT_EQ(7, static_cast<const char*>(clone_mapping.address())[63]);
  // Assigning a region to itself keeps it.
  DriverMemory& self = assigned;
  assigned = std::move(self);
  EXPECT_EQ(64u, assigned.size());
}

}  // namespace
}  // namespace nexo
