// What the HTTP job asks of a context's device-bound session service:
// whether a request must wait for a session refresh before its transaction
// starts, parking it until then, and the registration and challenge
// headers of every response. The service sits below the request stack and
// knows its requests through this surface; the context holds it through
// this interface.

#ifndef NET_URL_REQUEST_DEVICE_BOUND_SESSION_HOOKS_H_
#define NET_URL_REQUEST_DEVICE_BOUND_SESSION_HOOKS_H_

#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/device_bound_session_records.h"

namespace net {

class URLRequest;

class DeviceBoundSessionHooks {
 public:
  using RestartCallback = base::SingleUseCallback<void(DeferralResult)>;

  virtual ~DeviceBoundSessionHooks() = default;

  // Absent: the transaction may start. May set "Secure-Session-Skipped" in
  // `extra_headers` for sessions the request already gave up on.
  virtual std::optional<DeferralAnswer> ShouldDefer(
      URLRequest& request, HttpRequestHeaders* extra_headers) = 0;
  // `restart_callback` (never null) later receives one result.
  virtual void DeferRequestForRefresh(URLRequest& request,
                                      const DeferralAnswer& answer,
                                      RestartCallback restart_callback) = 0;
  virtual void ProcessRegistrationAndChallengeHeaders(
      URLRequest& request, const HttpResponseHeaders* headers) = 0;
};

}  // namespace net

#endif  // NET_URL_REQUEST_DEVICE_BOUND_SESSION_HOOKS_H_
