/*
 * Checks the URL-component encoders and the IPv6 pattern test against fixed inputs. The encoders
 * share one signature, so a function pointer in each EncodeCase lets a single loop run them all,
 * comparing the text on success and the code and message on failure. Empty input has its own test
 * because every encoder must accept it.
 */
#include "components/url_pattern/url_pattern_util.h"

#include <string>

#include "gtest/gtest.h"

namespace url_pattern {
namespace {

using Encoder = absl::StatusOr<std::string> (*)(std::string_view);

struct EncodeCase {
  Encoder encoder;
  std::string input;
  // The encoded text, or the error message when `ok` is false.
  std::string expected;
  // Rows that expect success leave this out; failing rows end in `false`.
  bool ok = true;
};

TEST(UrlPatternEncodeTest, Encoders) {
  // Some rows need care. "080" loses its zero because a port is a number, and "65536" is one above
  // the largest port. "a%00b" holds no character from the encoder's own forbidden list, so the
  // host canonicaliser has to refuse it. The "b\xC3\xBC" literal is split because the "c" that
  // follows would otherwise be read as part of the hex escape.
  const EncodeCase cases[] = {
      {ProtocolEncodeCallback, "WSS", "wss"},
      {ProtocolEncodeCallback, "w+s-s.1", "w+s-s.1"},
      {ProtocolEncodeCallback, "w s", "Invalid protocol 'w s'.", false},
      {UsernameEncodeCallback, "us er", "us%20er"},
      {UsernameEncodeCallback, "a:b@c", "a%3Ab%40c"},
      {PasswordEncodeCallback, "p@ss", "p%40ss"},
      {IPv6HostnameEncodeCallback, "[::ABCD]", "[::abcd]"},
      {IPv6HostnameEncodeCallback, "[::g]",
       "Invalid IPv6 hostname character 'g' in '[::g]'.", false},
      {IPv6HostnameEncodeCallback, "[::1%]",
       "Invalid IPv6 hostname character '%' in '[::1%]'.", false},
      {HostnameEncodeCallback, "H.Test", "h.test"},
      {HostnameEncodeCallback,
       "b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {HostnameEncodeCallback, "h.test:80",
       "Invalid hostname pattern 'h.test:80'.", false},
      {HostnameEncodeCallback, "a|b", "Invalid hostname pattern 'a|b'.", false},
      {HostnameEncodeCallback, "a b", "Invalid hostname pattern 'a b'.", false},
      {HostnameEncodeCallback, "a%00b", "Invalid hostname pattern 'a%00b'.",
       false},
      {PortEncodeCallback, "443", "443"},
      {PortEncodeCallback, "080", "80"},
      {PortEncodeCallback, "abc", "Invalid port pattern 'abc'.", false},
      {PortEncodeCallback, "65536", "Invalid port pattern '65536'.", false},
      {StandardURLPathnameEncodeCallback, "/a b", "/a%20b"},
      {StandardURLPathnameEncodeCallback, "/a/../b", "/b"},
      // A fragment of a path gains no leading slash.
      {StandardURLPathnameEncodeCallback, "books", "books"},
      {OpaquePathnameEncodeCallback, "caf\xC3\xA9", "caf%C3%A9"},
      {SearchEncodeCallback, "a b", "a%20b"},
      {HashEncodeCallback, "a b", "a%20b"},
  };
  for (const EncodeCase& c : cases) {
    absl::StatusOr<std::string> result = c.encoder(c.input);
    if (c.ok) {
      // This has to be an ASSERT: reading *result from an error would end the whole test program.
      ASSERT_TRUE(result.ok()) << c.input << ": " << result.status();
      EXPECT_EQ(*result, c.expected) << c.input;
    } else {
      // The streamed *result is evaluated only when the assertion fails, which is when there is a
      // value.
      ASSERT_FALSE(result.ok()) << c.input << " gave " << *result;
      EXPECT_EQ(result.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(result.status().message(), c.expected);
    }
  }
}

TEST(UrlPatternEncodeTest, EmptyInputIsEmptyOutput) {
  const Encoder encoders[] = {
      ProtocolEncodeCallback,
      UsernameEncodeCallback,
      PasswordEncodeCallback,
      IPv6HostnameEncodeCallback,
      HostnameEncodeCallback,
      PortEncodeCallback,
      StandardURLPathnameEncodeCallback,
      OpaquePathnameEncodeCallback,
      SearchEncodeCallback,
      HashEncodeCallback,
  };
  for (Encoder encoder : encoders) {
    absl::StatusOr<std::string> result = encoder("");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, "");
  }
}

TEST(UrlPatternEncodeTest, IPv6HostnamePatterns) {
  EXPECT_TRUE(IsIPv6HostnamePattern("[::1]"));
  // Two bytes are enough, and no closing bracket is needed.
  EXPECT_TRUE(IsIPv6HostnamePattern("[:"));
  EXPECT_TRUE(IsIPv6HostnamePattern("\\[::1\\]"));
  EXPECT_TRUE(IsIPv6HostnamePattern("{[::1]}"));
  EXPECT_FALSE(IsIPv6HostnamePattern("["));
  EXPECT_FALSE(IsIPv6HostnamePattern(""));
  EXPECT_FALSE(IsIPv6HostnamePattern("h.test"));
  // The bracket has to follow the brace directly; here "h" stands between them.
  EXPECT_FALSE(IsIPv6HostnamePattern("{h}[::1]"));
}

}  // namespace
}  // namespace url_pattern
