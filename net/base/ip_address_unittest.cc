/*
 * Checks address parsing, printing, classification, prefix matching and NAT64 embedding in three
 * ways: tables of fixed cases, death tests for broken preconditions, and random texts and bytes
 * compared with inet_pton and inet_ntop. In the random parsing tests a generator makes mostly
 * plausible text, both parsers read it, and each disagreement must be explained by one of the
 * IsIntended functions. Counters then confirm that enough samples reached each outcome. The
 * generators take their randomness from engines with fixed seeds, so a given build sees the same
 * samples on every run.
 */
#include "net/base/ip_address.h"

#include <arpa/inet.h>

#include <random>
#include <string>
#include <vector>

#include "base/strings/string_split.h"
#include "gtest/gtest.h"
#include "net/base/address_family.h"

namespace net {
namespace {

// For text that is expected to be valid. A failure is recorded without stopping the test, and the
// empty address is returned.
IPAddress Parse(std::string_view text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

// The text of a parse, or "FAIL".
std::string ParsedText(std::string_view text) {
  IPAddress address;
  // One string stands for both outcomes, so a table needs a single expected column. "FAIL" cannot
  // be confused with the text of an address.
  if (!ParseIPAddressLiteral(text, &address))
    return "FAIL";
  return address.ToString();
}

TEST(IPAddressTest, ConstantsAndAccess) {
  EXPECT_EQ(IPAddress::IPv4Localhost().ToString(), "127.0.0.1");
  EXPECT_EQ(IPAddress::IPv6Localhost().ToString(), "::1");
  EXPECT_EQ(IPAddress::IPv4Any().ToString(), "0.0.0.0");
  EXPECT_EQ(IPAddress::IPv6Any().ToString(), "::");
  // Seven bytes belong to neither family: such an address can exist, but it is not valid and has
  // no text.
  EXPECT_EQ(IPAddress::Zeros(7).size(), 7u);
  EXPECT_FALSE(IPAddress::Zeros(7).IsValid());
  EXPECT_EQ(IPAddress::Zeros(7).ToString(), "");
  EXPECT_FALSE(IPAddress().IsValid());
  EXPECT_EQ(IPAddress().ToString(), "");

  const IPAddress v4(1, 2, 3, 4);
  EXPECT_EQ(v4.IPv4Bytes()[3], 4);
  EXPECT_EQ(AddressFamilyOf(v4), ADDRESS_FAMILY_IPV4);
  EXPECT_EQ(AddressFamilyOf(IPAddress::IPv6Any()), ADDRESS_FAMILY_IPV6);
  EXPECT_EQ(AddressFamilyOf(IPAddress()), ADDRESS_FAMILY_UNSPECIFIED);
  // The family follows from the size alone, so four zero bytes count as IPv4.
  EXPECT_EQ(AddressFamilyOf(IPAddress::Zeros(4)), ADDRESS_FAMILY_IPV4);
  EXPECT_EQ(ValueGetString(v4.ToTextValue()), "1.2.3.4");
}

TEST(IPAddressTest, AddressFamilies) {
  EXPECT_EQ(AddressFamilyToAf(ADDRESS_FAMILY_UNSPECIFIED), AF_UNSPEC);
  EXPECT_EQ(AddressFamilyToAf(ADDRESS_FAMILY_IPV4), AF_INET);
  EXPECT_EQ(AddressFamilyToAf(ADDRESS_FAMILY_IPV6), AF_INET6);
  EXPECT_STREQ(AddressFamilyName(ADDRESS_FAMILY_UNSPECIFIED), "Unspecified");
  EXPECT_STREQ(AddressFamilyName(ADDRESS_FAMILY_IPV4), "IPv4");
  EXPECT_STREQ(AddressFamilyName(ADDRESS_FAMILY_IPV6), "IPv6");
}

TEST(IPAddressDeathTest, BrokenPreconditionsAreFatal) {
  // One byte more than the internal array holds.
  EXPECT_DEATH(IPAddress::Zeros(17), "");
  // The second argument of EXPECT_DEATH is matched against the error output. The empty pattern
  // used elsewhere in this test accepts any message.
  EXPECT_DEATH(IPAddress::IPv6Localhost().IPv4Bytes(), "Not an IPv4");
  EXPECT_DEATH(IPAddress(1, 2, 3, 4).IPv6Bytes(), "Not an IPv6");
  EXPECT_DEATH(ConvertIPv4ToMapped(IPAddress::IPv6Any()), "");
  // :: has the right size but lacks the ff ff bytes at positions 10 and 11, so it is not mapped.
  EXPECT_DEATH(ConvertMappedToIPv4(IPAddress::IPv6Any()), "");
  EXPECT_DEATH(
      AddressMatchesPrefix(IPAddress(1, 2, 3, 4), IPAddress(1, 2, 3, 4), 33),
      "");
  // The length of 8 would be fine for this prefix; it is the empty address that breaks the
  // precondition.
  EXPECT_DEATH(AddressMatchesPrefix(IPAddress(), IPAddress(1, 2, 3, 4), 8), "");
  // Casting an integer outside the enumerators must end in a fatal check, not in some default
  // name.
  EXPECT_DEATH(AddressFamilyName(static_cast<AddressFamily>(3)), "");
  EXPECT_DEATH(AddressFamilyToAf(static_cast<AddressFamily>(-1)), "");
}

TEST(IPAddressTest, Comparison) {
  EXPECT_EQ(IPAddress(1, 2, 3, 4), Parse("1.2.3.4"));
  EXPECT_NE(IPAddress(1, 2, 3, 4), IPAddress(1, 2, 3, 5));
  // Every byte is zero in both, so the size alone tells them apart.
  EXPECT_NE(IPAddress::IPv4Any(), IPAddress::IPv6Any());
  // The smaller size first, whatever the bytes.
  EXPECT_LT(IPAddress(255, 255, 255, 255), IPAddress::IPv6Any());
  EXPECT_FALSE(IPAddress::IPv6Any() < IPAddress(0, 0, 0, 0));
  // Distinguishes unsigned from signed comparison: read as a signed byte, 200 would be -56 and
  // sort before 4.
  EXPECT_LT(IPAddress(1, 2, 3, 4), IPAddress(1, 2, 3, 200));
  EXPECT_LT(IPAddress(), IPAddress::IPv4Any());
}

TEST(IPAddressTest, IPv4Literals) {
  // The limit of the last part depends on how many bytes it fills. 65536 is one too many for two
  // bytes, 16777216 for three and 4294967296 for four. Other parts stop at 255, hence the failure
  // of "256.1".
  const struct {
    const char* text;
    const char* expected;  // "FAIL" when the parse must fail.
  } kCases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0x7f.1", "127.0.0.1"},
      {"010.0.0.1", "8.0.0.1"},
      {"08.0.0.1", "FAIL"},
      {"0X10.0.0.0xff", "16.0.0.255"},
      {"1.2.3.4.", "1.2.3.4"},
      {"1.2.3.4..", "FAIL"},
      {".", "FAIL"},
      {"", "FAIL"},
      {"1..2", "FAIL"},
      {".1.2", "FAIL"},
      {"1", "0.0.0.1"},
      {"1.2", "1.0.0.2"},
      {"1.2.3", "1.2.0.3"},
      {"1.256", "1.0.1.0"},
      {"1.2.65536", "FAIL"},
      {"1.16777215", "1.255.255.255"},
      {"1.16777216", "FAIL"},
      {"256.1", "FAIL"},
      {"4294967295", "255.255.255.255"},
      {"4294967296", "FAIL"},
      {"0xffffffff", "255.255.255.255"},
      {"0x100000000", "FAIL"},
      {"037777777777", "255.255.255.255"},
      {"040000000000", "FAIL"},
      // Leading zeros after the radix prefix do not count as digits.
      {"0x000000000000000000000001", "0.0.0.1"},
      {"00000000000000000000000010", "0.0.0.8"},
      {"1.2.3.4.5", "FAIL"},
      {"0x", "0.0.0.0"},
      {"0x.0x.0x.0x", "0.0.0.0"},
      {"0", "0.0.0.0"},
      {"00", "0.0.0.0"},
      {"0xg", "FAIL"},
      {"1.2.3.a", "FAIL"},
      {"1.2.3.-4", "FAIL"},
      {"1.2.3.+4", "FAIL"},
      {" 1.2.3.4", "FAIL"},
      {"1.2.3.4 ", "FAIL"},
  };
  // The input is added to the message, since the loop would otherwise not show which row failed.
  for (const auto& c : kCases)
    EXPECT_EQ(ParsedText(c.text), c.expected) << c.text;
}

TEST(IPAddressTest, IPv6Literals) {
  const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1::8", "1::8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"ABCD::EF", "abcd::ef"},
      {"[::1]", "FAIL"},
      {"1:2:3:4:5:6:7", "FAIL"},
      {"1:2:3:4:5:6:7:8:9", "FAIL"},
      {"1::2::3", "FAIL"},
      {"12345::", "FAIL"},
      {"::1.2.3", "FAIL"},
      {"::1.2.3.4.", "FAIL"},
      {":", "FAIL"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ParsedText(c.text), c.expected) << c.text;
}

TEST(IPAddressTest, IPv6Text) {
  // Two runs of two zero groups tie, and the first is contracted.
  EXPECT_EQ(Parse("2001:db8:0:0:1:0:0:1").ToString(), "2001:db8::1:0:0:1");
  // The later run of three zero groups beats the earlier run of two, which is written out.
  EXPECT_EQ(Parse("2001:0:0:1:0:0:0:1").ToString(), "2001:0:0:1::1");
  // A single zero group is not contracted.
  EXPECT_EQ(Parse("1:0:2:3:4:5:6:7").ToString(), "1:0:2:3:4:5:6:7");
  EXPECT_EQ(Parse("fe80::1").ToString(), "fe80::1");
}

// ---------------------------------------------------------------------------
// glibc's inet_pton and inet_ntop as oracles. Where this parser deliberately
// accepts more than inet_pton, the difference is one of these (and nothing
// else is allowed to differ):
//  IPv4:
//   - fewer than four parts, the last filling the remaining bytes ("1.2");
//   - one trailing "." ("1.2.3.4.");
//   - octal parts (a leading "0" followed by more digits, "010" is 8) and
//     hexadecimal parts ("0x7f"), which inet_pton rejects as leading zeros.
//  IPv6:
//   - an IPv4 tail in the same lenient syntax, restricted to four parts
//     without a trailing "." ("::0x7f.0.0.1").
//  Text: inet_ntop writes IPv4-mapped and IPv4-compatible addresses with a
//  dotted tail ("::ffff:1.2.3.4"); ToString always writes hexadecimal groups.

struct OracleResult {
  bool ok = false;
  // Large enough for either family; an IPv4 result fills the first 4 bytes. The contents matter
  // only when `ok` is true.
  uint8_t bytes[16] = {};
};

OracleResult GlibcParse(int family, const std::string& text) {
  OracleResult result;
  // inet_pton returns 1 on success, 0 for malformed text and -1 for an unsupported family, so a
  // plain truth test would take -1 for success.
  result.ok = inet_pton(family, text.c_str(), result.bytes) == 1;
  return result;
}

bool HasLenientIPv4Part(std::string_view part) {
  // A lone "0" is ordinary decimal that inet_pton accepts too, hence the minimum of two
  // characters.
  return part.size() >= 2 && part[0] == '0';  // Octal or "0x".
}

// Whether `text`, which this parser accepts as IPv4 and inet_pton rejects,
// is one of the listed IPv4 differences.
bool IsIntendedIPv4Difference(std::string_view text) {
  // The text is known to have been accepted here and rejected by inet_pton, so this function looks
  // for a reason and does not validate the text again. A trailing dot is reason enough.
  if (!text.empty() && text.back() == '.')
    return true;
  const std::vector<std::string_view> parts =
      base::SplitTextViews(text, ".", base::WhitespaceHandling::kKeepWhitespace,
                           base::SplitResultMode::kKeepEmpty);
  if (parts.size() < 4)
    return true;
  for (std::string_view part : parts) {
    if (HasLenientIPv4Part(part))
      return true;
  }
  // Four plain decimal parts leave no listed reason. The caller's assertion then fails, which
  // exposes an unplanned difference.
  return false;
}

// Random IPv4-like texts, biased towards well-formed ones.
std::string RandomIPv4Text(std::mt19937& random) {
  static constexpr char kDigits[] = "0123456789";
  static constexpr char kHex[] = "0123456789abcdefABCDEF";
  std::string text;
  // Half of the texts get four parts outright and the rest one to five, so about 60% have four and
  // 10% have one too many.
  const int parts = (random() % 2) ? 4 : 1 + static_cast<int>(random() % 5);
  for (int p = 0; p < parts; ++p) {
    if (p > 0)
      text += '.';
    // Thirteen of the sixteen values reach the default case, so most parts are plain decimal and
    // whole texts still have a fair chance of being valid.
    switch (random() % 16) {
      case 0:  // Hexadecimal.
        text += (random() % 2) ? "0x" : "0X";
        // Zero to three digits: the empty case produces a bare "0x", which is accepted here as 0.
        for (int n = static_cast<int>(random() % 4); n > 0; --n)
          text += kHex[random() % 22];
        break;
      case 1:  // Leading zero: octal.
        text += '0';
        // Draws from all ten digits, so some parts contain 8 or 9 and are invalid as octal.
        for (int n = static_cast<int>(random() % 4); n > 0; --n)
          text += kDigits[random() % 10];
        break;
      case 2:  // Anything from a small alphabet, empty included.
        // May add nothing, which yields empty parts such as the middle of "1..2".
        for (int n = static_cast<int>(random() % 3); n > 0; --n)
          text += "09x.a-"[random() % 6];
        break;
      default:  // Plain decimal 0-999.
        // Three in four draws stay below 256. The others go up to 999, which is too large for one
        // byte but still fits a last part that fills two or more, as in "1.999".
        text += std::to_string(random() % (random() % 4 ? 256 : 1000));
    }
  }
  // One text in ten gets a trailing dot, whatever its parts look like.
  if (random() % 10 == 0)
    text += '.';
  return text;
}

TEST(IPAddressOracleTest, IPv4AgainstInetPton) {
  std::mt19937 random(20240611);
  // Each sample raises one of these. Without the minimums at the end, a generator that made almost
  // nothing valid, or nothing lenient, would let the test pass without testing much.
  int agreed_valid = 0, agreed_invalid = 0, intended = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string text = RandomIPv4Text(random);
    const OracleResult glibc = GlibcParse(AF_INET, text);
    IPAddress ours;
    const bool ours_ok = ParseIPAddressLiteral(text, &ours);
    // Whatever inet_pton accepts must be accepted here with the same four bytes. The allowance for
    // differences works in the other direction only.
    if (glibc.ok) {
      ASSERT_TRUE(ours_ok) << text;
      ASSERT_TRUE(ours.IsIPv4()) << text;
      // Assertions stop at the first mismatch, so one defect does not print thousands of failures.
      ASSERT_TRUE(
          std::equal(glibc.bytes, glibc.bytes + 4, ours.bytes().begin()))
          << text << " parsed as " << ours.ToString();
      ++agreed_valid;
    } else if (ours_ok) {
      ASSERT_TRUE(IsIntendedIPv4Difference(text))
          << text << " parsed as " << ours.ToString();
      ++intended;
    } else {
      ++agreed_invalid;
    }
  }
  // The corpus exercises every branch.
  EXPECT_GT(agreed_valid, 5000);
  EXPECT_GT(agreed_invalid, 5000);
  EXPECT_GT(intended, 5000);
}

TEST(IPAddressOracleTest, IPv4DifferencesFromInetPton) {
  // Accepted here, rejected by inet_pton, each for one listed reason.
  for (const char* text : {"1.2", "1.2.3.4.", "010.0.0.1", "0x7f.0.0.1", "1"}) {
    // Both halves are needed: if inet_pton began to accept one of these texts, it would no longer
    // be a difference.
    EXPECT_FALSE(GlibcParse(AF_INET, text).ok) << text;
    EXPECT_NE(ParsedText(text), "FAIL") << text;
  }
}

// Random IPv6-like texts: groups of hexadecimal digits, an optional "::"
// and an optional IPv4 tail.
std::string RandomIPv6Text(std::mt19937& random) {
  static constexpr char kHex[] = "0123456789abcdefABCDEF";
  std::string text;
  // Zero to nine groups, so that too few and too many for the eight of an address both occur.
  const int groups = static_cast<int>(random() % 10);
  // -1 means no "::", for a third of the texts. Otherwise it is the index of the group that "::"
  // precedes, and a value equal to `groups` puts it after the last one.
  const int contraction =
      (random() % 3 == 0) ? -1 : static_cast<int>(random() % (groups + 1));
  for (int g = 0; g < groups; ++g) {
    // Tested before the plain separator so that "::" replaces the single colon instead of adding
    // to it. At index 0 it opens the text.
    if (g == contraction)
      text += "::";
    else if (g > 0)
      text += ':';
    // One group in twelve gets zero to five digits, which brings in empty groups and groups one
    // digit too long. The rest have a valid one to four.
    const int digits = (random() % 12 == 0)
                           ? static_cast<int>(random() % 6)
                           : 1 + static_cast<int>(random() % 4);
    for (int n = 0; n < digits; ++n)
      text += kHex[random() % 22];
  }
  // The loop ends before this index, so a trailing "::" has to be added here. With no groups at
  // all this makes the text "::".
  if (contraction == groups)
    text += "::";
  if (random() % 4 == 0) {
    // A text ending in "::" already separates the tail; another colon would make ":::".
    if (!text.empty() && text.back() != ':')
      text += ':';
    text += RandomIPv4Text(random);
  }
  // Text without a colon would be read as IPv4 by ParseIPAddressLiteral while the oracle is asked
  // for IPv6, so the two would not be answering the same question.
  if (text.find(':') == std::string::npos)
    text += "::";
  return text;
}

bool IsIntendedIPv6Difference(std::string_view text) {
  // Only the IPv4 tail may be read more leniently.
  const size_t colon = text.rfind(':');
  const std::string_view tail = text.substr(colon + 1);
  // The dot is required because IsIntendedIPv4Difference accepts anything with fewer than four
  // parts. Without this test a last group such as "ab" would excuse any disagreement.
  return tail.find('.') != std::string_view::npos &&
         IsIntendedIPv4Difference(tail);
}

TEST(IPAddressOracleTest, IPv6AgainstInetPton) {
  std::mt19937 random(7);
  int agreed_valid = 0, agreed_invalid = 0, intended = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string text = RandomIPv6Text(random);
    const OracleResult glibc = GlibcParse(AF_INET6, text);
    IPAddress ours;
    const bool ours_ok = ParseIPAddressLiteral(text, &ours);
    if (glibc.ok) {
      ASSERT_TRUE(ours_ok) << text;
      ASSERT_TRUE(ours.IsIPv6()) << text;
      ASSERT_TRUE(
          std::equal(glibc.bytes, glibc.bytes + 16, ours.bytes().begin()))
          << text << " parsed as " << ours.ToString();
      ++agreed_valid;
    } else if (ours_ok) {
      // Differences in the groups or in "::" are not excused, since only the text after the last
      // colon is examined.
      ASSERT_TRUE(IsIntendedIPv6Difference(text))
          << text << " parsed as " << ours.ToString();
      ++intended;
    } else {
      ++agreed_invalid;
    }
  }
  EXPECT_GT(agreed_valid, 5000);
  EXPECT_GT(agreed_invalid, 5000);
  // Far lower than the other minimums: one text in four gets an IPv4 tail, and it counts only if
  // that tail is lenient and everything around it is valid.
  EXPECT_GT(intended, 300);
}

// Picks out the samples whose text would differ by design, so the comparison can skip them.
// Returning true for too many would weaken the test, which the minimum on `compared` guards
// against.
bool HasDottedTailInInetNtop(const uint8_t bytes[16]) {
  // inet_ntop's rule: the first 12 bytes zero (except ::, ::1) or
  // ::ffff:0:0/96.
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  // The mapped form, ::ffff:0:0/96.
  if (bytes[10] == 0xff && bytes[11] == 0xff)
    return true;
  if (bytes[10] != 0 || bytes[11] != 0)
    return false;
  const bool word6_zero = bytes[12] == 0 && bytes[13] == 0;
  // Excludes exactly :: and ::1 from the zero-prefixed addresses, so those two are still compared.
  return !(word6_zero && bytes[14] == 0 && bytes[15] <= 1);
}

TEST(IPAddressOracleTest, IPv6TextAgainstInetNtop) {
  std::mt19937 random(99);
  int compared = 0;
  for (int i = 0; i < 50000; ++i) {
    uint8_t bytes[16];
    // Mostly zero groups, so that runs of every length and position occur.
    for (int g = 0; g < 8; ++g) {
      // Two groups in three are forced to zero.
      const bool zero = random() % 3 != 0;
      // Half of the other groups stay below 16, giving one-digit groups, and half range over all
      // 16 bits. A few of them come out as zero as well.
      const uint16_t value =
          zero ? 0
               : static_cast<uint16_t>(random() % (random() % 2 ? 16 : 65536));
      // The high byte goes first, as both IPAddress and inet_ntop expect network order.
      bytes[2 * g] = static_cast<uint8_t>(value >> 8);
      bytes[2 * g + 1] = static_cast<uint8_t>(value);
    }
    if (HasDottedTailInInetNtop(bytes))
      continue;
    // INET6_ADDRSTRLEN includes room for the terminating null.
    char glibc[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, bytes, glibc, sizeof(glibc)), nullptr);
    ASSERT_EQ(IPAddress(bytes).ToString(), glibc);
    ++compared;
  }
  // At most 9999 of the 50000 samples may be skipped.
  EXPECT_GT(compared, 40000);
  // The listed difference itself.
  EXPECT_EQ(Parse("::ffff:1.2.3.4").ToString(), "::ffff:102:304");
}

// ---------------------------------------------------------------------------

TEST(IPAddressTest, MappedConversions) {
  const IPAddress mapped = ConvertIPv4ToMapped(IPAddress(10, 1, 2, 3));
  EXPECT_EQ(mapped, Parse("::ffff:10.1.2.3"));
  EXPECT_TRUE(IsIPv4Mapped(mapped));
  EXPECT_EQ(ConvertMappedToIPv4(mapped), IPAddress(10, 1, 2, 3));
  EXPECT_FALSE(IsIPv4Mapped(IPAddress(10, 1, 2, 3)));
  // Differs from the mapped prefix in its last byte alone, fe instead of ff, so all 12 bytes must
  // be compared.
  EXPECT_FALSE(IsIPv4Mapped(Parse("::fffe:10.1.2.3")));
}

TEST(IPAddressTest, ParseUrlHostAddress) {
  IPAddress address;
  EXPECT_TRUE(ParseUrlHostAddress("[::1]", &address));
  EXPECT_EQ(address, IPAddress::IPv6Localhost());
  EXPECT_TRUE(ParseUrlHostAddress("1.2.3.4", &address));
  EXPECT_EQ(address, IPAddress(1, 2, 3, 4));

  // Valid IPv6, but without brackets it has the wrong form for a URL host.
  EXPECT_FALSE(ParseUrlHostAddress("::1", &address));
  // A family mismatch keeps the parsed address; a parse failure clears it.
  EXPECT_FALSE(ParseUrlHostAddress("[1.2.3.4]", &address));
  EXPECT_EQ(address, IPAddress(1, 2, 3, 4));
  EXPECT_FALSE(ParseUrlHostAddress("[x]", &address));
  EXPECT_TRUE(address.empty());
  // A single bracket is not a pair, so it is tried as IPv4 text and fails there. "[]" is a pair
  // around nothing.
  EXPECT_FALSE(ParseUrlHostAddress("[", &address));
  EXPECT_FALSE(ParseUrlHostAddress("[]", &address));
}

TEST(IPAddressTest, ParseAddressPrefix) {
  // The bit count is plain decimal, so "008" is 8 although a leading zero means octal in the
  // address part. "::1/0" shows that address bits beyond the prefix length are kept, not cleared.
  const struct {
    const char* text;
    bool ok;
    const char* address;
    size_t bits;
  } kCases[] = {
      {"10.0.0.0/8", true, "10.0.0.0", 8},
      {" 10.0.0.0 / 008 ", true, "10.0.0.0", 8},
      {"10.0.0.0/32", true, "10.0.0.0", 32},
      {"::/128", true, "::", 128},
      {"::1/0", true, "::1", 0},
      {"10.0.0.0/33", false, "", 0},
      {"::/129", false, "", 0},
      {"10.0.0.0/8/1", false, "", 0},
      {"10.0.0.0", false, "", 0},
      {"10.0.0.0/", false, "", 0},
      {"/8", false, "", 0},
      {"10.0.0.0/+8", false, "", 0},
      {"10.0.0.0/-8", false, "", 0},
      {"10.0.0.0/0x8", false, "", 0},
      {"10.0.0.0/99999999999", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : kCases) {
    IPAddress address;
    // A starting value that no case expects, so a successful parse that did not store the count
    // would be noticed.
    size_t bits = 1234;
    EXPECT_EQ(ParseAddressPrefix(c.text, &address, &bits), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.ToString(), c.address) << c.text;
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

TEST(IPAddressTest, ParseUrlHostPrefix) {
  size_t bits = 0;
  std::optional<IPAddress> prefix = ParseUrlHostPrefix("[fe80::]/10", &bits);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->ToString(), "fe80::");
  EXPECT_EQ(bits, 10u);
  prefix = ParseUrlHostPrefix("192.168.0.0/16", &bits);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(bits, 16u);
  // IPv6 without brackets, IPv4 within brackets and a count above 32 each give nothing.
  EXPECT_FALSE(ParseUrlHostPrefix("fe80::/10", &bits));
  EXPECT_FALSE(ParseUrlHostPrefix("[10.0.0.0]/8", &bits));
  EXPECT_FALSE(ParseUrlHostPrefix("10.0.0.0/33", &bits));
}

TEST(IPAddressTest, Classification) {
  const struct {
    const char* text;
    bool routable, loopback, link_local, multicast, zero;
  } kCases[] = {
      {"8.8.8.8", true, false, false, false, false},
      {"0.0.0.0", false, false, false, false, true},
      {"0.1.2.3", false, false, false, false, false},
      {"10.255.0.1", false, false, false, false, false},
      {"100.64.0.1", false, false, false, false, false},
      {"100.128.0.1", true, false, false, false, false},
      {"127.5.5.5", false, true, false, false, false},
      {"169.254.1.1", false, false, true, false, false},
      {"172.15.255.255", true, false, false, false, false},
      {"172.16.0.0", false, false, false, false, false},
      {"172.31.255.255", false, false, false, false, false},
      {"172.32.0.0", true, false, false, false, false},
      {"192.0.0.8", false, false, false, false, false},
      {"192.0.2.1", false, false, false, false, false},
      {"192.88.99.1", false, false, false, false, false},
      {"192.168.1.1", false, false, false, false, false},
      {"198.18.0.1", false, false, false, false, false},
      {"198.19.255.255", false, false, false, false, false},
      {"198.20.0.0", true, false, false, false, false},
      {"198.51.100.7", false, false, false, false, false},
      {"203.0.113.9", false, false, false, false, false},
      {"223.255.255.255", true, false, false, false, false},
      {"224.0.0.1", false, false, false, true, false},
      {"239.255.255.255", false, false, false, true, false},
      {"240.0.0.1", false, false, false, false, false},
      {"2001:db8::1", true, false, false, false, false},
      {"3fff::", true, false, false, false, false},
      {"4000::", false, false, false, false, false},
      {"ff02::1", true, false, false, true, false},
      {"fc00::1", false, false, false, false, false},
      {"fe80::1", false, false, true, false, false},
      {"febf::1", false, false, true, false, false},
      {"fec0::1", false, false, false, false, false},
      {"::1", false, true, false, false, false},
      {"::", false, false, false, false, true},
      {"::ffff:10.0.0.1", false, false, false, false, false},
      {"::ffff:8.8.8.8", true, false, false, false, false},
      {"::ffff:127.0.0.1", false, false, false, false, false},
      {"::ffff:169.254.0.1", false, false, true, false, false},
  };
  for (const auto& c : kCases) {
    const IPAddress address = Parse(c.text);
    EXPECT_EQ(IsGloballyRoutable(address), c.routable) << c.text;
    EXPECT_EQ(IsLoopbackAddress(address), c.loopback) << c.text;
    EXPECT_EQ(IsLinkLocalAddress(address), c.link_local) << c.text;
    EXPECT_EQ(IsMulticastAddress(address), c.multicast) << c.text;
    EXPECT_EQ(IsZeroAddress(address), c.zero) << c.text;
  }
  // An address of no family counts as routable, and an empty one is not zero. Three zero bytes
  // are, although that size is not valid.
  EXPECT_TRUE(IsGloballyRoutable(IPAddress()));
  EXPECT_FALSE(IsZeroAddress(IPAddress()));
  EXPECT_TRUE(IsZeroAddress(IPAddress::Zeros(3)));
}

TEST(IPAddressTest, PrefixMatching) {
  const struct {
    const char* address;
    const char* prefix;
    size_t bits;
    bool matches;
  } kCases[] = {
      {"10.1.2.3", "10.0.0.0", 8, true},
      {"11.1.2.3", "10.0.0.0", 8, false},
      {"10.1.2.3", "10.0.0.0", 0, true},
      {"192.168.1.1", "192.168.0.0", 23, true},
      {"192.168.2.1", "192.168.0.0", 23, false},
      {"1.2.3.4", "1.2.3.4", 32, true},
      {"1.2.3.5", "1.2.3.4", 32, false},
      {"1.2.3.5", "1.2.3.4", 31, true},
      {"10.1.2.3", "::ffff:10.0.0.0", 104, true},
      {"11.1.2.3", "::ffff:10.0.0.0", 104, false},
      {"::ffff:10.1.2.3", "10.0.0.0", 8, true},
      {"::ffff:11.1.2.3", "10.0.0.0", 8, false},
      {"::1:10.1.2.3", "10.0.0.0", 8, false},
      {"2001:db8::1", "2001:db8::", 32, true},
      {"2001:db9::1", "2001:db8::", 32, false},
      {"fe80::1", "fe80::", 10, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AddressMatchesPrefix(Parse(c.address), Parse(c.prefix), c.bits),
              c.matches)
        << c.address << " in " << c.prefix << "/" << c.bits;
  }
  // Nine bits cover the 10 and the top bit of the second byte. That bit is set in 128 and 255 but
  // not in 127.
  const uint8_t bytes[] = {10, 128};
  EXPECT_TRUE(AddressStartsWithPrefixBytes(IPAddress(10, 255, 0, 0), bytes, 9));
  EXPECT_FALSE(
      AddressStartsWithPrefixBytes(IPAddress(10, 127, 0, 0), bytes, 9));
  // The address has 32 bits, but the two bytes given hold 16, so a length of 17 is fatal.
  EXPECT_DEATH(AddressStartsWithPrefixBytes(IPAddress(10, 0, 0, 0), bytes, 17),
               "");

  EXPECT_EQ(SharedPrefixBits(Parse("1.2.3.4"), Parse("1.2.3.4")), 32u);
  EXPECT_EQ(SharedPrefixBits(Parse("1.2.3.4"), Parse("1.2.3.5")), 31u);
  EXPECT_EQ(SharedPrefixBits(Parse("128.0.0.0"), Parse("0.0.0.0")), 0u);
  // 8000 sets the first bit of the third group, so the two share exactly the 32 bits before it.
  EXPECT_EQ(SharedPrefixBits(Parse("2001:db8::"), Parse("2001:db8:8000::")),
            32u);
  EXPECT_EQ(SharedPrefixBits(Parse("::"), Parse("::")), 128u);
}

TEST(IPAddressTest, Nat64) {
  const struct {
    const char* address;
    Nat64PrefixLength length;
  } kCases[] = {
      {"64:ff9b::192.0.0.170", Nat64PrefixLength::PREFIX_96},
      {"64:ff9b::192.0.0.171", Nat64PrefixLength::PREFIX_96},
      {"2001:db8:1:2:c0:0:aa00::", Nat64PrefixLength::PREFIX_64},
      {"2001:db8:100:c0:0:aa::", Nat64PrefixLength::PREFIX_56},
      {"2001:db8:122:c000:0:aa00::", Nat64PrefixLength::PREFIX_48},
      {"2001:db8:1c0:0:aa:0:0:0", Nat64PrefixLength::PREFIX_40},
      {"2001:db8:c000:aa::", Nat64PrefixLength::PREFIX_32},
      {"64:ff9b::192.0.0.172", Nat64PrefixLength::PREFIX_NONE},
      {"::", Nat64PrefixLength::PREFIX_NONE},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(FindNat64PrefixLength(Parse(c.address)), c.length) << c.address;

  // The RFC 6052 example: 192.0.2.33 under 2001:db8::/32 ... /96.
  const IPAddress ipv4(192, 0, 2, 33);
  // Seven of its eight leading bytes or fewer are used by the layouts up to PREFIX_56. The unused
  // ones must not show in the result: PREFIX_32 gives 2001:db8:c000:221:: with no trace of
  // 122:344.
  const IPAddress prefix = Parse("2001:db8:122:344::");
  const struct {
    Nat64PrefixLength length;
    const char* expected;
  } kEmbeds[] = {
      {Nat64PrefixLength::PREFIX_32, "2001:db8:c000:221::"},
      {Nat64PrefixLength::PREFIX_40, "2001:db8:1c0:2:21::"},
      {Nat64PrefixLength::PREFIX_48, "2001:db8:122:c000:2:2100::"},
      {Nat64PrefixLength::PREFIX_56, "2001:db8:122:3c0:0:221::"},
      {Nat64PrefixLength::PREFIX_64, "2001:db8:122:344:c0:2:2100:0"},
      {Nat64PrefixLength::PREFIX_96, "2001:db8:122:344::c000:221"},
  };
  for (const auto& e : kEmbeds) {
    // For PREFIX_48, c0 and 00 fill bytes 6 and 7, byte 8 stays zero, and 02 and 21 follow in
    // bytes 9 and 10. That reads c000:2:2100.
    EXPECT_EQ(EmbedIPv4InNat64Prefix(ipv4, prefix, e.length).ToString(),
              e.expected);
  }
  EXPECT_EQ(EmbedIPv4InNat64Prefix(ipv4, prefix, Nat64PrefixLength::PREFIX_NONE),
            ipv4);
  // Embedding and finding agree for the well-known address.
  for (const auto& e : kEmbeds) {
    // The search tries longer prefixes first, so this also shows that none of them matches by
    // accident at another position.
    EXPECT_EQ(FindNat64PrefixLength(EmbedIPv4InNat64Prefix(
                  IPAddress(192, 0, 0, 170), prefix, e.length)),
              e.length);
  }
}

TEST(IPAddressTest, AddressWithPortText) {
  EXPECT_EQ(AddressWithPortText(IPAddress::IPv6Localhost(), 80), "[::1]:80");
  EXPECT_EQ(AddressWithPortText(IPAddress(1, 2, 3, 4), 443), "1.2.3.4:443");
  EXPECT_EQ(AddressWithPortText(IPAddress(1, 2, 3, 4), 65535), "1.2.3.4:65535");
  // An address without text gives an empty result, not a lone ":80".
  EXPECT_EQ(AddressWithPortText(IPAddress(), 80), "");
  EXPECT_EQ(AddressWithPortText(IPAddress::Zeros(3), 80), "");
}

}  // namespace
}  // namespace net
