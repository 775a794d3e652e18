/*
 * Checks how manual rules and override rules treat sample URLs, and what a configuration looks
 * like in the event log. Decisions are compared by their debug string and configurations by their
 * JSON text, so a renamed key or a changed text form fails here too. Nothing is resolved or
 * connected: the hosts are only names to match.
 */
#include "net/proxy_resolution/proxy_config.h"

#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/base/proxy_endpoint.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_decision.h"

namespace net {
namespace {

// The fallback "?" is not JSON, so a failed write cannot equal an expected text.
std::string Json(const base::DictValue& dict) {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, dict).value_or("?");
}

// A list of one chain with one HTTP hop. Giving each list its own host lets the decision's text
// show which list was picked.
ProxyChainList OneProxy(const char* host, uint16_t port) {
  ProxyChainList list;
  list.AddProxyChain(ProxyChain(
      {ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort(host, port))}));
  return list;
}

TEST(ProxyConfigTest, TheDirectConfigurationFromAFixedSource) {
  AnnotatedProxyConfig direct = CreateDirectProxyConfig();
  // The number is spelled out instead of using the constant, so a change of the constant's value
  // fails the test.
  EXPECT_EQ(119015679, direct.traffic_annotation());
  EXPECT_EQ("{}", Json(direct.value().ToValue()));
  EXPECT_FALSE(direct.value().HasAutomaticSettings());
  EXPECT_EQ(119015679, AnnotatedProxyConfig().traffic_annotation());

  FixedProxyConfigService source(direct);
  EXPECT_FALSE(source.UsesPolling());
  // Asking twice shows that the first answer does not use the configuration up. The output starts
  // with annotation 5, so a source that left it untouched would be noticed.
  for (int i = 0; i < 2; ++i) {
    AnnotatedProxyConfig out(ProxyConfig(), 5);
    EXPECT_EQ(ProxyConfigSource::ConfigAvailability::kValid,
              source.GetLatestProxyConfig(&out));
    EXPECT_EQ(119015679, out.traffic_annotation());
    EXPECT_EQ("{}", Json(out.value().ToValue()));
  }
}

TEST(ProxyConfigTest, ManualRulesChooseByBypassAndScheme) {
  ManualProxyRules rules;
  rules.type = ProxyRulesType::kPerSchemeLists;
  rules.http_list = OneProxy("h.test", 80);
  rules.https_list = OneProxy("s.test", 443);
  rules.bypass_list.ParseFromString("*.internal.test");
  // The flag separates two kinds of DIRECT: ftp has neither a list nor a fallback, while
  // x.internal.test is bypassed. The wss row gets the https list because the fallback list is
  // empty. localhost is bypassed though the list does not name it, through the implicit rules.
  struct {
    const char* url;
    const char* decision;
    bool bypassed;
  } cases[] = {
      {"http://a.test/", "PROXY h.test:80", false},
      {"https://a.test/", "PROXY s.test:443", false},
      {"wss://a.test/", "PROXY s.test:443", false},
      {"ftp://a.test/", "DIRECT", false},
      {"http://x.internal.test/", "DIRECT", true},
      {"http://localhost/", "DIRECT", true},
  };
  for (const auto& c : cases) {
    ProxyDecision decision;
    rules.ApplyProxyRules(url::CanonicalURL(c.url), &decision);
    EXPECT_EQ(c.decision, decision.ToDebugString()) << c.url;
    EXPECT_EQ(c.bypassed, decision.bypassed_proxy()) << c.url;
  }
}

// One rule is reused throughout; each ParseFromString replaces what that list held before, so the
// order of the steps matters.
TEST(ProxyConfigTest, OverrideRulesLeaveLoopbackAlone) {
  OverrideRule rule;
  rule.destinations.ParseFromString("*.corp.example");
  rule.excluded_matchers.ParseFromString("<-loopback>");
  rule.proxy_list = OneProxy("p.test", 3128);
  EXPECT_TRUE(rule.Matches(url::CanonicalURL("http://www.corp.example/")));
  // "<-loopback>" takes the implicit rules off the excluded side, so nothing excludes localhost
  // here. It still fails, because "*.corp.example" does not list it.
  EXPECT_FALSE(rule.Matches(url::CanonicalURL("http://localhost/")));
  EXPECT_FALSE(rule.Matches(url::CanonicalURL("http://127.0.0.1/")));
  EXPECT_FALSE(rule.Matches(url::CanonicalURL("http://other.example/")));
  rule.excluded_matchers.ParseFromString("secret.corp.example");
  // The destination "*.corp.example" does match this host; the excluded entry overrules it.
  EXPECT_FALSE(rule.Matches(url::CanonicalURL("http://secret.corp.example/")));
  // A rule for everything leaves loopback and link-local addresses direct.
  rule.destinations.ParseFromString("*");
  for (const char* url : {"http://localhost:9222/json/version",
                          "http://127.0.0.1/", "http://[::1]/",
                          "http://169.254.1.1/"}) {
    EXPECT_FALSE(rule.Matches(url::CanonicalURL(url))) << url;
  }
  EXPECT_TRUE(rule.Matches(url::CanonicalURL("http://other.example/")));
  // Loopback is a destination only when a rule names it and the excluded
  // list subtracts the implicit rules.
  rule.destinations.ParseFromString("localhost");
  // The destination now names localhost, but the excluded list is still "secret.corp.example",
  // whose implicit rules keep loopback out.
  EXPECT_FALSE(rule.Matches(url::CanonicalURL("http://localhost/")));
  rule.excluded_matchers.ParseFromString("<-loopback>");
  EXPECT_TRUE(rule.Matches(url::CanonicalURL("http://localhost/")));
}

// Sets nearly every field and compares the whole text. from_system stays false and the https and
// ftp lists stay empty, so their keys must be missing.
TEST(ProxyConfigTest, EventLogForm) {
  ProxyConfig config;
  config.auto_detect = true;
  config.pac_url = url::CanonicalURL("http://wpad.test/proxy.pac");
  config.pac_mandatory = true;
  config.manual_rules.type = ProxyRulesType::kPerSchemeLists;
  config.manual_rules.http_list = OneProxy("h.test", 80);
  config.manual_rules.fallback_list.AddProxyChain(ProxyChain::Direct());
  config.manual_rules.bypass_list.ParseFromString("a.test;<local>");
  config.manual_rules.reverse_bypass = true;
  OverrideRule rule;
  rule.destinations.ParseFromString("*.corp.example");
  rule.proxy_list = OneProxy("p.test", 3128);
  // The expected text holds this host without path or port, since 443 is the default for https.
  rule.dns_conditions.push_back({url::SchemeHostPortTuple(url::CanonicalURL(
                                     "https://probe.corp.example/")),
                                 DnsConditionResult::kNotFound});
  config.override_rules.push_back(rule);
  EXPECT_TRUE(config.HasAutomaticSettings());
  // The writer orders keys and escapes "<".
  EXPECT_EQ(
      "{\"auto_detect\":true,\"bypass_list\":[\"a.test\",\"\\u003Clocal>\"],"
      "\"override_rules\":[{\"destination_matchers\":\"*.corp.example;\","
      "\"dns_conditions\":[{\"host\":\"https://probe.corp.example\","
      "\"result\":\"NotFound\"}],\"proxy_list\":[\"[PROXY p.test:3128]\"]}],"
      "\"pac_mandatory\":true,\"pac_url\":\"http://wpad.test/proxy.pac\","
      "\"proxy_per_scheme\":{\"fallback\":[\"direct://\"],"
      "\"http\":[\"[PROXY h.test:80]\"]},\"reverse_bypass\":true}",
      Json(config.ToValue()));
  config.ClearAutomaticSettings();
  EXPECT_FALSE(config.HasAutomaticSettings());
  // Clearing drops auto-detection and the PAC URL only; the mandatory flag outlives them.
  EXPECT_TRUE(config.pac_mandatory);
}

}  // namespace
}  // namespace net
