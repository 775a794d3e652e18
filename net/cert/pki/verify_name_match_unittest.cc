/*
 * Checks VerifyNameMatch and NormalizeName on names put together byte by byte as DER. Attributes
 * are wrapped into RDNs, one RDN or several in a row make up a name, and Match compares two such
 * strings. The names carry no outer SEQUENCE header, so the functions under test get the bare run
 * of RDNs.
 */
#include "net/cert/pki/verify_name_match.h"

#include <gtest/gtest.h>

namespace net::pki {
namespace {

// One AttributeTypeAndValue of common name with a string tag.
std::string Attribute(uint8_t tag, std::string_view value,
                      uint8_t type_last = 0x03) {
  std::string type("\x06\x03\x55\x04", 4);
  type.push_back(static_cast<char>(type_last));
  std::string body = type;
  body.push_back(static_cast<char>(tag));
  // Lengths are written as one byte, a form DER allows only up to 127. An RDN holding one
  // attribute adds 9 bytes to the value, so the value may have at most 118.
  body.push_back(static_cast<char>(value.size()));
  body.append(value);
  return std::string(1, '\x30') + static_cast<char>(body.size()) + body;
}

std::string Rdn(const std::string& attributes) {
  return std::string(1, '\x31') + static_cast<char>(attributes.size()) +
         attributes;
}

bool Match(const std::string& a, const std::string& b) {
  return VerifyNameMatch(der::Input(a), der::Input(b));
}

TEST(VerifyNameMatchTest, NormalisedComparison) {
  // The fixed side of each comparison: 12 value bytes, a 19-byte attribute body and a 21-byte RDN
  // body.
  const std::string utf8 = Rdn(Attribute(0x0c, "Example Name"));
  struct Case {
    const char* what;
    std::string other;
    bool match;
  } cases[] = {
      {"case", Rdn(Attribute(0x0c, "eXAMPLE nAME")), true},
      {"outer and inner spaces", Rdn(Attribute(0x0c, "  Example   Name ")), true},
      {"PrintableString", Rdn(Attribute(0x13, "example name")), true},
      {"BMPString", Rdn(Attribute(0x1e, std::string("\0E\0x\0a\0m\0p\0l\0e\0 \0N\0a\0m\0e", 24))), true},
      {"TeletexString", Rdn(Attribute(0x14, "EXAMPLE NAME")), true},
      {"other text", Rdn(Attribute(0x0c, "Example Nam")), false},
      {"inner space removed", Rdn(Attribute(0x0c, "ExampleName")), false},
      {"IA5String keeps its bytes", Rdn(Attribute(0x16, "Example Name")), false},
      {"another attribute type", Rdn(Attribute(0x0c, "Example Name", 0x0a)), false},
      {"one more RDN", utf8 + Rdn(Attribute(0x0c, "x")), false},
      {"odd BMPString", Rdn(Attribute(0x1e, "abc")), false},
  };
  for (const Case& c : cases) {
    // Both argument orders are tried, since the result must not depend on which name comes first.
    EXPECT_EQ(Match(utf8, c.other), c.match) << c.what;
    EXPECT_EQ(Match(c.other, utf8), c.match) << c.what;
  }
  // Two names without any RDN are equal.
  EXPECT_TRUE(Match("", ""));
}

TEST(VerifyNameMatchTest, AttributeOrderWithinAnRdnDoesNotMatter) {
  const std::string cn = Attribute(0x0c, "b");
  const std::string o = Attribute(0x0c, "a", 0x0a);
  EXPECT_TRUE(Match(Rdn(cn + o), Rdn(o + cn)));
  // Across RDNs the order is part of the name.
  EXPECT_FALSE(Match(Rdn(cn) + Rdn(o), Rdn(o) + Rdn(cn)));
  // A SET without attributes is malformed, so normalizing it must fail and also record an error.
  std::string normalized;
  CertErrors errors;
  EXPECT_FALSE(NormalizeName(der::Input(std::string_view("\x31\x00", 2)),
                             &normalized, &errors));
  EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace net::pki
