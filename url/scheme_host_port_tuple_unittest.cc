/*
 * Checks which values a SchemeHostPortTuple accepts and how it serialises them, whether they come
 * from a parsed URL or from separate parts. Most tests walk a table of inputs with their expected
 * results and stream the input into the failure message, so that the failing row can be found. The
 * later tests repeat the host check in changing order and under a changed URL feature, then turn
 * tuples back into URLs.
 */
#include "url/scheme_host_port_tuple.h"

#include <string>

#include "gtest/gtest.h"
#include "url/url_features.h"

namespace url {
namespace {

using Tuple = SchemeHostPortTuple;

TEST(SchemeHostPortTupleTest, FromURLs) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* serialized;
  } cases[] = {
      {"http://h/", "http", "h", 80, "http://h"},
      {"https://h:8443/p", "https", "h", 8443, "https://h:8443"},
      {"http://[::1]:8080/", "http", "[::1]", 8080, "http://[::1]:8080"},
      {"file:///x", "file", "", 0, "file://"},
      {"file://server/x", "file", "server", 0, "file://server"},
      {"ws://u:p@h:80/", "ws", "h", 80, "ws://h"},
  };
  for (const auto& c : cases) {
    Tuple tuple{CanonicalURL(c.url)};
    ASSERT_TRUE(tuple.IsValid()) << c.url;
    EXPECT_EQ(tuple.scheme(), c.scheme);
    EXPECT_EQ(tuple.host(), c.host);
    EXPECT_EQ(tuple.port(), c.port);
    EXPECT_EQ(tuple.Serialize(), c.serialized);
  }
  for (const char* url : {"about:blank", "data:,x", "javascript:x", "foo://h/",
                          "filesystem:http://h/t/x", "http://a<b/", ""}) {
    Tuple tuple{CanonicalURL(url)};
    EXPECT_FALSE(tuple.IsValid()) << url;
    EXPECT_EQ(tuple.Serialize(), "");
    EXPECT_TRUE(tuple.scheme().empty());
  }
}

TEST(SchemeHostPortTupleTest, Validation) {
  struct Case {
    const char* scheme;
    const char* host;
    uint16_t port;
    bool valid;
  } cases[] = {
      {"https", "h", 443, true},
      {"https", "H", 443, false},       // Not canonical.
      {"https", "", 443, false},        // Needs a host.
      {"HTTPS", "h", 443, false},       // Scheme not canonical.
      {"http", "[::1]", 80, true},
      {"http", "[0::1]", 80, false},
      {"http", "127.1", 80, false},
      {"file", "", 0, true},
      {"file", "", 8, false},           // Port not 0.
      {"file", "a b", 0, false},        // Canonical form is "a%20b".
      {"file", "a%20b", 0, true},
      {"filesystem", "", 0, false},
      {"about", "", 0, false},
      {"foo", "h", 1, false},
      {"", "", 0, false},
  };
  for (const auto& c : cases) {
    Tuple tuple(c.scheme, c.host, c.port, Tuple::kCheckCanonicalization);
    EXPECT_EQ(tuple.IsValid(), c.valid)
        << c.scheme << " " << c.host << " " << c.port;
  }
  // Already-canonical input skips the host check, not the scheme rules.
  EXPECT_TRUE(Tuple("https", "H", 443, Tuple::kAlreadyCanonicalized).IsValid());
  EXPECT_FALSE(Tuple("https", "", 443, Tuple::kAlreadyCanonicalized).IsValid());
}

// The same hosts checked again and again, in turns: every check answers
// for its own host.
TEST(SchemeHostPortTupleTest, RepeatedCanonicalChecksAnswerForTheirOwnInput) {
  // Hosts recur both back to back and after a different one, so an answer carried over from the
  // row before would fail: "h" is valid, "H" is not, then "h" must be valid again.
  const struct {
    const char* scheme;
    const char* host;
    bool valid;
  } cases[] = {
      {"https", "h", true},        {"https", "h", true},
      {"https", "H", false},       {"https", "H", false},
      {"https", "h", true},        {"file", "a b", false},
      {"https", "h", true},        {"http", "[::1]", true},
      {"http", "[0::1]", false},   {"http", "[::1]", true},
      {"http", "127.1", false},    {"https", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    // A file tuple is valid only with port 0. With 80 the row "a b" would be refused for its port
    // and would prove nothing about its host.
    const uint16_t port = std::string_view(c.scheme) == "file" ? 0 : 80;
    EXPECT_EQ(c.valid,
              Tuple(c.scheme, c.host, port, Tuple::kCheckCanonicalization)
                  .IsValid())
        << c.scheme << " " << c.host;
  }
}

// A host whose answer follows a URL feature is checked anew each time,
// the same host on the same thread included.
TEST(SchemeHostPortTupleTest, CanonicalChecksFollowTheUrlFeatures) {
  // Builds a new tuple on each call, so the check runs under the feature state of that moment. The
  // host contains an escaped space, which is what the feature decides on.
  const auto valid = [] {
    return Tuple("https", "a%20b.cd", 443, Tuple::kCheckCanonicalization)
        .IsValid();
  };
  {
    // The block destroys this override before the next one is made, so the two settings do not
    // overlap.
    ScopedUrlFeatureForTesting spaces(kDisallowSpaceCharacterInURLHostParsing,
                                      false);
    EXPECT_TRUE(valid());
  }
  ScopedUrlFeatureForTesting spaces(kDisallowSpaceCharacterInURLHostParsing,
                                    true);
  EXPECT_FALSE(valid());
}

TEST(SchemeHostPortTupleTest, ToURL) {
  EXPECT_EQ(Tuple("https", "h", 443, Tuple::kCheckCanonicalization)
                .ToURL()
                .spec(),
            "https://h/");
  // Port 81 is not the default for http and stays in the spec, while the 443 of the https tuple
  // above is left out.
  CanonicalURL with_port =
      Tuple("http", "h", 81, Tuple::kCheckCanonicalization).ToURL();
  EXPECT_EQ(with_port.spec(), "http://h:81/");
  EXPECT_TRUE(with_port.is_valid());
  EXPECT_EQ(with_port.IntPort(), 81);
  EXPECT_EQ(with_port.ComponentView(PATH), "/");
  EXPECT_EQ(Tuple("file", "", 0, Tuple::kCheckCanonicalization).ToURL().spec(),
            "file:///");
  EXPECT_FALSE(Tuple().ToURL().is_valid());
}

}  // namespace
}  // namespace url
