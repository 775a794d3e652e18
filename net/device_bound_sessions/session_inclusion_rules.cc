/*
 * Decides whether a request URL falls within a session's scope, and converts that scope to and
 * from its stored form. Create settles site inclusion first, since AddUrlRule judges hosts by it,
 * then appends the rules in order and stops at the first error. EvaluateRequestUrl tests the
 * origin or site boundary before any rule, and includes a URL inside the boundary that no rule
 * matches. FromStoredRecord rebuilds a scope from a record and passes it through Create again.
 */
#include "net/device_bound_sessions/session_inclusion_rules.h"

#include <utility>

#include "net/base/ip_address.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/schemeful_site.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {

namespace {

using Domains = RegistryControlledDomains;

// Private registries count as suffixes, so names registered under one are separate sites. A host
// without a registrable domain, such as an IP literal, gives an empty string.
std::string RegistrableDomain(std::string_view host) {
  return Domains::GetDomainAndRegistry(host, Domains::IncludePrivate);
}

bool IsIpLiteral(std::string_view host) {
  // A URL writes an IPv6 host in brackets, so "[::1]" is reduced to "::1" before parsing.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  IPAddress address;
  return ParseIPAddressLiteral(host, &address);
}

bool RuleMatchesUrl(const SessionInclusionRules::UrlRule& rule,
                    const url::CanonicalURL& url) {
  if (!HostMatchesPattern(rule.host_pattern,
                          url.ComponentView(url::HOST))) {
    return false;
  }
  std::string_view path = url.ComponentView(url::PATH);
  const std::string& prefix = rule.path_prefix;
  if (!path.starts_with(prefix)) return false;
  // The prefix must end at a segment boundary: "/private" covers "/private" and "/private/x" but
  // not "/privateer". AddUrlRule refuses an empty prefix, so back() has a character to read. Once
  // the sizes differ the path is the longer one, which keeps the index in range.
  return path.size() == prefix.size() || prefix.back() == '/' ||
         path[prefix.size()] == '/';
}

}  // namespace

bool IsValidHostPattern(std::string_view host_pattern) {
  if (host_pattern.empty()) return false;
  if (host_pattern == "*") return true;
  // Only one leading "*." is taken off, so a star left over makes the pattern invalid: "*.*"
  // leaves "*", and "**.example.com" is not shortened at all.
  if (host_pattern.starts_with("*.")) host_pattern.remove_prefix(2);
  return host_pattern.find('*') == std::string_view::npos;
}

bool HostMatchesPattern(std::string_view host_pattern, std::string_view host) {
  if (host_pattern == "*") return true;
  if (host_pattern.size() >= 2 && host_pattern.starts_with("*.")) {
    std::string_view suffix = host_pattern.substr(1);  // "." and the rest
    return host.size() >= host_pattern.size() - 1 && host.ends_with(suffix) &&
           !IsIpLiteral(host);
  }
  return host_pattern == host;
}

SessionInclusionRules::SessionInclusionRules(const url::SecurityOrigin& origin)
    : origin_(origin) {
  const std::string& host = origin_.tuple().host();
  // True for "example.com", false for "a.example.com", whose registrable domain is shorter. The
  // empty test matters because a missing host and its missing domain would otherwise compare
  // equal.
  may_include_site_ = !host.empty() && RegistrableDomain(host) == host;
}

SessionInclusionRules::SessionInclusionRules(const SessionInclusionRules&) =
    default;
SessionInclusionRules& SessionInclusionRules::operator=(
    const SessionInclusionRules&) = default;
SessionInclusionRules::SessionInclusionRules(SessionInclusionRules&&) noexcept =
    default;
SessionInclusionRules& SessionInclusionRules::operator=(
    SessionInclusionRules&&) noexcept = default;
SessionInclusionRules::~SessionInclusionRules() = default;

std::variant<SessionInclusionRules, SessionError> SessionInclusionRules::Create(
    const url::SecurityOrigin& origin, const SessionScope& scope,
    const url::CanonicalURL& refresh_url) {
  SessionInclusionRules rules(origin);
  // SetIncludeSite does not look at may_include_site_, so the refusal has to happen here.
  if (scope.include_site && !rules.may_include_site_)
    return SessionError(SessionErrorType::kIncludeSiteNotAllowed);
  rules.SetIncludeSite(scope.include_site);
  for (const ScopeSpecification& scope_rule : scope.rules) {
    InclusionResult type = scope_rule.type == ScopeSpecification::Type::kInclude
                               ? InclusionResult::kInclude
                               : InclusionResult::kExclude;
    SessionErrorType error =
        rules.AddUrlRule(type, scope_rule.domain, scope_rule.path);
    if (error != SessionErrorType::kNoError) return SessionError(error);
  }
  if (refresh_url.is_valid()) {
    // A refused rule only means the refresh URL lies outside the scope.
    (void)rules.AddUrlRule(InclusionResult::kExclude,
                           refresh_url.ComponentView(url::HOST),
                           refresh_url.ComponentView(url::PATH));
  }
  return rules;
}

// Rules already in the list are not checked again when this changes, so call it before AddUrlRule.
void SessionInclusionRules::SetIncludeSite(bool include_site) {
  if (include_site) {
    include_site_ = RegistrableSite(origin_);
  } else {
    include_site_.reset();
  }
}

// Checks the path, then the pattern's form, then its reach, and reports the first failure. The
// list is unchanged unless kNoError is returned.
SessionErrorType SessionInclusionRules::AddUrlRule(
    InclusionResult rule_type, std::string_view host_pattern,
    std::string_view path_prefix) {
  if (path_prefix.empty() || path_prefix.front() != '/')
    return SessionErrorType::kRulePathInvalid;
  if (!IsValidHostPattern(host_pattern))
    return SessionErrorType::kRuleHostPatternInvalid;
  const std::string& origin_host = origin_.tuple().host();
  // A pattern that covers the origin's own host is accepted in both modes. That includes "*",
  // whose effect is still bounded by the origin or site test in EvaluateRequestUrl.
  if (!HostMatchesPattern(host_pattern, origin_host)) {
    if (!include_site_) return SessionErrorType::kRuleHostOutsideOrigin;
    // With the site included, a pattern may name other hosts of that site: "*.a.example.com"
    // becomes "a.example.com", whose registrable domain "example.com" equals the origin's.
    std::string_view host = host_pattern;
    if (host.size() > 1 && host.starts_with("*.")) host.remove_prefix(2);
    if (RegistrableDomain(host) != RegistrableDomain(origin_host))
      return SessionErrorType::kRuleHostOutsideSite;
  }
  url_rules_.push_back(UrlRule{rule_type, std::string(host_pattern),
                               std::string(path_prefix)});
  return SessionErrorType::kNoError;
}

SessionInclusionRules::InclusionResult SessionInclusionRules::EvaluateRequestUrl(
    const url::CanonicalURL& url) const {
  if (include_site_) {
    if (!IsSameSiteAsSite(*include_site_, url)) return InclusionResult::kExclude;
  } else if (!origin_.SameAsURLOrigin(url)) {
    return InclusionResult::kExclude;
  }
  std::string_view scheme = url.ComponentView(url::SCHEME);
  // Walking backwards lets a later rule override an earlier one, so the refresh exclusion that
  // Create appends last is consulted first.
  for (auto rule = url_rules_.rbegin(); rule != url_rules_.rend(); ++rule) {
    if (RuleMatchesUrl(*rule, url) && scheme == origin_.tuple().scheme())
      return rule->rule_type;
  }
  return InclusionResult::kInclude;
}

// The initiator must share the site when the site is included, otherwise the exact origin. The URL
// rules play no part.
bool SessionInclusionRules::AllowsRefreshForInitiator(
    const url::SecurityOrigin& initiator) const {
  if (include_site_)
    return RegistrableSite(initiator) == *include_site_;
  return initiator.SameAs(origin_);
}

std::string SessionInclusionRules::DebugString() const {
  std::string text;
  for (const UrlRule& rule : url_rules_) {
    text += "Type=";
    text += rule.rule_type == InclusionResult::kInclude ? "include" : "exclude";
    text += "; Domain=" + rule.host_pattern + "; Path=" + rule.path_prefix +
            "\n";
  }
  return text;
}

// The include flag is written even when false, because FromStoredRecord rejects a record without
// it. may_include_site_ is not stored, as the constructor derives it from the origin.
proto::SessionInclusionRules SessionInclusionRules::ToStoredRecord() const {
  proto::SessionInclusionRules record;
  record.set_origin(origin_.Serialize());
  record.set_include_site(include_site_.has_value());
  for (const UrlRule& rule : url_rules_) {
    proto::UrlRule* stored = record.add_url_rules();
    stored->set_rule_type(rule.rule_type == InclusionResult::kInclude
                              ? proto::INCLUDE
                              : proto::EXCLUDE);
    stored->set_host_pattern(rule.host_pattern);
    stored->set_path_prefix(rule.path_prefix);
  }
  return record;
}

std::optional<SessionInclusionRules> SessionInclusionRules::FromStoredRecord(
    const proto::SessionInclusionRules& record) {
  if (!record.has_origin() || !record.has_include_site()) return std::nullopt;
  url::SecurityOrigin origin{url::CanonicalURL(record.origin())};
  if (origin.opaque()) return std::nullopt;
  SessionScope scope;
  scope.include_site = record.include_site();
  for (const proto::UrlRule& rule : record.url_rules()) {
    ScopeSpecification scope_rule;
    switch (rule.rule_type()) {
      case proto::INCLUDE:
        scope_rule.type = ScopeSpecification::Type::kInclude;
        break;
      case proto::EXCLUDE:
        scope_rule.type = ScopeSpecification::Type::kExclude;
        break;
      // One rule of unknown type discards the whole record; dropping just that rule could change
      // which URLs are covered.
      default:
        return std::nullopt;
    }
    scope_rule.domain = rule.host_pattern();
    scope_rule.path = rule.path_prefix();
    scope.rules.push_back(std::move(scope_rule));
  }
  // No refresh URL is passed, since its exclusion was saved as an ordinary rule and would
  // otherwise be appended twice.
  auto rules = Create(origin, scope, url::CanonicalURL());
  if (auto* built = std::get_if<SessionInclusionRules>(&rules))
    return std::move(*built);
  return std::nullopt;
}

InclusionRulesSummary SessionInclusionRules::ToDescription() const {
  InclusionRulesSummary summary;
  summary.origin = origin_.Serialize();
  summary.include_site = include_site_.has_value();
  for (const UrlRule& rule : url_rules_) {
    summary.url_rules.push_back(UrlRuleSummary{
        rule.rule_type == InclusionResult::kInclude ? InclusionRuleType::kInclude
                                                    : InclusionRuleType::kExclude,
        rule.host_pattern, rule.path_prefix});
  }
  return summary;
}

}  // namespace net::device_bound_sessions
