/*
 * Runs the URL and origin queries over fixed inputs, with no setup, since the rules under test
 * keep no state.
 */
#include "services/network/public/cpp/trustworthy_scheme_or_host.h"

#include <gtest/gtest.h>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {
namespace {

TEST(TrustworthySchemeOrHostTest, Urls) {
  struct Case {
    const char* url;
    bool trustworthy;
  };
  const Case cases[] = {
      {"about:blank", true},
      {"about:srcdoc", true},
      // "about" is on the secure-scheme list.
      {"about:other", true},
      {"foo:bar", false},
      {"data:text/plain,x", true},
      {"https://a.example/", true},
      {"wss://a.example/", true},
      {"file:///tmp/x", true},
      {"http://localhost:8080/", true},
      {"http://a.localhost/", true},
      {"http://127.0.0.1/", true},
      {"http://[::1]/", true},
      {"http://a.example/", false},
      {"ws://a.example/", false},
      {"http://[", false},
  };
  // The plain http and ws cases form pairs: the same scheme passes for localhost or a loopback
  // address and fails for an ordinary host, so the host must be what decides. Streaming the URL
  // names the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(IsUrlTrustworthyBySchemeOrHost(url::CanonicalURL(c.url)), c.trustworthy)
        << c.url;
  }
}

TEST(TrustworthySchemeOrHostTest, Origins) {
  // An opaque origin fails here although some URLs with opaque origins pass the URL query.
  EXPECT_FALSE(IsOriginTrustworthyBySchemeOrHost(url::SecurityOrigin()));
  EXPECT_TRUE(IsOriginTrustworthyBySchemeOrHost(
      url::SecurityOrigin(url::CanonicalURL("http://localhost:1/"))));
  EXPECT_FALSE(IsOriginTrustworthyBySchemeOrHost(
      url::SecurityOrigin(url::CanonicalURL("http://a.example/"))));
}

}  // namespace
}  // namespace network
