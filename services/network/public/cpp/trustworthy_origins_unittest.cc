#include "services/network/public/cpp/trustworthy_origins.h"

#include "gtest/gtest.h"

namespace network {
namespace {

class TrustworthyOriginsTest : public testing::Test {
 protected:
  TrustworthyOriginsTest() { SetSecureOriginAllowlistForTesting({}); }
  ~TrustworthyOriginsTest() override { SetSecureOriginAllowlistForTesting({}); }
};

TEST_F(TrustworthyOriginsTest, SchemesLocalhostAndDocuments) {
  struct Case {
    std::string_view url;
    bool trustworthy;
  } cases[] = {
      {"about:blank", true},          {"about:srcdoc", true},
      {"data:text/plain,x", true},    {"https://example.com/", true},
      {"wss://example.com/", true},   {"file:///tmp/x", true},
      {"http://localhost:9222/", true}, {"http://a.localhost/", true},
      {"http://127.0.0.1:1/", true},  {"http://127.8.9.1/", true},
      {"http://[::1]:80/", true},     {"http://example.com/", false},
      {"ws://example.com/", false},   {"http://192.168.0.1/", false},
      {"javascript:x", false},
      // "about" is on the secure-scheme list; an unknown scheme is not.
      {"about:other", true},          {"foo:bar", false},
      {"http://[", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUrlPotentiallyTrustworthy(url::CanonicalURL(c.url)),
              c.trustworthy)
        << c.url;
  EXPECT_FALSE(IsOriginPotentiallyTrustworthy(url::SecurityOrigin()));
  EXPECT_TRUE(IsOriginPotentiallyTrustworthy(
      url::SecurityOrigin(url::CanonicalURL("http://localhost:1"))));
  EXPECT_TRUE(UrlIsTrustworthy(url::CanonicalURL("http://127.0.0.1:9222/")));
}

TEST_F(TrustworthyOriginsTest, AllowlistOriginsAndPatterns) {
  std::vector<std::string> rejected;
  const std::vector<std::string> entries = ParseSecureOriginAllowlist(
      "http://insecure.test:8080 ,  *.Example.COM", &rejected);
  EXPECT_TRUE(rejected.empty());
  ASSERT_EQ(entries,
            (std::vector<std::string>{"http://insecure.test:8080",
                                      "*.example.com"}));
  SetSecureOriginAllowlistForTesting(entries);
  struct Case {
    std::string_view url;
    bool trustworthy;
  } cases[] = {
      {"http://insecure.test:8080/x", true},
      {"http://insecure.test/", false},
      {"https://insecure.test:8080/", true},
      {"http://a.example.com/", true},
      {"http://a.b.example.com:81/", true},
      {"ws://a.example.com/", true},
      {"http://example.com/", false},
      {"http://other.test/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUrlPotentiallyTrustworthy(url::CanonicalURL(c.url)),
              c.trustworthy)
        << c.url;
}

TEST_F(TrustworthyOriginsTest, InvalidPiecesAreRejected) {
  struct Case {
    std::string_view text;
    std::vector<std::string> entries;
    std::vector<std::string> rejected;
  } cases[] = {
      {"word, , *.com", {}, {"word", "", "*.com"}},
      {"a*.example.com", {}, {"a*.example.com"}},
      {"*.example.*", {}, {"*.example.*"}},
      {"*.*.example.com", {"*.*.example.com"}, {}},
      {"192.168.*.*", {}, {"192.168.*.*"}},
      {"https://a.test", {"https://a.test"}, {}},
      // No switch, or an empty one, holds no pieces at all.
      {"", {}, {}},
      {"  ", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rejected;
    EXPECT_EQ(ParseSecureOriginAllowlist(c.text, &rejected), c.entries)
        << c.text;
    EXPECT_EQ(rejected, c.rejected) << c.text;
  }
}

}  // namespace
}  // namespace network
