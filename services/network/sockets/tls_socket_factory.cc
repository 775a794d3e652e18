/*
 * Moves a connected stream out of its provider and starts a TLS handshake over it, in a client
 * socket that the factory's receiver set owns. A request passes from UpgradeToTLS, which checks
 * the stream, to CreateTLSClientSocket, which binds the new socket to the client's pipe, sets the
 * version range and calls Connect. Upgrades share one SSL client context and one socket factory,
 * both taken from the request context.
 */
#include "services/network/sockets/tls_socket_factory.h"
#include "services/network/sockets/context_socket_factory.h"

#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verify_result.h"
#include "net/http/network/http_network_session.h"

namespace network {

namespace {

// Indexed by the options' version numbers: 0 gives 0x0303 (TLS 1.2) and 1 gives 0x0304 (TLS 1.3),
// so a range of 1 to 1 allows TLS 1.3 only.
constexpr uint16_t kVersionCodes[] = {0x0303, 0x0304};

}  // namespace

TLSSocketFactory::TLSSocketFactory(net::URLRequestContextImpl* request_context)
    : ssl_client_context_(request_context->ssl_config_service(),
                          request_context->cert_verifier(),
                          request_context->tls_host_policy(),
                          /*ssl_client_session_cache=*/nullptr),
      client_socket_factory_(SocketFactoryOfContext(request_context)) {}

TLSSocketFactory::~TLSSocketFactory() = default;

void TLSSocketFactory::UpgradeToTLS(
    TLSSocketProvider* provider, const net::HostAndPort& host_port,
    const std::optional<TLSClientSocketOptions>& options,
    uint32_t traffic_annotation, lumo::PendingReceiverHandle receiver,
    lumo::PendingRemoteHandle observer, UpgradeToTLSCallback callback) {
  // Borrowing first leaves a missing or unconnected stream with its provider; TakeSocket runs only
  // once the upgrade goes ahead.
  net::StreamSocket* borrowed = provider->BorrowSocket();
  if (!borrowed || !borrowed->IsConnected()) {
    std::move(callback).Run(net::ERR_SOCKET_NOT_CONNECTED, lumo::ScopedHandle(),
                            lumo::ScopedHandle(), std::nullopt);
    return;
  }
  CreateTLSClientSocket(host_port, options, std::move(receiver),
                        provider->TakeSocket(), std::move(observer),
                        traffic_annotation, std::move(callback));
}

void TLSSocketFactory::CreateTLSClientSocket(
    const net::HostAndPort& host_port,
    const std::optional<TLSClientSocketOptions>& options,
    lumo::PendingReceiverHandle receiver,
    std::unique_ptr<net::StreamSocket> socket,
    lumo::PendingRemoteHandle observer, uint32_t traffic_annotation,
    UpgradeToTLSCallback callback) {
  auto owned = std::make_unique<TLSClientSocket>(std::move(observer),
                                                 traffic_annotation);
  TLSClientSocket* tls_socket = owned.get();
  CHECK(receiver.is_valid());
  // The set takes ownership before Connect, whose callback may run before it returns; the raw
  // pointer kept above stays usable after the move.
  tls_sockets_.Add(std::move(owned), std::move(receiver));

  net::SSLConfig ssl_config;
  net::SSLClientContext* context = &ssl_client_context_;
  bool send_ssl_info = false;
  if (options) {
    ssl_config.version_min_override = kVersionCodes[options->version_min];
    ssl_config.version_max_override = kVersionCodes[options->version_max];
    // The server's certificate is verified in every case: the second
    // option only asks for the TLS information back, as the first does.
    send_ssl_info = options->send_ssl_info || options->skip_cert_verification;
  }
  tls_socket->Connect(host_port, ssl_config, std::move(socket), context,
                      client_socket_factory_, std::move(callback),
                      send_ssl_info);
}

}  // namespace network
