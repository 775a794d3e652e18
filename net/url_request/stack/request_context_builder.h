// RequestContextBuilder: collects the settings and ready-made components of
// a request context and builds it in one fixed order, making a default for
// every component it was not given. A builder builds one context.

#ifndef NET_URL_REQUEST_STACK_REQUEST_CONTEXT_BUILDER_H_
#define NET_URL_REQUEST_STACK_REQUEST_CONTEXT_BUILDER_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "net/cert/cert_verifier.h"
#include "net/cookies/cookie_jar.h"
#include "net/dns/host_resolver.h"
#include "base/files/file_path.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/network/http_network_session.h"
#include "net/http/http_transaction_factory.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/proxy_config_source.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/quic_context.h"
#include "net/reporting/network_error_logging_service.h"
#include "net/reporting/persistent_client_store.h"
#include "net/reporting/reporting_manager.h"
#include "net/reporting/reporting_settings.h"
#include "net/device_bound_sessions/session_request_stack.h"
#include "net/url_request/device_bound_session_hooks.h"
#include "net/url_request/network_delegate.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace net {

class RequestContextBuilder {
 public:
  // The HTTP cache's store: type 0 is in memory; types 1-4 are on disk
  // under `path` with the default, block-file, simple and SQL stores.
  struct HttpCacheParams {
    int32_t type = 0;
    int32_t max_size = 0;
    bool reset_cache = false;
    base::FilePath path;
    // The directory of the No-Vary-Search index's files (the cache's
    // directory must then be given too); empty: the index is not kept
    // across restarts.
    base::FilePath no_vary_search_path;
  };

  RequestContextBuilder();
  RequestContextBuilder(const RequestContextBuilder&) = delete;
  RequestContextBuilder& operator=(const RequestContextBuilder&) = delete;
  virtual ~RequestContextBuilder();

  void BuilderSetUserAgent(std::string user_agent) {
    user_agent_ = std::move(user_agent);
  }
  void set_accept_language(std::string accept_language) {
    accept_language_ = std::move(accept_language);
  }
  // Used as is instead of settings made from the two texts.
  void set_user_agent_settings(std::unique_ptr<FixedUserAgentSettings> settings) {
    user_agent_settings_ = std::move(settings);
  }
  // Binds every socket of the context to `network`, which gets its own
  // socket factory, and keeps its QUIC and HTTP/2 sessions through network
  // changes (they cannot move to another network).
  void set_bound_network(NetworkHandle network) { bound_network_ = network; }
  // Moved into the context, which keeps it alive. The session makes its
  // sockets with the bound network's factory, else with the factory of
  // set_client_socket_factory_raw (the process default when none).
  void set_client_socket_factory(std::unique_ptr<SocketFactory> factory) {
    client_socket_factory_ = std::move(factory);
  }
  // Must outlive the context.
  void set_client_socket_factory_raw(SocketFactory* factory) {
    client_socket_factory_raw_ = factory;
  }
  void set_ssl_config_service(std::unique_ptr<SSLConfigService> service) {
    ssl_config_service_ = std::move(service);
  }
  void set_http_server_properties(
      std::unique_ptr<HttpServerProperties> properties) {
    http_server_properties_ = std::move(properties);
  }
  // A non-empty path keeps the learned Strict-Transport-Security entries
  // in that file, written on a thread-pool runner.
  void set_hsts_persister_path(base::FilePath path) {
    hsts_persister_path_ = std::move(path);
  }
  // The standalone resolver may hand out stale answers.
  void set_host_resolver_stale_use(bool enable) {
    host_resolver_stale_use_ = enable;
  }
  // Without a given resolver: one over `manager` (which must outlive the
  // context), else a standalone one whose manager is made from `options`.
  void set_host_resolver_manager(HostResolverManager* manager) {
    host_resolver_manager_ = manager;
  }
  void set_host_resolver_manager_options(
      const HostResolverManagerOptions& options) {
    host_resolver_manager_options_ = options;
  }
  // Moved into the context's job factory under `scheme`.
  void set_protocol_handler(
      const std::string& scheme,
      std::unique_ptr<SchemeJobFactory::ProtocolHandler> handler) {
    protocol_handlers_[scheme] = std::move(handler);
  }
  // No HTTP cache sits above the network layer.
  void BuilderDisableHttpCache() {
    http_cache_enabled_ = false;
    http_cache_params_ = HttpCacheParams();
  }
  void EnableHttpCache(const HttpCacheParams& params) {
    http_cache_enabled_ = true;
    http_cache_params_ = params;
  }
  bool http_cache_enabled() const { return http_cache_enabled_; }
  const HttpCacheParams& http_cache_params() const {
    return http_cache_params_;
  }
  void set_proxy_config_source(std::unique_ptr<ProxyConfigSource> source) {
    proxy_config_source_ = std::move(source);
  }
  // Used as it is; the configuration source is then not used.
  void set_proxy_resolution_service(
      std::unique_ptr<ProxyResolutionService> service) {
    proxy_resolution_service_ = std::move(service);
  }
  void set_network_delegate(std::unique_ptr<NetworkDelegate> delegate) {
    network_delegate_ = std::move(delegate);
  }
  // The given store is used as it is, none included.
  void set_cookie_store(std::unique_ptr<CookieJar> store) {
    cookie_store_given_ = true;
    cookie_store_ = std::move(store);
  }
  // The schemes the session answers challenges with; without one the
  // session uses its default registry.
  void set_http_auth_handler_factory(
      std::unique_ptr<HttpAuthHandlerFactory> factory) {
    http_auth_handler_factory_ = std::move(factory);
  }
  void set_cert_verifier(std::unique_ptr<CertVerifier> verifier) {
    cert_verifier_ = std::move(verifier);
  }
  // The QUIC parameters of the context; defaults when none is given.
  void set_quic_context(std::unique_ptr<QuicContext> quic_context) {
    quic_context_ = std::move(quic_context);
  }
  void set_host_resolver(std::unique_ptr<HostResolver> resolver) {
    host_resolver_ = std::move(resolver);
  }
  void set_host_mapping_rules(std::string rules) {
    host_mapping_rules_ = std::move(rules);
  }
  void set_http_network_session_params(const HttpNetworkSessionParams& params) {
    session_params_ = params;
  }
  // Replaces the network layer over the session.
  void set_network_transaction_factory(
      std::unique_ptr<HttpTransactionFactory> factory) {
    network_transaction_factory_ = std::move(factory);
  }
  // Wraps the network layer (the given one or the session's own) before
  // the dictionary-aware layer and the cache go on top of it.
  using NetworkLayerWrapper =
      base::SingleUseCallback<std::unique_ptr<HttpTransactionFactory>(
          std::unique_ptr<HttpTransactionFactory>)>;
  void set_network_layer_wrapper(NetworkLayerWrapper wrapper) {
    network_layer_wrapper_ = std::move(wrapper);
  }
  void set_hsts_bypass_list(std::vector<std::string> hosts) {
    hsts_bypass_list_ = std::move(hosts);
  }
  void set_net_log(NetLog* net_log) { net_log_ = net_log; }
  void set_enable_brotli(bool enable) { enable_brotli_ = enable; }
  void set_enable_zstd(bool enable) { enable_zstd_ = enable; }
  // Wraps the network layer so that responses may use shared dictionaries
  // ("dcz" ones only with `enable_dcz`).
  void set_enable_dictionary_aware_transactions(bool enable, bool enable_dcz) {
    dictionary_aware_transactions_ = enable;
    enable_dcz_ = enable_dcz;
  }

  // Not owned; must outlive the context. Its hooks hear of every HTTP
  // request of the context.
  void set_network_quality_estimator(NetworkQualityEstimator* estimator) {
    network_quality_estimator_ = estimator;
  }
  // Reporting: a given service is used as it is; otherwise settings make
  // the context's own, whose upload requests are shown to `callback`.
  void set_reporting_service(std::unique_ptr<ReportingManager> service) {
    reporting_service_ = std::move(service);
  }
  void set_reporting_settings(const ReportingSettings& settings) {
    reporting_settings_ = settings;
  }
  void set_reporting_upload_callback(
      base::ReusableCallback<void(URLRequest*)> callback) {
    reporting_upload_callback_ = std::move(callback);
  }
  // Network Error Logging exists only while switched on; a given service
  // is then used instead of a new one.
  void set_network_error_logging_enabled(bool enabled) {
    network_error_logging_enabled_ = enabled;
  }
  void set_network_error_logging_service(
      std::unique_ptr<NetworkErrorLoggingService> service) {
    network_error_logging_service_ = std::move(service);
  }
  // Not owned; must outlive the context. Handed to the Reporting service
  // that Build makes.
  void set_persistent_reporting_store(PersistentClientStore* store) {
    persistent_reporting_store_ = store;
  }

  // Device-bound sessions: while switched on, `factory` makes the
  // context's service (the session layer provides it, with the session
  // parameters, key service and session database it was given); a given
  // service is used when there is no factory, or as it is while switched
  // off.
  void set_device_bound_sessions_enabled(bool enabled) {
    device_bound_sessions_enabled_ = enabled;
  }
  void set_device_bound_session_factory(DeviceBoundSessionServiceFactory factory) {
    device_bound_session_factory_ = std::move(factory);
  }
  void set_device_bound_session_service(
      std::unique_ptr<DeviceBoundSessionHooks> service) {
    device_bound_session_service_ = std::move(service);
  }

  // Moves the builder's components into a new context.
  std::unique_ptr<URLRequestContextImpl> BuildRequestContext();

 protected:
  // The proxy resolution service over `source`. This system has no PAC
  // engine, so the service never runs a script and the quick check is
  // off whatever `pac_quick_check_enabled` says.
  virtual std::unique_ptr<ProxyResolutionService> MakeProxyService(
      std::unique_ptr<ProxyConfigSource> source,
      URLRequestContextImpl* context,
      HostResolver* host_resolver, NetworkDelegate* network_delegate,
      NetLog* net_log, bool pac_quick_check_enabled);

 private:
  // The bound network's socket factory, resolver and session switches.
  void BindToNetwork(URLRequestContextImpl* context);

  std::string user_agent_;
  std::string accept_language_;
  std::unique_ptr<FixedUserAgentSettings> user_agent_settings_;
  NetworkHandle bound_network_ = kInvalidNetworkHandle;
  std::unique_ptr<SocketFactory> client_socket_factory_;
  SocketFactory* client_socket_factory_raw_ = nullptr;
  std::unique_ptr<SSLConfigService> ssl_config_service_;
  std::unique_ptr<HttpServerProperties> http_server_properties_;
  base::FilePath hsts_persister_path_;
  bool host_resolver_stale_use_ = false;
  HostResolverManager* host_resolver_manager_ = nullptr;
  std::optional<HostResolverManagerOptions> host_resolver_manager_options_;
  std::map<std::string, std::unique_ptr<SchemeJobFactory::ProtocolHandler>>
      protocol_handlers_;
  bool http_cache_enabled_ = true;
  HttpCacheParams http_cache_params_;
  std::unique_ptr<ProxyConfigSource> proxy_config_source_;
  std::unique_ptr<ProxyResolutionService> proxy_resolution_service_;
  std::unique_ptr<NetworkDelegate> network_delegate_;
  bool cookie_store_given_ = false;
  std::unique_ptr<CookieJar> cookie_store_;
  std::unique_ptr<HttpAuthHandlerFactory> http_auth_handler_factory_;
  std::unique_ptr<CertVerifier> cert_verifier_;
  std::unique_ptr<QuicContext> quic_context_;
  std::unique_ptr<HostResolver> host_resolver_;
  std::string host_mapping_rules_;
  HttpNetworkSessionParams session_params_;
  std::unique_ptr<HttpTransactionFactory> network_transaction_factory_;
  NetworkLayerWrapper network_layer_wrapper_;
  std::vector<std::string> hsts_bypass_list_;
  NetLog* net_log_ = nullptr;
  bool enable_brotli_ = false;
  bool enable_zstd_ = false;
  bool pac_quick_check_enabled_ = true;
  bool dictionary_aware_transactions_ = false;
  bool enable_dcz_ = false;
  NetworkQualityEstimator* network_quality_estimator_ = nullptr;
  std::unique_ptr<ReportingManager> reporting_service_;
  std::optional<ReportingSettings> reporting_settings_;
  base::ReusableCallback<void(URLRequest*)> reporting_upload_callback_;
  bool network_error_logging_enabled_ = false;
  std::unique_ptr<NetworkErrorLoggingService> network_error_logging_service_;
  PersistentClientStore* persistent_reporting_store_ = nullptr;
  bool device_bound_sessions_enabled_ = false;
  DeviceBoundSessionServiceFactory device_bound_session_factory_;
  std::unique_ptr<DeviceBoundSessionHooks> device_bound_session_service_;
};

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_REQUEST_CONTEXT_BUILDER_H_
