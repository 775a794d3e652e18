// URLRequestContextImpl: the request context that RequestContextBuilder
// fills. It owns every shared service a load needs (host resolver,
// verifier, transport security state, cookie store, proxy resolution,
// TLS configuration, the HTTP session and its transaction factory, the job
// factory, and the Reporting and Network Error Logging services when it was
// built with them) and makes URLRequestImpl requests, each of which must be gone
// before the context is destroyed.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_CONTEXT_IMPL_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_CONTEXT_IMPL_H_

#include <cstdint>
#include <memory>
#include <set>

#include "net/base/network_handle.h"
#include "net/cert/cert_verifier.h"
#include "net/cookies/cookie_jar.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/quic/quic_connection_factory.h"
#include "net/quic/quic_context.h"
#include "net/http/http_transaction_factory.h"
#include "net/http/transport_security/transport_security_persister.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/log/net_log.h"
#include "net/nqe/network_quality_estimator.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/reporting/network_error_logging_service.h"
#include "net/reporting/reporting_manager.h"
#include "net/socket/pools/pool_peers.h"
#include "net/socket/socket_factory.h"
#include "net/ssl/ssl_client_context.h"
#include "net/url_request/device_bound_session_hooks.h"
#include "net/url_request/stack/fixed_user_agent_settings.h"
#include "net/url_request/network_delegate.h"
#include "net/url_request/stack/scheme_job_factory.h"
#include "net/url_request/url_request_context.h"

namespace net {

class URLRequestImpl;

class URLRequestContextImpl : public URLRequestContext {
 public:
  URLRequestContextImpl();
  // Fatal while a request made here is alive.
  ~URLRequestContextImpl() override;

  // URLRequestContext:
  std::unique_ptr<URLRequest> CreateRequest(
      const url::CanonicalURL& url, NetRequestPriority priority,
      URLRequestDelegate* delegate, TrafficAnnotation traffic_annotation,
      bool is_for_websockets, const NetLogSource& net_log_source) override;

  NetLog* net_log() const { return net_log_; }
  HostResolver* host_resolver() const { return host_resolver_.get(); }
  CertVerifier* cert_verifier() const { return cert_verifier_.get(); }
  NetworkDelegate* network_delegate() const { return network_delegate_.get(); }
  ProxyResolutionService* proxy_resolution_service() const {
    return proxy_resolution_service_.get();
  }
  SSLConfigService* ssl_config_service() const {
    return ssl_config_service_.get();
  }
  HttpServerProperties* http_server_properties() const {
    return http_server_properties_.get();
  }
  QuicContext* quic_context() const { return quic_context_.get(); }
  const FixedUserAgentSettings* user_agent_settings() const {
    return user_agent_settings_.get();
  }
  CookieJar* cookie_store() const override { return cookie_store_.get(); }
  // Null when the session makes its own default registry.
  HttpAuthHandlerFactory* http_auth_handler_factory() const {
    return http_auth_handler_factory_.get();
  }
  TransportSecurityState* transport_security_state() const {
    return transport_security_state_.get();
  }
  HttpNetworkSession* http_network_session() const {
    return http_network_session_.get();
  }
  HttpTransactionFactory* http_transaction_factory() const {
    return http_transaction_factory_.get();
  }
  const SchemeJobFactory* job_factory() const { return job_factory_.get(); }
  // Not owned; null unless the builder was given one.
  NetworkQualityEstimator* network_quality_estimator() const {
    return network_quality_estimator_;
  }
  // Null unless the builder was asked for them.
  ReportingManager* reporting_service() const {
    return reporting_service_.get();
  }
  NetworkErrorLoggingService* network_error_logging_service() const {
    return network_error_logging_service_.get();
  }
  // Null unless the builder was asked for device-bound sessions.
  DeviceBoundSessionHooks* device_bound_session_service() const {
    return device_bound_session_service_.get();
  }
  bool enable_brotli() const { return enable_brotli_; }
  bool enable_zstd() const { return enable_zstd_; }
  size_t live_request_count() const { return live_requests_.size(); }

  // The builder fills the context through these; each replaces (and
  // destroys) what was there.
  void set_net_log(NetLog* net_log) { net_log_ = net_log; }
  void set_host_resolver(std::unique_ptr<HostResolver> v) {
    host_resolver_ = std::move(v);
  }
  void set_cert_verifier(std::unique_ptr<CertVerifier> v) {
    cert_verifier_ = std::move(v);
  }
  void set_network_delegate(std::unique_ptr<NetworkDelegate> v) {
    network_delegate_ = std::move(v);
  }
  void set_proxy_resolution_service(
      std::unique_ptr<ProxyResolutionService> v) {
    proxy_resolution_service_ = std::move(v);
  }
  void set_ssl_config_service(std::unique_ptr<SSLConfigService> v) {
    ssl_config_service_ = std::move(v);
  }
  void set_http_server_properties(std::unique_ptr<HttpServerProperties> v) {
    http_server_properties_ = std::move(v);
  }
  void set_quic_context(std::unique_ptr<QuicContext> v) {
    quic_context_ = std::move(v);
  }
  void set_user_agent_settings(std::unique_ptr<FixedUserAgentSettings> v) {
    user_agent_settings_ = std::move(v);
  }
  void set_http_auth_handler_factory(std::unique_ptr<HttpAuthHandlerFactory> v) {
    http_auth_handler_factory_ = std::move(v);
  }
  void set_cookie_store(std::unique_ptr<CookieJar> v) {
    cookie_store_ = std::move(v);
  }
  void set_transport_security_state(std::unique_ptr<TransportSecurityState> v) {
    transport_security_state_ = std::move(v);
  }
  // The TLS sockets' view of the transport security state.
  void set_tls_host_policy(std::unique_ptr<TlsHostSecurityPolicy> v) {
    tls_host_policy_ = std::move(v);
  }
  TlsHostSecurityPolicy* tls_host_policy() const {
    return tls_host_policy_.get();
  }
  // The QUIC transport backend the session creates QUIC sessions with;
  // null while QUIC is off.
  void set_quic_connection_factory(std::unique_ptr<QuicConnectionFactory> v) {
    quic_connection_factory_ = std::move(v);
  }
  QuicConnectionFactory* quic_connection_factory() const {
    return quic_connection_factory_.get();
  }
  void set_http_network_session(std::unique_ptr<HttpNetworkSession> v) {
    http_network_session_ = std::move(v);
  }
  void set_http_transaction_factory(std::unique_ptr<HttpTransactionFactory> v) {
    http_transaction_factory_ = std::move(v);
  }
  void set_job_factory(std::unique_ptr<SchemeJobFactory> v) {
    job_factory_ = std::move(v);
  }
  void set_enable_brotli(bool enable) { enable_brotli_ = enable; }
  void set_enable_zstd(bool enable) { enable_zstd_ = enable; }
  void set_network_quality_estimator(NetworkQualityEstimator* estimator) {
    network_quality_estimator_ = estimator;
  }
  void set_reporting_service(std::unique_ptr<ReportingManager> v) {
    reporting_service_ = std::move(v);
  }
  void set_network_error_logging_service(
      std::unique_ptr<NetworkErrorLoggingService> v) {
    network_error_logging_service_ = std::move(v);
  }

  void set_device_bound_session_service(
      std::unique_ptr<DeviceBoundSessionHooks> v) {
    device_bound_session_service_ = std::move(v);
  }
  // The network every socket of the context is bound to;
  // kInvalidNetworkHandle when it is not bound.
  void set_bound_network(NetworkHandle network) { bound_network_ = network; }
  NetworkHandle bound_network() const { return bound_network_; }
  // A client socket factory given to the builder, which the context keeps
  // alive; null otherwise.
  void set_client_socket_factory(std::unique_ptr<SocketFactory> v) {
    client_socket_factory_ = std::move(v);
  }
  SocketFactory* GetClientSocketFactory() const override {
    return http_network_session_
               ? http_network_session_->context().client_socket_factory
               : nullptr;
  }
  SocketFactory* client_socket_factory() const {
    return client_socket_factory_.get();
  }
  // The factory of a context bound to a network, from which its session
  // makes every socket; null when the context is not bound. Kept beside a
  // given factory rather than in its place: the session points at it.
  void set_bound_socket_factory(std::unique_ptr<SocketFactory> v) {
    bound_socket_factory_ = std::move(v);
  }
  SocketFactory* bound_socket_factory() const {
    return bound_socket_factory_.get();
  }
  void set_transport_security_persister(
      std::unique_ptr<TransportSecurityPersister> v) {
    transport_security_persister_ = std::move(v);
  }
  TransportSecurityPersister* transport_security_persister() const {
    return transport_security_persister_.get();
  }

  // Calls `visit` with each request made here that is still alive, in no
  // particular order. `visit` may not create or destroy requests.
  template <typename Visitor>
  void ForEachLiveRequest(Visitor&& visit) const {
    for (const URLRequestImpl* request : live_requests_) visit(*request);
  }

  // URLRequestImpl's construction and destruction keep the set.
  void AddLiveRequest(URLRequestImpl* request) { live_requests_.insert(request); }
  void RemoveLiveRequest(URLRequestImpl* request) {
    live_requests_.erase(request);
  }

 private:
  // Destroyed in the reverse order, the host resolver last.
  NetLog* net_log_ = nullptr;
  NetworkQualityEstimator* network_quality_estimator_ = nullptr;
  std::unique_ptr<HostResolver> host_resolver_;
  std::unique_ptr<CertVerifier> cert_verifier_;
  std::unique_ptr<NetworkDelegate> network_delegate_;
  std::unique_ptr<ProxyResolutionService> proxy_resolution_service_;
  std::unique_ptr<SSLConfigService> ssl_config_service_;
  std::unique_ptr<HttpServerProperties> http_server_properties_;
  std::unique_ptr<QuicContext> quic_context_;
  std::unique_ptr<HttpAuthHandlerFactory> http_auth_handler_factory_;
  std::unique_ptr<FixedUserAgentSettings> user_agent_settings_;
  std::unique_ptr<CookieJar> cookie_store_;
  std::unique_ptr<TransportSecurityState> transport_security_state_;
  // Goes before the state it writes out.
  std::unique_ptr<TransportSecurityPersister> transport_security_persister_;
  std::unique_ptr<TlsHostSecurityPolicy> tls_host_policy_;
  std::unique_ptr<SchemeJobFactory> job_factory_;
  // After the job factory and before the session, so that the session and
  // its transactions go first and the services outlive what reports to
  // them.
  std::unique_ptr<ReportingManager> reporting_service_;
  std::unique_ptr<NetworkErrorLoggingService> network_error_logging_service_;
  // Its registration and refresh fetches are requests of this context:
  // the destructor ends it first.
  std::unique_ptr<DeviceBoundSessionHooks> device_bound_session_service_;
  // Outlives the session, whose QUIC sessions hold its connections.
  std::unique_ptr<QuicConnectionFactory> quic_connection_factory_;
  // Both outlive the session, whose pools make sockets with them.
  std::unique_ptr<SocketFactory> client_socket_factory_;
  std::unique_ptr<SocketFactory> bound_socket_factory_;
  std::unique_ptr<HttpNetworkSession> http_network_session_;
  std::unique_ptr<HttpTransactionFactory> http_transaction_factory_;
  std::set<URLRequestImpl*> live_requests_;
  bool enable_brotli_ = false;
  bool enable_zstd_ = false;
  NetworkHandle bound_network_ = kInvalidNetworkHandle;
};

// The parameters and shared services of the HTTP session behind the
// context's transaction factory; null without a factory or a session.
const HttpNetworkSessionParams* URLRequestContextSessionParams(
    const URLRequestContextImpl* context);
const HttpNetworkSessionContext* URLRequestContextSessionContext(
    const URLRequestContextImpl* context);

// A new request of `context`; an invalid `net_log_source` gives it its own.
std::unique_ptr<URLRequestImpl> CreateURLRequest(
    URLRequestContextImpl* context, const url::CanonicalURL& url,
    NetRequestPriority priority, URLRequestDelegate* delegate,
    TrafficAnnotation traffic_annotation, bool is_for_websockets = false,
    const NetLogSource& net_log_source = NetLogSource());

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_CONTEXT_IMPL_H_
