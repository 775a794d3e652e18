// SSLClientSocket: TLS 1.2 and 1.3 over another, already connected
// StreamSocket (TCP, SOCKS, a proxy tunnel), through BoringSSL.
//
//   std::unique_ptr<SSLClientSocket> tls = CreateTlsClientSocket(
//       context, std::move(tcp), HostAndPort("example.test", 443), config);
//   int rv = tls->Connect(std::move(callback));  // then Read / Write
//
// The handshake verifies the server through the context's certificate
// verifier, resumes sessions from its session cache, answers certificate
// requests with the context's cached decision (or stops with
// ERR_SSL_CLIENT_AUTH_CERT_NEEDED so the caller can choose), and signs
// with the client key asynchronously. Network thread only.

#ifndef NET_SSL_SSL_CLIENT_SOCKET_H_
#define NET_SSL_SSL_CLIENT_SOCKET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/time.h"
#include "net/base/host_port_pair.h"
#include "net/socket/stream_socket.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/ssl/ssl_config.h"

namespace net {

class SSLClientContext;

class SSLClientSocket : public StreamSocket {
 public:
  ~SSLClientSocket() override;

  // -15 before the handshake; -2 when the library refuses.
  [[nodiscard]] virtual int ExportKeyingMaterial(
      std::string_view label, std::optional<std::span<const uint8_t>> context,
      std::span<uint8_t> out) = 0;
  // After ERR_ECH_NOT_NEGOTIATED: the configurations the server sent
  // (empty when it disabled ECH or sent none).
  virtual std::vector<uint8_t> EchRetryConfigs() = 0;
  virtual std::vector<std::vector<uint8_t>> ServerTrustAnchorIds() = 0;

  // The ALPN wire list: each protocol text after its length; empty and
  // overlong texts are skipped.
  static std::vector<uint8_t> SerializeAlpnList(
      const std::vector<NextProto>& protos);

  // The metrics of one finished TLS connect; `socket` is required on
  // success. `tls_start` and `tls_end` bound the handshake.
  static void RecordSSLConnectResult(
      SSLClientSocket* socket, int result, bool is_ech_capable,
      bool ech_enabled,
      const std::optional<std::vector<uint8_t>>& ech_retry_configs,
      bool trust_anchor_ids_from_dns, bool retried_with_trust_anchor_ids,
      bool trust_anchor_retry_indicated, base::MonotonicTime tls_start,
      base::MonotonicTime tls_end);
};

// A TLS client socket over `stream_socket`; `context` must outlive it. The
// TLS layer makes its sockets itself: the socket factory sits below the TLS
// library and makes transport sockets only.
std::unique_ptr<SSLClientSocket> CreateTlsClientSocket(
    SSLClientContext* context, std::unique_ptr<StreamSocket> stream_socket,
    const HostAndPort& host_and_port, const SSLConfig& ssl_config);

// The name the connect jobs use.
inline std::unique_ptr<SSLClientSocket> CreateSSLClientSocket(
    SSLClientContext* context, std::unique_ptr<StreamSocket> stream_socket,
    const HostAndPort& host_and_port, const SSLConfig& ssl_config) {
  return CreateTlsClientSocket(context, std::move(stream_socket),
                               host_and_port, ssl_config);
}

}  // namespace net

#endif  // NET_SSL_SSL_CLIENT_SOCKET_H_
