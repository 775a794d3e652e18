#include "net/base/url_util.h"

#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(UrlUtilTest, ParentDomainAndSubdomains) {
  EXPECT_EQ(ParentDomain("a.b.c"), "b.c");
  EXPECT_EQ(ParentDomain("com"), "");
  EXPECT_EQ(ParentDomain("a."), "");
  EXPECT_EQ(ParentDomain(".a"), "a");

  EXPECT_TRUE(IsSubdomainOf("a.example", "example"));
  EXPECT_TRUE(IsSubdomainOf("a.example", "a.example"));
  EXPECT_FALSE(IsSubdomainOf("aexample", "example"));
  EXPECT_FALSE(IsSubdomainOf("example", "a.example"));
  EXPECT_FALSE(IsSubdomainOf("a.Example", "example"));
}

TEST(UrlUtilTest, CanonicalizeHost) {
  struct {
    const char* host;
    const char* canonical;
    url::HostFamily family;
  } const kCases[] = {
      {"WWW.Example.COM", "www.example.com", url::NEUTRAL},
      {"0x7f.1", "127.0.0.1", url::IPV4},
      {"[0:0::1]", "[::1]", url::IPV6},
      {"[1::2::3]", "", url::BROKEN},
      {"a<b", "", url::BROKEN},
      {"", "", url::NEUTRAL},
      {"a-very-long-host-name-beyond-the-reserve.example",
       "a-very-long-host-name-beyond-the-reserve.example", url::NEUTRAL},
  };
  for (const auto& c : kCases) {
    url::CanonHostInfo info;
    EXPECT_EQ(CanonicalizeHost(c.host, &info), c.canonical) << c.host;
    EXPECT_EQ(info.family, c.family) << c.host;
  }

  url::CanonHostInfo info;
  EXPECT_EQ(CanonicalizeHost("::1", &info), "");
  EXPECT_EQ(CanonicalizeBareHost("::1", &info), "[::1]");
  EXPECT_EQ(info.family, url::IPV6);
  EXPECT_EQ(CanonicalizeBareHost("Host.Test", &info), "host.test");
}

TEST(UrlUtilTest, ValidDnsHostnameTable) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 127 labels of one letter: 253 characters.
  std::string long_name;
  for (int i = 0; i < 127; ++i) long_name += i ? ".a" : "a";
  ASSERT_EQ(long_name.size(), 253u);

  struct {
    std::string host;
    bool valid;
  } const kCases[] = {
      {"a-b.c_d", true},
      {"_a.b", true},
      {"a._b", false},
      {"a.-b", false},
      {"-a.b", true},
      {"A.b", false},
      {label63 + ".com", true},
      {label64 + ".com", false},
      {"a..b", false},
      {".a", false},
      {"a.", true},
      {"a..", false},
      {".", false},
      {"", false},
      {"a b", false},
      {"1.2", true},
      {long_name, true},
      {long_name + ".", true},
      {long_name + "a", false},
      {long_name + ".a", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidDnsHostname(c.host), c.valid) << c.host;
  }
}

TEST(UrlUtilTest, LocalHosts) {
  struct {
    const char* host;
    bool name;       // IsLocalhostName
    bool host_test;  // HostStringIsLocalhost
  } const kCases[] = {
      {"localhost", true, true},     {"LOCALHOST.", true, true},
      {"x.localhost", true, true},   {".localhost", true, true},
      {"x.LocalHost.", true, true},  {"localhost.com", false, false},
      {"localhost..", false, false}, {"notlocalhost", false, false},
      {"127.5.5.5", false, true},    {"0x7f.1", false, true},
      {"::1", false, true},          {"::ffff:127.0.0.1", false, false},
      {"128.0.0.1", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsLocalhostName(c.host), c.name) << c.host;
    EXPECT_EQ(HostStringIsLocalhost(c.host), c.host_test) << c.host;
    EXPECT_EQ(IsLocalhostHost(c.host), c.host_test) << c.host;
  }
  EXPECT_TRUE(IsLocalhostUrl(url::CanonicalURL("http://[::1]:9515/")));
  EXPECT_TRUE(IsLocalhostUrl(url::CanonicalURL("http://a.localhost/")));
  EXPECT_FALSE(IsLocalhostUrl(url::CanonicalURL("http://example.test/")));
}

TEST(UrlUtilTest, UrlRewriting) {
  EXPECT_EQ(UrlForRequest(url::CanonicalURL("https://u:p@a.test/x?y#z")).spec(),
            "https://a.test/x?y");
  EXPECT_EQ(UrlForRequest(url::CanonicalURL("https://a.test/x?y")).spec(),
            "https://a.test/x?y");
  EXPECT_EQ(
      UrlWithoutCredentials(url::CanonicalURL("https://u:p@a.test/x#z")).spec(),
      "https://a.test/x#z");
  EXPECT_EQ(
      UrlWithoutCredentials(url::CanonicalURL("https://u@a.test/")).spec(),
      "https://a.test/");

  url::CanonicalURL https =
      WebSocketToHttpScheme(url::CanonicalURL("wss://a.test:8443/chat?q"));
  EXPECT_EQ(https.spec(), "https://a.test:8443/chat?q");
  EXPECT_TRUE(https.is_valid());
  EXPECT_EQ(WebSocketToHttpScheme(url::CanonicalURL("ws://a.test/")).spec(),
            "http://a.test/");
}

TEST(UrlUtilTest, SchemesWithNetworkHost) {
  EXPECT_TRUE(IsSchemeWithNetworkHost("file"));
  EXPECT_TRUE(IsSchemeWithNetworkHost("https"));
  EXPECT_TRUE(IsSchemeWithNetworkHost("HTTP"));
  EXPECT_TRUE(IsSchemeWithNetworkHost("ws"));
  EXPECT_TRUE(IsSchemeWithNetworkHost("ftp"));
  EXPECT_FALSE(IsSchemeWithNetworkHost("filesystem"));
  EXPECT_FALSE(IsSchemeWithNetworkHost("data"));
  EXPECT_FALSE(IsSchemeWithNetworkHost(""));
}

TEST(UrlUtilTest, CredentialsAndEscapes) {
  std::u16string user, password;
  CredentialsFromUrl(url::CanonicalURL("http://us%65r:p%40ss%2Fw@a.test/"),
                     &user, &password);
  EXPECT_EQ(user, u"user");
  EXPECT_EQ(password, u"p@ss/w");

  EXPECT_EQ(UnescapeIdentityText("%E2%82%AC"), u"\u20ac");
  // Escaped control bytes and invalid UTF-8 stay undecoded.
  EXPECT_EQ(UnescapeIdentityText("a%0Ab"), u"a%0Ab");
  EXPECT_EQ(UnescapeIdentityText("%FF"), u"%FF");

  EXPECT_EQ(UnescapeFormText("x+y%41"), "x yA");
  EXPECT_EQ(UnescapeFormText("%2B+%E2%82%AC"), "+ \u20ac");
  // A byte that is not UTF-8 stands for the character of its value.
  EXPECT_EQ(UnescapeFormText("a=%E9"), "a=\u00e9");
  EXPECT_NE(UnescapeFormText("a=%E9"), UnescapeFormText("a=%EA"));
  // Valid sequences stay UTF-8 next to bytes that are not: each is read on
  // its own.
  EXPECT_EQ(UnescapeFormText("%C3%A9%80"), "\u00e9\u0080");
  EXPECT_EQ(UnescapeFormText("%E2%82A%E2%82%AC"), "\u00e2\u0082A\u20ac");
  EXPECT_EQ(UnescapeFormText("%C3%A9%FF+"), "\u00e9\u00ff ");
}

TEST(UrlUtilTest, MakerHosts) {
  EXPECT_TRUE(IsMakerHost("docs.zivezi-docs.example"));
  EXPECT_TRUE(IsMakerHost(url::CanonicalURL("https://a.zivezi.example/")));
  EXPECT_FALSE(IsMakerHost("zivezi.example"));  // Suffixes start with ".".
  EXPECT_FALSE(IsMakerHost("A.ZIVEZI.EXAMPLE"));
  EXPECT_FALSE(IsMakerHost("other.example"));
  EXPECT_TRUE(IsMakerMainHost("zivezi.example"));
  EXPECT_TRUE(IsMakerMainHost("WWW.Zivezi.Example"));
  EXPECT_FALSE(IsMakerMainHost("mail.zivezi.example"));
}

}  // namespace
}  // namespace net
