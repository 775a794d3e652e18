// Host-indexed content-setting rules. The rules of one content type arrive
// as a flat list of rule sources; the cookie settings keep them as a short
// list of rule sets instead, one per run of sources with the same provider
// type, each filing a rule under the host of its primary pattern, else of
// its secondary pattern, else among the host-less rules. A lookup then
// touches only the URL's host and its parent domains, and within one host
// the rules already stand in precedence order, so the first match answers.

#ifndef SERVICES_NETWORK_COOKIES_HOST_INDEXED_RULES_H_
#define SERVICES_NETWORK_COOKIES_HOST_INDEXED_RULES_H_

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock_source.h"
#include "services/network/cookies/content_setting_pattern.h"
#include "services/network/public/bindings/value_fields.h"
#include "url/canonical_url.h"

namespace network {

// One rule in the form the settings receive it.
struct ContentRuleSource {
  ContentRuleSource();
  ContentRuleSource(SettingPattern primary_pattern,
                    SettingPattern secondary_pattern, base::Value setting_value,
                    SettingRuleMetadata metadata, int32_t provider_type,
                    bool off_the_record);
  ContentRuleSource(const ContentRuleSource&);
  ContentRuleSource& operator=(const ContentRuleSource&);
  ContentRuleSource(ContentRuleSource&&) noexcept;
  ContentRuleSource& operator=(ContentRuleSource&&) noexcept;
  ~ContentRuleSource();

  SettingPattern primary_pattern;
  SettingPattern secondary_pattern;
  lumom::HeldValue setting_value;  // The setting as an integer.
  SettingRuleMetadata metadata;
  int32_t provider_type = 0;
  bool off_the_record = false;
};

// The key of a rule: its two patterns.
struct RulePatterns {
  SettingPattern primary;
  SettingPattern secondary;
};

// Precedence: the pattern pair that Compare places first comes first.
struct RulePatternsOrder {
  bool operator()(const RulePatterns& a, const RulePatterns& b) const;
};

struct RuleSetting {
  lumom::HeldValue value;
  SettingRuleMetadata metadata;
};

struct HostOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    return HostOrderLess(a, b);
  }
};

class HostIndexedRuleSet {
 public:
  using RuleMap = std::map<RulePatterns, RuleSetting, RulePatternsOrder>;
  using Rule = RuleMap::value_type;

  // `clock` (not owned, must outlive the set) tells when a rule has
  // expired.
  HostIndexedRuleSet(int32_t provider_type, bool off_the_record,
                     base::WallClockSource* clock);
  HostIndexedRuleSet(HostIndexedRuleSet&&) noexcept;
  HostIndexedRuleSet& operator=(HostIndexedRuleSet&&) noexcept;
  ~HostIndexedRuleSet();

  // Whether the set changed: adding a rule that is already there with an
  // equal value and equal metadata changes nothing.
  bool AddRule(const SettingPattern& primary, const SettingPattern& secondary,
               const lumom::HeldValue& value,
               const SettingRuleMetadata& metadata);

  // The first unexpired rule matching (primary_url, secondary_url): by the
  // primary URL's host in the primary index, else by the secondary URL's
  // host in the secondary index, else among the host-less rules. Null when
  // none matches.
  const Rule* FindRule(const url::CanonicalURL& primary_url,
                       const url::CanonicalURL& secondary_url) const;

  // Calls `visit(const Rule&)` for every rule: the primary index (hosts in
  // order, each host's rules in order), the secondary index, the host-less
  // rules.
  template <typename Visit>
  void ForEachRule(Visit visit) const {
    for (const auto& [host, rules] : primary_index_)
      for (const Rule& rule : rules) visit(rule);
    for (const auto& [host, rules] : secondary_index_)
      for (const Rule& rule : rules) visit(rule);
    for (const Rule& rule : hostless_rules_) visit(rule);
  }

  int32_t provider_type() const { return provider_type_; }
  bool off_the_record() const { return off_the_record_; }
  size_t size() const;

 private:
  using HostIndex = std::map<std::string, RuleMap, HostOrder>;

  const Rule* FindInMap(const RuleMap& rules, const url::CanonicalURL& primary_url,
                        const url::CanonicalURL& secondary_url) const;
  const Rule* LookUpHost(const HostIndex& index, const url::CanonicalURL& key_url,
                         const url::CanonicalURL& primary_url,
                         const url::CanonicalURL& secondary_url) const;

  HostIndex primary_index_;
  HostIndex secondary_index_;
  RuleMap hostless_rules_;
  int32_t provider_type_;
  bool off_the_record_;
  base::WallClockSource* clock_;
};

// The rule sets of `sources` in order: a source joins the last set when it
// has the set's provider type and off-the-record flag, else opens a new one.
// Null `clock`: the process's wall clock.
std::vector<HostIndexedRuleSet> BuildRuleSets(
    const std::vector<ContentRuleSource>& sources,
    base::WallClockSource* clock = nullptr);

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_HOST_INDEXED_RULES_H_
