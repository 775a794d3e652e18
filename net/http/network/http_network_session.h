// HttpNetworkSession: the connection machinery that every network
// transaction of one request context shares: the socket pools (one
// manager for ordinary and one for WebSocket traffic), the TLS client
// context with its session cache, the authentication cache, the stream
// factory, the response-body drainers, and the shells of the HTTP/2, QUIC
// and stream pools that join later.
//
//   HttpNetworkSessionContext context;
//   context.client_socket_factory = ...;  context.host_resolver = ...;
//   context.http_server_properties = ...;  // required
//   HttpNetworkSession session(HttpNetworkSessionParams(), context);

#ifndef NET_HTTP_NETWORK_HTTP_NETWORK_SESSION_H_
#define NET_HTTP_NETWORK_HTTP_NETWORK_SESSION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/reporting_sinks.h"
#include "net/socket/pools/client_socket_pool_manager.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/pool_peers.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class CertVerifier;
class HostResolver;
class HttpResponseBodyDrainer;
class HttpStreamFactory;
class HttpStreamPool;
class NetLog;
class ProxyResolutionService;
class QuicClock;
class QuicConnectionFactory;
class QuicContext;
class QuicCryptoClientStreamFactory;
class QuicSessionPool;
class SpdySessionPool;
class SpdyProxyTunnels;
class QuicSessionPoolProxyTunnels;
struct SpdySessionParams;
class SocketFactory;
class SSLConfigService;
class TlsHostSecurityPolicy;

// The tunables of a session, copied in.
struct HttpNetworkSessionParams {
  HttpNetworkSessionParams();
  HttpNetworkSessionParams(const HttpNetworkSessionParams&);
  HttpNetworkSessionParams& operator=(const HttpNetworkSessionParams&);
  ~HttpNetworkSessionParams();

  struct GreasedHttp2Frame {
    uint8_t type = 0;
    uint8_t flags = 0;
    std::string payload;
  };

  // Read by the stream pool; the session only stores it.
  bool use_stream_pool = false;
  // When not 0, destinations of every scheme but "https" and "wss" get
  // this port; `testing_fixed_https_port` serves those two.
  uint16_t testing_fixed_http_port = 0;
  uint16_t testing_fixed_https_port = 0;
  bool enable_user_alternate_protocol_ports = false;
  // The HTTP/2 sessions' switches: A turns on the PING check of a silent
  // connection, B makes IP address changes send GOAWAY, C greases the
  // initial SETTINGS, D ends request streams with an empty DATA frame; E
  // is stored for the HTTP/2 pool and read by nothing yet.
  bool enable_http2_flag_a = true;
  bool enable_http2 = true;
  size_t spdy_session_max_recv_window_size = 0xf00000;
  int spdy_session_max_queued_capped_frames = 10000;
  bool enable_http2_flag_b = false;
  std::map<uint16_t, uint32_t> http2_settings;
  bool enable_http2_flag_c = false;
  std::optional<GreasedHttp2Frame> greased_http2_frame;
  bool enable_http2_flag_d = false;
  // The HTTP/2 sessions' clock when the context injects none.
  std::function<base::MonotonicTime()> time_func;
  bool enable_http2_alternative_service = false;
  // The feature "EnableTLS13EarlyData" at construction.
  bool enable_early_data;
  bool enable_quic = true;
  std::set<std::string> quic_host_allowlist;
  bool key_auth_cache_server_entries_by_network_anonymization_key = false;
  bool enable_http2_flag_e = false;
  bool ignore_ip_address_changes = false;
  bool use_dns_https_svcb_alpn = false;
  // Read by the stream factory's job controller; the session only stores
  // it.
  bool enable_alternative_job = true;
};

// The shared services a session uses; none is owned.
struct HttpNetworkSessionContext {
  HttpNetworkSessionContext();
  HttpNetworkSessionContext(const HttpNetworkSessionContext&);
  HttpNetworkSessionContext& operator=(const HttpNetworkSessionContext&);
  ~HttpNetworkSessionContext();

  SocketFactory* client_socket_factory = nullptr;
  HostResolver* host_resolver = nullptr;
  CertVerifier* cert_verifier = nullptr;
  // Required, with `cert_verifier` (the TLS client context needs both).
  // The transport security state answers through this interface.
  TlsHostSecurityPolicy* transport_security_state = nullptr;
  SSLConfigService* ssl_config_service = nullptr;
  // The schemes the transactions answer challenges with; the session
  // makes the default registry (Basic and Digest) when none is given.
  HttpAuthHandlerFactory* http_auth_handler_factory = nullptr;
  // Required: a null pointer is a fatal check.
  HttpServerProperties* http_server_properties = nullptr;
  // Which proxy chains each stream tries; every request goes direct when
  // null. Owned by whoever owns the session.
  ProxyResolutionService* proxy_resolution_service = nullptr;
  NetLog* net_log = nullptr;
  NetworkQualityEstimator* network_quality_estimator = nullptr;
  // The Reporting and Network Error Logging services the transactions hand
  // headers and request outcomes to; none when null.
  ReportToHeaderSink* reporting_service = nullptr;
  NetworkErrorLoggingSink* network_error_logging_service = nullptr;
  // The clock of the session's timers (drainers, pools); the default
  // clock when null. Tests inject a mock one.
  base::MonotonicClockSource* tick_clock = nullptr;
  // The QUIC transport backend. Without a connection factory the QUIC pool
  // never creates a session and QUIC takes no part in the stream races.
  QuicConnectionFactory* quic_connection_factory = nullptr;
  QuicCryptoClientStreamFactory* quic_crypto_client_stream_factory = nullptr;
  const QuicClock* quic_clock = nullptr;
  // The QUIC parameters of the URL request context; the pool's defaults
  // when null.
  const QuicContext* quic_context = nullptr;
  // The request context's User-Agent text. Tunnels through proxies send it
  // in their CONNECT requests; an empty text sends none.
  std::string user_agent;
};

class HttpNetworkSession : public HttpNetworkSessionPools {
 public:
  HttpNetworkSession(const HttpNetworkSessionParams& params,
                     const HttpNetworkSessionContext& context);
  HttpNetworkSession(const HttpNetworkSession&) = delete;
  HttpNetworkSession& operator=(const HttpNetworkSession&) = delete;
  ~HttpNetworkSession() override;

  // HttpNetworkSessionPools:
  ClientSocketPool* GetSocketPool(SocketPoolType pool_type,
                                  const ProxyChain& proxy_chain) override;
  void ApplyTestingFixedPort(url::SchemeHostPortTuple& destination) override;

  ConnectJobCommonParams CreateCommonConnectJobParams(bool for_websockets);

  // Takes the drainer and starts it; it removes itself when done.
  void StartResponseDrainer(std::unique_ptr<HttpResponseBodyDrainer> drainer);
  // Destroys `drainer`.
  void RemoveResponseDrainer(HttpResponseBodyDrainer* drainer);
  size_t response_drainer_count() const { return response_drainers_.size(); }

  void CloseAllConnections(int net_error, std::string_view reason);
  void CloseIdleConnections(std::string_view reason);

  bool IsQuicEnabled() const { return params_.enable_quic; }
  void DisableQuic() { params_.enable_quic = false; }
  void SetEnableEarlyData(bool enable) { params_.enable_early_data = enable; }
  bool ShouldForceQuic(const url::SchemeHostPortTuple& destination,
                       const ProxyInfo& proxy_info, bool is_websocket) const;

  // The power observer's two operations.
  void OnSuspend();
  void OnResume();
  bool IsSuspended() const { return suspended_; }

  base::ListValue SocketPoolInfoToValue() const;
  base::ListValue SpdySessionPoolInfoToValue() const;
  base::DictValue QuicInfoToValue() const;

  NetLog* net_log() const { return net_log_; }
  ProxyResolutionService* proxy_resolution_service() const {
    return context_.proxy_resolution_service;
  }
  HostResolver* host_resolver() const { return host_resolver_; }
  HttpServerProperties* http_server_properties() const {
    return http_server_properties_;
  }
  HttpAuthCache* http_auth_cache() { return &http_auth_cache_; }
  HttpAuthHandlerFactory* http_auth_handler_factory() const {
    return http_auth_handler_factory_;
  }
  SSLClientContext* ssl_client_context() { return &ssl_client_context_; }
  // The user agent of the context the session was made with.
  HttpUserAgentSettings* http_user_agent_settings() {
    return &user_agent_settings_;
  }
  WebSocketEndpointLockManager* websocket_endpoint_lock_manager() {
    return &websocket_endpoint_lock_manager_;
  }
  SpdySessionPool* spdy_session_pool() { return spdy_session_pool_.get(); }
  QuicSessionPool* quic_session_pool() { return quic_session_pool_.get(); }
  HttpStreamPool* http_stream_pool() { return http_stream_pool_.get(); }
  HttpStreamFactory* http_stream_factory() {
    return http_stream_factory_.get();
  }
  const std::vector<NextProto>& GetAlpnProtos() const { return alpn_protos_; }
  const std::map<NextProto, std::vector<uint8_t>>& GetApplicationSettings()
      const {
    return application_settings_;
  }
  const HttpNetworkSessionParams& params() const { return params_; }
  const HttpNetworkSessionContext& context() const { return context_; }
  // The HTTP/2 settings completed as the session sends them.
  const std::map<uint16_t, uint32_t>& http2_settings() const {
    return http2_settings_;
  }

 private:
  class FunctionClock;

  ClientSocketPoolManager* GetSocketPoolManager(SocketPoolType pool_type);
  // The template of every HTTP/2 session, from the session's tunables.
  SpdySessionParams MakeSpdySessionParams() const;

  NetLog* const net_log_;
  HttpServerProperties* const http_server_properties_;
  CertVerifier* const cert_verifier_;
  HostResolver* const host_resolver_;
  SSLConfigService* const ssl_config_service_;

  std::unique_ptr<HttpAuthHandlerFactory> default_auth_handler_factory_;
  HttpAuthHandlerFactory* http_auth_handler_factory_;
  HttpAuthCache http_auth_cache_;
  SSLClientSessionCache ssl_client_session_cache_;
  SSLClientContext ssl_client_context_;
  WebSocketEndpointLockManager websocket_endpoint_lock_manager_;
  StoredUserAgentSettings user_agent_settings_;
  // Declared before the HTTP/2 pool, whose sessions read it.
  std::unique_ptr<FunctionClock> time_source_clock_;
  std::unique_ptr<SpdySessionPool> spdy_session_pool_;
  // The proxy connect jobs' way to HTTP/2 tunnels over the pool above.
  std::unique_ptr<SpdyProxyTunnels> spdy_proxy_tunnels_;
  std::unique_ptr<QuicSessionPoolProxyTunnels> quic_proxy_tunnels_;
  std::unique_ptr<ClientSocketPoolManager> normal_socket_pool_manager_;
  std::unique_ptr<ClientSocketPoolManager> websocket_socket_pool_manager_;
  std::unique_ptr<QuicSessionPool> quic_session_pool_;
  std::unique_ptr<HttpStreamPool> http_stream_pool_;
  std::map<uint16_t, uint32_t> http2_settings_;
  std::unique_ptr<HttpStreamFactory> http_stream_factory_;
  std::map<HttpResponseBodyDrainer*, std::unique_ptr<HttpResponseBodyDrainer>>
      response_drainers_;
  std::vector<NextProto> alpn_protos_;
  std::map<NextProto, std::vector<uint8_t>> application_settings_;
  HttpNetworkSessionParams params_;
  HttpNetworkSessionContext context_;
  bool suspended_ = false;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_NETWORK_SESSION_H_
