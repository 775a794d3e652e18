/*
 * Holds the part of URLRequest that does not depend on the carrier, and the delegate's default
 * answers, several of which act back on the request by cancelling it. The derived getters combine
 * fields set by the user with what the carrier supplies through virtual methods, such as the URL
 * chain and the response headers.
 */
#include "net/url_request/url_request.h"

#include "base/check.h"
#include "net/base/net_errors.h"

namespace net {

URLRequestDelegate::~URLRequestDelegate() = default;

// Neither defers nor cancels, so a user that does not override this lets redirects go ahead.
void URLRequestDelegate::OnReceivedRedirect(URLRequest* /*request*/,
                                            const RedirectInfo& /*info*/,
                                            bool* /*defer_redirect*/) {}

void URLRequestDelegate::OnAuthRequired(URLRequest* request) {
  request->CancelAuth();
}

int URLRequestDelegate::OnConnected(URLRequest* /*request*/,
                                    const TransportInfo& /*info*/,
                                    NetCompletionCallback /*callback*/) {
  // The callback can be dropped, since only ERR_IO_PENDING promises to run it.
  return OK;
}

void URLRequestDelegate::OnCertificateRequested(
    URLRequest* request, const SSLCertRequestInfo& /*cert_request_info*/) {
  request->CancelWithError(ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
}

void URLRequestDelegate::OnSSLCertificateError(URLRequest* request,
                                               int /*net_error*/,
                                               const SSLInfo& /*ssl_info*/,
                                               bool /*is_fatal*/) {
  // The request ends with ERR_ABORTED, not with the certificate error; a user who wants that error
  // has to override this.
  request->CancelWithError(ERR_ABORTED);
}

void URLRequestDelegate::OnLocalNetworkAccessPermissionRequired(
    URLRequest* request) {
  request->CancelWithError(ERR_LOCAL_NETWORK_PERMISSION_MISSING);
}

namespace {

// The isolation information of a request that is given none. Requests share
// copies of one value: a value of its own per request would draw a random
// nonce for its null site for cookies, which nothing compares or sends.
const IsolationInfo& UnsetIsolationInfo() {
  // Never deleted, so the reference stays valid even during shutdown.
  static const IsolationInfo* const kUnset = new IsolationInfo();
  return *kUnset;
}

}  // namespace

URLRequest::URLRequest(const url::CanonicalURL& url,
                       NetRequestPriority priority,
                       URLRequestDelegate* delegate,
                       const NetLogSource& net_log_source)
    : url_(url),
      priority_(priority),
      delegate_(delegate),
      net_log_source_(net_log_source),
      isolation_info_(UnsetIsolationInfo()) {
  CHECK(delegate_);
}

URLRequest::~URLRequest() = default;

std::optional<CookiePartitionKey> URLRequest::cookie_partition_key() const {
  const IsolationInfo& isolation = isolation_info();
  // The site for cookies comes from the isolation information, not from the request's own field.
  // Because the current URL takes part, the key may change after a redirect.
  return CookiePartitionKey::FromIsolationKey(
      isolation.network_isolation_key(), isolation.site_for_cookies(),
      current_url(),
      isolation.request_type() == IsolationInfo::RequestType::kMainFrame ||
          force_main_frame_for_same_site_cookies_);
}

UploadProgress URLRequest::GetUploadProgress() const {
  return upload_ ? upload_->GetUploadProgress() : UploadProgress();
}

std::optional<std::string> URLRequest::GetResponseHeaderByName(
    std::string_view name) const {
  const HttpResponseHeaders* headers = response_headers();
  if (!headers) return std::nullopt;
  return headers->JoinedValue(name);
}

void URLRequest::SetLoadFlags(int32_t flags) {
  // After DisallowCredentials the caller must repeat the flag: LOAD_BYPASS_CACHE alone (2) fails
  // here, 2 | 64 = 66 passes.
  CHECK(allow_credentials_ || (flags & LOAD_DO_NOT_SAVE_COOKIES))
      << "a request without credentials saves no cookies";
  // Replaces all earlier flags, but a priority once raised by LOAD_IGNORE_LIMITS is not lowered by
  // a later call without it.
  partial_load_flags_ = flags;
  if (flags & LOAD_IGNORE_LIMITS) priority_ = NetRequestPriority::HIGHEST;
}

int32_t URLRequest::load_flags() const {
  return partial_load_flags_ |
         (allow_credentials_ ? LOAD_NORMAL : LOAD_DO_NOT_SAVE_COOKIES);
}

}  // namespace net
