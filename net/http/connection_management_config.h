// What a request may ask of the connections that serve it beyond its own
// exchange: an observer that hears when a multiplexed session for its
// destination closes or cannot be set up, so its owner can decide to keep
// a connection warm. Used only while "ConnectionKeepAliveForHttp2" is on.

#ifndef NET_HTTP_CONNECTION_MANAGEMENT_CONFIG_H_
#define NET_HTTP_CONNECTION_MANAGEMENT_CONFIG_H_

#include "base/memory/weak_handle.h"

namespace net {

class ConnectionKeepAliveObserver {
 public:
  // A session for the observed destination closed or started to;
  // `session_initiated_streams` tells whether it ever carried a stream.
  virtual void OnKeepAliveSessionClosed(bool session_initiated_streams) = 0;
  // A session for the destination was refused after its connection was
  // made (inadequate TLS, bad handshake settings) or the connection failed.
  virtual void OnKeepAliveConnectionFailed() = 0;

 protected:
  virtual ~ConnectionKeepAliveObserver() = default;
};

struct ConnectionManagementConfig {
  // May be empty, or gone by the time anything happens.
  base::WeakHandle<ConnectionKeepAliveObserver> keep_alive_observer;
};

}  // namespace net

#endif  // NET_HTTP_CONNECTION_MANAGEMENT_CONFIG_H_
