/*
 * Exercises the index through its public methods, first with narrow and wide ids separately, then
 * with one hash shared by both kinds.
 */
#include "net/disk_cache/sql/sql_in_memory_index.h"

#include "gtest/gtest.h"

namespace disk_cache {
namespace {

// This is 4294967301, just past the 32-bit range; cut to 32 bits it would be 5.
constexpr ResId kWide = (ResId{1} << 32) + 5;

TEST(InMemoryIndexTest, NarrowAndWideIdsBehaveAlike) {
  for (ResId base : {ResId{7}, kWide}) {
    SCOPED_TRACE(base);
    InMemoryIndex index;
    EXPECT_TRUE(index.Insert(42, base));
    // A different hash does not make the id new, and the lookup below still finds it under 42.
    EXPECT_FALSE(index.Insert(43, base));  // Already indexed.
    EXPECT_EQ(index.has_wide_tables_for_testing(), base == kWide);
    EXPECT_EQ(index.GetResId(42), std::optional<ResId>(base));
    EXPECT_TRUE(index.Insert(42, base + 1));  // A second entry, same hash.
    EXPECT_EQ(index.GetResId(42), std::nullopt);
    EXPECT_TRUE(index.Contains(42));
    index.SetHints(base + 1, 0x5);
    EXPECT_EQ(index.GetHints(base + 1), std::optional<uint8_t>(0x5));
    // 0x5 has bits 0x4 and 0x1, so mask 0x4 matches and 0x2 does not.
    EXPECT_EQ(index.ResIdsWithHints(0x4), std::vector<ResId>{base + 1});
    EXPECT_TRUE(index.ResIdsWithHints(0x2).empty());
    EXPECT_FALSE(index.Remove(41, base));  // Wrong hash.
    EXPECT_TRUE(index.Remove(42, base));
    EXPECT_EQ(index.GetResId(42), std::optional<ResId>(base + 1));
    EXPECT_TRUE(index.Remove(base + 1));
    EXPECT_FALSE(index.Remove(base + 1));
    EXPECT_FALSE(index.Contains(42));
    EXPECT_EQ(index.GetHints(base + 1), std::nullopt);
    EXPECT_EQ(index.size(), 0u);
  }
}

TEST(InMemoryIndexTest, HashesSharedAcrossNarrowAndWideIds) {
  InMemoryIndex index;
  EXPECT_TRUE(index.Insert(9, 1));
  EXPECT_TRUE(index.Insert(9, kWide));
  EXPECT_EQ(index.GetResId(9), std::nullopt);
  EXPECT_TRUE(index.Remove(9, 1));
  // With the narrow entry gone, the wide one is the only match and the hash resolves again.
  EXPECT_EQ(index.GetResId(9), std::optional<ResId>(kWide));
  index.Clear();
  EXPECT_FALSE(index.Contains(9));
  EXPECT_FALSE(index.has_wide_tables_for_testing());
}

}  // namespace
}  // namespace disk_cache
