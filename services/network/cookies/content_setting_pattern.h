// Content-setting patterns and rules: the site patterns that the cookie
// settings of the network service match URLs against, their precedence
// order, the metadata a rule carries (with its expiry), the rule record and
// the record that tells which rule decided a lookup, plus the host order of
// the settings' sorted host sets. Patterns arrive already split into parts
// in the typed messages; nothing here parses pattern text.
//
// Plain values: used on one sequence at a time, copies are independent.

#ifndef SERVICES_NETWORK_COOKIES_CONTENT_SETTING_PATTERN_H_
#define SERVICES_NETWORK_COOKIES_CONTENT_SETTING_PATTERN_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "services/network/public/bindings/value_fields.h"
#include "url/canonical_url.h"

namespace network {

// The parts of a site pattern. A default value has empty texts and every
// flag false; Wildcard() has empty texts and every flag true.
struct SettingPatternParts {
  static SettingPatternParts Wildcard();

  std::string scheme;  // Meaningful when not a wildcard.
  bool scheme_wildcard = false;
  std::string host;  // A host, or with `domain_wildcard` a domain.
  // The host and all its subdomains; with an empty host, every host.
  bool domain_wildcard = false;
  std::string port;  // Empty for a wildcard.
  bool port_wildcard = false;
  std::string path;  // Looked at for the "file" scheme only.
  bool path_wildcard = false;

  friend bool operator==(const SettingPatternParts&,
                         const SettingPatternParts&) = default;
};

class SettingPattern {
 public:
  // How two patterns relate (Compare). The disjoint values also order the
  // patterns: the one whose comparison gives kDisjointBefore is tried first.
  enum Relation : int32_t {
    kDisjointAfter = -2,
    kContains = -1,  // Less specific: this pattern covers the other.
    kIdentical = 0,
    kContained = 1,  // More specific: this pattern lies inside the other.
    kDisjointBefore = 2,
  };

  // Invalid, with default parts: matches nothing.
  SettingPattern();
  SettingPattern(SettingPatternParts parts, bool valid);
  // Valid, with the wildcard parts: matches every URL.
  static SettingPattern Wildcard();

  bool Matches(const url::CanonicalURL& url) const;
  // The host decides first, then the port, then the scheme, then (for two
  // "file" patterns only) the path.
  int32_t Compare(const SettingPattern& other) const;
  // A domain wildcard over the empty host.
  bool MatchesAllHosts() const;

  const SettingPatternParts& parts() const { return parts_; }
  const std::string& host() const { return parts_.host; }
  bool valid() const { return valid_; }

  friend bool operator==(const SettingPattern&, const SettingPattern&) = default;

 private:
  SettingPatternParts parts_;
  bool valid_ = false;
};

// The rule metadata. Only the expiry and lifetime mean anything to the
// network service; the other fields travel with the rule unchanged.
struct SettingRuleMetadata {
  // Both null/zero or both set, and a lifetime that is not negative (fatal
  // checks).
  void SetExpirationAndLifetime(base::WallTime new_expiration,
                                base::TimeDelta new_lifetime);
  // The expiration is set and not later than the clock's present time.
  bool IsExpired(base::WallClockSource* clock) const;

  base::WallTime last_modified;
  base::WallTime last_used;
  base::WallTime last_visited;
  base::WallTime expiration;  // Null for none.
  int32_t session_model = 0;
  base::TimeDelta lifetime;  // Zero for none.
  int32_t rule_source = 0;
  int32_t cohort = 0;
  int32_t third_value = 0;
  bool first_flag = false;
  bool second_flag = false;

  friend bool operator==(const SettingRuleMetadata&,
                         const SettingRuleMetadata&) = default;
};

// Setting values 0 to 4 are the known ones; 0 is "no setting".
// An integer value from 0 to 4 stays; any other value gives 0.
int32_t ValueToSetting(const base::Value& value);

struct SettingRule {
  SettingRule();
  SettingRule(SettingPattern primary_pattern, SettingPattern secondary_pattern,
              base::Value setting_value, SettingRuleMetadata metadata,
              int32_t source, bool incognito);
  SettingRule(const SettingRule&);
  SettingRule& operator=(const SettingRule&);
  SettingRule(SettingRule&&) noexcept;
  SettingRule& operator=(SettingRule&&) noexcept;
  ~SettingRule();

  // The setting when the value is an integer, else 0.
  int32_t GetSetting() const;

  SettingPattern primary_pattern;
  SettingPattern secondary_pattern;
  lumom::HeldValue setting_value;
  SettingRuleMetadata metadata;
  int32_t source = 14;
  bool incognito = false;
};

// Which rule decided a lookup.
struct SettingLookupInfo {
  int32_t source = 0;
  SettingPattern primary_pattern;
  SettingPattern secondary_pattern;
  SettingRuleMetadata metadata;
};

// Compares two domain names label by label from the right: negative, 0 or
// positive. A name that runs out of labels first is the smaller.
int CompareDomainNames(std::string_view a, std::string_view b);

// The strict order of the settings' sorted host sets: a subdomain before
// its parent domains, unrelated names by their labels read from the right.
bool HostOrderLess(std::string_view a, std::string_view b);

// The names the cookie settings use for these records.
using ContentSettingsPattern = SettingPattern;
using ContentRuleMetadata = SettingRuleMetadata;
using RuleMatchInfo = SettingLookupInfo;
inline bool CompareHostsForRules(std::string_view a, std::string_view b) {
  return HostOrderLess(a, b);
}

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_CONTENT_SETTING_PATTERN_H_
