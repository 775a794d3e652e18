/*
 * Stores content rules by host so that a lookup scans only the rules that could apply to a URL.
 * Each rule sits in one of three places: under its primary pattern's host, else under its
 * secondary pattern's host, else among the hostless rules. FindRule searches them in that order,
 * and the first live match ends the search. BuildRuleSets turns a flat list of sources into such
 * sets, one for each run of neighbours with the same provider and off-the-record flag.
 */
#include "services/network/cookies/host_indexed_rules.h"

#include <utility>

namespace network {

ContentRuleSource::ContentRuleSource() = default;

ContentRuleSource::ContentRuleSource(SettingPattern primary_pattern,
                                     SettingPattern secondary_pattern,
                                     base::Value setting_value,
                                     SettingRuleMetadata metadata,
                                     int32_t provider_type, bool off_the_record)
    : primary_pattern(std::move(primary_pattern)),
      secondary_pattern(std::move(secondary_pattern)),
      setting_value(std::move(setting_value)),
      metadata(std::move(metadata)),
      provider_type(provider_type),
      off_the_record(off_the_record) {}

ContentRuleSource::ContentRuleSource(const ContentRuleSource&) = default;
ContentRuleSource& ContentRuleSource::operator=(const ContentRuleSource&) =
    default;
ContentRuleSource::ContentRuleSource(ContentRuleSource&&) noexcept = default;
ContentRuleSource& ContentRuleSource::operator=(ContentRuleSource&&) noexcept =
    default;
ContentRuleSource::~ContentRuleSource() = default;

// Puts the pair whose primary pattern compares higher first and lets the secondary pattern decide
// only between identical primaries. In a map sorted this way, a scan from the front meets
// higher-ranked rules first.
bool RulePatternsOrder::operator()(const RulePatterns& a,
                                   const RulePatterns& b) const {
  const int32_t primary = a.primary.Compare(b.primary);
  if (primary != SettingPattern::kIdentical) return primary > 0;
  return a.secondary.Compare(b.secondary) > 0;
}

HostIndexedRuleSet::HostIndexedRuleSet(int32_t provider_type,
                                       bool off_the_record,
                                       base::WallClockSource* clock)
    : provider_type_(provider_type),
      off_the_record_(off_the_record),
      clock_(clock) {}

HostIndexedRuleSet::HostIndexedRuleSet(HostIndexedRuleSet&&) noexcept = default;
HostIndexedRuleSet& HostIndexedRuleSet::operator=(HostIndexedRuleSet&&) noexcept =
    default;
HostIndexedRuleSet::~HostIndexedRuleSet() = default;

// Returns whether the set changed. A pair of patterns already present has its value and metadata
// overwritten, so the last rule added wins; adding an equal rule again returns false.
bool HostIndexedRuleSet::AddRule(const SettingPattern& primary,
                                 const SettingPattern& secondary,
                                 const lumom::HeldValue& value,
                                 const SettingRuleMetadata& metadata) {
  // A rule with hosts in both patterns is filed under the primary one only, so it is found through
  // the primary URL's host.
  RuleMap* rules = &hostless_rules_;
  if (!primary.host().empty()) {
    rules = &primary_index_[primary.host()];
  } else if (!secondary.host().empty()) {
    rules = &secondary_index_[secondary.host()];
  }
  auto [it, inserted] =
      rules->try_emplace(RulePatterns{primary, secondary}, RuleSetting{});
  if (!inserted && it->second.value == value && it->second.metadata == metadata)
    return false;
  it->second.value = value;
  it->second.metadata = metadata;
  return true;
}

// Returns the first rule in map order that matches both URLs and has not expired. An expired rule
// is passed over, so a lower-ranked one behind it can still apply. The result points into the set
// and is not a copy.
const HostIndexedRuleSet::Rule* HostIndexedRuleSet::FindInMap(
    const RuleMap& rules, const url::CanonicalURL& primary_url,
    const url::CanonicalURL& secondary_url) const {
  for (const Rule& rule : rules) {
    if (rule.first.primary.Matches(primary_url) &&
        rule.first.secondary.Matches(secondary_url) &&
        !rule.second.metadata.IsExpired(clock_)) {
      return &rule;
    }
  }
  return nullptr;
}

const HostIndexedRuleSet::Rule* HostIndexedRuleSet::LookUpHost(
    const HostIndex& index, const url::CanonicalURL& key_url,
    const url::CanonicalURL& primary_url,
    const url::CanonicalURL& secondary_url) const {
  std::string_view host = key_url.ComponentView(url::HOST);
  if (host.empty() || index.empty()) return nullptr;
  // A fully qualified "a.test." is looked up as "a.test".
  if (host.ends_with('.')) host.remove_suffix(1);
  const auto scan = [&](std::string_view candidate) -> const Rule* {
    const auto it = index.find(std::string(candidate));
    if (it == index.end()) return nullptr;
    return FindInMap(it->second, primary_url, secondary_url);
  };
  if (key_url.HostIsIPLiteral()) return scan(host);
  // Tries the host and then each parent domain. For "x.a.test" the keys are "x.a.test", "a.test"
  // and "test", so a match under the longer host wins whatever the rules' order in the other maps.
  while (true) {
    if (const Rule* rule = scan(host)) return rule;
    const size_t dot = host.find('.');
    if (dot == std::string_view::npos) return nullptr;
    host.remove_prefix(dot + 1);
  }
}

// The place where a rule is filed outranks its pattern order: a match under a parent domain of the
// primary host is returned before a rule filed under the exact secondary host is even considered.
const HostIndexedRuleSet::Rule* HostIndexedRuleSet::FindRule(
    const url::CanonicalURL& primary_url,
    const url::CanonicalURL& secondary_url) const {
  if (const Rule* rule =
          LookUpHost(primary_index_, primary_url, primary_url, secondary_url))
    return rule;
  if (const Rule* rule = LookUpHost(secondary_index_, secondary_url,
                                    primary_url, secondary_url))
    return rule;
  return FindInMap(hostless_rules_, primary_url, secondary_url);
}

size_t HostIndexedRuleSet::size() const {
  size_t count = 0;
  ForEachRule([&count](const Rule&) { ++count; });
  return count;
}

std::vector<HostIndexedRuleSet> BuildRuleSets(
    const std::vector<ContentRuleSource>& sources,
    base::WallClockSource* clock) {
  // The sets keep this pointer for their expiry checks, so a clock passed in must outlive them.
  if (!clock) clock = base::DefaultClocks::Get<base::WallClockSource>();
  std::vector<HostIndexedRuleSet> sets;
  for (const ContentRuleSource& source : sources) {
    // Only the last set is compared, which keeps the order of the sources. Provider types 1, 2, 1
    // therefore give three sets, not two.
    if (sets.empty() || sets.back().provider_type() != source.provider_type ||
        sets.back().off_the_record() != source.off_the_record) {
      sets.emplace_back(source.provider_type, source.off_the_record, clock);
    }
    sets.back().AddRule(source.primary_pattern, source.secondary_pattern,
                        source.setting_value, source.metadata);
  }
  return sets;
}

}  // namespace network
