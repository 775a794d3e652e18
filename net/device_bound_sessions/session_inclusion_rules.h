// The scope of a device-bound session: the origin that registered it,
// whether its whole site is covered, and ordered include and exclude rules
// of a host pattern with a path prefix. The latest matching rule decides.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_INCLUSION_RULES_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_INCLUSION_RULES_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/device_bound_sessions/session_error.h"
#include "net/url_request/device_bound_session_records.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net::device_bound_sessions {

namespace proto {
class SessionInclusionRules;
}

// "*", a host name, or "*." and a host name, with no other "*".
bool IsValidHostPattern(std::string_view host_pattern);
// "*." + H matches hosts below H (never H itself, never an IP literal);
// anything else matches only the same bytes.
bool HostMatchesPattern(std::string_view host_pattern, std::string_view host);

class SessionInclusionRules {
 public:
  enum class InclusionResult : int32_t {
    kExclude = 0,
    kInclude = 1,
  };

  struct UrlRule {
    InclusionResult rule_type = InclusionResult::kExclude;
    std::string host_pattern;
    std::string path_prefix;
  };

  // Builds the rules of `origin` from a registration's scope. A valid
  // `refresh_url` adds a last exclude rule for itself, so the refresh
  // request never waits on its own session.
  static std::variant<SessionInclusionRules, SessionError> Create(
      const url::SecurityOrigin& origin, const SessionScope& scope,
      const url::CanonicalURL& refresh_url);

  // The rules of a stored record, which pass the same checks as new ones;
  // none when the record is unusable.
  static std::optional<SessionInclusionRules> FromStoredRecord(
      const proto::SessionInclusionRules& record);

  SessionInclusionRules(const SessionInclusionRules&);
  SessionInclusionRules& operator=(const SessionInclusionRules&);
  SessionInclusionRules(SessionInclusionRules&&) noexcept;
  SessionInclusionRules& operator=(SessionInclusionRules&&) noexcept;
  ~SessionInclusionRules();

  // Only an origin at the root of its site may include the site.
  void SetIncludeSite(bool include_site);
  // 0 when the rule was appended, else the error number (73 to 76).
  SessionErrorType AddUrlRule(InclusionResult rule_type,
                              std::string_view host_pattern,
                              std::string_view path_prefix);

  InclusionResult EvaluateRequestUrl(const url::CanonicalURL& url) const;
  bool AllowsRefreshForInitiator(const url::SecurityOrigin& initiator) const;

  // "Type=include; Domain=<pattern>; Path=<prefix>\n" per rule.
  std::string DebugString() const;
  proto::SessionInclusionRules ToStoredRecord() const;
  InclusionRulesSummary ToDescription() const;

  const url::SecurityOrigin& origin() const { return origin_; }
  bool may_include_site() const { return may_include_site_; }
  const std::optional<RegistrableSite>& include_site() const {
    return include_site_;
  }
  const std::vector<UrlRule>& url_rules() const { return url_rules_; }

 private:
  explicit SessionInclusionRules(const url::SecurityOrigin& origin);

  url::SecurityOrigin origin_;
  bool may_include_site_ = false;
  std::optional<RegistrableSite> include_site_;
  std::vector<UrlRule> url_rules_;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_INCLUSION_RULES_H_
