// What the HTTP job asks of a context's device-bound session service:
// whether a request must wait for a session refresh before its transaction
// starts, parking it until then, and the registration and challenge
// headers of every response. The service lives above the request stack
// (its registrations and refreshes are URL requests of the context), so
// the context holds it through this interface.

#ifndef NET_URL_REQUEST_DEVICE_BOUND_SESSION_HOOKS_H_
#define NET_URL_REQUEST_DEVICE_BOUND_SESSION_HOOKS_H_

#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/device_bound_session_records.h"

namespace net {

class URLRequestContextImpl;
class URLRequestImpl;

class DeviceBoundSessionHooks {
 public:
  using RestartCallback = base::SingleUseCallback<void(DeferralResult)>;

  virtual ~DeviceBoundSessionHooks() = default;

  // Absent: the transaction may start. May set "Secure-Session-Skipped" in
  // `extra_headers` for sessions the request already gave up on.
  virtual std::optional<DeferralAnswer> ShouldDefer(
      URLRequestImpl& request, HttpRequestHeaders* extra_headers) = 0;
  // `restart_callback` (never null) later receives one result.
  virtual void DeferRequestForRefresh(URLRequestImpl& request,
                                      const DeferralAnswer& answer,
                                      RestartCallback restart_callback) = 0;
  virtual void ProcessRegistrationAndChallengeHeaders(
      URLRequestImpl& request, const HttpResponseHeaders* headers) = 0;
};

// Makes the service of a context as the builder fills it; may answer null
// (no key service, for instance).
using DeviceBoundSessionServiceFactory = base::SingleUseCallback<
    std::unique_ptr<DeviceBoundSessionHooks>(URLRequestContextImpl* context)>;

}  // namespace net

#endif  // NET_URL_REQUEST_DEVICE_BOUND_SESSION_HOOKS_H_
