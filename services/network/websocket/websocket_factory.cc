/*
 * Decides whether a requested WebSocket connection may start, and owns the endpoint of each one
 * that does until it is removed. CreateWebSocket runs its checks in order and stops at the first
 * that fails, either reporting a bad message or telling the handshake client why it was refused. A
 * request that passes becomes a WebSocket in connections_, and the endpoint comes back through
 * Remove when it ends. The throttler is consulted for the request check, the pending-connection
 * tracker and the opening delay.
 */
#include "services/network/websocket/websocket_factory.h"

#include <utility>

#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/websocket/websocket_request_check.h"

namespace network {

WebSocketFactory::WebSocketFactory(net::URLRequestContext* context,
                                   net::NetLog* net_log, ContextHooks hooks)
    : context_(context), net_log_(net_log), hooks_(std::move(hooks)) {}

WebSocketFactory::~WebSocketFactory() {
  // Endpoints that try to remove themselves while being destroyed find the
  // set empty.
  std::set<std::unique_ptr<WebSocket>, ByAddress> connections =
      std::move(connections_);
  // A moved-from set is valid but has no guaranteed content, so it is cleared before the endpoints
  // die and call back.
  connections_.clear();
  connections.clear();
  // Cleared last, so context_ is still set while the endpoints are destroyed.
  context_ = nullptr;
}

void WebSocketFactory::ReportBadMessage(const std::string& error) {
  if (hooks_.report_bad_message) {
    hooks_.report_bad_message(error);
    return;
  }
  // Without the hook the report concerns the message being dispatched now, so this has to run
  // synchronously within that dispatch.
  lumo::ReportBadMessageForCurrent(error);
}

void WebSocketFactory::RefuseHandshake(
    lumo::PendingRemoteHandle handshake_client, const std::string& message,
    int32_t net_error) {
  // The remote lives only for this one call; its end of the pipe goes away on return.
  lumom::WebSocketHandshakeClientRemote remote(
      handshake_client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  remote->OnHandshakeFailure(message, net_error, -1);
}

void WebSocketFactory::CreateWebSocket(
    const url::CanonicalURL& url,
    const std::vector<std::string>& requested_protocols, int32_t status_value,
    const net::IsolationInfo& isolation_info,
    std::vector<HeaderPair> additional_headers,
    std::optional<int32_t> process_id, const url::SecurityOrigin& origin,
    std::optional<ClientSecurityState> client_security_state,
    uint32_t options, uint32_t traffic_annotation,
    lumo::PendingRemoteHandle handshake_client,
    lumo::PendingRemoteHandle observer, lumo::PendingRemoteHandle auth_handler,
    lumo::PendingRemoteHandle header_client,
    std::optional<lumom::TokenRecord> throttling_profile,
    std::optional<lumom::TokenRecord> allowlist_token) {
  // Checked first because every later refusal is sent over this handle.
  if (!handshake_client.is_valid()) {
    ReportBadMessage("WebSocket requests need a handshake client");
    return;
  }
  if (std::optional<WebSocketRequestRefusal> refusal = CheckWebSocketRequest(
          url, requested_protocols, isolation_info, process_id, throttler_)) {
    // A bad message is only reported: the handshake client gets no failure call, and its handle is
    // dropped on return.
    if (refusal->kind == WebSocketRequestRefusal::Kind::kBadMessage) {
      ReportBadMessage(refusal->message);
    } else {
      RefuseHandshake(std::move(handshake_client), refusal->message,
                      refusal->net_error);
    }
    return;
  }
  const url::CanonicalURL http_url = net::WebSocketToHttpScheme(url);
  // A token without an is_url_allowed hook is refused; a request without a token skips this check.
  if (allowlist_token &&
      !(hooks_.is_url_allowed &&
        hooks_.is_url_allowed(http_url, *allowlist_token, isolation_info))) {
    RefuseHandshake(std::move(handshake_client), "Network access revoked",
                    net::ERR_NETWORK_ACCESS_REVOKED);
    return;
  }
  const bool raw_headers_visible =
      hooks_.can_see_raw_headers &&
      hooks_.can_see_raw_headers(process_id, http_url);
  std::optional<PendingConnectionTracker> tracker =
      throttler_.IssuePendingConnectionTracker(process_id);
  const base::TimeDelta delay = throttler_.CalculateDelay(process_id);
  // The endpoint is built before it enters the set. Its removal is posted, so an ending during
  // construction still finds it here later.
  connections_.insert(std::make_unique<WebSocket>(
      this, url, requested_protocols, status_value, isolation_info,
      std::move(additional_headers), origin, std::move(client_security_state),
      options, traffic_annotation, raw_headers_visible,
      std::move(handshake_client), std::move(observer), std::move(auth_handler),
      std::move(header_client), std::move(tracker), delay,
      std::move(throttling_profile)));
}

// The pointers are borrowed and dangle once their endpoint is removed.
std::vector<const WebSocket*> WebSocketFactory::GetConnections() const {
  std::vector<const WebSocket*> endpoints;
  endpoints.reserve(connections_.size());
  for (const auto& endpoint : connections_) endpoints.push_back(endpoint.get());
  return endpoints;
}

void WebSocketFactory::Remove(WebSocket* endpoint) {
  auto it = connections_.find(endpoint);
  if (it == connections_.end()) return;
  // Take it out first: its destructor may reach the factory again.
  auto node = connections_.extract(it);
  node.value().reset();
}

}  // namespace network
