/*
 * Tests a connection request for its form first and for the load of its process last, and returns
 * the first refusal or nothing.
 */
#include "services/network/websocket/websocket_request_check.h"

#include "net/base/net_errors.h"
#include "services/network/websocket/websocket_handshake_reports.h"
#include "services/network/websocket/websocket_throttler.h"

namespace network {

std::optional<WebSocketRequestRefusal> CheckWebSocketRequest(
    const url::CanonicalURL& url, const std::vector<std::string>& protocols,
    const net::IsolationInfo& isolation_info,
    std::optional<int32_t> process_id, const WebSocketThrottler& throttler) {
  using Kind = WebSocketRequestRefusal::Kind;
  // Checked first, so a wrong request type hides any fault in the URL or the protocols.
  if (isolation_info.request_type() != net::IsolationInfo::RequestType::kOther) {
    return WebSocketRequestRefusal{
        Kind::kBadMessage,
        "WebSocket's IsolationInfo::RequestType must be kOther"};
  }
  if (!url.IsWebSocketScheme()) {
    return WebSocketRequestRefusal{Kind::kBadMessage, "Invalid scheme."};
  }
  if (!IsValidSubProtocolList(protocols)) {
    return WebSocketRequestRefusal{Kind::kBadMessage, "Invalid protocols."};
  }
  // Being last, this lets a malformed request count as a bad message even from a process at its
  // limit. The throttler is const here: passing reserves no place among the pending connections.
  if (throttler.HasTooManyPendingConnections(process_id)) {
    return WebSocketRequestRefusal{Kind::kHandshakeFailure,
                                   "Insufficient resources",
                                   net::ERR_INSUFFICIENT_RESOURCES};
  }
  return std::nullopt;
}

}  // namespace network
