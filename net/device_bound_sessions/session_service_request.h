// What the session service needs of a request beyond the session view:
// how sessions apply to it, what it resumed with after waiting, and the
// isolation its refreshes run under.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_REQUEST_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "net/base/isolation_info.h"
#include "net/device_bound_sessions/session_request_view.h"
#include "net/url_request/device_bound_session_records.h"

namespace net::device_bound_sessions {

using net::DeferralAnswer;
using net::DeferralResult;
using net::SessionAccessCallback;

class SessionServiceRequest : public SessionRequestView {
 public:
  // 0 normal, 1 one of the service's own fetches, 2 sessions off.
  virtual int32_t usage_mode() const = 0;
  // The results the request already resumed with, per session.
  virtual std::optional<DeferralResult> DeferralResultFor(
      const DeviceSessionKey& key) const = 0;
  virtual const IsolationInfo& isolation_info() const = 0;
  // Still alive to carry a refresh.
  virtual bool IsAlive() const = 0;
  // Hears every session access made for the request; may be null.
  virtual SessionAccessCallback on_access() const { return SessionAccessCallback(); }
  // A handle on the same request that may outlive this view: it answers
  // IsAlive, and reads the request like this view while it is alive.
  virtual std::unique_ptr<SessionServiceRequest> Handle() const = 0;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_REQUEST_H_
