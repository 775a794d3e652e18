#include "base/debug/elf_address_map.h"

#include <stdint.h>

#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Range {
  uint64_t begin;
  uint64_t end;
  uint64_t value;
};

constexpr uint64_t kNone = ~uint64_t{0};

// Where ranges overlap, the first one added answers, as a search of a
// table in its own order does.
TEST(ElfAddressMapTest, FirstAddedRangeThatHoldsTheAddressAnswers) {
  const std::vector<Range> ranges = {
      {0x100, 0x200, 1},
      {0x180, 0x300, 2},  // Overlaps the end of 1.
      {0x100, 0x200, 3},  // An alias of 1: never answers.
      {0x050, 0x400, 4},  // Around all of them.
      {0x500, 0x500, 5},  // Empty.
      {0x600, 0x680, 6},
      {0x640, 0x650, 7},  // Inside 6.
  };
  ElfAddressMap map;
  for (const Range& range : ranges)
    map.Add(range.begin, range.end, range.value);
  map.Build();
  const struct {
    uint64_t address;
    uint64_t value;
  } cases[] = {
      {0x04f, kNone}, {0x050, 4},     {0x0ff, 4},     {0x100, 1},
      {0x1ff, 1},     {0x200, 2},     {0x2ff, 2},     {0x300, 4},
      {0x3ff, 4},     {0x400, kNone}, {0x500, kNone}, {0x600, 6},
      {0x645, 6},     {0x67f, 6},     {0x680, kNone}, {kNone, kNone},
  };
  for (const auto& c : cases) {
    uint64_t value = kNone;
    EXPECT_EQ(map.Find(c.address, &value), c.value != kNone) << c.address;
    EXPECT_EQ(value, c.value) << c.address;
  }
  // Neighbours with the same answer are one span: 4, 1, 2, 4, 6.
  EXPECT_EQ(map.size(), 5u);
}

TEST(ElfAddressMapTest, EmptyMapHoldsNothing) {
  ElfAddressMap map;
  map.Build();
  uint64_t value = 7;
  EXPECT_FALSE(map.Find(0, &value));
  EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace base
