// The checks a WebSocket factory runs on a connection request before it
// makes an endpoint, in their fixed order; the first refusal ends the
// request.

#ifndef SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_REQUEST_CHECK_H_
#define SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_REQUEST_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/base/isolation_info.h"
#include "url/canonical_url.h"

namespace network {

class WebSocketThrottler;

struct WebSocketRequestRefusal {
  enum class Kind {
    // The incoming message is reported as bad; no client hears anything.
    kBadMessage,
    // The handshake client is told through OnFailure(message, error, -1).
    kHandshakeFailure,
  };
  Kind kind;
  std::string message;
  int32_t net_error = 0;  // For kHandshakeFailure only.
};

// None when the request may go on to the allowlist check and then become an
// endpoint.
[[nodiscard]] std::optional<WebSocketRequestRefusal> CheckWebSocketRequest(
    const url::CanonicalURL& url, const std::vector<std::string>& protocols,
    const net::IsolationInfo& isolation_info, std::optional<int32_t> process_id,
    const WebSocketThrottler& throttler);

}  // namespace network

#endif  // SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_REQUEST_CHECK_H_
