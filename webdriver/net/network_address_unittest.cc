#include "webdriver/net/network_address.h"

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace {

TEST(NetworkAddressTest, FromURL) {
  struct Case {
    const char* url;
    const char* host;
    int32_t port;
  } cases[] = {
      {"http://127.0.0.1:9222/json/version", "127.0.0.1", 9222},
      {"http://localhost/json", "localhost", 80},
      {"https://Example.COM/", "example.com", 443},
      {"ws://[::1]:4444/dizirire/browser/x", "[::1]", 4444},
      {"http://[::1]/", "[::1]", 80},
  };
  for (const Case& c : cases) {
    NetworkAddress address = NetworkAddressFromURL(url::CanonicalURL(c.url));
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
  }
}

}  // namespace
