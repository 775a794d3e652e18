// ProxyConfig: how the network stack reaches the server of a URL:
// directly, through manual proxy lists, through a PAC script found by
// auto-detection or at a given URL, and through override rules that send
// chosen destinations to proxy lists of their own.

#ifndef NET_PROXY_RESOLUTION_PROXY_CONFIG_H_
#define NET_PROXY_RESOLUTION_PROXY_CONFIG_H_

#include <cstdint>
#include <vector>

#include "base/values.h"
#include "net/proxy_resolution/bypass_rule_list.h"
#include "net/proxy_resolution/proxy_chain_list.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class ProxyDecision;

enum class ProxyRulesType : int32_t {
  kNoRules = 0,
  kSingleList = 1,
  kPerSchemeLists = 2,
};

struct ManualProxyRules {
  ManualProxyRules();
  ManualProxyRules(const ManualProxyRules&);
  ManualProxyRules& operator=(const ManualProxyRules&);
  ~ManualProxyRules();

  // Fills `decision` for `url`: direct without rules or when bypassed,
  // else the list for the URL's scheme.
  void ApplyProxyRules(const url::CanonicalURL& url,
                       ProxyDecision* decision) const;

  BypassRuleList bypass_list;
  bool reverse_bypass = false;
  ProxyRulesType type = ProxyRulesType::kNoRules;
  ProxyChainList single_list;
  ProxyChainList http_list;
  ProxyChainList https_list;
  ProxyChainList ftp_list;
  ProxyChainList fallback_list;

 private:
  const ProxyChainList* ListForScheme(const url::CanonicalURL& url) const;
};

enum class DnsConditionResult : int32_t {
  // Holds when the host resolves to no address.
  kNotFound = 0,
  // Holds when it resolves to at least one.
  kResolved = 1,
};

struct DnsCondition {
  // {"host", "result"} as the event log shows it.
  base::DictValue ToValue() const;

  url::SchemeHostPortTuple host;
  DnsConditionResult result = DnsConditionResult::kResolved;
};

struct OverrideRule {
  OverrideRule();
  OverrideRule(const OverrideRule&);
  OverrideRule& operator=(const OverrideRule&);
  OverrideRule(OverrideRule&&) noexcept;
  OverrideRule& operator=(OverrideRule&&) noexcept;
  ~OverrideRule();

  // A destination rule matches and no excluded one does. Only the listed
  // rules decide: the implicit loopback bypass is no destination of the
  // rule, so "<-loopback>" among the excluded ones cannot make a rule for
  // other hosts capture loopback URLs.
  bool Matches(const url::CanonicalURL& url) const;
  base::DictValue ToValue() const;

  BypassRuleList destinations;
  BypassRuleList excluded_matchers;
  std::vector<DnsCondition> dns_conditions;
  ProxyChainList proxy_list;
};

struct ProxyConfig {
  ProxyConfig();
  ProxyConfig(const ProxyConfig&);
  ProxyConfig& operator=(const ProxyConfig&);
  ~ProxyConfig();

  bool HasAutomaticSettings() const;
  void ClearAutomaticSettings();
  // The form written into the network event log.
  base::DictValue ToValue() const;

  std::vector<OverrideRule> override_rules;
  bool auto_detect = false;
  bool from_system = false;
  url::CanonicalURL pac_url;
  bool pac_mandatory = false;
  ManualProxyRules manual_rules;
};

// A configuration with the traffic annotation (its hash code) under which
// traffic that follows it is made. The default one is direct.
class AnnotatedProxyConfig {
 public:
  AnnotatedProxyConfig();
  AnnotatedProxyConfig(ProxyConfig config, int32_t traffic_annotation);
  AnnotatedProxyConfig(const AnnotatedProxyConfig&);
  AnnotatedProxyConfig& operator=(const AnnotatedProxyConfig&);
  ~AnnotatedProxyConfig();

  const ProxyConfig& value() const { return config_; }
  int32_t traffic_annotation() const { return traffic_annotation_; }

 private:
  ProxyConfig config_;
  int32_t traffic_annotation_;
};

// The annotation of the direct configuration.
inline constexpr int32_t kDirectProxyConfigAnnotation = 119015679;

// Everything direct: no rules, no PAC, no override.
AnnotatedProxyConfig CreateDirectProxyConfig();

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PROXY_CONFIG_H_
