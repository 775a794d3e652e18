#include "net/http/http_auth_preferences.h"

#include <memory>
#include <set>
#include <string>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/http/http_auth_filter.h"
#include "net/http/url_security_manager.h"
#include "url/canonical_url.h"

namespace net {
namespace {

url::SchemeHostPortTuple Origin(std::string_view url) {
  return url::SchemeHostPortTuple(url::CanonicalURL(url));
}

// The allow-list over its proxy-bypass host rules.
TEST(HttpAuthFilterTest, AllowlistTable) {
  const char kAllowlist[] =
      "*alpha.test,*beta.test,*ook.test,*.gamma.test,*.zeta,*ota, "
      "exact.test; https://secure.test ; port.test:8080, 10.1.0.0/16, "
      "[fe80::1], 192.168.7.7:81, .dotted.test";
  const HttpAuthFilterAllowlist filter(kAllowlist);
  const struct {
    const char* url;
    AuthTarget target;
    bool valid;
  } kCases[] = {
      {"http://alpha.test", AuthTarget::kServer, true},
      {"http://www.alpha.test", AuthTarget::kServer, true},
      {"http://mail.alpha.test", AuthTarget::kServer, true},
      {"http://WWW.ALPHA.TEST", AuthTarget::kServer, true},
      {"http://www.alpha.test.evil", AuthTarget::kServer, false},
      {"http://beta.test", AuthTarget::kServer, true},
      {"http://ook.test", AuthTarget::kServer, true},
      {"http://book.test", AuthTarget::kServer, true},  // *ook.test
      {"http://gamma.test", AuthTarget::kServer, false},
      {"http://dev.gamma.test", AuthTarget::kServer, true},
      {"http://zeta", AuthTarget::kServer, false},
      {"http://go.zeta", AuthTarget::kServer, true},
      {"http://ota", AuthTarget::kServer, true},
      {"http://iota", AuthTarget::kServer, true},  // *ota
      {"http://blog", AuthTarget::kServer, false},
      // A host without wildcard matches only itself.
      {"http://exact.test", AuthTarget::kServer, true},
      {"http://www.exact.test", AuthTarget::kServer, false},
      // A scheme restriction.
      {"https://secure.test", AuthTarget::kServer, true},
      {"http://secure.test", AuthTarget::kServer, false},
      // A port restriction, the effective port counting.
      {"http://port.test:8080", AuthTarget::kServer, true},
      {"http://port.test", AuthTarget::kServer, false},
      // IP blocks and literals.
      {"http://10.1.2.3", AuthTarget::kServer, true},
      {"http://10.2.0.1", AuthTarget::kServer, false},
      {"http://[fe80::1]", AuthTarget::kServer, true},
      {"http://[fe80::2]", AuthTarget::kServer, false},
      {"http://192.168.7.7:81", AuthTarget::kServer, true},
      {"http://192.168.7.7", AuthTarget::kServer, false},
      // ".host" means "*.host".
      {"http://a.dotted.test", AuthTarget::kServer, true},
      {"http://dotted.test", AuthTarget::kServer, false},
      {"http://intranet", AuthTarget::kServer, false},
      // Loopback and link-local pass only when named.
      {"http://localhost", AuthTarget::kServer, false},
      {"http://127.0.0.1", AuthTarget::kServer, false},
      {"http://[::1]", AuthTarget::kServer, false},
      {"http://169.254.1.1", AuthTarget::kServer, false},
      {"http://foo.localhost", AuthTarget::kServer, false},
      // Every proxy passes.
      {"http://www.example.com", AuthTarget::kProxy, true},
      {"http://localhost", AuthTarget::kProxy, true},
      {"http://www.example.com", AuthTarget::kServer, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(filter.IsValid(Origin(c.url), c.target), c.valid)
        << c.url << " " << HttpAuth::TargetToString(c.target);
  }
}

TEST(HttpAuthFilterTest, LoopbackOnlyWhenNamed) {
  const struct {
    const char* allowlist;
    const char* url;
    bool valid;
  } kCases[] = {
      {"localhost", "http://localhost", true},
      {"localhost", "http://127.0.0.1", false},
      {"127.0.0.1", "http://127.0.0.1", true},
      {"127.0.0.1", "http://localhost", false},
      {"127.0.0.0/8", "http://127.4.5.6", true},
      {"[::1]", "http://[::1]", true},
      // The bypass rules take IPv6 literals in brackets only.
      {"::1", "http://[::1]", false},
      {"*", "http://www.example.com", true},
      // The wildcard names everything, loopback too.
      {"*", "http://localhost", true},
      // <local>: names without a dot, localhost among them.
      {"<local>", "http://localhost", true},
      {"<local>", "http://intranet", true},
      {"<local>", "http://intranet.test", false},
      {"<local>", "http://[::1]", false},
      {"<local>", "http://10.0.0.1", false},
      {"*.example.com", "http://localhost", false},
      {"", "http://localhost", false},
  };
  for (const auto& c : kCases) {
    const HttpAuthFilterAllowlist filter(c.allowlist);
    EXPECT_EQ(filter.IsValid(Origin(c.url), AuthTarget::kServer), c.valid)
        << c.allowlist << " " << c.url;
  }
}

// The filter's rules are the proxy layer's bypass rules, the subtraction
// of the implicit rules first: later rules override it, malformed items
// and empty ones are dropped.
TEST(HttpAuthFilterTest, RulesAreTheProxyBypassRules) {
  const HttpAuthFilterAllowlist filter(
      " ;, bad:port , 1.2.3.4/99 , http:// , ok.test:81 ,");
  const BypassRuleList& rules = filter.rules();
  EXPECT_EQ(rules.ToString(), "<-loopback>;ok.test:81;");
  EXPECT_TRUE(rules.Matches(url::CanonicalURL("http://ok.test:81/")));
  EXPECT_FALSE(rules.Matches(url::CanonicalURL("http://ok.test/")));
  EXPECT_FALSE(rules.Matches(url::CanonicalURL("invalid")));
  const HttpAuthFilterAllowlist later("localhost;<-loopback>");
  EXPECT_FALSE(later.IsValid(Origin("http://localhost"), AuthTarget::kServer));
  const HttpAuthFilterAllowlist named("<-loopback>;localhost");
  EXPECT_TRUE(named.IsValid(Origin("http://localhost"), AuthTarget::kServer));
}

TEST(HttpAuthPreferencesTest, FreshPreferences) {
  HttpAuthPreferences preferences;
  for (const char* url : {"http://www.example.com", "https://localhost",
                          "http://intranet", "http://127.0.0.1"}) {
    EXPECT_FALSE(preferences.CanUseDefaultCredentials(Origin(url))) << url;
    EXPECT_EQ(preferences.GetDelegationType(Origin(url)), DelegationType::kNone)
        << url;
    EXPECT_TRUE(preferences.IsAllowedToUseAllHttpAuthSchemes(Origin(url))) << url;
  }
  EXPECT_FALSE(preferences.NegotiateDisableCnameLookup());
  EXPECT_FALSE(preferences.NegotiateEnablePort());
  EXPECT_TRUE(preferences.NtlmV2Enabled());
  EXPECT_TRUE(preferences.AllowGssapiLibraryLoad());
  EXPECT_TRUE(preferences.basic_over_http_enabled());
  EXPECT_TRUE(preferences.allow_default_credentials());
  EXPECT_FALSE(preferences.delegate_by_kdc_policy());
  EXPECT_FALSE(preferences.allowed_schemes().has_value());
  ASSERT_NE(preferences.security_manager(), nullptr);

  preferences.set_negotiate_disable_cname_lookup(true);
  preferences.set_negotiate_enable_port(true);
  preferences.set_ntlm_v2_enabled(false);
  preferences.set_allow_gssapi_library_load(false);
  EXPECT_TRUE(preferences.NegotiateDisableCnameLookup());
  EXPECT_TRUE(preferences.NegotiateEnablePort());
  EXPECT_FALSE(preferences.NtlmV2Enabled());
  EXPECT_FALSE(preferences.AllowGssapiLibraryLoad());
}

TEST(HttpAuthPreferencesTest, ServerAllowlist) {
  HttpAuthPreferences preferences;
  preferences.SetServerAllowlist("*.example.com");
  EXPECT_TRUE(preferences.CanUseDefaultCredentials(Origin("http://www.example.com")));
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(Origin("http://www.example.org")));
  // A proxy target always may.
  const URLSecurityManager* manager = preferences.security_manager();
  EXPECT_TRUE(manager->CanUseDefaultCredentials(Origin("http://www.example.com")));
  // The field can veto.
  preferences.set_allow_default_credentials(false);
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(Origin("http://www.example.com")));
  preferences.set_allow_default_credentials(true);
  // An empty text removes the permission again.
  preferences.SetServerAllowlist("");
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(Origin("http://www.example.com")));
  // The delegation list is separate.
  EXPECT_EQ(preferences.GetDelegationType(Origin("http://www.example.com")),
            DelegationType::kNone);
}

TEST(HttpAuthPreferencesTest, ProxyTargetsAlwaysPass) {
  HttpAuthFilterAllowlist filter("*.example.com");
  EXPECT_TRUE(filter.IsValid(Origin("http://proxy.other:3128"), AuthTarget::kProxy));
  EXPECT_FALSE(filter.IsValid(Origin("http://proxy.other:3128"), AuthTarget::kServer));
}

TEST(HttpAuthPreferencesTest, DelegationTypes) {
  HttpAuthPreferences preferences;
  preferences.SetDelegateAllowlist("*.example.com");
  const url::SchemeHostPortTuple listed = Origin("https://kdc.example.com");
  const url::SchemeHostPortTuple unlisted = Origin("https://kdc.example.org");
  EXPECT_EQ(preferences.GetDelegationType(listed), DelegationType::kUnconstrained);
  EXPECT_EQ(preferences.GetDelegationType(unlisted), DelegationType::kNone);
  preferences.set_delegate_by_kdc_policy(true);
  EXPECT_EQ(preferences.GetDelegationType(listed), DelegationType::kByKdcPolicy);
  EXPECT_EQ(preferences.GetDelegationType(unlisted), DelegationType::kNone);
  // The delegation list gives no default credentials.
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(listed));
  preferences.SetDelegateAllowlist("");
  EXPECT_EQ(preferences.GetDelegationType(listed), DelegationType::kNone);
}

TEST(HttpAuthPreferencesTest, SchemeFilter) {
  HttpAuthPreferences preferences;
  preferences.set_allowed_schemes(std::set<std::string>{"basic"});
  EXPECT_TRUE(preferences.IsAllowedToUseAllHttpAuthSchemes(
      Origin("http://www.example.com")));
  preferences.set_http_auth_scheme_filter(base::BindReusable(
      [](const url::SchemeHostPortTuple& origin) {
        return origin.host() == "trusted.test";
      }));
  EXPECT_TRUE(
      preferences.IsAllowedToUseAllHttpAuthSchemes(Origin("http://trusted.test")));
  EXPECT_FALSE(preferences.IsAllowedToUseAllHttpAuthSchemes(
      Origin("http://www.example.com")));
}

TEST(URLSecurityManagerTest, FiltersAreOptional) {
  std::unique_ptr<URLSecurityManager> manager = URLSecurityManager::Create();
  const url::SchemeHostPortTuple origin = Origin("http://www.example.com");
  EXPECT_FALSE(manager->CanUseDefaultCredentials(origin));
  EXPECT_FALSE(manager->CanDelegate(origin));
  manager->SetDefaultAllowlist(std::make_unique<HttpAuthFilterAllowlist>("*"));
  EXPECT_TRUE(manager->CanUseDefaultCredentials(origin));
  EXPECT_FALSE(manager->CanDelegate(origin));
  manager->SetDelegateAllowlist(
      std::make_unique<HttpAuthFilterAllowlist>("www.example.com"));
  EXPECT_TRUE(manager->CanDelegate(origin));
  manager->SetDefaultAllowlist(nullptr);
  EXPECT_FALSE(manager->CanUseDefaultCredentials(origin));
}

}  // namespace
}  // namespace net
