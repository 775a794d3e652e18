// The network context's UDP rows, its proxy-resolving socket factories and
// its real-time channels: each request goes to the object that does the
// protocol work; the context only makes, keeps and forgets those objects.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/token.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "services/network/sockets/network_socket_factory.h"
#include "services/network/sockets/proxy_resolving_socket.h"
#include "services/network/websocket/websocket_factory.h"

namespace network {

// Turns requests for sockets and channels into objects that carry them out. Records from the wire
// are checked and converted first, then passed on with their pipe ends to the socket factory, the
// WebSocket factory or a new WebTransport. The proxy-resolving set and the WebSocket factory are
// created on first use and kept for later calls. WebTransport endpoints are owned by the context
// in web_transports_ until ForgetWebTransport takes them out.
void NetworkContext::CreateUDPSocket(lumo::PendingReceiverHandle receiver,
                                     lumo::PendingRemoteHandle listener) {
  socket_factory()->MakeUdpSocket(std::move(receiver), std::move(listener));
}

void NetworkContext::CreateRestrictedUDPSocket(
    const lumom::IPEndPointRecord& addr, int32_t mode,
    const lumom::TrafficAnnotation& traffic_annotation,
    const std::optional<lumom::RestrictedUdpSocketParams>& params,
    lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle listener,
    bool allow_multicast, bool multicast_ssm,
    CreateRestrictedUDPSocketCallback callback) {
  // An address that cannot be used is answered at once with ERR_ADDRESS_INVALID and no local
  // endpoint. The pipe handles were taken by value and are dropped with the call.
  std::optional<net::IPEndPoint> endpoint = UsableEndpointFromRecord(addr);
  if (!endpoint) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  // Stays empty when either the params or the socket options inside them are missing, so the
  // factory can tell "not given" from given values.
  std::optional<UDPSocketOptions> options;
  if (params && params->socket_options) options = *params->socket_options;
  // The client's callback is moved into the adapter, which turns the factory's local endpoint into
  // a record before it replies.
  socket_factory()->MakeRestrictedUdpSocket(
      *endpoint, mode, traffic_annotation.hash_code, options,
      std::move(receiver), std::move(listener), allow_multicast, multicast_ssm,
      base::BindSingleUse(
          [](CreateRestrictedUDPSocketCallback callback, int32_t net_error,
             const std::optional<net::IPEndPoint>& local) {
            std::move(callback).Run(net_error, OptionalEndpointToRecord(local));
          },
          std::move(callback)));
}

void NetworkContext::CreateProxyResolvingSocketFactory(
    lumo::PendingReceiverHandle receiver) {
  net::URLRequestContextImpl* context = request_context_impl();
  // A bare context has no proxy service or socket pools to connect
  // through: the receiver is dropped, which closes its pipe.
  if (!context || !receiver.is_valid()) return;
  if (!proxy_resolving_socket_factories_) {
    proxy_resolving_socket_factories_ = std::make_unique<
        ReceiverSet<ProxyResolvingSocketFactory,
                    lumom::ProxyResolvingSocketFactoryReceiver>>();
  }
  // Each receiver gets a factory of its own, working on the shared request context through a plain
  // pointer.
  proxy_resolving_socket_factories_->Add(
      std::make_unique<ProxyResolvingSocketFactory>(context),
      std::move(receiver));
}

size_t NetworkContext::proxy_resolving_socket_factory_count() const {
  // The set does not exist before the first accepted request, so its absence counts as zero.
  return proxy_resolving_socket_factories_
             ? proxy_resolving_socket_factories_->size()
             : 0;
}

void NetworkContext::CreateWebSocket(
    const lumom::URLRecord& url,
    const std::vector<std::string>& requested_protocols, uint32_t options,
    const lumom::IsolationInfo& isolation_info,
    const std::vector<lumom::HttpHeaderRecord>& additional_headers,
    const lumom::OriginatingProcessId& process_id,
    const lumom::OriginRecord& origin,
    const lumom::ClientSecurityStateRecord& client_security_state,
    uint32_t /*render_frame_id*/,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingRemoteHandle handshake_client,
    lumo::PendingRemoteHandle url_loader_network_observer,
    lumo::PendingRemoteHandle auth_handler,
    lumo::PendingRemoteHandle header_client,
    const std::optional<lumom::TokenRecord>& throttling_profile_id,
    const std::optional<lumom::TokenRecord>& permission_token) {
  // An isolation record whose parts do not agree is reported as a bad message, and the call ends
  // before the WebSocket factory is made or any handle is used.
  std::optional<net::IsolationInfo> isolation =
      IsolationInfoFromRecord(isolation_info);
  if (!isolation) {
    lumo::ReportBadMessageForCurrent(
        "CreateWebSocket with an inconsistent isolation");
    return;
  }
  // Runs for the first valid request only. The request context, net log and hooks chosen here also
  // serve the later ones.
  if (!websocket_factory_) {
    net::URLRequestContextImpl* impl = request_context_impl();
    WebSocketFactory::ContextHooks hooks;
    // The hook holds a bare pointer to this context, which owns the factory through
    // websocket_factory_.
    hooks.is_url_allowed = [this](const url::CanonicalURL& http_url,
                                  const lumom::TokenRecord& token,
                                  const net::IsolationInfo& info) {
      std::optional<base::OpaqueToken> opaque =
          base::OpaqueToken::FromHalves(token.high, token.low);
      // A token that cannot name a list allows nothing.
      if (!opaque) return false;
      // Passes false for is_redirect, so the URL is checked against the patterns and not the
      // redirect flag. Violations are reported under a key derived from the handshake's isolation
      // info.
      return IsURLAllowedByConnectionAllowlist(
          http_url, *opaque, info.network_isolation_key(), false);
    };
    // Only the browser (no process id) sees the cookie-bearing handshake
    // headers: nothing in this program grants a child process raw-header
    // access to an origin.
    hooks.can_see_raw_headers = [](std::optional<int32_t> process_id,
                                   const url::CanonicalURL&) {
      return !process_id.has_value();
    };
    // Without a request context implementation the factory is still made, with a null net log.
    websocket_factory_ = std::make_unique<WebSocketFactory>(
        url_request_context_, impl ? impl->net_log() : nullptr,
        std::move(hooks));
  }
  std::vector<HeaderPair> headers;
  headers.reserve(additional_headers.size());
  for (const lumom::HttpHeaderRecord& header : additional_headers)
    headers.emplace_back(header.name, header.value);
  // Left empty unless the record names a child process. The can_see_raw_headers hook reads empty
  // as the browser, so a new kind of process id would gain raw headers unless it is handled here.
  std::optional<int32_t> process;
  if (std::holds_alternative<lumom::ChildProcessIdRecord>(process_id))
    process = std::get<lumom::ChildProcessIdRecord>(process_id).process_id;
  // The wire carries no storage access status: 0, none.
  websocket_factory_->CreateWebSocket(
      url::CanonicalURL(url.url), requested_protocols, 0, *isolation,
      std::move(headers), process, OriginFromRecord(origin),
      client_security_state, options, traffic_annotation.hash_code,
      std::move(handshake_client), std::move(url_loader_network_observer),
      std::move(auth_handler), std::move(header_client), throttling_profile_id,
      permission_token);
}

void NetworkContext::CreateWebTransport(
    const lumom::URLRecord& url, const lumom::OriginRecord& origin,
    const lumom::NetworkAnonymizationKey& key,
    const std::vector<lumom::HttpHeaderRecord>& fingerprints,
    const std::vector<std::string>& application_protocols, uint32_t mode,
    lumo::PendingRemoteHandle handshake_client,
    lumo::PendingRemoteHandle url_loader_network_observer,
    const lumom::ClientSecurityStateRecord& client_security_state) {
  // A missing handshake client is a bad message, so no endpoint is created for it.
  if (!handshake_client.is_valid()) {
    lumo::ReportBadMessageForCurrent(
        "CreateWebTransport needs a handshake client");
    return;
  }
  // Fingerprints arrive in header records, whose name and value fill the two fields of a
  // CertificateFingerprint in that order.
  std::vector<net::CertificateFingerprint> certificate_fingerprints;
  certificate_fingerprints.reserve(fingerprints.size());
  for (const lumom::HttpHeaderRecord& fingerprint : fingerprints)
    certificate_fingerprints.push_back({fingerprint.name, fingerprint.value});
  // Without a request context implementation the client context keeps its default, and the
  // endpoint is created all the same.
  WebTransport::Options options;
  if (net::URLRequestContextImpl* impl = request_context_impl())
    options.client_context = WebTransportClientContextFor(*impl);
  auto endpoint = std::make_unique<WebTransport>(
      url::CanonicalURL(url.url), OriginFromRecord(origin),
      AnonymizationKeyFromRecord(key), std::move(certificate_fingerprints),
      application_protocols, mode, this, std::move(handshake_client),
      std::move(url_loader_network_observer), client_security_state,
      std::move(options));
  // The pointer is taken before the emplace because the order of evaluating arguments is not
  // fixed: calling get() beside std::move(endpoint) in one call could yield null as the key.
  WebTransport* raw = endpoint.get();
  web_transports_.emplace(raw, std::move(endpoint));
}

void NetworkContext::ForgetWebTransport(WebTransport* endpoint) {
  // The pointer serves only as a lookup key. One that is not in the map, such as on a repeated
  // call, is ignored.
  auto it = web_transports_.find(endpoint);
  if (it == web_transports_.end()) return;
  // Out of the set first: the endpoint's destructor must not find itself.
  std::unique_ptr<WebTransport> doomed = std::move(it->second);
  // The endpoint is destroyed when doomed leaves scope at the return, after the erase, so a caller
  // must not touch it afterwards, the endpoint itself included.
  web_transports_.erase(it);
}

}  // namespace network
