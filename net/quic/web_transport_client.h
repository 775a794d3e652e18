// The WebTransport client interface: what the network service's
// WebTransport endpoint creates (CreateWebTransportClient) and the
// visitor through which it hears of the session. Over HTTP/3 the client is
// DedicatedWebTransportHttp3Client; a request that cannot be served gets a
// FailedWebTransportClient that reports its error on Connect.

#ifndef NET_QUIC_WEB_TRANSPORT_CLIENT_H_
#define NET_QUIC_WEB_TRANSPORT_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/token.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/http_response_headers.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class CertVerifier;
class TlsHostSecurityPolicy;

class HostResolver;
class ProxyResolutionService;
class QuicClock;
class QuicConnectionFactory;
class QuicContext;
class QuicCryptoClientStreamFactory;
class SocketFactory;
class WebTransportHttp3;

struct CertificateFingerprint {
  std::string algorithm;
  std::string fingerprint;
};

struct WebTransportParameters {
  WebTransportParameters();
  WebTransportParameters(const WebTransportParameters&);
  WebTransportParameters& operator=(const WebTransportParameters&);
  ~WebTransportParameters();

  bool enable_web_transport_http3 = false;
  // The network service's endpoint calls the switch use_http3.
  bool use_http3() const { return enable_web_transport_http3; }
  void set_use_http3(bool value) { enable_web_transport_http3 = value; }
  // When not empty, the server certificate is accepted by fingerprint.
  std::vector<CertificateFingerprint> server_certificate_fingerprints;
  // Offered in "wt-available-protocols".
  std::vector<std::string> application_protocols;
  // 0 no preference; 1 and 2 select BBRv2.
  int congestion_control_hint = 0;
};

struct WebTransportError {
  WebTransportError() = default;
  // quic_error 0 and the error's name as details.
  explicit WebTransportError(int net_error, bool safe_to_report_details = false);
  WebTransportError(int net_error, int quic_error, std::string details,
                    bool safe_to_report_details);

  int net_error = 0;
  int quic_error = 0;
  std::string details;
  bool safe_to_report_details = false;
};

struct WebTransportCloseInfo {
  uint32_t code = 0;
  std::string reason;
  friend bool operator==(const WebTransportCloseInfo&,
                         const WebTransportCloseInfo&) = default;
};

enum class WebTransportState : int32_t {
  NEW = 0,
  CONNECTING = 1,
  CONNECTED = 2,
  CLOSED = 3,
  FAILED = 4,
};
// "NEW" ... "FAILED"; "UNKNOWN" for any other value.
std::string_view WebTransportStateString(WebTransportState state);

// The endpoint that owns a client: told of every step and event.
class WebTransportClientVisitor {
 public:
  virtual ~WebTransportClientVisitor() = default;
  // The owner's check of the server address; `callback` gets OK or the
  // refusal.
  virtual void OnBeforeConnectCheck(const IPEndPoint& server_address,
                                    const SourcedNetLog& net_log,
                                    NetCompletionCallback callback) = 0;
  virtual void OnBeforeConnect(const IPEndPoint& server_address) = 0;
  virtual void OnConnected(
      std::shared_ptr<HttpResponseHeaders> response_headers) = 0;
  virtual void OnConnectionFailed(const WebTransportError& error) = 0;
  virtual void OnClosed(const std::optional<WebTransportCloseInfo>& close_info) = 0;
  virtual void OnError(const WebTransportError& error) = 0;
  virtual void OnIncomingBidirectionalStreamAvailable() = 0;
  virtual void OnIncomingUnidirectionalStreamAvailable() = 0;
  virtual void OnDatagramReceived(std::string_view datagram) = 0;
  // The outcome of an outgoing datagram (none when unknown).
  virtual void OnDatagramProcessed(std::optional<int> status) = 0;
};

class WebTransportClient {
 public:
  virtual ~WebTransportClient() = default;
  virtual void Connect() = 0;
  virtual void Close(const std::optional<WebTransportCloseInfo>& close_info) = 0;
  virtual void RevokeNetworkAccessForNonce(const base::RandomToken& nonce) = 0;
  // The WebTransport session of the CONNECT stream, or null.
  virtual WebTransportHttp3* session() = 0;
};

class FailedWebTransportClient : public WebTransportClient {
 public:
  FailedWebTransportClient(int net_error, WebTransportClientVisitor* visitor);
  void Connect() override;
  // Programming errors: there is no session to close.
  void Close(const std::optional<WebTransportCloseInfo>& close_info) override;
  void RevokeNetworkAccessForNonce(const base::RandomToken& nonce) override;
  WebTransportHttp3* session() override { return nullptr; }

 private:
  const WebTransportError error_;
  WebTransportClientVisitor* const visitor_;
};

// What the client uses of its request context. The URL request layer
// fills it from its context; tests give fakes. None is owned; all outlive
// the client.
struct WebTransportClientContext {
  ProxyResolutionService* proxy_resolution_service = nullptr;
  HostResolver* host_resolver = nullptr;
  SocketFactory* socket_factory = nullptr;
  QuicContext* quic_context = nullptr;
  // The QUIC library: a connection over the connected socket.
  QuicConnectionFactory* connection_factory = nullptr;
  QuicCryptoClientStreamFactory* crypto_stream_factory = nullptr;
  const QuicClock* clock = nullptr;
  // For the close timer; null for the process clock.
  base::MonotonicClockSource* tick_clock = nullptr;
  // For certificate validity under fingerprints; null for the process
  // clock.
  base::WallClockSource* wall_clock = nullptr;
  NetLog* net_log = nullptr;
  // The chain verification of a server given without fingerprints; with
  // either missing, such a connection gets no crypto configuration (only
  // the scripted library can then connect).
  CertVerifier* cert_verifier = nullptr;
  TlsHostSecurityPolicy* transport_security_state = nullptr;
};

// A client for `url`: the HTTP/3 client for "https" when HTTP/3
// WebTransport is enabled, else a failed one (-301 for "https", -302 for
// other schemes).
std::unique_ptr<WebTransportClient> CreateWebTransportClient(
    const url::CanonicalURL& url, const url::SecurityOrigin& origin,
    WebTransportClientVisitor* visitor,
    const NetworkAnonymizationKey& anonymization_key,
    const WebTransportClientContext& context,
    const WebTransportParameters& parameters);

}  // namespace net

#endif  // NET_QUIC_WEB_TRANSPORT_CLIENT_H_
