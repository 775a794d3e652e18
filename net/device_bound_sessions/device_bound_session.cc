#include "net/device_bound_sessions/device_bound_session.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/strings/escape.h"
#include "net/base/schemeful_site.h"
#include "net/device_bound_sessions/registration_request_param.h"
#include "net/url_request/url_request.h"
#include "storage.pb.h"

namespace net::device_bound_sessions {

namespace {

using E = SessionErrorType;

// Three failures pass freely; then 500 ms, growing by half each time, with
// up to a fifth taken off at random, to at most eight minutes.
constexpr RetryBackoffPolicy kRefreshBackoffPolicy = {
    3, 500, 1.5, 0.2, 480000, -1, false};

constexpr base::UnescapeRules::Type kUnescapeAll =
    base::UnescapeRules::Spaces | base::UnescapeRules::Slashes |
    base::UnescapeRules::OtherSpecials;

base::MonotonicClockSource* MonotonicOrDefault(SessionClocks clocks) {
  return clocks.monotonic
             ? clocks.monotonic
             : base::DefaultClocks::Get<base::MonotonicClockSource>();
}

bool IsBareOriginText(std::string_view text, const url::CanonicalURL& url) {
  std::string_view path = url.ComponentView(url::PATH);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\f')) {
    text.remove_suffix(1);
  }
  return path == "/" && !text.ends_with('/');
}

// The checks a refresh URL passes when a session is built or restored.
E CheckRefreshUrl(const url::CanonicalURL& refresh_url,
                  const url::CanonicalURL& site_url) {
  if (!refresh_url.is_valid() || !IsSecureForSessions(refresh_url))
    return E::kInvalidRefreshUrl;
  if (RegistrableSite(refresh_url) != RegistrableSite(site_url))
    return E::kRefreshUrlNotSameSite;
  return E::kNoError;
}

bool AllInitiatorsValid(const std::vector<std::string>& patterns) {
  return std::ranges::all_of(patterns, [](const std::string& pattern) {
    return IsValidHostPattern(pattern);
  });
}

}  // namespace

DeviceBoundSession::DeviceBoundSession(std::string id,
                                       url::CanonicalURL refresh_url,
                                       SessionInclusionRules rules,
                                       SessionClocks clocks)
    : id_(std::move(id)),
      refresh_url_(std::move(refresh_url)),
      inclusion_rules_(std::move(rules)),
      clocks_(clocks),
      refresh_backoff_(&kRefreshBackoffPolicy, MonotonicOrDefault(clocks)) {}

DeviceBoundSession::~DeviceBoundSession() = default;

base::WallTime DeviceBoundSession::WallNow() const {
  return clocks_.wall ? clocks_.wall->Now() : base::WallClockNow();
}

std::variant<std::unique_ptr<DeviceBoundSession>, SessionError>
DeviceBoundSession::CreateIfValid(const SessionParams& params,
                                  SessionClocks clocks) {
  CHECK(!params.session_id.empty());
  const url::CanonicalURL& fetch_url = params.fetch_url;
  if (!fetch_url.is_valid()) return SessionError(E::kInvalidFetchUrl);

  const bool has_origin_text = !params.scope.origin.empty();
  url::CanonicalURL origin_url =
      has_origin_text ? url::CanonicalURL(params.scope.origin) : fetch_url;
  url::SecurityOrigin origin(origin_url);
  if (origin.opaque()) return SessionError(E::kOpaqueScopeOrigin);
  if (has_origin_text && !IsBareOriginText(params.scope.origin, origin_url))
    return SessionError(E::kScopeOriginNotBare);
  if (RegistrableSite(origin_url) != RegistrableSite(fetch_url))
    return SessionError(E::kScopeOriginNotSameSite);

  url::CanonicalURL refresh_url = fetch_url.ResolveRelative(
      base::UnescapeUrlComponent(params.refresh_url, kUnescapeAll));
  if (E error = CheckRefreshUrl(refresh_url, fetch_url); error != E::kNoError)
    return SessionError(error);

  auto rules = SessionInclusionRules::Create(origin, params.scope, refresh_url);
  if (auto* error = std::get_if<SessionError>(&rules)) return *error;

  std::unique_ptr<DeviceBoundSession> session(new DeviceBoundSession(
      params.session_id, std::move(refresh_url),
      std::get<SessionInclusionRules>(std::move(rules)), clocks));
  const base::WallTime now = session->WallNow();
  for (const auto& [name, attributes] : params.credentials) {
    auto craving = CookieCraving::Create(fetch_url, name, attributes, now);
    if (auto* error = std::get_if<SessionError>(&craving)) return *error;
    session->cookie_cravings_.push_back(
        std::get<CookieCraving>(std::move(craving)));
  }
  session->creation_time_ = now;
  session->expiry_time_ = now + kSessionLifetime;
  session->key_state_ = params.key_identifier;
  if (!AllInitiatorsValid(params.allowed_refresh_initiators))
    return SessionError(E::kInvalidRefreshInitiator);
  session->allowed_refresh_initiators_ = params.allowed_refresh_initiators;
  return session;
}

std::unique_ptr<DeviceBoundSession> DeviceBoundSession::FromStoredRecord(
    const proto::Session& record, SessionClocks clocks) {
  if (!record.has_id() || !record.has_refresh_url() ||
      !record.has_inclusion_rules() || !record.has_expiry_time() ||
      !record.has_defer_when_expired() || record.id().empty()) {
    return nullptr;
  }
  url::CanonicalURL refresh_url(record.refresh_url());
  if (!refresh_url.is_valid()) return nullptr;
  std::optional<SessionInclusionRules> rules =
      SessionInclusionRules::FromStoredRecord(record.inclusion_rules());
  if (!rules) return nullptr;
  // A stored refresh URL passes the checks of a new one, so that a damaged
  // or old row never reaches the fetcher with an insecure URL.
  if (CheckRefreshUrl(refresh_url, rules->origin().ToURL()) != E::kNoError)
    return nullptr;

  std::unique_ptr<DeviceBoundSession> session(new DeviceBoundSession(
      record.id(), std::move(refresh_url), std::move(*rules), clocks));
  for (const proto::CookieCraving& stored : record.cookie_cravings()) {
    std::optional<CookieCraving> craving = CookieCraving::FromStoredRecord(stored);
    if (!craving) return nullptr;
    session->cookie_cravings_.push_back(std::move(*craving));
  }
  const base::WallTime now = session->WallNow();
  session->expiry_time_ = base::WallTime::FromMicroseconds(record.expiry_time());
  if (session->expiry_time_ < now) return nullptr;
  session->creation_time_ =
      record.has_creation_time()
          ? base::WallTime::FromMicroseconds(record.creation_time())
          : now;
  session->defer_when_expired_ = record.defer_when_expired();
  std::vector<std::string> initiators(record.allowed_refresh_initiators().begin(),
                                      record.allowed_refresh_initiators().end());
  if (!AllInitiatorsValid(initiators)) return nullptr;
  session->allowed_refresh_initiators_ = std::move(initiators);
  return session;
}

proto::Session DeviceBoundSession::ToStoredRecord() const {
  proto::Session record;
  record.set_id(id_);
  record.set_refresh_url(refresh_url_.spec());
  record.set_defer_when_expired(defer_when_expired_);
  record.set_expiry_time(expiry_time_.ToMicroseconds());
  *record.mutable_inclusion_rules() = inclusion_rules_.ToStoredRecord();
  for (const CookieCraving& craving : cookie_cravings_)
    *record.add_cookie_cravings() = craving.ToStoredRecord();
  record.set_creation_time(creation_time_.ToMicroseconds());
  for (const std::string& pattern : allowed_refresh_initiators_)
    record.add_allowed_refresh_initiators(pattern);
  return record;
}

DeviceSessionKey DeviceBoundSession::key() const {
  return DeviceSessionKey(RegistrableSite(inclusion_rules_.origin()), id_);
}

bool DeviceBoundSession::IncludesUrl(const url::CanonicalURL& url) const {
  return inclusion_rules_.EvaluateRequestUrl(url) ==
         SessionInclusionRules::InclusionResult::kInclude;
}

bool DeviceBoundSession::AllowsRefreshInitiator(
    const std::optional<url::SecurityOrigin>& initiator) const {
  if (!initiator) return true;
  if (inclusion_rules_.AllowsRefreshForInitiator(*initiator)) return true;
  // An opaque initiator (a sandboxed frame) has no host of its own: its
  // precursor's host must not lend it refresh rights.
  const std::string host =
      initiator->opaque() ? std::string() : initiator->tuple().host();
  return std::ranges::any_of(allowed_refresh_initiators_,
                             [&host](const std::string& pattern) {
                               return HostMatchesPattern(pattern, host);
                             });
}

bool DeviceBoundSession::ApplyToRequest(SessionRequestView& request) const {
  const DeviceSessionKey session_key = key();
  if (RegistrableSite(request.url()) == session_key.site)
    request.RaiseUsage(session_key, SessionUsage::kSameSite);
  if (!IncludesUrl(request.url())) return false;
  request.RaiseUsage(session_key, SessionUsage::kInScope);
  if (request.NetLogCaptures()) {
    request.AddNetLogEvent("DBSC_REQUEST",
                           NetLogParams(request.NetLogIncludesSensitive()));
  }
  if (AllowsRefreshInitiator(request.initiator())) return true;
  request.RaiseUsage(session_key, SessionUsage::kInScopeRefreshNotAllowed);
  if (request.NetLogCaptures()) {
    base::DictValue params;
    params.SetCString("refresh_required_reason",
                      "refresh_not_allowed_for_initiator");
    request.AddNetLogEvent("CHECK_DBSC_REFRESH_REQUIRED", std::move(params));
  }
  return false;
}

base::TimeDelta DeviceBoundSession::TimeUntilRefreshNeeded(
    SessionRequestView& request, const CookieAccessTerms& terms) {
  const CookieAccessOptions options = request.SendingOptions();
  const base::WallTime now = WallNow();
  base::TimeDelta shortest = base::TimeDelta::Max();
  for (const CookieCraving& craving : cookie_cravings_) {
    if (!craving.ShouldIncludeForRequest(request, options, terms)) continue;
    auto found = std::ranges::find_if(
        request.cookies_to_send(),
        [&craving](const StoredCookie& cookie) {
          return craving.IsSatisfiedBy(cookie);
        });
    if (found == request.cookies_to_send().end()) {
      if (request.NetLogCaptures()) {
        base::DictValue params;
        params.SetCString("refresh_required_reason", "missing_cookie");
        if (request.NetLogIncludesSensitive())
          params.SetString("refresh_missing_cookie", craving.name);
        request.AddNetLogEvent("CHECK_DBSC_REFRESH_REQUIRED", std::move(params));
      }
      request.RaiseUsage(key(), SessionUsage::kDeferred);
      return base::TimeDelta();
    }
    if (found->IsPersistent()) shortest = std::min(shortest, found->expiry - now);
  }
  // Zero is the answer for a missing cookie: one carried at the very moment
  // it expires is counted as just expired instead.
  if (shortest.IsZero()) shortest = -base::TimeDelta::FromMicroseconds(1);
  last_defer_check_time_ = now;
  minimum_cookie_remaining_ = shortest;
  if (request.NetLogCaptures()) {
    base::DictValue params;
    params.SetCString("refresh_required_reason", "refresh_not_required");
    request.AddNetLogEvent("CHECK_DBSC_REFRESH_REQUIRED", std::move(params));
  }
  return shortest;
}

bool DeviceBoundSession::CanResponseSetCredentials(
    const SessionRequestView& request) const {
  if (!request.HasNetworkDelegate() ||
      (request.load_flags() & LOAD_DO_NOT_SAVE_COOKIES)) {
    return false;
  }
  const CookieAccessOptions options = request.SettingOptions();
  return std::ranges::any_of(cookie_cravings_, [&](const CookieCraving& craving) {
    return craving.CanBeSetByResponse(request, options);
  });
}

void DeviceBoundSession::ExtendExpiry() {
  expiry_time_ = WallNow() + kSessionLifetime;
}

bool DeviceBoundSession::IsRefreshBackedOff() const {
  return refresh_backoff_.ShouldReject();
}

void DeviceBoundSession::RecordRefreshOutcome(bool was_proactive,
                                              SessionErrorType error) {
  switch (static_cast<int32_t>(error)) {
    case 0:
      refresh_backoff_.RecordAttempt(true);
      proactive_refresh_failed_ = false;
      return;
    case 13: case 37: case 82:
      refresh_backoff_.RecordAttempt(false);
      break;
    case 24: case 25: case 26: case 28: case 30: case 36: case 41: case 47:
    case 59: case 60: case 61: case 62: case 63: case 64: case 79: case 80:
      CHECK(false) << "no refresh ends with error " << static_cast<int>(error);
      break;
    default:
      break;
  }
  if (was_proactive) proactive_refresh_failed_ = true;
}

std::optional<base::WallTime> DeviceBoundSession::TakeLastDeferCheckTime() {
  return std::exchange(last_defer_check_time_, std::nullopt);
}

std::optional<base::TimeDelta> DeviceBoundSession::TakeMinimumCookieRemaining() {
  return std::exchange(minimum_cookie_remaining_, std::nullopt);
}

base::DictValue DeviceBoundSession::NetLogParams(bool include_sensitive) const {
  base::DictValue params;
  params.SetString("refresh_url", refresh_url_.spec());
  params.SetString("scope", inclusion_rules_.DebugString());
  base::ListValue credentials;
  for (const CookieCraving& craving : cookie_cravings_)
    credentials.AppendString(craving.DebugString());
  params.SetList("credentials", std::move(credentials));
  if (include_sensitive) params.SetString("session_id", id_);
  return params;
}

SessionDisplay DeviceBoundSession::GetDescription() const {
  SessionDisplay display;
  display.key = key();
  display.refresh_url = refresh_url_;
  display.inclusion_rules = inclusion_rules_.ToDescription();
  for (const CookieCraving& craving : cookie_cravings_)
    display.cookie_cravings.push_back(craving.ToDescription());
  display.expiry_time = expiry_time_;
  display.cached_challenge = cached_challenge_;
  display.allowed_refresh_initiators = allowed_refresh_initiators_;
  return display;
}

RegistrationFetcherParam RegistrationFetcherParam::FromSession(
    const DeviceBoundSession& session) {
  RegistrationFetcherParam param;
  param.endpoint = session.refresh_url();
  param.session_id = session.id();
  param.challenge = session.cached_challenge();
  return param;
}

}  // namespace net::device_bound_sessions
