// One device-bound session: its id, refresh URL, scope, the cookies it
// protects, its lifetime and the state of its signing key. Built from
// validated instructions or restored from the store, it answers whether a
// request belongs to it, whether the request must wait for a refresh, and
// whether a response could set its cookies.

#ifndef NET_DEVICE_BOUND_SESSIONS_DEVICE_BOUND_SESSION_H_
#define NET_DEVICE_BOUND_SESSIONS_DEVICE_BOUND_SESSION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/retry_backoff.h"
#include "net/device_bound_sessions/cookie_craving.h"
#include "net/device_bound_sessions/session_error.h"
#include "net/device_bound_sessions/session_inclusion_rules.h"
#include "net/device_bound_sessions/session_instructions.h"
#include "net/device_bound_sessions/session_request_view.h"
#include "net/device_bound_sessions/signature_algorithm.h"
#include "net/device_bound_sessions/unexportable_key_types.h"
#include "url/canonical_url.h"

namespace net::device_bound_sessions {

namespace proto {
class Session;
}

using KeyServiceError = unexportable_keys::KeyServiceError;

// The clocks a session reads; null members read the process's clocks.
struct SessionClocks {
  base::WallClockSource* wall = nullptr;
  base::MonotonicClockSource* monotonic = nullptr;
};

class DeviceBoundSession {
 public:
  using KeyState = std::variant<SigningKeyId, KeyServiceError>;

  // A session lives this long after it is built or last extended.
  static constexpr base::TimeDelta kSessionLifetime =
      base::TimeDelta::FromDays(400);

  static std::variant<std::unique_ptr<DeviceBoundSession>, SessionError>
  CreateIfValid(const SessionParams& params, SessionClocks clocks = {});
  // None when the record is incomplete or fails the creation checks.
  static std::unique_ptr<DeviceBoundSession> FromStoredRecord(
      const proto::Session& record, SessionClocks clocks = {});

  DeviceBoundSession(const DeviceBoundSession&) = delete;
  DeviceBoundSession& operator=(const DeviceBoundSession&) = delete;
  ~DeviceBoundSession();

  // The key state, cached challenge, back-off and check values are not
  // stored; the store adds the wrapped key.
  proto::Session ToStoredRecord() const;

  bool ApplyToRequest(SessionRequestView& request) const;
  bool IncludesUrl(const url::CanonicalURL& url) const;
  bool AllowsRefreshInitiator(
      const std::optional<url::SecurityOrigin>& initiator) const;
  // Zero when a protected cookie is missing from the request; otherwise the
  // shortest remaining lifetime of the protected cookies it carries (never
  // zero: a cookie at its very expiry counts 1 µs past it).
  base::TimeDelta TimeUntilRefreshNeeded(SessionRequestView& request,
                                         const CookieAccessTerms& terms);
  bool CanResponseSetCredentials(const SessionRequestView& request) const;

  void ExtendExpiry();
  bool IsRefreshBackedOff() const;
  // `error` 0 is a success. Errors that only a registration can end with
  // stop the process.
  void RecordRefreshOutcome(bool was_proactive, SessionErrorType error);
  std::optional<base::WallTime> TakeLastDeferCheckTime();
  std::optional<base::TimeDelta> TakeMinimumCookieRemaining();

  base::DictValue NetLogParams(bool include_sensitive) const;
  SessionDisplay GetDescription() const;
  DeviceSessionKey key() const;

  const std::string& id() const { return id_; }
  const url::CanonicalURL& refresh_url() const { return refresh_url_; }
  const SessionInclusionRules& inclusion_rules() const {
    return inclusion_rules_;
  }
  const std::vector<CookieCraving>& cookie_cravings() const {
    return cookie_cravings_;
  }
  bool defer_when_expired() const { return defer_when_expired_; }
  base::WallTime creation_time() const { return creation_time_; }
  // A refreshed session keeps the creation time of the one it replaces.
  void set_creation_time(base::WallTime time) { creation_time_ = time; }
  const RetryBackoff& refresh_backoff() const { return refresh_backoff_; }
  const std::optional<base::WallTime>& last_defer_check_time() const {
    return last_defer_check_time_;
  }
  const std::optional<base::TimeDelta>& minimum_cookie_remaining() const {
    return minimum_cookie_remaining_;
  }
  base::WallTime expiry_time() const { return expiry_time_; }
  const KeyState& key_state() const { return key_state_; }
  void set_key_state(KeyState state) { key_state_ = std::move(state); }
  const std::optional<std::string>& cached_challenge() const {
    return cached_challenge_;
  }
  void set_cached_challenge(std::string challenge) {
    cached_challenge_ = std::move(challenge);
  }
  bool proactive_refresh_failed() const { return proactive_refresh_failed_; }
  const std::vector<std::string>& allowed_refresh_initiators() const {
    return allowed_refresh_initiators_;
  }

 private:
  DeviceBoundSession(std::string id, url::CanonicalURL refresh_url,
                     SessionInclusionRules rules, SessionClocks clocks);

  base::WallTime WallNow() const;

  std::string id_;
  url::CanonicalURL refresh_url_;
  SessionInclusionRules inclusion_rules_;
  std::vector<CookieCraving> cookie_cravings_;
  bool defer_when_expired_ = true;
  base::WallTime creation_time_;
  base::WallTime expiry_time_;
  KeyState key_state_ = KeyServiceError::kKeyNotReady;
  std::optional<std::string> cached_challenge_;
  SessionClocks clocks_;
  RetryBackoff refresh_backoff_;
  std::vector<std::string> allowed_refresh_initiators_;
  std::optional<base::WallTime> last_defer_check_time_;
  std::optional<base::TimeDelta> minimum_cookie_remaining_;
  bool proactive_refresh_failed_ = false;
};

// The session service's name for the record.
using BoundSession = DeviceBoundSession;
using SessionDescription = SessionDisplay;

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_DEVICE_BOUND_SESSION_H_
