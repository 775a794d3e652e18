// ThrottlingRegistry: the process-wide record of which emulated network
// conditions apply to which throttling profile and URL. A profile holds
// rule sets in the order they were first set; a rule set holds rules, each
// with URL patterns, its conditions and the interceptor that throttles the
// transactions under them. Equal conditions share one rule. Network event
// log sources (loads) are bound to profiles so that a transaction can find
// its interceptor from its source id.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_REGISTRY_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/token.h"
#include "components/url_pattern/simple_url_pattern_matcher.h"
#include "services/network/throttling/throttling_conditions.h"
#include "services/network/throttling/throttling_network_interceptor.h"
#include "services/network/throttling/throttling_p2p_network_interceptor.h"
#include "url/canonical_url.h"

namespace network {

class ThrottlingRegistry {
 public:
  // (URL pattern text, conditions); empty text matches every URL.
  using Item = std::pair<std::string, ThrottlingConditions>;

  // Replaces rule set `rule_set_id` of profile `profile_id` with `items`;
  // an empty list removes it. Patterns that do not compile are skipped.
  static void ApplyRuleSet(const base::RandomToken& profile_id,
                           const base::RandomToken& rule_set_id,
                           const std::vector<Item>& items);
  // Maps `source_id` to `profile_id`, replacing an earlier mapping.
  static void BindSourceToProfile(uint32_t source_id,
                                  const base::RandomToken& profile_id);
  static void UnbindSource(uint32_t source_id);
  // The interceptor of the first rule of the source's profile with a
  // pattern matching `url`; null when nothing matches.
  static ThrottlingNetworkInterceptor* FindInterceptor(
      uint32_t source_id, const url::CanonicalURL& url);
  // The peer-to-peer interceptor of the source's profile, or null.
  static ThrottlingP2PNetworkInterceptor* FindPeerToPeerInterceptor(
      uint32_t source_id);
  // The same lookup under the name the socket side uses.
  static ThrottlingP2PNetworkInterceptor* GetP2PInterceptor(
      uint32_t source_id) {
    return FindPeerToPeerInterceptor(source_id);
  }

  // The profile a source is bound to, if any.
  static std::optional<base::RandomToken> ProfileForSource(uint32_t source_id);
  // Removes every profile, rule and source; between tests.
  static void ResetForTesting();
  // The clock of the interceptors made from now on (null: the default),
  // and the runner of their timers (null: the sequence they are made on).
  static void SetClockForTesting(
      base::MonotonicClockSource* clock,
      base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner = nullptr);

 private:
  struct TokenLess {
    bool operator()(const base::RandomToken& a,
                    const base::RandomToken& b) const {
      return std::pair(a.high(), a.low()) < std::pair(b.high(), b.low());
    }
  };
  struct Pattern {
    std::string text;
    // Null for the empty text.
    std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher;
  };
  struct Rule {
    Rule();
    ~Rule();
    std::vector<Pattern> patterns;
    ThrottlingConditions conditions;
    std::unique_ptr<ThrottlingNetworkInterceptor> interceptor;
  };
  struct RuleSet {
    base::RandomToken id;
    std::vector<std::unique_ptr<Rule>> rules;
  };
  using RuleSets = std::vector<RuleSet>;

  static ThrottlingRegistry& Get();

  ThrottlingRegistry();
  ~ThrottlingRegistry();

  // Rebuilds rule set `rule_set_id` of `sets` from `items`.
  static void RebuildRuleSet(RuleSets& sets,
                             const base::RandomToken& rule_set_id,
                             const std::vector<Item>& items);
  // Releases the interceptor's transfers, then destroys the rule.
  static void DestroyRule(std::unique_ptr<Rule> rule);
  void UpdatePeerToPeer(const base::RandomToken& profile_id);

  std::map<base::RandomToken, RuleSets, TokenLess> profiles_;
  std::map<uint32_t, base::RandomToken> sources_;
  std::map<base::RandomToken, std::unique_ptr<ThrottlingP2PNetworkInterceptor>,
           TokenLess>
      peer_to_peer_;
  base::MonotonicClockSource* clock_ = nullptr;
  base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner_;
};

// The registry as the socket side names it.
using ThrottlingController = ThrottlingRegistry;

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_REGISTRY_H_
