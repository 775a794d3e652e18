// What a device-bound session needs to know of a URL request, and where it
// records its use: the URL request layer implements this over a request
// (its cookie options come from the request's same-site context), tests
// over plain values.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_REQUEST_VIEW_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_REQUEST_VIEW_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/values.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/stored_cookie.h"
#include "net/url_request/device_bound_session_records.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net::device_bound_sessions {

using net::SessionUseLevel;
// The library's own name for the levels.
using SessionUsage = SessionUseLevel;

class SessionRequestView {
 public:
  virtual ~SessionRequestView() = default;

  virtual const url::CanonicalURL& url() const = 0;
  virtual const std::optional<url::SecurityOrigin>& initiator() const = 0;
  virtual int32_t load_flags() const = 0;
  // The cookies the request is about to send.
  virtual const std::vector<StoredCookie>& cookies_to_send() const = 0;
  // The options for sending cookies with the request and for setting them
  // from its response.
  virtual CookieAccessOptions SendingOptions() const = 0;
  virtual CookieAccessOptions SettingOptions() const = 0;

  // The network delegate's answers; none without a delegate.
  virtual bool HasNetworkDelegate() const = 0;
  virtual bool DelegateAllowsSending(const StoredCookie& cookie) const = 0;
  virtual bool DelegateAllowsSetting() const = 0;

  virtual void RaiseUsage(const DeviceSessionKey& key, SessionUsage usage) = 0;

  virtual bool NetLogCaptures() const = 0;
  virtual bool NetLogIncludesSensitive() const = 0;
  virtual void AddNetLogEvent(std::string_view name, base::DictValue params) = 0;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_REQUEST_VIEW_H_
