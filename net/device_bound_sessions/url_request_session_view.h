// The session view of a URL request of this network stack: what the
// session service reads of the request, and where it records the request's
// use of sessions (in the request itself).

#ifndef NET_DEVICE_BOUND_SESSIONS_URL_REQUEST_SESSION_VIEW_H_
#define NET_DEVICE_BOUND_SESSIONS_URL_REQUEST_SESSION_VIEW_H_

#include <vector>

#include "net/device_bound_sessions/session_service_request.h"
#include "net/url_request/network_delegate.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net::device_bound_sessions {

class UrlRequestSessionView : public SessionServiceRequest {
 public:
  // Both must outlive the view; `delegate` may be null.
  UrlRequestSessionView(URLRequestImpl* request, NetworkDelegate* delegate);
  ~UrlRequestSessionView() override;

  const url::CanonicalURL& url() const override;
  const std::optional<url::SecurityOrigin>& initiator() const override;
  int32_t load_flags() const override;
  const std::vector<StoredCookie>& cookies_to_send() const override;
  // Strict when the site for cookies is first-party for the URL, else
  // cross-site.
  CookieAccessOptions SendingOptions() const override;
  CookieAccessOptions SettingOptions() const override;
  bool HasNetworkDelegate() const override;
  bool DelegateAllowsSending(const StoredCookie& cookie) const override;
  bool DelegateAllowsSetting() const override;
  void RaiseUsage(const DeviceSessionKey& key, SessionUsage usage) override;
  bool NetLogCaptures() const override;
  bool NetLogIncludesSensitive() const override;
  void AddNetLogEvent(std::string_view name, base::DictValue params) override;
  int32_t usage_mode() const override;
  std::optional<DeferralResult> DeferralResultFor(
      const DeviceSessionKey& key) const override;
  const IsolationInfo& isolation_info() const override;
  bool IsAlive() const override { return weak_request_.get() != nullptr; }
  SessionAccessCallback on_access() const override;
  std::unique_ptr<SessionServiceRequest> Handle() const override;

  SessionUsage UsageOf(const DeviceSessionKey& key) const;

 private:
  CookieAccessOptions Options() const;

  URLRequestImpl* const request_;
  base::WeakHandle<URLRequestImpl> weak_request_;
  NetworkDelegate* const delegate_;
  std::vector<StoredCookie> cookies_;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_URL_REQUEST_SESSION_VIEW_H_
