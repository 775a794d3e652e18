// HttpProxyConnectJob: the connect job for one hop of a proxy chain that
// speaks HTTP. It reaches the proxy through a nested job (TCP for an HTTP
// proxy, TLS for an HTTPS proxy) or a QUIC session, then, when asked for a
// tunnel, opens a CONNECT tunnel to the endpoint: over HTTP/1.1, over an
// HTTP/2 stream when the proxy speaks HTTP/2, or over a QUIC stream. A 407
// goes to the delegate with the proxy's controller and a restart closure;
// the job then sends the CONNECT again with the credentials. Without a
// tunnel the connection to the proxy is the result.
//
// The HTTP/2 and QUIC session pools live above this library; the job
// reaches them through the two interfaces below.

#ifndef NET_SOCKET_POOLS_HTTP_PROXY_CONNECT_JOB_H_
#define NET_SOCKET_POOLS_HTTP_PROXY_CONNECT_JOB_H_

#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/http/http_auth_controller.h"
#include "net/http/proxy_client_socket.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_params.h"
#include "net/spdy/spdy_session_key.h"
#include "url/canonical_url.h"

namespace net {

// A pending HTTP/2 or QUIC step of one job; destroying it cancels it.
class ProxyTunnelRequest {
 public:
  virtual ~ProxyTunnelRequest() = default;
  // Builds the tunnel socket over the stream the request obtained.
  virtual std::unique_ptr<ProxyClientSocket> CreateTunnelSocket(
      const ProxyChain& proxy_chain, size_t proxy_chain_index,
      const std::string& user_agent, const HostAndPort& endpoint,
      const SourcedNetLog& net_log, HttpAuthControllerRef auth_controller) = 0;
};

// The HTTP/2 session pool as the job uses it.
class Http2ProxyTunnels {
 public:
  virtual ~Http2ProxyTunnels() = default;
  virtual bool LookupAvailableSession(const SpdySessionKey& key) = 0;
  // A session over `socket` (the TLS connection to the proxy); OK or an
  // error.
  virtual int CreateAvailableSessionFromSocket(
      const SpdySessionKey& key, std::unique_ptr<StreamSocket> socket,
      const ConnectTiming& connect_timing, const SourcedNetLog& net_log) = 0;
  // Asks the key's session for a bidirectional stream to `url`: OK,
  // ERR_IO_PENDING (then `callback`) or an error. `*request` is set in
  // every case.
  virtual int RequestStream(const SpdySessionKey& key,
                            const url::CanonicalURL& url,
                            NetRequestPriority priority,
                            const SocketTag& socket_tag,
                            const TrafficAnnotation& traffic_annotation,
                            NetCompletionCallback callback,
                            std::unique_ptr<ProxyTunnelRequest>* request) = 0;
};

// What a QUIC session request to a proxy is made of.
struct QuicProxySessionParams {
  url::SchemeHostPortTuple destination;
  ProxyChain proxy_chain_prefix;
  TrafficAnnotation traffic_annotation;
  SessionUsage session_usage = SessionUsage::kProxy;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  NetRequestPriority priority = NetRequestPriority::LOWEST;
  SocketTag socket_tag;
  NetworkAnonymizationKey network_anonymization_key;
  SecureDnsPolicy secure_dns_policy = SecureDnsPolicy::kAllow;
  // Of the QUIC TLS configuration; a session to a proxy never fetches for
  // certificate verification.
  int cert_verify_flags = 0;
  url::CanonicalURL url;
};

// The QUIC session pool as the job uses it: a session request, then a
// stream on the session.
class QuicProxyTunnels {
 public:
  virtual ~QuicProxyTunnels() = default;
  // OK, ERR_IO_PENDING (then `callback`) or an error; `*request` is set in
  // every case.
  virtual int RequestSession(const QuicProxySessionParams& params,
                             const SourcedNetLog& net_log,
                             NetCompletionCallback callback,
                             std::unique_ptr<ProxyTunnelRequest>* request) = 0;
  // Asks the session `request` obtained for a stream, without waiting for
  // the handshake to be confirmed.
  virtual int RequestStream(ProxyTunnelRequest* request,
                            const TrafficAnnotation& traffic_annotation,
                            NetCompletionCallback callback) = 0;
};

class HttpProxyConnectJob : public ConnectJob, public ConnectJobDelegate {
 public:
  // The limit of each tunnel step; the nested stage keeps its own.
  static constexpr base::TimeDelta kTunnelStepTimeout =
      base::TimeDelta::FromSeconds(30);

  HttpProxyConnectJob(NetRequestPriority priority, const SocketTag& socket_tag,
                      const ConnectJobCommonParams* common_params,
                      std::shared_ptr<const HttpProxySocketParams> params,
                      ConnectJobDelegate* delegate,
                      const SourcedNetLog* parent_net_log);
  ~HttpProxyConnectJob() override;

  // ConnectJob:
  LoadState GetLoadState() const override;
  bool HasEstablishedConnection() const override;
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return resolve_error_info_;
  }
  bool IsTlsError() const override { return cert_request_info_ != nullptr; }
  SSLCertRequestInfo* GetCertRequestInfo() override {
    return cert_request_info_.get();
  }

  // ConnectJobDelegate, for the nested job:
  void OnConnectJobComplete(int result, ConnectJob* job) override;
  void OnNeedsProxyAuth(const HttpResponseInfo& response,
                        HttpAuthController* auth_controller,
                        base::SingleUseClosure restart_with_auth,
                        ConnectJob* job) override;

  const HttpAuthControllerRef& auth_controller_for_testing() const {
    return auth_controller_;
  }

 private:
  enum class State : int32_t {
    kStartConnect,
    kNestedConnect,
    kNestedConnectComplete,
    kHttpProxyConnect,
    kHttpProxyConnectComplete,
    kHttp2StreamCreate,
    kHttp2StreamCreateComplete,
    kQuicSessionCreate,
    kQuicStreamCreate,
    kQuicStreamCreateComplete,
    kAuthRestart,
    kAuthRestartComplete,
    kNone,
  };

  // ConnectJob:
  [[nodiscard]] int ConnectInternal() override;
  void ChangePriorityInternal(NetRequestPriority priority) override;

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoStartConnect();
  [[nodiscard]] int DoNestedConnect();
  [[nodiscard]] int DoNestedConnectComplete(int result);
  [[nodiscard]] int DoHttpProxyConnect();
  [[nodiscard]] int DoHttpProxyConnectComplete(int result);
  [[nodiscard]] int DoHttp2StreamCreate();
  [[nodiscard]] int DoHttp2StreamCreateComplete(int result);
  [[nodiscard]] int DoQuicSessionCreate();
  [[nodiscard]] int DoQuicStreamCreate(int result);
  [[nodiscard]] int DoQuicStreamCreateComplete(int result);
  [[nodiscard]] int DoAuthRestart();
  [[nodiscard]] int DoAuthRestartComplete(int result);

  void FailForNestedProxyAuth();
  void DeliverAuthChallenge();
  void RestartWithAuthCredentials();
  NetCompletionCallback IOCallback();
  const ProxyEndpoint& ProxyHop() const;
  SpdySessionKey ProxySessionKey() const;
  std::string UserAgent() const;
  void RecordConnectLatency(NextProto protocol, bool success) const;

  const std::shared_ptr<const HttpProxySocketParams> params_;
  std::unique_ptr<SSLCertRequestInfo> cert_request_info_;
  State next_state_ = State::kNone;
  bool has_restarted_ = false;
  bool has_established_connection_ = false;
  ResolutionErrorInfo resolve_error_info_;
  std::unique_ptr<ConnectJob> nested_job_;
  // The nested job's connection, taken when the job succeeds.
  std::unique_ptr<StreamSocket> nested_socket_;
  std::unique_ptr<ProxyClientSocket> tunnel_socket_;
  std::unique_ptr<ProxyTunnelRequest> http2_request_;
  std::unique_ptr<ProxyTunnelRequest> quic_request_;
  HttpAuthControllerRef auth_controller_;
  base::MonotonicTime connect_start_;
  base::WeakHandleFactory<HttpProxyConnectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_HTTP_PROXY_CONNECT_JOB_H_
