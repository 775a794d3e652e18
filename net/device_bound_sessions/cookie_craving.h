// A cookie that a device-bound session protects: every identifying field
// of a cookie (name, domain, path, flags, same-site mode, partition key)
// without a value or an expiry. A request in the session's scope that
// lacks a cookie satisfying a craving waits for a refresh.

#ifndef NET_DEVICE_BOUND_SESSIONS_COOKIE_CRAVING_H_
#define NET_DEVICE_BOUND_SESSIONS_COOKIE_CRAVING_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/time/time.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/stored_cookie.h"
#include "net/device_bound_sessions/session_error.h"
#include "net/device_bound_sessions/session_request_view.h"
#include "net/url_request/device_bound_session_records.h"
#include "url/canonical_url.h"

namespace net::device_bound_sessions {

namespace proto {
class CookieCraving;
}

class CookieCraving : public CookieFields {
 public:
  // The craving of the cookie `name` with the cookie attribute text
  // `attributes` ("Path=/; Secure"), as set from `url`, which must be valid.
  // Only Domain, Path, Secure, HttpOnly and SameSite may appear.
  static std::variant<CookieCraving, SessionError> Create(
      const url::CanonicalURL& url, std::string_view name,
      std::string_view attributes, base::WallTime creation_time);

  // None when a field is missing or the craving would be invalid.
  static std::optional<CookieCraving> FromStoredRecord(
      const proto::CookieCraving& record);

  CookieCraving(const CookieCraving&);
  CookieCraving& operator=(const CookieCraving&);
  CookieCraving(CookieCraving&&) noexcept;
  CookieCraving& operator=(CookieCraving&&) noexcept;
  ~CookieCraving() override;

  bool IsValid() const;
  // Same name, domain, path, flags, same-site mode and partition key; the
  // value and the times do not matter.
  bool IsSatisfiedBy(const StoredCookie& cookie) const;
  // The valueless cookie that stands for the craving in cookie checks, or
  // none with the reasons in `verdict`.
  std::optional<StoredCookie> ToStoredCookie(
      const url::CanonicalURL& url, CookieInclusionVerdict* verdict) const;

  // Whether the craving's cookie would go out with the request.
  bool ShouldIncludeForRequest(const SessionRequestView& request,
                               const CookieAccessOptions& options,
                               const CookieAccessTerms& terms) const;
  // Whether a response to the request could store a cookie satisfying it.
  bool CanBeSetByResponse(const SessionRequestView& request,
                          const CookieAccessOptions& options) const;

  std::string DebugString() const;
  proto::CookieCraving ToStoredRecord() const;
  CravingSummary ToDescription() const;

 private:
  CookieCraving();
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_COOKIE_CRAVING_H_
