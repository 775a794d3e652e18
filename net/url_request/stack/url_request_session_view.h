// The session view of a URL request of this network stack: what the
// session service reads of the request, and where it records the request's
// use of sessions (in the request itself). With the context's side, it is
// what the stack hands the session service it makes.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_SESSION_VIEW_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_SESSION_VIEW_H_

#include <vector>

#include "net/device_bound_sessions/session_request_stack.h"
#include "net/device_bound_sessions/session_service_request.h"
#include "net/url_request/network_delegate.h"
#include "net/url_request/stack/url_request_context_impl.h"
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
  URLRequestImpl* const request_;
  base::WeakHandle<URLRequestImpl> weak_request_;
  NetworkDelegate* const delegate_;
  std::vector<StoredCookie> cookies_;
};

// The session service's side of a context of this stack: its requests are
// all URLRequestImpl, viewed with the context's network delegate.
class ContextSessionRequestStack : public SessionRequestStack {
 public:
  // `context` must outlive the stack.
  explicit ContextSessionRequestStack(URLRequestContextImpl* context)
      : context_(context) {}

  URLRequestContext* context() const override { return context_; }
  NetLog* net_log() const override { return context_->net_log(); }
  std::unique_ptr<SessionServiceRequest> ViewOf(
      URLRequest& request) const override {
    return std::make_unique<UrlRequestSessionView>(
        static_cast<URLRequestImpl*>(&request), context_->network_delegate());
  }

 private:
  URLRequestContextImpl* const context_;
};

}  // namespace net::device_bound_sessions

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_SESSION_VIEW_H_
