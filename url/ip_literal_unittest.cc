/*
 * Checks the literal parsers with tables of inputs, covering both accepted texts and the different
 * ways to fail. The IPv4 cases separate plain names from broken addresses, the component test pins
 * positions within the text, and the IPv6 cases compare all 16 bytes as hex.
 */
#include "url/ip_literal.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace url {
namespace {

TEST(IPLiteralTest, IPv4TextToNumber) {
  struct Case {
    const char* input;
    HostFamily family;
    // Compared for IPV4 results alone; the other rows leave the part count and address at zero.
    int parts;
    uint8_t address[4];
  } cases[] = {
      {"", NEUTRAL, 0, {}},
      {".", NEUTRAL, 0, {}},
      {"example", NEUTRAL, 0, {}},
      {"1.2.3.4", IPV4, 4, {1, 2, 3, 4}},
      {"1", IPV4, 1, {0, 0, 0, 1}},
      {"0x", IPV4, 1, {0, 0, 0, 0}},
      {"0x7f.1", IPV4, 2, {127, 0, 0, 1}},
      {"017.0.0.1", IPV4, 4, {15, 0, 0, 1}},
      {"4294967295", IPV4, 1, {255, 255, 255, 255}},
      {"1.2.3.4.", IPV4, 4, {1, 2, 3, 4}},
      {"0XFF.0xff.1.1", IPV4, 4, {255, 255, 1, 1}},
      {"1.65535", IPV4, 2, {1, 0, 255, 255}},
      {"1.2.65535", IPV4, 3, {1, 2, 255, 255}},
      {"0000000000000000001.1", IPV4, 2, {1, 0, 0, 1}},
      {"4294967296", BROKEN, 0, {}},
      {"09.1.1.1", BROKEN, 0, {}},
      {"08", BROKEN, 0, {}},
      {"1.2.3.256", BROKEN, 0, {}},
      {"1.2.3.4.5", BROKEN, 0, {}},
      {"1..2", BROKEN, 0, {}},
      {".1", BROKEN, 0, {}},
      {"1.16777216", BROKEN, 0, {}},
      {"256.1", BROKEN, 0, {}},
      {"1a.1", BROKEN, 0, {}},
      {"h.1a", NEUTRAL, 0, {}},
      {"1.2..", NEUTRAL, 0, {}},
      {"1.0xg", NEUTRAL, 0, {}},
      {"ab.1", BROKEN, 0, {}},
      {"1.2.3.ab", NEUTRAL, 0, {}},
      // More than 16 significant digits: judged on the first 16.
      {"12345678901234567", BROKEN, 0, {}},
      {"0x10000000000000000", BROKEN, 0, {}},
  };
  for (const auto& c : cases) {
    // The non-zero fill exposes bytes the parser fails to write: "1" has to set the first three to
    // 0.
    uint8_t address[4] = {9, 9, 9, 9};
    int parts = 0;
    EXPECT_EQ(IPv4TextToNumber(c.input,
                               static_cast<int32_t>(std::strlen(c.input)),
                               address, &parts),
              c.family)
        << c.input;
    if (c.family == IPV4) {
      EXPECT_EQ(parts, c.parts) << c.input;
      EXPECT_EQ(std::memcmp(address, c.address, 4), 0) << c.input;
    }
  }
}

TEST(IPLiteralTest, ParseIPv6Components) {
  IPv6Components components;
  // In this text "ffff" starts at 3, after "1::", and the dotted tail covers the 7 characters from
  // 8 to the end at 15.
  ASSERT_TRUE(ParseIPv6Components("1::ffff:1.2.3.4", 15, &components));
  EXPECT_EQ(components.num_hex_pieces, 2);
  EXPECT_EQ(components.contraction_index, 1);
  EXPECT_EQ(components.hex_pieces[1], URLComponent(3, 4));
  EXPECT_EQ(components.ipv4_tail, URLComponent(8, 7));

  // Reuses the filled record, so the counts and the absent tail also show that a parse clears
  // earlier results.
  ASSERT_TRUE(ParseIPv6Components("::", 2, &components));
  EXPECT_EQ(components.num_hex_pieces, 0);
  EXPECT_EQ(components.contraction_index, 0);
  EXPECT_FALSE(components.ipv4_tail.is_valid());

  // Covers empty text, single colons at either end, a triple colon, a second "::", an overlong
  // piece, a ninth piece, a non-hex letter and non-ASCII bytes.
  for (const char* bad : {"", ":1", "1:", ":::", "1::2::3", "12345::",
                          "1:2:3:4:5:6:7:8:9", "g::", "\xC3\xA9::"}) {
    EXPECT_FALSE(ParseIPv6Components(
        bad, static_cast<int32_t>(std::strlen(bad)), &components))
        << bad;
  }
}

std::string Hex(const uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Two hex digits and the terminating null.
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

TEST(IPLiteralTest, IPv6TextToNumber) {
  struct Case {
    const char* input;
    const char* hex;  // Null when the text is not a valid literal.
  } cases[] = {
      {"[::]", "00000000000000000000000000000000"},
      {"[::1]", "00000000000000000000000000000001"},
      {"[::ffff:1.2.3.4]", "00000000000000000000ffff01020304"},
      {"[1:2:3:4:5:6:7::]", "00010002000300040005000600070000"},
      {"[1::]", "00010000000000000000000000000000"},
      {"[ABCD::ef01]", "abcd" "000000000000000000000000" "ef01"},
      {"[1:2:3:4:5:6:1.2.3.4]", "00010002000300040005000601020304"},
      {"[::ffff:0x1.2.3.4]", "00000000000000000000ffff01020304"},
      {"[::1.2.3]", nullptr},
      {"[::1.2.3.4.]", nullptr},
      {"::1", nullptr},
      {"[12345::]", nullptr},
      {"[1:2:3:4:5:6:7:8::]", nullptr},
      {"[1:2:3]", nullptr},
      {"[1:2:3:4:5:6:7:1.2.3.4]", nullptr},
      {"[::1", nullptr},
      {"[]", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Left unset on purpose of the check: the bytes are read after a success alone.
    uint8_t address[16];
    const bool ok = IPv6TextToNumber(
        c.input, static_cast<int32_t>(std::strlen(c.input)), address);
    if (!c.hex) {
      // The address is not compared here, because a rejected literal can leave bytes behind:
      // "[::1.2.3]" has its zeros written before the tail fails.
      EXPECT_FALSE(ok) << c.input;
      continue;
    }
    // ASSERT ends the test on failure, before Hex would read uninitialised bytes.
    ASSERT_TRUE(ok) << c.input;
    EXPECT_EQ(Hex(address), c.hex) << c.input;
  }
}

}  // namespace
}  // namespace url
