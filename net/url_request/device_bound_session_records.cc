#include "net/url_request/device_bound_session_records.h"

#include "url/security_origin.h"

namespace net {

DeviceSessionKey::DeviceSessionKey() : site(url::SecurityOrigin()) {}
DeviceSessionKey::DeviceSessionKey(RegistrableSite site, std::string session_id)
    : site(std::move(site)), session_id(std::move(session_id)) {}
DeviceSessionKey::DeviceSessionKey(const DeviceSessionKey&) = default;
DeviceSessionKey& DeviceSessionKey::operator=(const DeviceSessionKey&) =
    default;
DeviceSessionKey::DeviceSessionKey(DeviceSessionKey&&) noexcept = default;
DeviceSessionKey& DeviceSessionKey::operator=(DeviceSessionKey&&) noexcept =
    default;
DeviceSessionKey::~DeviceSessionKey() = default;

bool operator==(const DeviceSessionKey& a, const DeviceSessionKey& b) {
  return a.site == b.site && a.session_id == b.session_id;
}

bool operator<(const DeviceSessionKey& a, const DeviceSessionKey& b) {
  if (a.site < b.site) return true;
  if (b.site < a.site) return false;
  return a.session_id < b.session_id;
}

SessionAccess::SessionAccess() = default;
SessionAccess::SessionAccess(AccessType access_type, DeviceSessionKey key,
                             std::vector<std::string> cookie_names)
    : access_type(access_type),
      key(std::move(key)),
      cookie_names(std::move(cookie_names)) {}
SessionAccess::SessionAccess(const SessionAccess&) = default;
SessionAccess& SessionAccess::operator=(const SessionAccess&) = default;
SessionAccess::SessionAccess(SessionAccess&&) noexcept = default;
SessionAccess& SessionAccess::operator=(SessionAccess&&) noexcept = default;
SessionAccess::~SessionAccess() = default;

CravingSummary::CravingSummary() = default;
CravingSummary::CravingSummary(const CravingSummary&) = default;
CravingSummary& CravingSummary::operator=(const CravingSummary&) = default;
CravingSummary::CravingSummary(CravingSummary&&) noexcept = default;
CravingSummary& CravingSummary::operator=(CravingSummary&&) noexcept = default;
CravingSummary::~CravingSummary() = default;

CravingSummary CravingSummary::FromCookieFields(const CookieFields& craving) {
  CravingSummary summary;
  summary.name = craving.name;
  summary.domain = craving.domain;
  summary.path = craving.path;
  summary.secure = craving.secure;
  summary.httponly = craving.httponly;
  summary.same_site = craving.same_site;
  return summary;
}

InclusionRulesSummary::InclusionRulesSummary() = default;
InclusionRulesSummary::InclusionRulesSummary(const InclusionRulesSummary&) =
    default;
InclusionRulesSummary& InclusionRulesSummary::operator=(
    const InclusionRulesSummary&) = default;
InclusionRulesSummary::InclusionRulesSummary(InclusionRulesSummary&&) noexcept =
    default;
InclusionRulesSummary& InclusionRulesSummary::operator=(
    InclusionRulesSummary&&) noexcept = default;
InclusionRulesSummary::~InclusionRulesSummary() = default;

SessionDisplay::SessionDisplay() = default;
SessionDisplay::SessionDisplay(SessionDisplay&&) noexcept = default;
SessionDisplay& SessionDisplay::operator=(SessionDisplay&&) noexcept = default;
SessionDisplay::~SessionDisplay() = default;

SessionFetchDetail::SessionFetchDetail() = default;
SessionFetchDetail::SessionFetchDetail(const SessionFetchDetail&) = default;
SessionFetchDetail& SessionFetchDetail::operator=(const SessionFetchDetail&) =
    default;
SessionFetchDetail::SessionFetchDetail(SessionFetchDetail&&) noexcept = default;
SessionFetchDetail& SessionFetchDetail::operator=(
    SessionFetchDetail&&) noexcept = default;
SessionFetchDetail::~SessionFetchDetail() = default;

CreationEventDetails::CreationEventDetails() = default;
CreationEventDetails::CreationEventDetails(CreationEventDetails&&) noexcept =
    default;
CreationEventDetails& CreationEventDetails::operator=(
    CreationEventDetails&&) noexcept = default;
CreationEventDetails::~CreationEventDetails() = default;

RefreshEventDetails::RefreshEventDetails() = default;
RefreshEventDetails::RefreshEventDetails(RefreshEventDetails&&) noexcept =
    default;
RefreshEventDetails& RefreshEventDetails::operator=(
    RefreshEventDetails&&) noexcept = default;
RefreshEventDetails::~RefreshEventDetails() = default;

SessionEvent::SessionEvent() : site(url::SecurityOrigin()) {}
SessionEvent::SessionEvent(SessionEvent&&) noexcept = default;
SessionEvent& SessionEvent::operator=(SessionEvent&&) noexcept = default;
SessionEvent::~SessionEvent() = default;

namespace {

SessionEvent NewEvent(RegistrableSite site,
                      std::optional<std::string> session_id,
                      int32_t succeeded) {
  SessionEvent event;
  event.event_id = base::RandomToken::CreateRandom();
  event.site = std::move(site);
  event.session_id = std::move(session_id);
  event.succeeded = succeeded;
  return event;
}

}  // namespace

SessionEvent SessionEvent::Creation(
    RegistrableSite site, std::optional<std::string> session_id,
    int32_t succeeded, int32_t result_code,
    std::optional<SessionDisplay> new_session_display,
    std::optional<SessionFetchDetail> fetch_detail) {
  SessionEvent event =
      NewEvent(std::move(site), std::move(session_id), succeeded);
  CreationEventDetails& details = event.details.emplace<CreationEventDetails>();
  details.result_code = result_code;
  details.new_session_display = std::move(new_session_display);
  details.fetch_detail = std::move(fetch_detail);
  return event;
}

SessionEvent SessionEvent::Refresh(
    RegistrableSite site, std::optional<std::string> session_id,
    int32_t succeeded, int32_t result_code, bool was_proactive_only,
    std::optional<RefreshError> refresh_error,
    std::optional<SessionDisplay> new_session_display) {
  SessionEvent event =
      NewEvent(std::move(site), std::move(session_id), succeeded);
  RefreshEventDetails& details = event.details.emplace<RefreshEventDetails>();
  details.result_code = result_code;
  details.was_proactive_only = was_proactive_only;
  details.refresh_error = std::move(refresh_error);
  details.new_session_display = std::move(new_session_display);
  return event;
}

SessionEvent SessionEvent::Termination(RegistrableSite site,
                                       std::optional<std::string> session_id,
                                       int32_t succeeded,
                                       int32_t deletion_reason) {
  SessionEvent event =
      NewEvent(std::move(site), std::move(session_id), succeeded);
  event.details.emplace<TerminationEventDetails>().deletion_reason =
      deletion_reason;
  return event;
}

SessionEvent SessionEvent::Challenge(RegistrableSite site,
                                     std::optional<std::string> session_id,
                                     int32_t succeeded, int32_t result_code,
                                     std::string challenge) {
  SessionEvent event =
      NewEvent(std::move(site), std::move(session_id), succeeded);
  ChallengeEventDetails& details =
      event.details.emplace<ChallengeEventDetails>();
  details.result_code = result_code;
  details.challenge = std::move(challenge);
  return event;
}

SessionScope::SessionScope() = default;
SessionScope::SessionScope(const SessionScope&) = default;
SessionScope& SessionScope::operator=(const SessionScope&) = default;
SessionScope::SessionScope(SessionScope&&) noexcept = default;
SessionScope& SessionScope::operator=(SessionScope&&) noexcept = default;
SessionScope::~SessionScope() = default;

SessionSetup::SessionSetup()
    : key_identifier(base::RandomToken::CreateRandom()) {}
SessionSetup::SessionSetup(const SessionSetup&) = default;
SessionSetup& SessionSetup::operator=(const SessionSetup&) = default;
SessionSetup::SessionSetup(SessionSetup&&) noexcept = default;
SessionSetup& SessionSetup::operator=(SessionSetup&&) noexcept = default;
SessionSetup::~SessionSetup() = default;

WellKnownEntry::WellKnownEntry() = default;
WellKnownEntry::WellKnownEntry(const WellKnownEntry&) = default;
WellKnownEntry& WellKnownEntry::operator=(const WellKnownEntry&) = default;
WellKnownEntry::WellKnownEntry(WellKnownEntry&&) noexcept = default;
WellKnownEntry& WellKnownEntry::operator=(WellKnownEntry&&) noexcept = default;
WellKnownEntry::~WellKnownEntry() = default;

}  // namespace net
