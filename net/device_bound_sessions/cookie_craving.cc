#include "net/device_bound_sessions/cookie_craving.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/check.h"
#include "base/logging.h"
#include "net/base/url_util.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/parsed_cookie_line.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {

namespace {

// Sorted: looked up by bisection.
constexpr std::array<std::string_view, 5> kAllowedAttributes = {
    "domain", "httponly", "path", "samesite", "secure"};

bool IsAllowedAttribute(std::string_view name) {
  return std::binary_search(kAllowedAttributes.begin(),
                            kAllowedAttributes.end(), name);
}

int PortOf(const url::CanonicalURL& url) { return url.PortOrDefault(); }

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

CookieCraving::CookieCraving() = default;
CookieCraving::CookieCraving(const CookieCraving&) = default;
CookieCraving& CookieCraving::operator=(const CookieCraving&) = default;
CookieCraving::CookieCraving(CookieCraving&&) noexcept = default;
CookieCraving& CookieCraving::operator=(CookieCraving&&) noexcept = default;
CookieCraving::~CookieCraving() = default;

std::variant<CookieCraving, SessionError> CookieCraving::Create(
    const url::CanonicalURL& url, std::string_view name,
    std::string_view attributes, base::WallTime creation_time) {
  CHECK(url.is_valid());
  if (creation_time.IsNull())
    return SessionError(SessionErrorType::kCravingCreationTimeMissing);
  if (!NameCharsAllowed(name))
    return SessionError(SessionErrorType::kCravingNameInvalid);

  std::string line = std::string(name) + "=v;" + std::string(attributes);
  ParsedCookieLine parsed(line);
  if (!parsed.IsValid())
    return SessionError(SessionErrorType::kCravingLineInvalid);
  for (size_t i = 1; i < parsed.pairs().size(); ++i) {
    if (!IsAllowedAttribute(parsed.pairs()[i].first))
      return SessionError(SessionErrorType::kCravingAttributeNotAllowed);
  }

  CookieInclusionVerdict verdict;
  std::optional<std::string> domain =
      ResolveCookieDomain(url, parsed.Domain(), &verdict);
  if (!domain || domain->empty())
    return SessionError(SessionErrorType::kCravingDomainInvalid);
  std::string path = ResolveCookiePath(url, parsed.Path());
  if (!NamePrefixAllows(NamePrefixOf(parsed.Name()), &url, parsed.IsSecure(),
                        parsed.IsHttpOnly(), parsed.Domain(), path)) {
    return SessionError(SessionErrorType::kCravingPrefixInvalid);
  }

  CookieCraving craving;
  craving.name = parsed.Name();
  craving.domain = std::move(*domain);
  craving.path = std::move(path);
  craving.creation = creation_time;
  craving.secure = parsed.IsSecure();
  craving.httponly = parsed.IsHttpOnly();
  craving.same_site = parsed.SameSite().first;
  craving.source_scheme = url.HasSecureTransportScheme()
                              ? CookieSourceScheme::kSecure
                              : CookieSourceScheme::kNonSecure;
  craving.source_port = PortOf(url);
  // The checks above are meant to leave only valid cravings; the name and
  // attributes are a server's, so a gap between them is reported, not a
  // stop.
  if (!craving.IsValid()) {
    DUMP_WILL_BE_CHECK(false) << "CookieCraving-Create: invalid craving";
    return SessionError(SessionErrorType::kCravingNameInvalid);
  }

  // A valid craving always makes a placeholder; a refusal here means the
  // cookie rules and these checks disagree, which is worth a report but
  // not a stop.
  CookieInclusionVerdict placeholder_verdict;
  if (!craving.ToStoredCookie(url, &placeholder_verdict)) {
    DUMP_WILL_BE_CHECK(false) << "CookieCraving-Create: "
                              << placeholder_verdict.ToString();
    return SessionError(SessionErrorType::kCravingNotStorable);
  }
  return craving;
}

bool CookieCraving::IsValid() const {
  // The tokeniser leaves an empty name empty (a name of spaces parses to
  // one).
  std::optional<std::string_view> token = LeadingToken(name);
  const bool tokenised_unchanged =
      name.empty() || (token && *token == name);
  if (!tokenised_unchanged || !NameCharsAllowed(name) || creation.IsNull())
    return false;
  url::CanonHostInfo info;
  if (domain.empty() || CanonicalizeHost(domain, &info) != domain) return false;
  if (path.empty() || path.front() != '/') return false;
  if (!NamePrefixAllows(NamePrefixOf(name), nullptr, secure, httponly, domain,
                        path)) {
    return false;
  }
  // A partitioned cookie must be Secure.
  return !partition_key || secure;
}

bool CookieCraving::IsSatisfiedBy(const StoredCookie& cookie) const {
  CHECK(IsValid());
  CHECK(cookie.IsCanonical());
  return name == cookie.name && domain == cookie.domain &&
         path == cookie.path && secure == cookie.secure &&
         httponly == cookie.httponly && same_site == cookie.same_site &&
         partition_key == cookie.partition_key;
}

std::optional<StoredCookie> CookieCraving::ToStoredCookie(
    const url::CanonicalURL& url, CookieInclusionVerdict* verdict) const {
  // A "__Host-" cookie ("__Host-Http-" included) is host-only, so its
  // domain part stays empty.
  std::string_view domain_part = domain;
  const CookieNamePrefix prefix = NamePrefixOf(name);
  if ((prefix == CookieNamePrefix::kHost ||
       prefix == CookieNamePrefix::kHostHttp) &&
      !url.HostIsIPLiteral()) {
    domain_part = {};
  }
  const base::WallTime now = CookieClockNow();
  // With scheme-bound cookies a cookie set from a secure origin is sent only
  // to secure origins, so the placeholder must be a Secure one to match it.
  const bool placeholder_secure =
      secure || (IsSchemeBoundCookiesEnabled() &&
                 source_scheme == CookieSourceScheme::kSecure);
  std::optional<StoredCookie> cookie = CreateStoredCookieFromParts(
      url, name, "", domain_part, path, now, now + base::TimeDelta::FromDays(1),
      now, placeholder_secure, httponly, same_site, CookiePriority::kMedium, partition_key,
      verdict);
  if (cookie) {
    cookie->source_scheme = source_scheme;
    cookie->source_port = source_port;
  }
  return cookie;
}

bool CookieCraving::ShouldIncludeForRequest(
    const SessionRequestView& request, const CookieAccessOptions& options,
    const CookieAccessTerms& terms) const {
  if (!IncludeForRequestUrl(request.url(), options, terms).verdict.IsInclude())
    return false;
  CookieInclusionVerdict verdict;
  std::optional<StoredCookie> cookie = ToStoredCookie(request.url(), &verdict);
  if (!cookie) {
    DUMP_WILL_BE_CHECK(false) << "CookieCraving-ShouldInclude: "
                              << verdict.ToString();
    return false;
  }
  return request.DelegateAllowsSending(*cookie);
}

bool CookieCraving::CanBeSetByResponse(const SessionRequestView& request,
                                       const CookieAccessOptions& options) const {
  CookieInclusionVerdict verdict;
  std::optional<StoredCookie> cookie = ToStoredCookie(request.url(), &verdict);
  if (!cookie || !verdict.IsInclude() || !request.HasNetworkDelegate() ||
      !request.DelegateAllowsSetting()) {
    return false;
  }
  return cookie
      ->SetPermittedInContext(request.url(), options, CookieAccessTerms(),
                              {"https", "http"})
      .verdict.IsInclude();
}

std::string CookieCraving::DebugString() const {
  std::string text = "Name: " + name + "; Domain: " + domain + "; Path: " +
                     path + "; SecureAttribute: " + BoolText(secure) +
                     "; IsHttpOnly: " + BoolText(httponly) + "; SameSite: ";
  text += SameSiteName(same_site);
  text += "; IsPartitioned: ";
  text += BoolText(partition_key.has_value());
  return text;
}

proto::CookieCraving CookieCraving::ToStoredRecord() const {
  CHECK(IsValid());
  proto::CookieCraving record;
  record.set_name(name);
  record.set_domain(domain);
  record.set_path(path);
  record.set_secure(secure);
  record.set_http_only(httponly);
  record.set_source_port(source_port);
  record.set_creation_time(creation.ToMicroseconds());
  record.set_same_site(
      static_cast<proto::SameSite>(static_cast<int32_t>(same_site) + 1));
  record.set_source_scheme(
      static_cast<proto::SourceScheme>(static_cast<int32_t>(source_scheme)));
  return record;
}

std::optional<CookieCraving> CookieCraving::FromStoredRecord(
    const proto::CookieCraving& record) {
  if (!record.has_name() || !record.has_domain() || !record.has_path() ||
      !record.has_secure() || !record.has_http_only() ||
      !record.has_source_port() || !record.has_creation_time() ||
      !record.has_same_site() || !record.has_source_scheme()) {
    return std::nullopt;
  }
  CookieCraving craving;
  craving.name = record.name();
  craving.domain = record.domain();
  craving.path = record.path();
  craving.secure = record.secure();
  craving.httponly = record.http_only();
  craving.source_port = record.source_port();
  craving.creation = base::WallTime::FromMicroseconds(record.creation_time());
  craving.same_site =
      static_cast<CookieSameSite>(static_cast<int32_t>(record.same_site()) - 1);
  craving.source_scheme =
      static_cast<CookieSourceScheme>(static_cast<int32_t>(record.source_scheme()));
  if (!craving.IsValid()) return std::nullopt;
  return craving;
}

CravingSummary CookieCraving::ToDescription() const {
  return CravingSummary::FromCookieFields(*this);
}

}  // namespace net::device_bound_sessions
