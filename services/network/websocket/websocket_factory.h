// WebSocketFactory: the part of a network context that takes requests for
// new WebSocket connections. It refuses malformed requests and, per
// requesting process, too many connections whose handshake still runs;
// it spaces new connections out by the throttler's delay, makes the
// endpoints and owns them until they end.

#ifndef SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_FACTORY_H_
#define SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_FACTORY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumo/bindings/pending_handles.h"
#include "net/base/isolation_info.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/websocket/websocket.h"
#include "services/network/websocket/websocket_handshake_reports.h"
#include "services/network/websocket/websocket_throttler.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {
class NetLog;
class URLRequestContext;
}  // namespace net

namespace network {

class WebSocketFactory {
 public:
  // What the factory asks of its network context.
  struct ContextHooks {
    // Whether the http(s) form of a WebSocket URL may be reached under a
    // connection-allowlist token. Without it every token refuses.
    std::function<bool(const url::CanonicalURL& http_url,
                       const lumom::TokenRecord& token,
                       const net::IsolationInfo& isolation_info)>
        is_url_allowed;
    // Whether a process may see the cookie-bearing headers of the
    // handshake. Without it no process may.
    std::function<bool(std::optional<int32_t> process_id,
                       const url::CanonicalURL& http_url)>
        can_see_raw_headers;
    // Reports the message being handled as bad. Without it the current
    // message of the dispatching receiver is reported.
    std::function<void(const std::string& error)> report_bad_message;
  };

  // `context` (the URL request context of the network context) and
  // `net_log` (may be null) must outlive the factory.
  WebSocketFactory(net::URLRequestContext* context, net::NetLog* net_log,
                   ContextHooks hooks);
  WebSocketFactory(const WebSocketFactory&) = delete;
  WebSocketFactory& operator=(const WebSocketFactory&) = delete;
  ~WebSocketFactory();

  // Takes one connection request as the network context received it. An
  // absent `process_id` stands for the browser, which is never throttled.
  // `handshake_client` must be valid; the other remotes may be empty.
  void CreateWebSocket(
      const url::CanonicalURL& url,
      const std::vector<std::string>& requested_protocols,
      int32_t status_value, const net::IsolationInfo& isolation_info,
      std::vector<HeaderPair> additional_headers,
      std::optional<int32_t> process_id, const url::SecurityOrigin& origin,
      std::optional<ClientSecurityState> client_security_state,
      uint32_t options, uint32_t traffic_annotation,
      lumo::PendingRemoteHandle handshake_client,
      lumo::PendingRemoteHandle observer,
      lumo::PendingRemoteHandle auth_handler,
      lumo::PendingRemoteHandle header_client,
      std::optional<lumom::TokenRecord> throttling_profile,
      std::optional<lumom::TokenRecord> allowlist_token);

  // Erases and destroys `endpoint` when the factory holds it.
  void Remove(WebSocket* endpoint);

  net::URLRequestContext* GetURLRequestContext() const { return context_; }
  net::NetLog* net_log() const { return net_log_; }
  WebSocketThrottler& throttler() { return throttler_; }
  size_t connection_count() const { return connections_.size(); }
  // The live endpoints, for the context's listing of them in a new log.
  std::vector<const WebSocket*> GetConnections() const;

 private:
  struct ByAddress {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<WebSocket>& a,
                    const std::unique_ptr<WebSocket>& b) const {
      return std::less<const WebSocket*>()(a.get(), b.get());
    }
    bool operator()(const std::unique_ptr<WebSocket>& a,
                    const WebSocket* b) const {
      return std::less<const WebSocket*>()(a.get(), b);
    }
    bool operator()(const WebSocket* a,
                    const std::unique_ptr<WebSocket>& b) const {
      return std::less<const WebSocket*>()(a, b.get());
    }
  };

  void ReportBadMessage(const std::string& error);
  void RefuseHandshake(lumo::PendingRemoteHandle handshake_client,
                       const std::string& message, int32_t net_error);

  std::set<std::unique_ptr<WebSocket>, ByAddress> connections_;
  WebSocketThrottler throttler_;
  net::URLRequestContext* context_;
  net::NetLog* const net_log_;
  ContextHooks hooks_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_FACTORY_H_
