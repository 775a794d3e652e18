/*
 * Checks BypassRuleList through its public methods: parsing and writing back, matching, the
 * implicit rules and copying. The first two tests walk tables of cases, each with a fresh list, so
 * no rule carries over from one row to the next. Matching goes through a helper that parses the
 * URL first, so a mistyped URL in a table shows up as its own failure.
 */
#include "net/proxy_resolution/bypass_rule_list.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace net {
namespace {

// Parses `url` and asks the list about it. An invalid URL fails the test but does not stop it, so
// the remaining rows still run.
bool Bypasses(const BypassRuleList& list, const char* url,
              bool reverse = false) {
  url::CanonicalURL parsed(url);
  EXPECT_TRUE(parsed.is_valid()) << url;
  return list.Matches(parsed, reverse);
}

TEST(BypassRuleListTest, ParsesRulesAndWritesThemBack) {
  struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"  <LOCAL>  ", "<local>;"},
      {"<-Loopback>", "<-loopback>;"},
      {"://foo", ""},
      {"http://", ""},
      {"", ""},
      {"a,,b", "a;b;"},
      {"a.test; b.test", "a.test;b.test;"},
      {".example.test", "*.example.test;"},
      {"HTTP://Example.TEST:8080", "http://example.test:8080;"},
      {"name:99999", ""},
      {"name:", ""},
      {"name:12x", ""},
      {"127.0.0.1:8080", "127.0.0.1:8080;"},
      {"[::1]", "[::1];"},
      {"10.0.0.0/8", "10.0.0.0/8;"},
      {"HTTPS://10.0.0.0/8", "10.0.0.0/8;"},
      {"10.0.0.0/33", ""},
      {"10.0.0.0/8/8", ""},
      {"name/8", ""},
  };
  for (const auto& c : cases) {
    BypassRuleList list;
    list.ParseFromString(c.text);
    EXPECT_EQ(c.written, list.ToString()) << c.text;
  }
}

TEST(BypassRuleListTest, MatchesByPatternAddressBlockAndPort) {
  struct {
    const char* rules;
    const char* url;
    bool bypass;
  } cases[] = {
      {"*", "http://www.example.test/", true},
      {"*", "http://192.0.2.1/", true},
      {".example.test", "http://a.example.test/", true},
      {".example.test", "http://example.test/", false},
      {"Www.Example.Test", "http://www.example.test/", true},
      {"https://*.test", "http://a.test/", false},
      {"https://*.test", "https://a.test/", true},
      {"a.test:8080", "http://a.test:8080/", true},
      {"a.test:80", "http://a.test/", true},
      {"a.test:8080", "http://a.test/", false},
      {"10.0.0.0/8", "http://10.1.2.3/", true},
      {"10.0.0.0/8", "http://ten.test/", false},
      {"10.0.0.0/8", "http://11.1.2.3/", false},
      {"10.0.0.0/8", "http://[::ffff:10.1.2.3]/", true},
      {"HTTP://10.0.0.0/8", "http://10.1.2.3/", true},
      {"fe00::/8", "http://[fe12::1]/", true},
      {"192.0.2.7:8080", "http://192.0.2.7:8080/", true},
      {"192.0.2.7:8080", "http://192.0.2.7/", false},
      {"192.0.2.7:443", "https://192.0.2.7/", true},
      {"[2001:db8::1]", "http://[2001:db8::1]:1234/", true},
      {"<local>", "http://intranet/", true},
      {"<local>", "http://intranet.test/", false},
      {"<local>", "http://192.0.2.1/", false},
      {"*.test;<-loopback>", "http://localhost/", false},
  };
  for (const auto& c : cases) {
    BypassRuleList list;
    list.ParseFromString(c.rules);
    EXPECT_EQ(c.bypass, Bypasses(list, c.url)) << c.rules << " " << c.url;
  }
}

TEST(BypassRuleListTest, ImplicitRulesAndTheirSubtraction) {
  BypassRuleList empty;
  for (const char* url :
       {"http://localhost/", "http://a.localhost/", "http://127.0.0.1/",
        "http://[::1]/", "http://[::ffff:127.0.0.1]/", "http://169.254.1.1/",
        "http://[fe80::1]/"}) {
    // Implicit destinations bypass in both modes, so `reverse` does not send them to a proxy.
    EXPECT_TRUE(Bypasses(empty, url)) << url;
    EXPECT_TRUE(Bypasses(empty, url, /*reverse=*/true)) << url;
  }
  // With no rule listed, an ordinary URL bypasses exactly when the list is reversed, so the
  // expected value is `reverse` itself.
  for (bool reverse : {false, true}) {
    EXPECT_EQ(reverse, Bypasses(empty, "http://example.test/", reverse));
    EXPECT_EQ(reverse, Bypasses(empty, "http://192.0.2.1/", reverse));
  }

  BypassRuleList subtract;
  subtract.ParseFromString(BypassRuleList::SubtractImplicitRulesText());
  EXPECT_EQ("<-loopback>;", subtract.ToString());
  EXPECT_FALSE(Bypasses(subtract, "http://localhost/"));
  EXPECT_FALSE(Bypasses(subtract, "http://169.254.1.1/"));
  // The last rule decides.
  EXPECT_TRUE(subtract.AddRuleFromString("*"));
  EXPECT_TRUE(Bypasses(subtract, "http://localhost/"));
}

TEST(BypassRuleListTest, CopiesKeepEveryRuleField) {
  BypassRuleList list;
  list.ParseFromString("https://10.0.0.0/8;http://a.test:81");
  const BypassRuleList copy = list;
  // Starts with a rule of its own, so the "other.test" check below proves that assignment replaces
  // the old rules instead of adding to them.
  BypassRuleList assigned;
  assigned.ParseFromString("other.test");
  assigned = list;
  for (const BypassRuleList* l :
       std::initializer_list<const BypassRuleList*>{&list, &copy, &assigned}) {
    // The block still applies to https only, though its text has no scheme.
    EXPECT_TRUE(Bypasses(*l, "https://10.1.1.1/"));
    EXPECT_FALSE(Bypasses(*l, "http://10.1.1.1/"));
    EXPECT_TRUE(Bypasses(*l, "http://a.test:81/"));
    EXPECT_FALSE(Bypasses(*l, "http://other.test/"));
    // Equal text alone would not prove a full copy, because the text leaves out the block's
    // scheme; the https and http checks above cover that.
    EXPECT_EQ(list.ToString(), l->ToString());
  }
}

}  // namespace
}  // namespace net
