/*
 * Matches URLs against site patterns and puts patterns and host names in order of precedence.
 * Matches stops at the first part that fails, while Compare relates two patterns part by part and
 * combines the results, with the host weighing most. Both use CoveredBy for subdomains, so they
 * agree on which hosts a domain wildcard takes in. CompareDomainNames orders unrelated hosts for
 * Compare as well as for HostOrderLess. The rule types carry patterns together with a value and an
 * expiry that is checked against a clock passed in.
 */
#include "services/network/cookies/content_setting_pattern.h"

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace network {

namespace {

// Whether `host` is `domain` or lies under it; the empty domain covers
// every host.
bool CoveredBy(std::string_view host, std::string_view domain) {
  if (domain.empty() || host == domain) return true;
  // The dot test keeps coverage on label boundaries. For the domain "example.com", "a.example.com"
  // has a dot at index 13 - 11 - 1 = 1 and is covered, while "badexample.com" has "d" at index 2
  // and is not. The size test keeps that index from wrapping.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The order of two unrelated hosts.
int32_t DisjointOrder(std::string_view a, std::string_view b) {
  // Names are read from the right: "b.com" against "a.org" is decided by "com" before "org" and
  // gives kDisjointBefore.
  return CompareDomainNames(a, b) < 0 ? SettingPattern::kDisjointBefore
                                      : SettingPattern::kDisjointAfter;
}

// Byte-wise, shorter first on a common prefix; only the sign matters.
int32_t DisjointTexts(std::string_view a, std::string_view b) {
  // The text that compares greater gets kDisjointBefore: "80" against "443" gives kDisjointBefore,
  // and swapping them gives kDisjointAfter.
  return a > b ? SettingPattern::kDisjointBefore : SettingPattern::kDisjointAfter;
}

int32_t HostRelation(const SettingPatternParts& a, const SettingPatternParts& b) {
  if (!a.domain_wildcard && !b.domain_wildcard) {
    return a.host == b.host ? SettingPattern::kIdentical
                            : DisjointOrder(a.host, b.host);
  }
  // With equal texts the wildcard still contains the plain host, because it takes in the
  // subdomains too.
  if (a.domain_wildcard && !b.domain_wildcard) {
    return CoveredBy(b.host, a.host) ? SettingPattern::kContains
                                     : DisjointOrder(a.host, b.host);
  }
  if (!a.domain_wildcard) {
    return CoveredBy(a.host, b.host) ? SettingPattern::kContained
                                     : DisjointOrder(a.host, b.host);
  }
  // Equality has to be tested first: CoveredBy is also true for equal names, so two equal
  // wildcards would otherwise come out as kContains.
  if (a.host == b.host) return SettingPattern::kIdentical;
  if (CoveredBy(b.host, a.host)) return SettingPattern::kContains;
  if (CoveredBy(a.host, b.host)) return SettingPattern::kContained;
  return DisjointOrder(a.host, b.host);
}

// The relation of one wildcard-or-text part; `ended` is set when two
// differing texts decide the whole comparison.
int32_t PartRelation(bool a_wildcard, std::string_view a_text, bool b_wildcard,
                     std::string_view b_text, bool* ended) {
  // A wildcard on one side leaves `ended` unset, so later parts are still compared. Two wildcards
  // fall through to the text comparison and are identical when their texts are equal, as the empty
  // texts of Wildcard() are.
  if (a_wildcard && !b_wildcard) return SettingPattern::kContains;
  if (!a_wildcard && b_wildcard) return SettingPattern::kContained;
  if (a_text == b_text) return SettingPattern::kIdentical;
  *ended = true;
  return DisjointTexts(a_text, b_text);
}

// The port a URL is matched by: its own, else the scheme's usual one for
// "https" and "http", else none.
std::string_view PortTextOf(const url::CanonicalURL& url) {
  // A URL without a port component still matches a pattern for port "443" when its scheme is
  // "https". For other schemes without a port the result is empty and equals no port a pattern
  // names.
  std::string_view port = url.ComponentView(url::PORT);
  if (!port.empty()) return port;
  if (url.HasScheme("https")) return "443";
  if (url.HasScheme("http")) return "80";
  return {};
}

// The last label of `name` (after its last "."), which is shortened by it
// and the dot.
std::string_view PopLastLabel(std::string_view* name) {
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos) {
    std::string_view label = *name;
    *name = {};
    return label;
  }
  // The label must be taken before `name` is shortened, because the shorter view no longer reaches
  // it.
  std::string_view label = name->substr(dot + 1);
  *name = name->substr(0, dot);
  return label;
}

}  // namespace

SettingPatternParts SettingPatternParts::Wildcard() {
  SettingPatternParts parts;
  parts.scheme_wildcard = true;
  parts.domain_wildcard = true;
  parts.port_wildcard = true;
  parts.path_wildcard = true;
  return parts;
}

SettingPattern::SettingPattern() = default;

SettingPattern::SettingPattern(SettingPatternParts parts, bool valid)
    : parts_(std::move(parts)), valid_(valid) {}

SettingPattern SettingPattern::Wildcard() {
  return SettingPattern(SettingPatternParts::Wildcard(), true);
}

bool SettingPattern::Matches(const url::CanonicalURL& url) const {
  if (!valid_) return false;
  // A filesystem URL is judged by the URL it wraps, so scheme, host and port all come from the
  // inner one.
  if (url.IsFileSystemScheme() && url.inner()) return Matches(*url.inner());
  if (!parts_.scheme_wildcard) {
    if (url.ComponentView(url::SCHEME) != parts_.scheme) return false;
    // A pattern with the explicit "file" scheme is decided here by path alone. A pattern with a
    // scheme wildcard skips this block, so a file URL then goes through the host and port checks.
    if (parts_.scheme == "file") {
      return parts_.path_wildcard || url.ComponentView(url::PATH) == parts_.path;
    }
  }
  std::string_view host = url.ComponentView(url::HOST);
  // "example.com." is matched as "example.com". The size test keeps a lone "." from becoming the
  // empty host.
  if (host.size() > 1 && host.ends_with('.')) host.remove_suffix(1);
  if (parts_.domain_wildcard) {
    if (!CoveredBy(host, parts_.host)) return false;
  } else if (host != parts_.host) {
    return false;
  }
  if (!parts_.port_wildcard && PortTextOf(url) != parts_.port) return false;
  return true;
}

int32_t SettingPattern::Compare(const SettingPattern& other) const {
  if (this == &other) return kIdentical;
  if (!valid_ || !other.valid_) {
    // Two invalid patterns count as identical whatever their parts are; a valid one goes before an
    // invalid one.
    if (valid_ == other.valid_) return kIdentical;
    return valid_ ? kDisjointBefore : kDisjointAfter;
  }
  const SettingPatternParts& a = parts_;
  const SettingPatternParts& b = other.parts_;
  const int32_t h = HostRelation(a, b);
  if (h == kDisjointBefore || h == kDisjointAfter) return h;
  bool ended = false;
  const int32_t p =
      PartRelation(a.port_wildcard, a.port, b.port_wildcard, b.port, &ended);
  // Two different ports settle the order here, so the schemes are not consulted.
  if (ended) return p;
  const int32_t s = PartRelation(a.scheme_wildcard, a.scheme, b.scheme_wildcard,
                                 b.scheme, &ended);
  if (ended) return s;
  int32_t f = kIdentical;
  if (!a.scheme_wildcard && !b.scheme_wildcard && a.scheme == "file" &&
      b.scheme == "file") {
    // The path is the last part, so no early exit is needed; a disjoint result is recognised from
    // `f` itself.
    bool unused = false;
    f = PartRelation(a.path_wildcard, a.path, b.path_wildcard, b.path, &unused);
  }
  if (f == kDisjointBefore || f == kDisjointAfter) return f;
  if (h != kIdentical) return h;
  if (p == kIdentical) return s == kIdentical ? f : s;
  return p;
}

bool SettingPattern::MatchesAllHosts() const {
  // Scheme, port and validity are not looked at, so a pattern limited to one scheme can still
  // return true.
  return parts_.domain_wildcard && parts_.host.empty();
}

void SettingRuleMetadata::SetExpirationAndLifetime(base::WallTime new_expiration,
                                                   base::TimeDelta new_lifetime) {
  // Both checks run before either field is written, so the pair is not left half updated. A null
  // expiration with a zero lifetime passes and clears the expiry.
  CHECK_EQ(new_expiration.IsNull(), new_lifetime.IsZero())
      << "a rule's expiration and lifetime are set together";
  CHECK(!new_lifetime.IsNegative()) << "a rule's lifetime is not negative";
  expiration = new_expiration;
  lifetime = new_lifetime;
}

bool SettingRuleMetadata::IsExpired(base::WallClockSource* clock) const {
  // Null means no expiry, so it is ruled out before the comparison. A rule expires at the very
  // instant of its expiration, not just after it.
  return !expiration.IsNull() && expiration <= clock->Now();
}

int32_t ValueToSetting(const base::Value& value) {
  const std::optional<int32_t> setting = base::ValueGetIfInt(value);
  // A result of 0 can mean a stored 0, a value of another type or an integer out of range; callers
  // cannot tell these apart.
  if (!setting || *setting < 0 || *setting > 4) return 0;
  return *setting;
}

SettingRule::SettingRule() = default;

SettingRule::SettingRule(SettingPattern primary_pattern,
                         SettingPattern secondary_pattern,
                         base::Value setting_value,
                         SettingRuleMetadata metadata, int32_t source,
                         bool incognito)
    : primary_pattern(std::move(primary_pattern)),
      secondary_pattern(std::move(secondary_pattern)),
      setting_value(std::move(setting_value)),
      metadata(std::move(metadata)),
      source(source),
      incognito(incognito) {}

SettingRule::SettingRule(const SettingRule&) = default;
SettingRule& SettingRule::operator=(const SettingRule&) = default;
// Since the moves are noexcept, a growing std::vector can move its rules instead of copying them.
SettingRule::SettingRule(SettingRule&&) noexcept = default;
SettingRule& SettingRule::operator=(SettingRule&&) noexcept = default;
SettingRule::~SettingRule() = default;

int32_t SettingRule::GetSetting() const {
  // Unlike ValueToSetting this applies no range: a stored 7 comes back as 7.
  return base::ValueGetIfInt(setting_value.get()).value_or(0);
}

int CompareDomainNames(std::string_view a, std::string_view b) {
  while (true) {
    // Reached once the labels so far were equal. "example.com" against "a.example.com" agrees on
    // "com" and "example", then the first name is empty and the result is -1.
    if (a.empty() || b.empty()) {
      if (a.empty() && b.empty()) return 0;
      return a.empty() ? -1 : 1;
    }
    const std::string_view label_a = PopLastLabel(&a);
    const std::string_view label_b = PopLastLabel(&b);
    // The shared length is compared first and the size breaks the tie, so "ab" goes before "abc".
    // Equal labels lead to another pass, and the loop ends because each pass shortens both names.
    const size_t common = std::min(label_a.size(), label_b.size());
    const int bytes = label_a.substr(0, common).compare(label_b.substr(0, common));
    if (bytes != 0) return bytes < 0 ? -1 : 1;
    if (label_a.size() != label_b.size())
      return label_a.size() < label_b.size() ? -1 : 1;
  }
}

bool HostOrderLess(std::string_view a, std::string_view b) {
  // Stricter than CoveredBy: a name is not under itself, and the empty domain does not take in
  // every host.
  const auto under = [](std::string_view host, std::string_view domain) {
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
  };
  // This has to come before CompareDomainNames, which puts a parent first; here "a.example.com"
  // must sort before "example.com".
  if (under(a, b)) return true;
  // Equal names give false both ways, as a strict order for sorted containers requires, and a
  // parent is not less than its own subdomain.
  if (a == b || under(b, a)) return false;
  return CompareDomainNames(a, b) < 0;
}

}  // namespace network
