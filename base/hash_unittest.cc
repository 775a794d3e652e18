#include "base/hash.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(HashTwoInt64Test, WeightsEachHalf) {
  EXPECT_EQ(HashTwoInt64(0, 0), 0u);
  EXPECT_EQ(HashTwoInt64(1, 0), 842304669u);
  EXPECT_EQ(HashTwoInt64(uint64_t{1} << 32, 0), 619063811u);
  EXPECT_EQ(HashTwoInt64(0, 1), 937041849u);
  EXPECT_EQ(HashTwoInt64(0, uint64_t{1} << 32), 3309708029u);
  // Products wrap modulo 2^64; there is no final mixing.
  EXPECT_EQ(HashTwoInt64(~uint64_t{0}, ~uint64_t{0}),
            uint64_t{0xFFFFFFFF} * (uint64_t{0x32348C9D} + 0x24E62A03 +
                                    0x37DA1FB9 + 0xC54622FD));
  static_assert(HashTwoInt64(2, 3) ==
                2 * uint64_t{842304669} + 3 * uint64_t{937041849});
}

TEST(StableHash32Test, MatchesThePublishedAlgorithm) {
  // Values from a separate port of the published SuperFastHash; together
  // they cover every tail length and tail bytes above 0x7F, which the
  // algorithm adds as signed chars.
  const struct {
    std::string bytes;
    uint32_t hash;
  } kCases[] = {
      {"", 0u},
      {"a", 291415938u},
      {"ab", 1366002500u},
      {"abc", 3535673738u},
      {"abcd", 3671636187u},
      {"hello world", 2794219650u},
      {"\xff", 0u},
      {"\x80\x81\xfe", 1221393449u},
      {"The quick brown fox jumps over the lazy dog", 96435427u},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StableHash32(c.bytes), c.hash) << c.bytes;
    EXPECT_EQ(StableHash32(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(c.bytes.data()),
                  c.bytes.size())),
              c.hash);
  }
}

}  // namespace
}  // namespace base
