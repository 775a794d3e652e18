/*
 * Runs each canonicaliser over small inputs in fresh fixed-size buffers and compares the written
 * text, and where it matters the return value and the reported range. The scheme, user information
 * and port tests loop over case tables; the others check calls one by one. Absent and empty inputs
 * appear as separate cases because several functions treat them differently.
 */
#include "url/canon_component.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"

namespace url {
namespace {

TEST(CanonComponentTest, Scheme) {
  struct Case {
    ComponentText input;
    const char* output;
    bool valid;
  } cases[] = {
      {"HTTP", "http:", true},
      {"a+b-c.d", "a+b-c.d:", true},
      {"1abc", "%31abc:", false},
      {"ht%tp", "ht%tp:", false},
      {"ht tp", "ht%20tp:", false},
      {"h\xC3\xA9", "h%C3%A9:", false},
      {"", ":", false},
      {std::nullopt, ":", false},
  };
  for (const auto& c : cases) {
    InlineCanonOutput<64> out;
    URLComponent scheme;
    EXPECT_EQ(CanonScheme(c.input, &out, &scheme), c.valid);
    EXPECT_EQ(std::string(out.view()), c.output);
    // The component covers everything but the closing ":". This holds for the empty and absent
    // cases too, where the output is ":" and the length 0.
    EXPECT_EQ(scheme.len, static_cast<int32_t>(out.length()) - 1);
  }
}

// "%41" comes back unchanged because "%" is in the user information class, while "@" and space are
// escaped. An empty username beside a password counts as present.
TEST(CanonComponentTest, UserInfo) {
  struct Case {
    ComponentText username;
    ComponentText password;
    const char* output;
    bool has_username;
    bool has_password;
  } cases[] = {
      {"a b", "c@d", "a%20b:c%40d@", true, true},
      {"", "pw", ":pw@", true, true},
      {"user", "", "user@", true, false},
      {"user", std::nullopt, "user@", true, false},
      {"", "", "", false, false},
      {std::nullopt, std::nullopt, "", false, false},
      {"\xC3\xA9", "%41", "%C3%A9:%41@", true, true},
  };
  for (const auto& c : cases) {
    InlineCanonOutput<64> out;
    URLComponent username, password;
    EXPECT_TRUE(CanonUserInfo(c.username, c.password, &out, &username,
                              &password));
    EXPECT_EQ(std::string(out.view()), c.output);
    EXPECT_EQ(username.is_valid(), c.has_username);
    EXPECT_EQ(password.is_valid(), c.has_password);
  }
}

// `present` is separate from `valid`: a dropped default port is valid but absent, and a bad port
// such as "8a" is invalid but still reported.
TEST(CanonComponentTest, Port) {
  struct Case {
    // -1 stands for a scheme without a default port, so even "00080" is written, as ":80".
    int default_port;
    ComponentText input;
    const char* output;
    bool valid;
    bool present;
  } cases[] = {
      {80, "080", "", true, false},
      {80, "8080", ":8080", true, true},
      {80, "", "", true, false},
      {80, std::nullopt, "", true, false},
      {80, "99999", ":99999", false, true},
      {80, "8a", ":8a", false, true},
      {-1, "0", ":0", true, true},
      {-1, "00080", ":80", true, true},
  };
  for (const auto& c : cases) {
    InlineCanonOutput<64> out;
    URLComponent port;
    EXPECT_EQ(CanonPort(c.default_port, c.input, &out, &port), c.valid);
    EXPECT_EQ(std::string(out.view()), c.output);
    EXPECT_EQ(port.is_valid(), c.present);
  }
}

TEST(CanonComponentTest, DefaultPortForScheme) {
  EXPECT_EQ(DefaultPortForScheme("http"), 80);
  EXPECT_EQ(DefaultPortForScheme("ws"), 80);
  EXPECT_EQ(DefaultPortForScheme("https"), 443);
  EXPECT_EQ(DefaultPortForScheme("wss"), 443);
  EXPECT_EQ(DefaultPortForScheme("ftp"), 21);
  // The comparison is exact, so an upper-case scheme has no default port.
  EXPECT_EQ(DefaultPortForScheme("HTTP"), -1);
  EXPECT_EQ(DefaultPortForScheme("file"), -1);
}

TEST(CanonComponentTest, QueryAndRef) {
  InlineCanonOutput<64> query;
  URLComponent out;
  CanonQuery("a b&c='d'", &query, &out);
  EXPECT_EQ(std::string(query.view()), "?a%20b&c=%27d%27");
  // The nine input bytes include a space and two quotes, each of which grows from one byte to
  // three: 9 + 3 * 2 = 15. The range begins at 1, after "?".
  EXPECT_EQ(out, URLComponent(1, 15));

  InlineCanonOutput<64> escapes;
  CanonQuery("\"#<>\x7F{}|^\xC3\xA9", &escapes, &out);
  EXPECT_EQ(std::string(escapes.view()), "?%22%23%3C%3E%7F{}|^%C3%A9");

  InlineCanonOutput<64> absent;
  // `out` still holds the range of the previous call, so this also proves that an absent query
  // resets it.
  CanonQuery(std::nullopt, &absent, &out);
  EXPECT_EQ(absent.length(), 0u);
  EXPECT_FALSE(out.is_valid());

  InlineCanonOutput<64> ref;
  CanonRef("a `c", &ref, &out);
  EXPECT_EQ(std::string(ref.view()), "#a%20%60c");

  InlineCanonOutput<64> ref_escapes;
  // "'", "#" and "%" pass through a fragment, though a query escapes the first two. The lone 0xFF
  // byte becomes U+FFFD, written as "%EF%BF%BD".
  CanonRef("\"<>'#%zz\xC3\xA9\xFF", &ref_escapes, &out);
  EXPECT_EQ(std::string(ref_escapes.view()), "#%22%3C%3E'#%zz%C3%A9%EF%BF%BD");

  InlineCanonOutput<64> empty_ref;
  CanonRef("", &empty_ref, &out);
  EXPECT_EQ(std::string(empty_ref.view()), "#");
  // An empty fragment is present with length 0, placed after the "#".
  EXPECT_EQ(out, URLComponent(1, 0));
}

}  // namespace
}  // namespace url
