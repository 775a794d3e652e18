// NetworkDelegate: the context's hooks around every request, and
// NetworkDelegateImpl, which allows everything and answers every hook at
// once with OK: what a context without a delegate of its own gets.

#ifndef NET_URL_REQUEST_NETWORK_DELEGATE_H_
#define NET_URL_REQUEST_NETWORK_DELEGATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/base/privacy_mode.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/first_party_set_records.h"
#include "net/cookies/stored_cookie.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/http/http_request_headers.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class HttpResponseHeaders;
class URLRequest;

// The entry points below are what requests and jobs call. Each calls the
// matching protected hook and returns its answer; the first six do so
// inside a trace slice of "disabled-by-default-net" named after them, so a
// trace shows how long an embedder's hook held a request up.
class NetworkDelegate {
 public:
  // Replacement headers (or none) and the result of a pending
  // before-start-transaction hook.
  using BeforeStartTransactionCallback = base::SingleUseCallback<void(
      int result, const std::optional<HttpRequestHeaders>& headers)>;

  // The origins the reporting machinery may send reports for.
  using SendableReportOriginsCallback =
      base::SingleUseCallback<void(std::vector<url::SecurityOrigin> origins)>;

  NetworkDelegate() = default;
  NetworkDelegate(const NetworkDelegate&) = delete;
  NetworkDelegate& operator=(const NetworkDelegate&) = delete;
  virtual ~NetworkDelegate();

  // Before a job is chosen. A non-empty `*new_url` makes the request an
  // internal redirect there; an error fails it; ERR_IO_PENDING answers
  // through `callback` later. Logs the request's URL at verbose level 1.
  [[nodiscard]] int NotifyBeforeURLRequest(URLRequest* request,
                                           NetCompletionCallback callback,
                                           url::CanonicalURL* new_url);
  // Before the HTTP transaction starts, with the headers it will send.
  [[nodiscard]] int NotifyBeforeStartTransaction(
      URLRequest* request, const HttpRequestHeaders& headers,
      BeforeStartTransactionCallback callback);
  // With the response headers; `*override_headers` may replace them.
  // `remote_endpoint` is the server's (empty when unknown), `ssl_info` the
  // connection's TLS details (none without a response).
  [[nodiscard]] int NotifyHeadersReceived(
      URLRequest* request, NetCompletionCallback callback,
      const HttpResponseHeaders* original_headers,
      std::shared_ptr<HttpResponseHeaders>* override_headers,
      const IPEndPoint& remote_endpoint,
      url::CanonicalURL* preserve_fragment_on_redirect_url,
      const std::optional<SSLInfo>& ssl_info);
  void NotifyCompleted(URLRequest* request, bool started, int net_error);
  void NotifyURLRequestDestroyed(URLRequest* request);
  PrivacyMode ForcePrivacyMode(URLRequest* request);

  // May move cookies from `included` to `excluded` (adding reasons); false
  // when the request may send none. `metadata` tells which first-party sets
  // the request's site and top-frame site are in.
  [[nodiscard]] bool FilterCookiesToSend(
      URLRequest* request, const FirstPartySetMetadata& metadata,
      std::vector<CookieWithOutcome>* included,
      std::vector<CookieWithOutcome>* excluded);
  bool CanSetCookie(URLRequest* request, const StoredCookie& cookie,
                    const CookieAccessOptions& options);
  // True when the request's cookies are read and set as if the request were
  // same-site, whatever its site for cookies says.
  bool ShouldIgnoreSameSiteRestrictions(URLRequest* request);
  // The request's referrer is not one its referrer policy allows: true
  // fails the request with ERR_BLOCKED_BY_CLIENT, false drops the referrer
  // and lets the request go on.
  bool CancelForPolicyViolatingReferrer(URLRequest* request);
  // The request is about to be retried with storage access. `request`
  // must not be null.
  void NotifyBeforeRetry(URLRequest* request);
  // The request's storage-access status (0 none, 1 inactive, 2 active), or
  // none when the delegate has no say; `redirect_url` is a redirect the
  // request holds back, if any.
  std::optional<int32_t> GetStorageAccessStatus(
      URLRequest* request, const std::optional<url::CanonicalURL>& redirect_url);

  // The reporting machinery's questions. `origins` are distinct; the
  // delegate answers, now or later, with those that may receive reports.
  void CanSendReports(std::vector<url::SecurityOrigin> origins,
                      SendableReportOriginsCallback callback);
  bool CanQueueReport(const url::SecurityOrigin& origin);
  bool CanSetReportingClient(const url::SecurityOrigin& origin,
                             const url::CanonicalURL& endpoint);
  bool CanUseReportingClient(const url::SecurityOrigin& origin,
                             const url::CanonicalURL& endpoint);

 protected:
  // The hooks, which an embedder's delegate implements.
  [[nodiscard]] virtual int OnBeforeURLRequest(URLRequest* request,
                                               NetCompletionCallback callback,
                                               url::CanonicalURL* new_url) = 0;
  [[nodiscard]] virtual int OnBeforeStartTransaction(
      URLRequest* request, const HttpRequestHeaders& headers,
      BeforeStartTransactionCallback callback) = 0;
  [[nodiscard]] virtual int OnHeadersReceived(
      URLRequest* request, NetCompletionCallback callback,
      const HttpResponseHeaders* original_headers,
      std::shared_ptr<HttpResponseHeaders>* override_headers,
      const IPEndPoint& remote_endpoint,
      url::CanonicalURL* preserve_fragment_on_redirect_url,
      const std::optional<SSLInfo>& ssl_info) = 0;
  virtual void OnCompleted(URLRequest* request, bool started,
                           int net_error) = 0;
  virtual void OnURLRequestDestroyed(URLRequest* request) = 0;
  virtual PrivacyMode OnForcePrivacyMode(URLRequest* request) = 0;
  [[nodiscard]] virtual bool OnFilterCookiesToSend(
      URLRequest* request, const FirstPartySetMetadata& metadata,
      std::vector<CookieWithOutcome>* included,
      std::vector<CookieWithOutcome>* excluded) = 0;
  [[nodiscard]] virtual bool OnCanSetCookie(
      URLRequest* request, const StoredCookie& cookie,
      const CookieAccessOptions& options) = 0;
  [[nodiscard]] virtual bool OnCancelForPolicyViolatingReferrer(
      URLRequest* request) = 0;
  virtual bool OnShouldIgnoreSameSiteRestrictions(URLRequest* request) = 0;
  virtual void OnBeforeRetry(URLRequest* request) = 0;
  virtual std::optional<int32_t> OnGetStorageAccessStatus(
      URLRequest* request,
      const std::optional<url::CanonicalURL>& redirect_url) = 0;
  virtual void OnCanSendReports(std::vector<url::SecurityOrigin> origins,
                                SendableReportOriginsCallback callback) = 0;
  [[nodiscard]] virtual bool OnCanQueueReport(
      const url::SecurityOrigin& origin) = 0;
  [[nodiscard]] virtual bool OnCanSetReportingClient(
      const url::SecurityOrigin& origin, const url::CanonicalURL& endpoint) = 0;
  [[nodiscard]] virtual bool OnCanUseReportingClient(
      const url::SecurityOrigin& origin, const url::CanonicalURL& endpoint) = 0;
};

// The delegate a context gets when its embedder gives none. It lets every
// request go on unchanged: the three hooks with a callback answer OK at once
// and drop it unrun, nothing is replaced, every cookie may be sent and set,
// privacy mode stays off, same-site rules apply, a referrer its policy
// refuses is dropped, no
// storage-access status is given, and reports may be queued and sent for
// every origin.
class NetworkDelegateImpl : public NetworkDelegate {
 public:
  NetworkDelegateImpl() = default;
  ~NetworkDelegateImpl() override;

 protected:
  [[nodiscard]] int OnBeforeURLRequest(URLRequest* request,
                                       NetCompletionCallback callback,
                                       url::CanonicalURL* new_url) override;
  [[nodiscard]] int OnBeforeStartTransaction(
      URLRequest* request, const HttpRequestHeaders& headers,
      BeforeStartTransactionCallback callback) override;
  [[nodiscard]] int OnHeadersReceived(
      URLRequest* request, NetCompletionCallback callback,
      const HttpResponseHeaders* original_headers,
      std::shared_ptr<HttpResponseHeaders>* override_headers,
      const IPEndPoint& remote_endpoint,
      url::CanonicalURL* preserve_fragment_on_redirect_url,
      const std::optional<SSLInfo>& ssl_info) override;
  void OnCompleted(URLRequest* request, bool started, int net_error) override;
  void OnURLRequestDestroyed(URLRequest* request) override;
  PrivacyMode OnForcePrivacyMode(URLRequest* request) override;
  [[nodiscard]] bool OnFilterCookiesToSend(
      URLRequest* request, const FirstPartySetMetadata& metadata,
      std::vector<CookieWithOutcome>* included,
      std::vector<CookieWithOutcome>* excluded) override;
  [[nodiscard]] bool OnCanSetCookie(
      URLRequest* request, const StoredCookie& cookie,
      const CookieAccessOptions& options) override;
  [[nodiscard]] bool OnCancelForPolicyViolatingReferrer(
      URLRequest* request) override;
  bool OnShouldIgnoreSameSiteRestrictions(URLRequest* request) override;
  void OnBeforeRetry(URLRequest* request) override;
  std::optional<int32_t> OnGetStorageAccessStatus(
      URLRequest* request,
      const std::optional<url::CanonicalURL>& redirect_url) override;
  void OnCanSendReports(std::vector<url::SecurityOrigin> origins,
                        SendableReportOriginsCallback callback) override;
  [[nodiscard]] bool OnCanQueueReport(
      const url::SecurityOrigin& origin) override;
  [[nodiscard]] bool OnCanSetReportingClient(
      const url::SecurityOrigin& origin,
      const url::CanonicalURL& endpoint) override;
  [[nodiscard]] bool OnCanUseReportingClient(
      const url::SecurityOrigin& origin,
      const url::CanonicalURL& endpoint) override;
};

}  // namespace net

#endif  // NET_URL_REQUEST_NETWORK_DELEGATE_H_
