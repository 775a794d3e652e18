#include "components/version_info/shared_state_pair.h"

#include <cstring>

#include "base/memory/read_only_shared_memory_region.h"
#include "components/version_info/code_of_five.h"
#include "gtest/gtest.h"

namespace version_info {
namespace {

// Publishes (first, second) for scope 1 while alive.
class ScopedStatePair {
 public:
  ScopedStatePair(uint32_t first, uint32_t second) {
    base::ReadOnlyRegionAndMapping shm =
        base::ReadOnlySharedMemoryRegion::Create(8);
    EXPECT_TRUE(shm.region.IsValid());
    const uint32_t states[2] = {first, second};
    std::memcpy(shm.mapping.bytes().data(), states, sizeof(states));
    SetSharedStatePairMappingForTesting(1, shm.region.MapAt(0, 8));
  }
  ~ScopedStatePair() {
    SetSharedStatePairMappingForTesting(1, base::ReadOnlySharedMemoryMapping());
  }
};

TEST(SharedStatePairTest, WithoutMappingBothStatesAreZero) {
  EXPECT_TRUE(SharedStatePairMatches(0, 0, 0));
  EXPECT_TRUE(SharedStatePairMatches(0, 1, 0));
  EXPECT_FALSE(SharedStatePairMatches(0, 2, 0));
  EXPECT_FALSE(SharedStatePairMatches(0, 0, 2));
  // Bits above the low four do not count as a condition.
  EXPECT_TRUE(SharedStatePairMatches(1, 0x10, 0xF0));
}

TEST(SharedStatePairTest, MasksTestThePublishedStates) {
  ScopedStatePair pair(2, 4);
  EXPECT_TRUE(SharedStatePairMatches(1, 0, 0));
  EXPECT_TRUE(SharedStatePairMatches(1, 0x4, 0));
  EXPECT_TRUE(SharedStatePairMatches(1, 0x5, 0x20));
  EXPECT_FALSE(SharedStatePairMatches(1, 0x1, 0));
  // A state of 4 or more never matches a mask with any low bit set.
  EXPECT_FALSE(SharedStatePairMatches(1, 0x4, 0xF));
  // The other scope is untouched.
  EXPECT_TRUE(SharedStatePairMatches(0, 0x1, 0x1));
}

TEST(SharedStatePairDeathTest, ScopeOutOfRangeIsFatal) {
  EXPECT_DEATH(SharedStatePairMatches(2, 0, 0), "");
}

TEST(CodeOfFiveTest, FirstThreeOnly) {
  EXPECT_TRUE(IsFirstThreeOfFive(0));
  EXPECT_TRUE(IsFirstThreeOfFive(2));
  EXPECT_FALSE(IsFirstThreeOfFive(3));
  EXPECT_FALSE(IsFirstThreeOfFive(4));
  EXPECT_DEATH(IsFirstThreeOfFive(5), "");
}

}  // namespace
}  // namespace version_info
