/*
 * Runs whole pattern strings through Parse and compares all eight component texts, keeping absent
 * components apart from present but empty ones. ExpectSplit does this with a stub protocol check
 * for every test but the last, which passes a failing check of its own to see the error come back.
 */
#include "urlpattern/constructor_string_parser.h"

#include <optional>
#include <string>

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace urlpattern {
namespace {

using Text = std::optional<std::string>;
constexpr std::nullopt_t kAbsent = std::nullopt;

struct Split {
  Text protocol, username, password, hostname, port, pathname, search, hash;
};

// Keeps an absent view absent and turns an empty one into an empty string, so the comparisons
// below tell the two apart.
Text ToText(std::optional<std::string_view> view) {
  return view ? Text(std::string(*view)) : kAbsent;
}

// Only "wss" is special, so "ftp" and "tel" take the other branches.
absl::StatusOr<bool> WssIsSpecial(std::string_view protocol) {
  return protocol == "wss";
}

void ExpectSplit(std::string_view input, const Split& expected) {
  SCOPED_TRACE(testing::Message() << "input: " << input);
  ConstructorStringParser parser(input);
  // A failed ASSERT returns from this helper only; the calling test goes on with its next pattern,
  // and the trace names the input.
  ASSERT_TRUE(parser.Parse(WssIsSpecial).ok());
  EXPECT_EQ(ToText(parser.protocol()), expected.protocol);
  EXPECT_EQ(ToText(parser.username()), expected.username);
  EXPECT_EQ(ToText(parser.password()), expected.password);
  EXPECT_EQ(ToText(parser.hostname()), expected.hostname);
  EXPECT_EQ(ToText(parser.port()), expected.port);
  EXPECT_EQ(ToText(parser.pathname()), expected.pathname);
  EXPECT_EQ(ToText(parser.search()), expected.search);
  EXPECT_EQ(ToText(parser.hash()), expected.hash);
}

TEST(UrlPatternConstructorStringTest, FullUrls) {
  ExpectSplit("wss://h.test/a?b#c",
              {"wss", kAbsent, kAbsent, "h.test", "", "/a", "b", "c"});
  // ":1234" is no group name, so its colon is a separator.
  ExpectSplit("wss://user:1234@h:8080/p",
              {"wss", "user", "1234", "h", "8080", "/p", kAbsent, kAbsent});
  // ":pw" and ":port" are named groups, not separators.
  ExpectSplit("wss://user:pw@h",
              {"wss", "user:pw", kAbsent, "h", "", kAbsent, kAbsent, kAbsent});
  // The pattern ends in the hostname state, so the empty port is the one Parse adds after its
  // loop.
  ExpectSplit("wss://h:port", {"wss", kAbsent, kAbsent, "h:port", "", kAbsent,
                               kAbsent, kAbsent});
  ExpectSplit("wss://h#f", {"wss", kAbsent, kAbsent, "h", "", "/", "", "f"});
  // Skipping over the pathname of a special scheme fills in "/".
  ExpectSplit("wss://h?q",
              {"wss", kAbsent, kAbsent, "h", "", "/", "q", kAbsent});
  // The "//" alone leads to an authority here; as "ftp" is not special, the skipped pathname
  // becomes "" and not "/".
  ExpectSplit("ftp://h?q",
              {"ftp", kAbsent, kAbsent, "h", "", "", "q", kAbsent});
}

TEST(UrlPatternConstructorStringTest, ProtocolOnlyAndOpaquePaths) {
  // Nothing follows the colon: the end token turns the authority into an empty hostname, and the
  // empty port follows from that.
  ExpectSplit("wss:",
              {"wss", kAbsent, kAbsent, "", "", kAbsent, kAbsent, kAbsent});
  // Not special and without "//", so the text after the colon is the pathname; the switch jumps
  // over hostname and port and leaves both empty.
  ExpectSplit("tel:123",
              {"tel", kAbsent, kAbsent, "", "", "123", kAbsent, kAbsent});
  // A special scheme without "//" still has an authority.
  ExpectSplit("wss:/p",
              {"wss", kAbsent, kAbsent, "", "", "/p", kAbsent, kAbsent});
  // ":text" is a named group, so there is no protocol.
  ExpectSplit("data:text", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent,
                            "data:text", kAbsent, kAbsent});
  // An escaped colon also ends the protocol.
  ExpectSplit("tel\\:1",
              {"tel", kAbsent, kAbsent, "", "", "1", kAbsent, kAbsent});
}

TEST(UrlPatternConstructorStringTest, RelativePatterns) {
  ExpectSplit("/path", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "/path",
                        kAbsent, kAbsent});
  // No token stands before this "?", so it cannot be a modifier.
  ExpectSplit("?q", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "q",
                     kAbsent});
  ExpectSplit("#h", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent,
                     kAbsent, "h"});
  ExpectSplit("/p?q#h",
              {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "/p", "q", "h"});
  // The end token comes first: kInit switches to kPathname, which then meets the same token and
  // stores an empty text.
  ExpectSplit(
      "", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "", kAbsent, kAbsent});
}

TEST(UrlPatternConstructorStringTest, QuestionMarkAfterGroupIsAModifier) {
  ExpectSplit("/:id?", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "/:id?",
                        kAbsent, kAbsent});
  ExpectSplit("/*?", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "/*?",
                      kAbsent, kAbsent});
  ExpectSplit("/{a}?", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "/{a}?",
                        kAbsent, kAbsent});
  // After a plain character it starts the search.
  ExpectSplit("/a?b", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, "/a", "b",
                       kAbsent});
}

TEST(UrlPatternConstructorStringTest, BracketsAndBraces) {
  // The authority pass finds no "@" and runs to the end; the hostname pass then ignores the colons
  // at bracket depth 1 and splits at the last one.
  ExpectSplit("wss://[::1]:80", {"wss", kAbsent, kAbsent, "[::1]", "80",
                                 kAbsent, kAbsent, kAbsent});
  ExpectSplit("wss://{h:80}", {"wss", kAbsent, kAbsent, "{h:80}", "", kAbsent,
                               kAbsent, kAbsent});
  // Separators inside braces are skipped, also in the first component.
  ExpectSplit("{a:b}/c", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent,
                          "{a:b}/c", kAbsent, kAbsent});
  // The only colon is at brace depth 1, so kInit reaches the end and the whole text becomes a
  // relative pathname.
  ExpectSplit("{wss:}//h", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent,
                            "{wss:}//h", kAbsent, kAbsent});
}

TEST(UrlPatternConstructorStringTest, LenientTokensCountAsCharacters) {
  // "(" of a broken group is an invalid character; the "/" behind it still
  // separates.
  ExpectSplit("wss://h(/p",
              {"wss", kAbsent, kAbsent, "h(", "", "/p", kAbsent, kAbsent});
}

TEST(UrlPatternConstructorStringTest, ProtocolCheckErrorsAreReturned) {
  ConstructorStringParser parser("bad://h");
  std::string seen;
  const absl::Status status =
      parser.Parse([&](std::string_view protocol) -> absl::StatusOr<bool> {
        seen = std::string(protocol);
        return absl::InvalidArgumentError("nope");
      });
  EXPECT_EQ(status, absl::InvalidArgumentError("nope"));
  // The check receives the text before the colon, without the colon itself.
  EXPECT_EQ(seen, "bad");
}

}  // namespace
}  // namespace urlpattern
