/*
 * Checks the name conversions in both directions, mostly with tables of inputs and expected
 * results, then the name checks, the length-prefixed reads and the canonicaliser. The length tests
 * sit right at the 255-byte limit, where the encoder and the readers count differently: the
 * encoder reserves room for the root byte in advance, while ReadDnsName adds it when it meets it.
 * Tests that look at remaining() pin down how far a reader has moved.
 */
#include "net/dns/dns_names_util.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A dotted name of `labels` labels of `length` letters each.
std::string NameOf(size_t labels, size_t length) {
  std::string name;
  for (size_t i = 0; i < labels; ++i) {
    if (i) name += '.';
    name += std::string(length, 'a');
  }
  return name;
}

// The expected bytes for "a b" need the explicit length 5, since the final zero would otherwise
// end the string. The literal is split after \x03 because a hex escape would take the following
// 'a' as another digit.
TEST(DnsNamesUtilTest, DottedToDnsName) {
  const std::vector<uint8_t> ab = {1, 'a', 1, 'b', 0};
  EXPECT_EQ(ab, DottedToDnsName("a.b", false));
  EXPECT_EQ(ab, DottedToDnsName("a.b.", false));
  // Label bytes are copied, not interpreted.
  EXPECT_EQ(Bytes(std::string("\x03" "a b\0", 5)),
            DottedToDnsName("a b", false));
  // "." has nothing left once its trailing dot is removed, while "a.b.." loses one dot and still
  // ends in an empty label. The last entry has a label one byte over the limit.
  for (const std::string& bad : std::vector<std::string>{"", ".", ".a", "a..b", "a.b..",
                          std::string(64, 'x') + ".com"}) {
    EXPECT_FALSE(DottedToDnsName(bad, false)) << bad;
  }
  EXPECT_TRUE(DottedToDnsName(std::string(63, 'x'), false));
}

TEST(DnsNamesUtilTest, WireNameLengthLimit) {
  // 127 one-letter labels: 254 label bytes plus the root = 255 bytes.
  std::string longest = NameOf(127, 1);
  auto wire = DottedToDnsName(longest, false);
  ASSERT_TRUE(wire);
  EXPECT_EQ(255u, wire->size());
  EXPECT_EQ(longest, DnsNameToDotted(*wire, true));
  // One more letter makes 256 wire bytes.
  EXPECT_FALSE(DottedToDnsName(longest + "a", false));
  // Three labels of 63 take 192 bytes with their length bytes. A fourth of 63 would need 64 more
  // and the root, 257 in all; one of 61 needs 62 and the root, exactly 255.
  EXPECT_FALSE(DottedToDnsName(NameOf(4, 63), false));  // 257 bytes
  EXPECT_TRUE(DottedToDnsName(NameOf(3, 63) + "." + std::string(61, 'a'),
                              false));  // 255 bytes
}

// The same uppercase name fails or passes by the flag alone, so the strictness comes from the
// hostname check and not from the encoder.
TEST(DnsNamesUtilTest, InternetHostnameRequirement) {
  EXPECT_TRUE(DottedToDnsName("a_b.example", true));
  EXPECT_FALSE(DottedToDnsName("a b.example", true));
  EXPECT_FALSE(DottedToDnsName("Upper.example", true));
  EXPECT_TRUE(DottedToDnsName("Upper.example", false));
}

// {1, 'a'} stops between labels and so depends on `require_complete`. {3, 'a', 'b'} stops inside a
// label and fails even when an incomplete name is allowed.
TEST(DnsNamesUtilTest, DnsNameToDotted) {
  struct Case {
    std::vector<uint8_t> wire;
    bool require_complete;
    std::optional<std::string> expected;
  } cases[] = {
      {{1, 'a', 1, 'b', 0}, true, "a.b"},
      {{1, 'a'}, false, "a"},
      {{1, 'a'}, true, std::nullopt},
      {{}, false, ""},
      {{}, true, std::nullopt},
      {{0}, true, ""},
      {{0xC0, 0x0C}, false, std::nullopt},
      {{0x40, 'a', 0}, false, std::nullopt},
      {{3, 'a', 'b'}, false, std::nullopt},
      {{1, '.', 0}, true, "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, DnsNameToDotted(c.wire, c.require_complete))
        << testing::PrintToString(c.wire);
  }
}

// Three of the four bytes belong to the name; the 9 after the zero byte must be left for the next
// read.
TEST(DnsNamesUtilTest, DnsNameToDottedAdvancesReader) {
  const std::vector<uint8_t> wire = {1, 'a', 0, 9};
  DnsByteReader reader(wire);
  EXPECT_EQ("a", DnsNameToDotted(reader, true));
  EXPECT_EQ(1u, reader.remaining());
}

// The running total goes 64, 128, 192, 256, so the fourth length byte is refused before its label
// is read.
TEST(DnsNamesUtilTest, DnsNameToDottedRejectsOver255Bytes) {
  std::vector<uint8_t> wire;
  for (int i = 0; i < 4; ++i) {
    wire.push_back(63);
    wire.insert(wire.end(), 63, 'a');
  }
  wire.push_back(0);
  EXPECT_FALSE(DnsNameToDotted(wire, false));
}

TEST(DnsNamesUtilTest, ReadDnsName) {
  struct Case {
    std::vector<uint8_t> wire;
    std::optional<std::string> expected;
  } cases[] = {
      {{0}, ""},
      {{3, 'f', 'o', 'o', 0}, "foo"},
      {{3, 'f', 'o', 'o'}, std::nullopt},  // No root label.
      {{0xC0, 0x00}, std::nullopt},
      {{64}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    DnsByteReader reader(c.wire);
    EXPECT_EQ(c.expected, ReadDnsName(reader))
        << testing::PrintToString(c.wire);
  }
}

// The encoded name, root byte included, must stay below 256 bytes: three
// 63-byte labels and one of `last` bytes encode in 194 + `last` bytes.
TEST(DnsNamesUtilTest, ReadDnsNameLengthLimit) {
  // The wire sizes are 254, 255 and 256. With 62 the labels alone take 255 bytes and pass, so only
  // counting the root byte makes the name fail.
  for (auto [last, ok] : {std::pair{60, true}, std::pair{61, true},
                          std::pair{62, false}}) {
    std::vector<uint8_t> wire;
    for (int i = 0; i < 3; ++i) {
      wire.push_back(63);
      wire.insert(wire.end(), 63, 'a');
    }
    wire.push_back(static_cast<uint8_t>(last));
    wire.insert(wire.end(), static_cast<size_t>(last), 'b');
    wire.push_back(0);
    DnsByteReader reader(wire);
    EXPECT_EQ(ReadDnsName(reader).has_value(), ok) << wire.size();
  }
}

TEST(DnsNamesUtilTest, NameChecks) {
  EXPECT_TRUE(IsValidDnsName("example.com"));
  EXPECT_FALSE(IsValidDnsName("a..b"));
  // Apart from "a..b", each refused name here is one that IsValidDnsName accepts, so these rows
  // exercise the localhost and address checks.
  struct Case {
    const char* name;
    bool valid_record_name;
  } cases[] = {
      {"example.com", true}, {"localhost", false},
      {"sub.localhost", false}, {"1.2.3.4", false},
      {"[::1]", false},      {"::1", false},
      {"0x7f.1", false},     {"a..b", false},
      {"1.2.3.4.example", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid_record_name, IsValidDnsRecordName(c.name)) << c.name;
  }
}

// The two reads run back to back over one buffer, so the second succeeds only if the first
// advanced by exactly three bytes. The third finds no length byte left.
TEST(DnsNamesUtilTest, LengthPrefixedReads) {
  const std::vector<uint8_t> data = {2, 'h', 'i', 0, 1, 'x'};
  DnsByteReader reader(data);
  std::span<const uint8_t> out;
  ASSERT_TRUE(ReadU8LengthPrefixed(reader, &out));
  EXPECT_EQ("hi", std::string(out.begin(), out.end()));
  ASSERT_TRUE(ReadU16LengthPrefixed(reader, &out));
  EXPECT_EQ("x", std::string(out.begin(), out.end()));
  EXPECT_FALSE(ReadU8LengthPrefixed(reader, &out));

  const std::vector<uint8_t> short_data = {0, 5, 'a'};
  DnsByteReader short_reader(short_data);
  EXPECT_FALSE(ReadU16LengthPrefixed(short_reader, &out));
  // Both length bytes could be read, but five data bytes were not there; the reader must still
  // stand before the length.
  EXPECT_EQ(3u, short_reader.remaining());
}

TEST(DnsNamesUtilTest, CanonicalizeNameIfAble) {
  EXPECT_EQ("example.com", CanonicalizeNameIfAble("EXAMPLE.com"));
  EXPECT_EQ("1.2.3.4", CanonicalizeNameIfAble("0x1.2.3.4"));
  // Broken hosts come back as they were.
  EXPECT_EQ("[x]", CanonicalizeNameIfAble("[x]"));
}

}  // namespace
}  // namespace net
