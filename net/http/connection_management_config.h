// HttpRequestInfoOptionalRecord: what a request may ask of the connections
// that serve it beyond its own exchange, passed unchanged to the stream
// factory and the pools. A preconnect may carry QUIC overrides for the
// session it makes; an observer hears when a multiplexed session for the
// destination closes or cannot be set up, and of network changes, so its
// owner can decide to keep a connection warm.

#ifndef NET_HTTP_CONNECTION_MANAGEMENT_CONFIG_H_
#define NET_HTTP_CONNECTION_MANAGEMENT_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/memory/weak_handle.h"

namespace net {

class ConnectionKeepAliveObserver {
 public:
  // A session for the observed destination closed or started to;
  // `session_initiated_streams` tells whether it ever carried a stream (for
  // a QUIC session: whether its handshake was confirmed).
  virtual void OnKeepAliveSessionClosed(bool session_initiated_streams) = 0;
  // A session for the destination was refused after its connection was
  // made (inadequate TLS, bad handshake settings) or the connection failed.
  virtual void OnKeepAliveConnectionFailed() = 0;
  // A network change the QUIC sessions of the destination saw (the values
  // of ConnectionChangeNotifier::Event).
  virtual void OnKeepAliveNetworkEvent(int32_t /*event*/) {}

 protected:
  virtual ~ConnectionKeepAliveObserver() = default;
};

// What a new QUIC session for the request uses in place of the pool's own
// settings.
struct QuicSessionOverrides {
  // Whole seconds.
  int32_t idle_timeout_seconds = 0;
  int32_t ping_interval_seconds = 0;
  // The session sends a PING at once, and also when an existing session
  // serves the request.
  bool ping = false;
  // Comma-separated four-letter QUIC tags added to the session's
  // connection options.
  std::string connection_options;
};

struct HttpRequestInfoOptionalRecord {
  std::optional<QuicSessionOverrides> quic_overrides;
  // The connection-change observer. May be empty, or gone by the time
  // anything happens.
  base::WeakHandle<ConnectionKeepAliveObserver> keep_alive_observer;

  // Present: the handle still points at a live observer.
  bool HasObserver() const { return keep_alive_observer.get() != nullptr; }
};

// The name the HTTP/2 road uses for the same record.
using ConnectionManagementConfig = HttpRequestInfoOptionalRecord;

}  // namespace net

#endif  // NET_HTTP_CONNECTION_MANAGEMENT_CONFIG_H_
