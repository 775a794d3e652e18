/*
 * Checks the host canonicaliser with tables of special and opaque hosts, comparing the written
 * text and the family. One helper runs the chosen variant on a fresh buffer and gathers the
 * results, so its cases share no output. Further tests cover the space feature, empty hosts, the
 * string wrapper, the pass without IP detection, the IP literal check and the address writers.
 */
#include "url/canon_host.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"
#include "url/url_features.h"

namespace url {
namespace {

// Holds a copy of the text, because the helper's buffer is gone by the time a test looks at it.
struct HostResult {
  std::string text;  // What was written.
  HostFamily family;
  int ipv4_components;
  URLComponent out_host;
};

enum class Kind { kSpecial, kFile, kOpaque };

HostResult Canon(std::string_view host, Kind kind = Kind::kSpecial) {
  InlineCanonOutput<64> out;
  CanonHostInfo info;
  const URLComponent component(0, static_cast<int32_t>(host.size()));
  switch (kind) {
    case Kind::kSpecial:
      CanonHostVerbose(host.data(), component, &out, &info);
      break;
    case Kind::kFile:
      CanonFileHostVerbose(host.data(), component, &out, &info);
      break;
    case Kind::kOpaque:
      CanonOpaqueHostVerbose(host.data(), component, &out, &info);
      break;
  }
  return {std::string(out.view()), info.family, info.ipv4_component_count,
          info.out_host};
}

// Escaping and failing are separate matters: '*' and a space are escaped yet neutral, while '<' is
// escaped and broken.
TEST(CanonHostTest, SpecialHosts) {
  struct Case {
    const char* input;
    const char* output;
    HostFamily family;
  } cases[] = {
      {"AB.cd", "ab.cd", NEUTRAL},
      {"x%41y.cd", "xay.cd", NEUTRAL},
      {"a b.cd", "a%20b.cd", NEUTRAL},
      {"a*b", "a%2Ab", NEUTRAL},
      {"a<b", "a%3Cb", BROKEN},
      {"a%3Cb", "a%3Cb", BROKEN},
      {"%zz", "%25zz", BROKEN},
      {"a^b", "a%5Eb", BROKEN},
      {"a|b", "a%7Cb", BROKEN},
      {"a@b", "a%40b", BROKEN},
      {"a!b$c", "a!b$c", NEUTRAL},
      // Internationalised names, also when spelt with escapes.
      {"\xC3\xBC\xC3\xB1\xC3\xAD.com", "xn--edah6a.com", NEUTRAL},
      {"%C3%BC%C3%B1%C3%AD.com", "xn--edah6a.com", NEUTRAL},
      {"B\xC3\xBC" "cher.de", "xn--bcher-kva.de", NEUTRAL},
      // Invalid UTF-8 fails and is written readably.
      {"a\xFF", "a%EF%BF%BD", BROKEN},
      // The IDN mapping's own escapes are decoded afterwards.
      {"\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", "a.com", NEUTRAL},
      // A name that IDN rejects is written escaped.
      {"a\xD8\xA7.com", "a%D8%A7.com", BROKEN},
      // IP literals.
      {"0x7f.1", "127.0.0.1", IPV4},
      {"1.2.3.4.", "1.2.3.4", IPV4},
      {"%31%32%37.1", "127.0.0.1", IPV4},
      {"192.168.0.257", "192.168.0.257", BROKEN},
      {"1.2.3.4.5", "1.2.3.4.5", BROKEN},
      {"ab.1", "ab.1", BROKEN},
      {"1.2.3.ab", "1.2.3.ab", NEUTRAL},
      {"\xEF\xBC\x91.2.3.4", "1.2.3.4", IPV4},
      {"[0:0::1]", "[::1]", IPV6},
      {"[::FFFF:192.168.0.1]", "[::ffff:c0a8:1]", IPV6},
      {"[::1", "[::1", BROKEN},
      {"a:b", "a:b", BROKEN},
      {"[zz]", "[zz]", BROKEN},
  };
  for (const auto& c : cases) {
    HostResult r = Canon(c.input);
    EXPECT_EQ(r.text, c.output) << c.input;
    EXPECT_EQ(r.family, c.family) << c.input;
    // The buffer starts empty, so the range must begin at 0 and cover the whole text, for broken
    // hosts too.
    EXPECT_EQ(r.out_host, URLComponent(0, static_cast<int32_t>(r.text.size())))
        << c.input;
  }
  EXPECT_EQ(Canon("0x7f.1").ipv4_components, 2);
  EXPECT_EQ(Canon("1.2.3.4").ipv4_components, 4);
}

TEST(CanonHostTest, SpaceFollowsTheFeatureExceptInFileHosts) {
  EXPECT_EQ(Canon("a b.cd").family, NEUTRAL);
  EXPECT_EQ(Canon("a%20b.cd").family, NEUTRAL);
  // The checks above expect the feature to be off, so they stand before the override; those below
  // run while it is in force.
  ScopedUrlFeatureForTesting disallow(kDisallowSpaceCharacterInURLHostParsing,
                                      true);
  EXPECT_EQ(Canon("a b.cd").family, BROKEN);
  EXPECT_EQ(Canon("a%20b.cd").family, BROKEN);
  EXPECT_EQ(Canon("a b.cd", Kind::kFile).family, NEUTRAL);
  EXPECT_EQ(Canon("a b.cd", Kind::kFile).text, "a%20b.cd");
}

// Opaque hosts keep letter case and escapes: "AbC" and "a%41" come back unchanged, where a special
// host would give "abc" and "aa".
TEST(CanonHostTest, OpaqueHosts) {
  struct Case {
    const char* input;
    const char* output;
    HostFamily family;
  } cases[] = {
      {"a%41", "a%41", NEUTRAL},
      {"AbC", "AbC", NEUTRAL},
      {"a b", "a", BROKEN},  // Stops at the forbidden byte.
      {"a<b", "a", BROKEN},
      {"[::1]", "[::1]", IPV6},
      {"[0:0::1]", "[::1]", IPV6},
      {"[::1", "[::1", BROKEN},
      {"a:b", "a:b", BROKEN},
      {"\xC3\xA9", "%C3%A9", NEUTRAL},
      {"a\x01" "b\x7F", "a%01b%7F", NEUTRAL},
      {"a*b!", "a*b!", NEUTRAL},
  };
  for (const auto& c : cases) {
    HostResult r = Canon(c.input, Kind::kOpaque);
    EXPECT_EQ(r.text, c.output) << c.input;
    EXPECT_EQ(r.family, c.family) << c.input;
  }
}

TEST(CanonHostTest, EmptyHosts) {
  InlineCanonOutput<64> out;
  // Text already in the buffer tells output positions from input positions: the empty host at 6 in
  // the input must be reported at 2, where the output ends.
  out.Append("ab", 2);
  CanonHostInfo info;
  CanonHostVerbose("x", URLComponent(), &out, &info);
  EXPECT_EQ(info.family, NEUTRAL);
  EXPECT_FALSE(info.out_host.is_valid());
  // An empty component at a non-zero position stays an empty component.
  CanonOpaqueHostVerbose("foo://", URLComponent(6, 0), &out, &info);
  EXPECT_EQ(info.out_host, URLComponent(2, 0));
  URLComponent out_host;
  // An empty host at position 0 is reported as absent, but the call still succeeds.
  EXPECT_TRUE(CanonHost("x", URLComponent(0, 0), &out, &out_host));
  EXPECT_FALSE(out_host.is_valid());
  EXPECT_EQ(std::string(out.view()), "ab");
}

TEST(CanonHostTest, CanonicalizeHostVerboseGivesTheHostAndItsFamily) {
  struct Case {
    const char* input;
    const char* output;
    HostFamily family;
  } cases[] = {
      {"Example.COM", "example.com", NEUTRAL},
      {"x%41y.cd", "xay.cd", NEUTRAL},
      {"0x7f.1", "127.0.0.1", IPV4},
      {"[0:0::1]", "[::1]", IPV6},
      {"a<b", "a%3Cb", BROKEN},
      {"[::1", "[::1", BROKEN},
      {"", "", NEUTRAL},
  };
  for (const auto& c : cases) {
    // A stale output and a stale family never leak into the answer.
    std::string output = "stale";
    CanonHostInfo info;
    info.family = BROKEN;
    CanonicalizeHostVerbose(c.input, &output, &info);
    // The stale values must vanish even for the empty input, for which no host is written.
    EXPECT_EQ(output, c.output) << c.input;
    EXPECT_EQ(info.family, c.family) << c.input;
  }
}

TEST(CanonHostTest, HostSubstring) {
  InlineCanonOutput<64> out;
  EXPECT_TRUE(CanonHostSubstring("", &out));
  EXPECT_EQ(out.length(), 0u);
  // The empty call before this one wrote nothing, so the same buffer holds just "a.b" afterwards.
  EXPECT_TRUE(CanonHostSubstring("A.B", &out));
  EXPECT_EQ(std::string(out.view()), "a.b");
  // No IP detection: the text stays as written.
  InlineCanonOutput<64> ip;
  EXPECT_TRUE(CanonHostSubstring("0x7f.1", &ip));
  EXPECT_EQ(std::string(ip.view()), "0x7f.1");
  InlineCanonOutput<64> bad;
  // A slash is forbidden in a host, so the call fails; what it wrote is not checked.
  EXPECT_FALSE(CanonHostSubstring("a/b", &bad));
}

TEST(CanonHostTest, IsIPLiteralHost) {
  EXPECT_TRUE(IsIPLiteralHost("127.0.0.1"));
  EXPECT_TRUE(IsIPLiteralHost("[::1]"));
  EXPECT_FALSE(IsIPLiteralHost("example.com"));
  // The last part is over 255, so this is broken, not an address. The next text fails for want of
  // brackets.
  EXPECT_FALSE(IsIPLiteralHost("1.2.3.256"));
  EXPECT_FALSE(IsIPLiteralHost("::1"));
}

TEST(CanonHostTest, AppendIPv6Address) {
  struct Case {
    uint16_t pieces[8];
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
      {{1, 0, 2, 0, 3, 0, 4, 0}, "1:0:2:0:3:0:4:0"},
      {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},  // Earliest run wins.
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0xABCD, 1, 2, 3, 4, 5, 6, 7}, "abcd:1:2:3:4:5:6:7"},
  };
  // In 1,0,0,2,0,0,0,3 the run of three at index 4 beats the run of two at index 1, which gives
  // "1:0:0:2::3". Where zeros stand singly, nothing is contracted.
  for (const auto& c : cases) {
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
      // Pieces are split high byte first, as network order asks: 0x2001 becomes 0x20, 0x01.
      bytes[2 * i] = static_cast<uint8_t>(c.pieces[i] >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(c.pieces[i]);
    }
    InlineCanonOutput<64> out;
    AppendIPv6Address(bytes, &out);
    EXPECT_EQ(std::string(out.view()), c.text);
  }
  const uint8_t v4[4] = {192, 0, 2, 255};
  InlineCanonOutput<64> out;
  AppendIPv4Address(v4, &out);
  EXPECT_EQ(std::string(out.view()), "192.0.2.255");
}

}  // namespace
}  // namespace url
