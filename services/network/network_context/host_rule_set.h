// HostRuleSet: rules made from host patterns, kept in a URL matcher, and a
// set of SHA-256 public-key hashes; both are replaced whole from the lists
// of strings a client sends.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_HOST_RULE_SET_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_HOST_RULE_SET_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/url_matcher/url_matcher.h"
#include "url/canonical_url.h"

namespace network {

class HostRuleSet {
 public:
  struct Rule {
    bool match_subdomains = false;
    // Bytes of the rule's host text.
    size_t host_length = 0;
  };
  using KeyHash = std::array<uint8_t, 32>;

  HostRuleSet();
  HostRuleSet(const HostRuleSet&) = delete;
  HostRuleSet& operator=(const HostRuleSet&) = delete;
  ~HostRuleSet();

  // Patterns without a host, or whose host is "*", add no rule; ".host"
  // matches that host only, as do IP-address and broken hosts; any other
  // host matches itself and every host below it. Hash strings are
  // "sha256/" and the base64 of 32 bytes; others are skipped.
  void Replace(const std::vector<std::string>& host_patterns,
               const std::vector<std::string>& key_hashes);

  // The ids of the rules `url` matches.
  std::set<uint64_t> Match(const url::CanonicalURL& url) const;

  const std::map<uint64_t, Rule>& rules() const { return rules_; }
  const std::set<KeyHash>& key_hashes() const { return key_hashes_; }

 private:
  std::unique_ptr<url_matcher::URLMatcher> matcher_;
  uint32_t next_id_ = 0;
  std::map<uint64_t, Rule> rules_;
  std::set<KeyHash> key_hashes_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_HOST_RULE_SET_H_
