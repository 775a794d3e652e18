// HostMappingRules: the "map" and "exclude" rules with which destinations
// are rewritten before they are resolved, e.g.
//   "MAP *.test 127.0.0.1:9000, EXCLUDE skip.test"
// Patterns use "*" (any run) and "?" (one character) and are matched against
// the host, or for map rules also against "host:port".

#ifndef NET_BASE_HOST_MAPPING_RULES_H_
#define NET_BASE_HOST_MAPPING_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/host_port_pair.h"
#include "url/canonical_url.h"

namespace net {

enum class UrlMappingOutcome : int32_t {
  REWRITTEN = 0,
  NO_RULE = 1,
  INVALID_RESULT = 2,  // A rule matched but the rewritten URL was invalid.
  // The names host resolution's mapping layer reads the outcomes by.
  NO_MATCHING_RULE = NO_RULE,
  INVALID_REWRITE = INVALID_RESULT,
};

class HostMappingRules {
 public:
  struct HostMapRule {
    std::string host_pattern;  // Lower-cased.
    std::string replacement_host;
    int replacement_port = -1;  // -1 keeps the port.
  };

  HostMappingRules();
  HostMappingRules(const HostMappingRules&);
  HostMappingRules& operator=(const HostMappingRules&);
  ~HostMappingRules();

  // Replaces every rule by the comma-separated rules of `rules_text`; rules
  // that do not parse are logged and skipped.
  void SetRulesFromText(std::string_view rules_text);
  // "map PATTERN HOST[:PORT]" or "exclude PATTERN", keywords in any case.
  [[nodiscard]] bool AddRuleFromText(std::string_view rule_text);

  // Rewrites `*host_port` by the first matching map rule unless an exclusion
  // matches its host; true when rewritten.
  bool MapHost(HostAndPort* host_port) const;
  // The same on a URL's host and port; the URL changes only on REWRITTEN.
  UrlMappingOutcome MapUrl(url::CanonicalURL* url) const;

  // The same operations under the names host resolution's mapping layer
  // uses.
  using RewriteResult = UrlMappingOutcome;
  void SetRulesFromString(std::string_view rules_text) {
    SetRulesFromText(rules_text);
  }
  [[nodiscard]] bool AddRuleFromString(std::string_view rule_text) {
    return AddRuleFromText(rule_text);
  }
  bool RewriteHost(HostAndPort* host_port) const { return MapHost(host_port); }
  RewriteResult RewriteUrl(url::CanonicalURL* url) const { return MapUrl(url); }

  const std::vector<HostMapRule>& map_rules() const { return map_rules_; }
  const std::vector<std::string>& exclusion_rules() const {
    return exclusion_rules_;
  }

 private:
  std::vector<HostMapRule> map_rules_;
  std::vector<std::string> exclusion_rules_;
};

}  // namespace net

#endif  // NET_BASE_HOST_MAPPING_RULES_H_
