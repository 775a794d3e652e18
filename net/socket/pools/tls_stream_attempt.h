// TlsStreamAttempt: a TLS connection to one IPEndPoint for the stream pool.
// A nested TcpStreamAttempt connects; the owner then says when TLS may
// begin and which DNS endpoint metadata applies (ECH configuration); the
// handshake runs under a 30-second limit. When the server rejects ECH with
// retry configurations, the attempt reconnects once over a fresh TCP
// connection with them. Certificate errors hand the socket over with the
// error.

#ifndef NET_SOCKET_POOLS_TLS_STREAM_ATTEMPT_H_
#define NET_SOCKET_POOLS_TLS_STREAM_ATTEMPT_H_

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/timer/timer.h"
#include "net/base/host_port_pair.h"
#include "net/dns/resolution_records.h"
#include "net/socket/pools/tcp_stream_attempt.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/ssl/ssl_client_socket.h"
#include "net/ssl/ssl_config.h"

namespace net {

class TlsStreamAttempt final : public StreamAttempt {
 public:
  static constexpr base::TimeDelta kTlsHandshakeTimeout =
      base::TimeDelta::FromSeconds(30);

  // What the attempt asks of its owner (the stream pool's attempt) for
  // the TLS stage: when it may begin and for which service endpoint.
  class ConfigProvider {
   public:
    // No endpoint applies any more: the attempt must give up.
    struct Abort {};
    using EndpointForTls = std::variant<ServiceEndpoint, Abort>;

    virtual ~ConfigProvider() = default;
    // Called when the TCP stage ends, whatever its result.
    virtual void OnTcpHandshakeComplete() = 0;
    // OK when TLS may begin now; otherwise keeps `callback` for later and
    // returns ERR_IO_PENDING.
    [[nodiscard]] virtual int WaitForTlsHandshakeReady(
        NetCompletionCallback callback) = 0;
    virtual EndpointForTls GetServiceEndpointForTls() = 0;
  };

  TlsStreamAttempt(const StreamAttemptParams* params, IPEndPoint ip_endpoint,
                   HostAndPort host_and_port, SSLConfig base_ssl_config,
                   ConfigProvider* config_provider,
                   std::optional<base::trace_event::Track> track = std::nullopt);
  ~TlsStreamAttempt() override;

  // The configuration the handshake starts from.
  const SSLConfig& base_ssl_config() const { return base_ssl_config_; }
  LoadState GetLoadState() const override;
  base::DictValue GetInfoAsValue() const override;
  SSLCertRequestInfo* GetCertRequestInfo() override {
    return ssl_cert_request_info_.get();
  }

 private:
  enum class State : int32_t {
    kNone = 0,
    kTcpAttempt = 1,
    kTcpAttemptComplete = 2,
    kTlsAttempt = 3,
    kTlsAttemptComplete = 4,
  };

  [[nodiscard]] int StartInternal() override;
  base::DictValue GetNetLogStartParams() const override;

  void OnIOComplete(int rv);
  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoTcpAttempt();
  [[nodiscard]] int DoTcpAttemptComplete(int rv);
  [[nodiscard]] int DoTlsAttempt();
  [[nodiscard]] int DoTlsAttemptComplete(int rv);
  void OnTlsHandshakeTimeout();
  // Ends the "TlsConnect" slice when one is open.
  void EndTlsTraceSlice(int rv);

  State next_state_ = State::kNone;
  const HostAndPort host_and_port_;
  const SSLConfig base_ssl_config_;
  ConfigProvider* const config_provider_;
  std::unique_ptr<TcpStreamAttempt> nested_attempt_;
  bool tcp_handshake_completed_ = false;
  bool tls_handshake_started_ = false;
  base::OneShotTimer tls_handshake_timer_;
  std::unique_ptr<SSLClientSocket> ssl_socket_;
  std::unique_ptr<SSLCertRequestInfo> ssl_cert_request_info_;
  std::optional<SSLConfig> ssl_config_;
  std::optional<std::vector<uint8_t>> ech_retry_configs_;
  bool is_ech_capable_ = false;
  // The trust anchor ids of the endpoint's DNS metadata.
  std::vector<std::vector<uint8_t>> dns_trust_anchor_ids_;
  bool tls_trace_slice_open_ = false;
  base::WeakHandleFactory<TlsStreamAttempt> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_TLS_STREAM_ATTEMPT_H_
