// The value records that the device-bound session service, the URL request
// and the HTTP job exchange: the key naming a session, a session's use by a
// request, the display summary of a session, the events told to observers,
// and what a registration response set up. Plain values: copyable unless
// said otherwise, movable.

#ifndef NET_URL_REQUEST_DEVICE_BOUND_SESSION_RECORDS_H_
#define NET_URL_REQUEST_DEVICE_BOUND_SESSION_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "base/token.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/site_for_cookies.h"
#include "net/cookies/stored_cookie.h"
#include "url/canonical_url.h"

namespace net {

// Names one session: the site it belongs to and its id there. Ordered by
// site, then by id (byte-wise), so the keys of one site are adjacent.
struct DeviceSessionKey {
  // A default (opaque) site and an empty id.
  DeviceSessionKey();
  DeviceSessionKey(RegistrableSite site, std::string session_id);
  DeviceSessionKey(const DeviceSessionKey&);
  DeviceSessionKey& operator=(const DeviceSessionKey&);
  DeviceSessionKey(DeviceSessionKey&&) noexcept;
  DeviceSessionKey& operator=(DeviceSessionKey&&) noexcept;
  ~DeviceSessionKey();

  friend bool operator==(const DeviceSessionKey& a, const DeviceSessionKey& b);
  friend bool operator<(const DeviceSessionKey& a, const DeviceSessionKey& b);

  RegistrableSite site;
  std::string session_id;
};

// One use of a session by a request, or its end.
struct SessionAccess {
  enum class AccessType : int32_t {
    kCreated = 0,
    kUsed = 1,
    kTerminated = 2,
  };

  SessionAccess();
  SessionAccess(AccessType access_type, DeviceSessionKey key,
                std::vector<std::string> cookie_names = {});
  SessionAccess(const SessionAccess&);
  SessionAccess& operator=(const SessionAccess&);
  SessionAccess(SessionAccess&&) noexcept;
  SessionAccess& operator=(SessionAccess&&) noexcept;
  ~SessionAccess();

  friend bool operator==(const SessionAccess&, const SessionAccess&) = default;

  AccessType access_type = AccessType::kCreated;
  DeviceSessionKey key;
  // Filled only for a termination: the names of the session's cookie
  // cravings.
  std::vector<std::string> cookie_names;
};

// Hears the session accesses made for one request (may be null).
using SessionAccessCallback = base::ReusableCallback<void(const SessionAccess&)>;

// Summary of one cookie a session requires (one cookie craving).
struct CravingSummary {
  CravingSummary();
  CravingSummary(const CravingSummary&);
  CravingSummary& operator=(const CravingSummary&);
  CravingSummary(CravingSummary&&) noexcept;
  CravingSummary& operator=(CravingSummary&&) noexcept;
  ~CravingSummary();

  // The summary of a craving: cravings derive from CookieFields, the common
  // fields of cookie records, and keep their name, domain, path, Secure,
  // HttpOnly and SameSite there.
  static CravingSummary FromCookieFields(const CookieFields& craving);

  friend bool operator==(const CravingSummary&,
                         const CravingSummary&) = default;

  std::string name;
  std::string domain;
  std::string path;
  bool secure = false;
  bool httponly = false;
  SameSiteAttribute same_site = SameSiteAttribute::kUnspecified;
};

// How one rule of a session's scope decides.
enum class InclusionRuleType : int32_t {
  kExclude = 0,
  kInclude = 1,
};

// One rule of a session's scope summary.
struct UrlRuleSummary {
  friend bool operator==(const UrlRuleSummary&,
                         const UrlRuleSummary&) = default;

  InclusionRuleType rule_type = InclusionRuleType::kExclude;
  std::string host_pattern;
  std::string path_prefix;
};

// The scope summary of a session (its inclusion rules, as observers see
// them): the serialised origin, whether the whole site is covered, and the
// rules in order.
struct InclusionRulesSummary {
  InclusionRulesSummary();
  InclusionRulesSummary(const InclusionRulesSummary&);
  InclusionRulesSummary& operator=(const InclusionRulesSummary&);
  InclusionRulesSummary(InclusionRulesSummary&&) noexcept;
  InclusionRulesSummary& operator=(InclusionRulesSummary&&) noexcept;
  ~InclusionRulesSummary();

  friend bool operator==(const InclusionRulesSummary&,
                         const InclusionRulesSummary&) = default;

  std::string origin;
  bool include_site = false;
  std::vector<UrlRuleSummary> url_rules;
};

// Summary of one session, for queries and events. Movable only.
struct SessionDisplay {
  SessionDisplay();
  SessionDisplay(const SessionDisplay&) = delete;
  SessionDisplay& operator=(const SessionDisplay&) = delete;
  SessionDisplay(SessionDisplay&&) noexcept;
  SessionDisplay& operator=(SessionDisplay&&) noexcept;
  ~SessionDisplay();

  DeviceSessionKey key;
  url::CanonicalURL refresh_url;
  InclusionRulesSummary inclusion_rules;
  std::vector<CravingSummary> cookie_cravings;
  base::WallTime expiry_time;
  std::optional<std::string> cached_challenge;
  std::vector<std::string> allowed_refresh_initiators;
};

// What an unsuccessful registration or refresh fetch reports with an event.
// A default detail has an empty URL and nothing present.
struct SessionFetchDetail {
  SessionFetchDetail();
  SessionFetchDetail(const SessionFetchDetail&);
  SessionFetchDetail& operator=(const SessionFetchDetail&);
  SessionFetchDetail(SessionFetchDetail&&) noexcept;
  SessionFetchDetail& operator=(SessionFetchDetail&&) noexcept;
  ~SessionFetchDetail();

  // The last URL of the fetch's redirect chain.
  url::CanonicalURL url;
  // A NetError, when the fetch failed below HTTP.
  std::optional<int32_t> net_error;
  // The HTTP status, when a response other than 200 arrived.
  std::optional<int32_t> http_status;
  // What the fetching code passes on from that response.
  std::optional<std::string> response_body;
};

// The four kinds of event and what each carries.
struct CreationEventDetails {
  CreationEventDetails();
  CreationEventDetails(CreationEventDetails&&) noexcept;
  CreationEventDetails& operator=(CreationEventDetails&&) noexcept;
  ~CreationEventDetails();

  int32_t result_code = 0;
  std::optional<SessionDisplay> new_session_display;
  std::optional<SessionFetchDetail> fetch_detail;
};

struct RefreshError {
  int32_t code = 0;
  SessionFetchDetail fetch_detail;
};

struct RefreshEventDetails {
  RefreshEventDetails();
  RefreshEventDetails(RefreshEventDetails&&) noexcept;
  RefreshEventDetails& operator=(RefreshEventDetails&&) noexcept;
  ~RefreshEventDetails();

  int32_t result_code = 0;
  // The refresh was a proactive one only.
  bool was_proactive_only = false;
  std::optional<RefreshError> refresh_error;
  std::optional<SessionDisplay> new_session_display;
};

struct TerminationEventDetails {
  int32_t deletion_reason = 0;
};

struct ChallengeEventDetails {
  int32_t result_code = 0;
  std::string challenge;
};

// One event for event observers. Movable only (it may hold a display).
struct SessionEvent {
  // The alternative's index in `details`.
  enum class Kind : int32_t {
    kCreation = 0,
    kRefresh = 1,
    kTermination = 2,
    kChallenge = 3,
  };
  using Details = std::variant<CreationEventDetails, RefreshEventDetails,
                               TerminationEventDetails, ChallengeEventDetails>;

  SessionEvent();
  SessionEvent(SessionEvent&&) noexcept;
  SessionEvent& operator=(SessionEvent&&) noexcept;
  ~SessionEvent();

  // The builders: each makes a fresh event id and fills its alternative.
  // `succeeded` is 1 when the operation's result code is 0 (always 1 for a
  // termination).
  static SessionEvent Creation(
      RegistrableSite site, std::optional<std::string> session_id,
      int32_t succeeded, int32_t result_code,
      std::optional<SessionDisplay> new_session_display,
      std::optional<SessionFetchDetail> fetch_detail);
  static SessionEvent Refresh(
      RegistrableSite site, std::optional<std::string> session_id,
      int32_t succeeded, int32_t result_code, bool was_proactive_only,
      std::optional<RefreshError> refresh_error,
      std::optional<SessionDisplay> new_session_display);
  static SessionEvent Termination(RegistrableSite site,
                                  std::optional<std::string> session_id,
                                  int32_t succeeded, int32_t deletion_reason);
  static SessionEvent Challenge(RegistrableSite site,
                                std::optional<std::string> session_id,
                                int32_t succeeded, int32_t result_code,
                                std::string challenge);

  Kind kind() const { return static_cast<Kind>(details.index()); }

  base::RandomToken event_id;
  RegistrableSite site;
  std::optional<std::string> session_id;
  int32_t succeeded = 0;
  Details details;
};

// One rule of a registration's scope.
struct ScopeSpecification {
  enum class Type : int32_t {
    kInclude = 0,
    kExclude = 1,
  };

  friend bool operator==(const ScopeSpecification&,
                         const ScopeSpecification&) = default;

  Type type = Type::kInclude;
  std::string domain;
  std::string path;
};

// The scope a registration asks for.
struct SessionScope {
  SessionScope();
  SessionScope(const SessionScope&);
  SessionScope& operator=(const SessionScope&);
  SessionScope(SessionScope&&) noexcept;
  SessionScope& operator=(SessionScope&&) noexcept;
  ~SessionScope();

  friend bool operator==(const SessionScope&, const SessionScope&) = default;

  bool include_site = false;
  std::vector<ScopeSpecification> rules;
  std::string origin;
};

// One registration read from a response.
struct SessionSetup {
  // Empty texts and URL, a scope without the site and rules, no
  // credentials, a fresh key identifier, no initiators.
  SessionSetup();
  SessionSetup(const SessionSetup&);
  SessionSetup& operator=(const SessionSetup&);
  SessionSetup(SessionSetup&&) noexcept;
  SessionSetup& operator=(SessionSetup&&) noexcept;
  ~SessionSetup();

  std::string session_id;
  url::CanonicalURL fetch_url;
  std::string refresh_url;
  SessionScope scope;
  // (name, attributes) of each credential.
  std::vector<std::pair<std::string, std::string>> credentials;
  base::RandomToken key_identifier;
  std::vector<std::string> allowed_refresh_initiators;
};

// What a registration's well-known document said for a site.
struct WellKnownEntry {
  WellKnownEntry();
  WellKnownEntry(const WellKnownEntry&);
  WellKnownEntry& operator=(const WellKnownEntry&);
  WellKnownEntry(WellKnownEntry&&) noexcept;
  WellKnownEntry& operator=(WellKnownEntry&&) noexcept;
  ~WellKnownEntry();

  friend bool operator==(const WellKnownEntry&,
                         const WellKnownEntry&) = default;

  std::optional<std::vector<std::string>> relying_origins;
  std::optional<std::vector<std::string>> registering_origins;
  std::optional<std::string> provider_origin;
};

// How a request met a session; a request keeps the highest value per
// session key.
enum class SessionUseLevel : int32_t {
  kUnknown = 0,
  kNoUsage = 1,
  kSameSite = 2,
  kInScope = 3,
  kInScopeRefreshNotAllowed = 4,
  kDeferred = 7,
};

// Why a deferred request resumed. 3, 6 and 7 come from the outcome classes
// of failed refreshes.
enum class DeferralResult : int32_t {
  Refreshed = 0,
  SessionsLoaded = 1,
  Unreachable = 2,
  ServerError = 3,
  QuotaExceeded = 4,
  FatalError = 5,
  QuotaFailure = 6,
  NotRefreshed = 7,
  KeyRestoreFailed = 8,
};

// A request must wait: for the stored sessions to load, or for the refresh
// of the named session.
struct DeferralAnswer {
  bool is_pending_initialization = false;
  std::optional<std::string> session_id;
};

}  // namespace net

#endif  // NET_URL_REQUEST_DEVICE_BOUND_SESSION_RECORDS_H_
