// SessionRequestStack: what the session service needs of the request stack
// that carries the requests it watches and the registrations and refreshes
// it fetches. The stack sits above the service and hands it one of these
// when it makes the service, so that the service knows requests only
// through the URL-request surface.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_REQUEST_STACK_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_REQUEST_STACK_H_

#include <memory>

#include "base/functional/callback.h"
#include "net/device_bound_sessions/session_service_request.h"
#include "net/url_request/device_bound_session_hooks.h"
#include "net/url_request/url_request.h"
#include "net/url_request/url_request_context.h"

namespace net {

class NetLog;

namespace device_bound_sessions {

class SessionRequestStack {
 public:
  virtual ~SessionRequestStack() = default;

  // The context whose requests the service's fetches are.
  virtual URLRequestContext* context() const = 0;
  // Where the service logs its own events; null for the process's log.
  virtual NetLog* net_log() const = 0;
  // The session view of `request`, a request of that context (one the
  // service's hooks were called with, or one of its own fetches).
  virtual std::unique_ptr<SessionServiceRequest> ViewOf(
      URLRequest& request) const = 0;
};

}  // namespace device_bound_sessions

// Makes the service of a context as the builder fills it, over the stack's
// view of that context; may answer null (no key service, for instance).
using DeviceBoundSessionServiceFactory =
    base::SingleUseCallback<std::unique_ptr<DeviceBoundSessionHooks>(
        std::unique_ptr<device_bound_sessions::SessionRequestStack> requests)>;

}  // namespace net

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_REQUEST_STACK_H_
