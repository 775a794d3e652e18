// NetworkDelegate: the context's hooks around every request. The base
// allows everything and answers every hook at once with OK, which is what a
// context without a delegate of its own gets.

#ifndef NET_URL_REQUEST_NETWORK_DELEGATE_H_
#define NET_URL_REQUEST_NETWORK_DELEGATE_H_

#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/net_completion_callback.h"
#include "net/base/privacy_mode.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/stored_cookie.h"
#include "net/cookies/zeruze_vudovuv.h"
#include "net/http/http_request_headers.h"
#include "url/canonical_url.h"

namespace net {

class HttpResponseHeaders;
class URLRequest;

class NetworkDelegate {
 public:
  // Replacement headers (or none) and the result of a pending
  // before-start-transaction hook.
  using BeforeStartTransactionCallback = base::SingleUseCallback<void(
      int result, const std::optional<HttpRequestHeaders>& headers)>;

  NetworkDelegate() = default;
  NetworkDelegate(const NetworkDelegate&) = delete;
  NetworkDelegate& operator=(const NetworkDelegate&) = delete;
  virtual ~NetworkDelegate();

  // Before a job is chosen. A non-empty `*new_url` makes the request an
  // internal redirect there; an error fails it; ERR_IO_PENDING answers
  // through `callback` later.
  virtual int NotifyBeforeURLRequest(URLRequest* request,
                                     NetCompletionCallback callback,
                                     url::CanonicalURL* new_url);
  // Before the HTTP transaction starts, with the headers it will send.
  virtual int NotifyBeforeStartTransaction(
      URLRequest* request, const HttpRequestHeaders& headers,
      BeforeStartTransactionCallback callback);
  // With the response headers; `*override_headers` may replace them.
  virtual int NotifyHeadersReceived(
      URLRequest* request, NetCompletionCallback callback,
      const HttpResponseHeaders* original_headers,
      std::shared_ptr<HttpResponseHeaders>* override_headers,
      url::CanonicalURL* preserve_fragment_on_redirect_url);
  virtual void NotifyCompleted(URLRequest* request, bool started,
                               int net_error);
  virtual void NotifyURLRequestDestroyed(URLRequest* request);

  // May move cookies from `included` to `excluded` (adding reasons); false
  // when the request may send none.
  virtual bool AnnotateAndMoveUserBlockedCookies(
      URLRequest* request, std::vector<CookieWithOutcome>* included,
      std::vector<CookieWithOutcome>* excluded);
  virtual bool CanSetCookie(URLRequest* request, const StoredCookie& cookie,
                            const CookieAccessOptions& options);
  virtual PrivacyMode ForcePrivacyMode(URLRequest* request);
};

}  // namespace net

#endif  // NET_URL_REQUEST_NETWORK_DELEGATE_H_
