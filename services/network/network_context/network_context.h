#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "components/url_matcher/url_matcher.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/ip_endpoint.h"
#include "net/base/network_anonymization_key.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/x509_certificate.h"
#include "net/http/cache/http_cache.h"
#include "net/reporting/report_store_observer.h"
#include "services/network/cookies/cookie_manager.h"
#include "services/network/cookies/cors_origin_access_lists.h"
#include "services/network/cookies/first_party_sets_access_delegate.h"
#include "services/network/cookies/restricted_cookie_manager.h"
#include "services/network/cors/cors_url_loader.h"
#include "services/network/cors/preflight_controller.h"
#include "services/network/host_resolver/host_resolver.h"
#include "services/network/loader/resource_scheduler.h"
#include "services/network/loader/url_loader_context.h"
#include "services/network/network_context/connection_allowlist_registry.h"
#include "services/network/network_context/connection_change_relay.h"
#include "services/network/mdns/mdns_responder.h"
#include "services/network/net_log/net_log_exporter.h"
#include "services/network/network_quality/network_quality_prefs.h"
#include "services/network/network_context/network_context_endpoints.h"
#include "services/network/network_context/network_context_pending_rows.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/oblivious_http/oblivious_http_request_handler.h"
#include "services/network/p2p/p2p_socket_manager.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/web_bundle/web_bundle_manager.h"
#include "services/network/web_transport/web_transport.h"
#include "services/network/public/bindings/network_context_client.lumom.h"
#include "services/network/public/bindings/proxy_resolving_socket_factory.lumom.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/network_context/durable_messages.h"
#include "services/network/network_context/trust_token_query_service.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"

namespace net {
class HttpAuthHandlerFactory;
class ReportingManager;
class CanaryDomainService;
class DohProbeRequest;
class NetLogObserverBase;
class URLRequestContext;
class TransportSecurityState;
class URLRequestContextImpl;
}

namespace network {

class HttpCacheDataCounter;
class HttpCacheDataRemover;
class PrefetchCache;
class PrefetchServingURLLoaderFactory;
class NetworkSocketFactory;
class ProxyLookupJob;
class ProxyResolvingSocketFactory;
class WebSocketFactory;

// The names the context's own design gives the factory every opened pipe
// gets, the factory of its raw sockets, and the object every URL request
// of the context asks whether its main-frame origin was active lately.
using PrefetchCheckingURLLoaderFactory = PrefetchServingURLLoaderFactory;
using ContextSocketFactory = NetworkSocketFactory;
using MainFrameOriginRecencyTracker = PervasiveResourceChecker;

// Orders originating processes: the browser first, then renderers by id.
struct OriginatingProcessLess {
  bool operator()(const lumom::OriginatingProcessId& a,
                  const lumom::OriginatingProcessId& b) const;
};

// The network service's context behind "network.lumom.NetworkContext",
// built over an existing request context that outlives it. It lives on one
// sequence (the IO thread): construction, every operation and destruction.
class NetworkContext : public internal::NetworkContextPendingRows,
                       public cors::CorsURLLoaderContext,
                       public WebTransportOwner,
                       public net::ReportStoreObserver {
 public:
  // The dynamic authentication settings a network service applies to each
  // of its contexts. An empty allowlist text clears that allowlist; absent
  // allowed schemes leave the preferences without an allowed set.
  struct HttpAuthDynamicParams {
    std::string server_allowlist;
    std::string delegate_allowlist;
    bool delegate_by_kdc_policy = false;
    bool negotiate_disable_cname_lookup = false;
    bool enable_negotiate_port = true;
    bool ntlm_v2_enabled = true;
    bool basic_over_http_enabled = true;
    bool allow_default_credentials = true;
    bool allow_gssapi_library_load = true;
    std::optional<std::vector<std::string>> allowed_schemes;
    std::vector<std::string> patterns_allowed_to_use_all_schemes;
  };

  // Live loaders one originating process may have at a time.
  static constexpr int kMaxLoadersPerProcess = 2700;

  // Binds `receiver` on the current sequence. `cors_exempt_header_names` may
  // repeat a name; the context keeps one copy.
  NetworkContext(lumo::ScopedHandle receiver,
                 net::URLRequestContext* url_request_context,
                 const std::vector<std::string>& cors_exempt_header_names);
  NetworkContext(const NetworkContext&) = delete;
  NetworkContext& operator=(const NetworkContext&) = delete;
  ~NetworkContext() override;

  // The per-process loader count the factories keep.
  bool CanCreateLoader(const lumom::OriginatingProcessId& process) const;
  void LoaderCreated(const lumom::OriginatingProcessId& process);
  void LoaderDestroyed(const lumom::OriginatingProcessId& process);

  net::URLRequestContext* url_request_context() const {
    return url_request_context_;
  }
  ResourceScheduler* resource_scheduler() const {
    return resource_scheduler_.get();
  }
  // The wall clock of the removal rows; the process's unless set here.
  void set_wall_clock_for_testing(base::WallClockSource* clock) {
    wall_clock_ = clock;
  }
  // Whether the context's own receiver is bound to a pipe.
  bool is_bound() const { return receiver_ != nullptr; }
  size_t connection_change_relay_count() const {
    return connection_change_relays_.size();
  }
  size_t http_cache_data_remover_count() const {
    return http_cache_data_removers_.size();
  }
  // What the cache treats as cleared at once while "LogicalClearHttpCache"
  // is on: the range, ending no later than now, and the filter's lists.
  net::HttpCache::LogicalClearRecord LogicalClearRecordFor(
      base::WallTime delete_begin, base::WallTime delete_end,
      const std::optional<lumom::ClearDataFilter>& filter);
  bool isolation_required() const { return isolation_required_; }
  bool has_client() const { return client_ != nullptr; }
  // The client the context's loaders ask to open upload files; null until
  // a client is set. A later SetClient destroys it: callers use it at
  // once and keep no pointer.
  lumom::NetworkContextClient* client() const {
    return client_ ? client_->operator->() : nullptr;
  }
  // The CORS origin access list shared with every factory.
  const cors::OriginAccessRules* origin_access_list() const {
    return &cors_origin_access_list_;
  }
  // The subresource web bundles of every factory of this context.
  WebBundleManager* web_bundle_manager() const {
    return web_bundle_manager_.get();
  }
  // The bundle manager's factory for a bundle a page fetches. With
  // `coep_reporter` bound, the embedder policy's violations in the bundle go
  // to a clone of it, kept for as long as the bundle's factory lives: the
  // bundle outlives the URL loader factory whose load fetched it.
  base::WeakHandle<WebBundleURLLoaderFactory> CreateWebBundleFactory(
      const url::CanonicalURL& bundle_url, BundleTokenParams& params,
      int32_t process_id, const lumom::EmbedderPolicyRecord& embedder_policy,
      lumom::CrossOriginEmbedderPolicyReporterRemote* coep_reporter);
  ObliviousHttpRequestHandler* oblivious_http_request_handler() const {
    return oblivious_http_request_handler_.get();
  }
  // Null for a context whose request context has no cookie store.
  CookieManager* cookie_manager() const { return cookie_manager_.get(); }
  size_t trust_token_query_answerer_count() const {
    return trust_token_query_answerers_.size();
  }
  size_t restricted_cookie_manager_count() const {
    return restricted_cookie_managers_.size();
  }
  // The live loaders of every process.
  size_t live_loader_count_for_testing() const;
  PrefetchServingURLLoaderFactory* first_url_loader_factory_for_testing()
      const {
    return url_loader_factories_.empty()
               ? nullptr
               : url_loader_factories_.begin()->first;
  }
  // Null unless prefetching is on.
  PrefetchCache* prefetch_cache() const { return prefetch_cache_.get(); }
  // The factories opened and not yet destroyed.
  size_t url_loader_factory_count() const {
    return url_loader_factories_.size();
  }

  // Opens the trusted browser factory the prefetch cache starts its loads
  // through and binds `prefetch_factory_` to it. Run by the constructor
  // when prefetching is on.
  void CreateURLLoaderFactoryParamsForPrefetch();
  // The parameters of that factory.
  static lumom::URLLoaderFactoryParams PrefetchFactoryParams();
  // Replaces the DNS-over-HTTPS probe request and the canary-domain
  // service with new ones from the request context's host resolver and
  // starts both. Nothing without a full request context.
  void ActivateDohProbes();
  // Hands `observer` one alive entry for each WebSocket with a live
  // channel, in the order of the channels' sources, so that a log that
  // starts now still lists them. Nothing before the first WebSocket.
  void ReportActiveWebSocketsToNetLog(net::NetLogObserverBase* observer);
  bool has_doh_probe_request_for_testing() const {
    return doh_probe_request_ != nullptr;
  }
  net::CanaryDomainService* canary_domain_service_for_testing() const {
    return canary_domain_service_.get();
  }
  // What every URL request of the context asks whether its main-frame
  // origin was active lately, which marks the loads of pervasive resources
  // for shared caching; null for a context whose request context has no
  // cookie store, whose settings the mark needs.
  MainFrameOriginRecencyTracker* main_frame_origin_recency_tracker() const {
    return main_frame_origin_recency_tracker_.get();
  }

  // The common path of every factory the context makes.
  void AddURLLoaderFactory(lumo::PendingReceiverHandle receiver,
                           lumom::URLLoaderFactoryParams params,
                           SchedulerClientRef scheduler_client);
  // Called by a factory that has nothing left to serve; destroys it.
  void DestroyURLLoaderFactory(PrefetchServingURLLoaderFactory* factory);

  // cors::CorsURLLoaderContext:
  cors::PreflightController* cors_preflight_controller() override {
    return preflight_controller_.get();
  }
  const std::set<std::string>& cors_exempt_header_names() const override {
    return cors_exempt_header_names_;
  }
  bool exact_method_match_in_preflight() const override {
    return exact_method_match_in_preflight_;
  }
  // Starts true: a wildcard in Access-Control-Allow-Headers never covers
  // Authorization until told otherwise.
  bool wildcard_excludes_authorization() const override {
    return wildcard_excludes_authorization_;
  }
  // The cookie settings' answer for the load; 0 (none) without settings,
  // for a first-party load and for a record that makes no URL or site.
  int32_t GetStorageAccessStatus(
      const lumom::URLRequestRecord& request,
      const std::optional<lumom::OriginRecord>& top_frame_origin,
      uint64_t cookie_setting_overrides,
      uint64_t dizirire_cookie_setting_overrides) override;
  SharedDictionaryManager* shared_dictionary_manager() override {
    return shared_dictionary_manager_.get();
  }
  const CookieSettings* cookie_settings() const override {
    return cookie_manager_ ? &cookie_manager_->cookie_settings() : nullptr;
  }
  // Gives the context the manager of its shared dictionaries; the factories
  // opened afterwards take their storages from it. Nothing in the server
  // gives its context one.
  void SetSharedDictionaryManager(
      std::unique_ptr<SharedDictionaryManager> manager) {
    shared_dictionary_manager_ = std::move(manager);
  }
  // The collectors of response bodies that debugging clients registered;
  // null unless given. Nothing in the server gives its context one.
  DurableMessageCollectorManager* durable_message_collector_manager() const {
    return durable_message_collector_manager_.get();
  }
  void SetDurableMessageCollectorManager(
      std::unique_ptr<DurableMessageCollectorManager> manager) {
    durable_message_collector_manager_ = std::move(manager);
  }
  // Gives the context the keeper of its network-quality preferences, which
  // clearing the networking history empties. Nothing in the server gives
  // its context one.
  void SetNetworkQualityPrefsHolder(
      std::unique_ptr<NetworkQualityPrefsHolder> holder) {
    network_quality_prefs_holder_ = std::move(holder);
  }
  // The connection allowlist of `token` (network_context_allowlists.cc);
  // a token without one allows everything.
  bool IsURLAllowedByConnectionAllowlist(const url::CanonicalURL& url,
                                         const base::OpaqueToken& token,
                                         const net::NetworkIsolationKey& key,
                                         bool is_redirect) override;
  bool IsURLAllowedByConnectionAllowlist(const base::OpaqueToken& token,
                                         const url::CanonicalURL& url,
                                         const net::NetworkAnonymizationKey& key,
                                         bool is_redirect);
  bool IsHostAllowedByConnectionAllowlist(
      const base::OpaqueToken& token, const lumom::HostResolverHost& host,
      const net::NetworkAnonymizationKey& key);
  const ConnectionAllowlistRegistry& connection_allowlists() const {
    return connection_allowlists_;
  }

  // lumom::NetworkContext:
  void SetClient(lumo::PendingRemoteHandle client) override;
  // Starts a load into the prefetch cache; nothing without one.
  void Prefetch(int32_t request_id, uint32_t options,
                lumom::URLRequestRecord& request,
                const lumom::TrafficAnnotation& traffic_annotation) override;
  // Replaces the throttling rule set `target` of `throttling_profile`.
  void SetNetworkConditions(
      const lumom::TokenRecord& throttling_profile,
      const lumom::TokenRecord& target,
      const std::vector<lumom::NetworkConditionsEntry>& conditions) override;
  void OpenURLLoaderFactory(lumo::PendingReceiverHandle factory,
                            lumom::URLLoaderFactoryParams params) override;
  void ResetURLLoaderFactories() override;
  // Hands the preload to the shared-dictionary manager; without one the
  // handle's pipe closes.
  void PreloadSharedDictionaries(
      const std::vector<lumom::URLRecord>& urls,
      lumo::PendingReceiverHandle preload_handle) override;
  // Hands the request to the oblivious HTTP request handler.
  void StartObliviousHttpRequest(const lumom::ObliviousHttpRequestRecord& request,
                                 lumo::PendingRemoteHandle client) override;
  // The operations below have no state behind them in this program: each
  // answers at once, with nothing found, nothing deleted and nothing kept.
  void BindCookieManager(lumo::PendingReceiverHandle receiver) override;
  void BindRestrictedCookieManager(
      lumo::PendingReceiverHandle receiver, int32_t role,
      const lumom::OriginRecord& origin,
      const lumom::IsolationInfo& isolation_info,
      const lumom::FactoryFlagSetRecord& cookie_setting_overrides,
      const lumom::FactoryFlagSetRecord& dizirire_cookie_setting_overrides,
      lumo::PendingRemoteHandle cookie_observer) override;
  void SetOriginAccessLists(
      const lumom::OriginRecord& origin,
      const std::vector<lumom::CookieAccessRuleRecord>& allow_rules,
      const std::vector<lumom::CookieAccessRuleRecord>& block_rules,
      SetOriginAccessListsCallback callback) override;
  void BindPrivateStateTokenQueryAnswerer(
      lumo::PendingReceiverHandle receiver,
      const lumom::OriginRecord& top_frame_origin) override;
  void ClearPrivateStateTokenData(
      const std::optional<lumom::ClearDataFilter>&,
      ClearPrivateStateTokenDataCallback callback) override;
  void ClearSessionOnlyPrivateStateTokenData(
      ClearSessionOnlyPrivateStateTokenDataCallback callback) override;
  void QueryPrivateStateTokenStore(
      QueryPrivateStateTokenStoreCallback callback) override;
  void QueryPrivateStateTokenRecords(
      QueryPrivateStateTokenRecordsCallback callback) override;
  void DeletePrivateStateTokens(
      const lumom::OriginRecord&,
      DeletePrivateStateTokensCallback callback) override;
  // Stored only while "CorsNonWildcardRequestHeadersSupport" is on.
  void SetCorsNonWildcardRequestHeadersSupport(bool value) override;
  void SetBlockPrivateStateTokens(bool block) override {
    block_private_state_tokens_ = block;
  }
  void ClearNetworkingHistory(const lumom::TimeRecord&, const lumom::TimeRecord&,
                              ClearNetworkingHistoryCallback callback) override;
  void ClearHttpCache(const lumom::TimeRecord&, const lumom::TimeRecord&,
                      const std::optional<lumom::ClearDataFilter>&,
                      ClearHttpCacheCallback callback) override;
  void ComputeHttpCacheSize(const lumom::TimeRecord&, const lumom::TimeRecord&,
                            ComputeHttpCacheSizeCallback callback) override;
  // Both do nothing over a request context without an HTTP cache.
  void FlushHttpCacheBackend() override;
  void NotifyExternalCacheHit(const lumom::URLRecord& url,
                              const std::string& http_method,
                              const lumom::NetworkIsolationKey& key,
                              bool include_credentials) override;
  void ClearHostCache(const std::optional<lumom::ClearDataFilter>&,
                      ClearHostCacheCallback callback) override;
  void ClearHttpAuthCache(const lumom::TimeRecord&, const lumom::TimeRecord&,
                          const std::optional<lumom::ClearDataFilter>&,
                          ClearHttpAuthCacheCallback callback) override;
  void ClearCorsPreflightCache(const std::optional<lumom::ClearDataFilter>&,
                               ClearCorsPreflightCacheCallback callback) override;
  void ClearReportingReports(const std::optional<lumom::ClearDataFilter>&,
                             ClearReportingReportsCallback callback) override;
  void ClearReportingClients(const std::optional<lumom::ClearDataFilter>&,
                             ClearReportingClientsCallback callback) override;

  void ClearNetworkErrorLogging(
      const std::optional<lumom::ClearDataFilter>& filter,
      ClearNetworkErrorLoggingCallback callback) override;
  // HTTP session controls (network_context_session_controls.cc).
  void CloseAllConnections(CloseAllConnectionsCallback callback) override;
  void CloseIdleConnections(CloseIdleConnectionsCallback callback) override;
  void SetAuthCacheSplitByAnonymizationKey(bool split) override;
  void AddAuthCacheEntry(const lumom::AuthChallengeRecord& challenge,
                         const lumom::NetworkAnonymizationKey& key,
                         const lumom::AuthCredentialsRecord& credentials,
                         AddAuthCacheEntryCallback callback) override;
  void ForgetClientCertificateIfNeeded(
      const lumom::HostPortRecord& host_port,
      const std::optional<lumom::X509CertificateRecord>& certificate) override;
  // Proxy credentials moved to another context through the network
  // service's copier.
  void SaveProxyAuthCacheEntries(
      SaveProxyAuthCacheEntriesCallback callback) override;
  void LoadProxyAuthCacheEntries(
      const lumom::TokenRecord& token,
      LoadProxyAuthCacheEntriesCallback callback) override;
  void ForgetMatchingClientCertificate(
      const lumom::X509CertificateRecord& certificate) override;

  // Transport security, proxies, the bound network and QUIC hints
  // (network_context_security.cc).
  void AddHsts(const std::string& host, const lumom::TimeRecord& expiry,
               bool include_subdomains, AddHstsCallback callback) override;
  void IsHstsActiveForHost(const std::string& host, bool is_top_level_nav,
                           IsHstsActiveForHostCallback callback) override;
  void GetHstsState(const std::string& domain,
                    GetHstsStateCallback callback) override;
  void DeleteLearnedSecurityStateForHost(
      const std::string& host,
      DeleteLearnedSecurityStateForHostCallback callback) override;
  void EnableStaticKeyPinning(EnableStaticKeyPinningCallback callback) override;
  void ForceReloadProxyConfig(ForceReloadProxyConfigCallback callback) override;
  void ResolveProxyForUrl(const lumom::URLRecord& url,
                          const lumom::NetworkAnonymizationKey& key,
                          lumo::PendingRemoteHandle proxy_lookup_client) override;
  // UDP sockets, proxy-resolving socket factories, WebSockets and
  // WebTransports (network_context_channels.cc).
  void CreateUDPSocket(lumo::PendingReceiverHandle receiver,
                       lumo::PendingRemoteHandle listener) override;
  void CreateRestrictedUDPSocket(
      const lumom::IPEndPointRecord& addr, int32_t mode,
      const lumom::TrafficAnnotation& traffic_annotation,
      const std::optional<lumom::RestrictedUdpSocketParams>& params,
      lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle listener,
      bool allow_multicast, bool multicast_ssm,
      CreateRestrictedUDPSocketCallback callback) override;
  void CreateProxyResolvingSocketFactory(
      lumo::PendingReceiverHandle receiver) override;
  void CreateWebSocket(
      const lumom::URLRecord& url,
      const std::vector<std::string>& requested_protocols, uint32_t options,
      const lumom::IsolationInfo& isolation_info,
      const std::vector<lumom::HttpHeaderRecord>& additional_headers,
      const lumom::OriginatingProcessId& process_id,
      const lumom::OriginRecord& origin,
      const lumom::ClientSecurityStateRecord& client_security_state,
      uint32_t render_frame_id,
      const lumom::TrafficAnnotation& traffic_annotation,
      lumo::PendingRemoteHandle handshake_client,
      lumo::PendingRemoteHandle url_loader_network_observer,
      lumo::PendingRemoteHandle auth_handler,
      lumo::PendingRemoteHandle header_client,
      const std::optional<lumom::TokenRecord>& throttling_profile_id,
      const std::optional<lumom::TokenRecord>& permission_token) override;
  void CreateWebTransport(
      const lumom::URLRecord& url, const lumom::OriginRecord& origin,
      const lumom::NetworkAnonymizationKey& key,
      const std::vector<lumom::HttpHeaderRecord>& fingerprints,
      const std::vector<std::string>& application_protocols, uint32_t mode,
      lumo::PendingRemoteHandle handshake_client,
      lumo::PendingRemoteHandle url_loader_network_observer,
      const lumom::ClientSecurityStateRecord& client_security_state) override;
  // A closed WebTransport leaves the set at once and is destroyed.
  void ForgetWebTransport(WebTransport* endpoint);
  // WebTransportOwner:
  void RemoveWebTransport(WebTransport* endpoint) override {
    ForgetWebTransport(endpoint);
  }
  // Null until the first CreateWebSocket.
  WebSocketFactory* websocket_factory() const {
    return websocket_factory_.get();
  }
  size_t web_transport_count() const { return web_transports_.size(); }
  size_t proxy_resolving_socket_factory_count() const;

  // A lookup that told or lost its client leaves the set at once.
  void ForgetProxyLookup(ProxyLookupJob* lookup);
  size_t proxy_lookup_count() const { return proxy_lookups_.size(); }
  void ClearBadProxies(ClearBadProxiesCallback callback) override;
  void GetBoundNetwork(GetBoundNetworkCallback callback) override;
  // Preconnects and trust anchors (network_context_preconnect.cc).
  void PreconnectSockets(
      uint32_t num_streams, const lumom::URLRecord& url,
      uint32_t credentials_mode, const lumom::NetworkAnonymizationKey& key,
      const std::optional<lumom::TokenRecord>& throttling_profile_id,
      const lumom::TrafficAnnotation& traffic_annotation,
      const std::optional<lumom::PreconnectOptionRecord>& option,
      lumo::PendingRemoteHandle observer) override;
  void GetTrustAnchorIds(GetTrustAnchorIdsCallback callback) override;
  // `url` with scheme "https" when it is an "http" URL of a host that
  // must be upgraded; recorded in "Net.PreconnectHSTSUpgradesUrl".
  url::CanonicalURL UpgradePreconnectUrl(const url::CanonicalURL& url);
  // Certificate verification (network_context_verification.cc).
  void VerifyCertificate(const lumom::X509CertificateRecord& certificate,
                         const lumom::HostPortRecord& host_port,
                         const std::string& ocsp_result,
                         const std::string& sct_list,
                         VerifyCertificateCallback callback) override;
  void VerifyCertificateForSignedExchange(
      const lumom::X509CertificateRecord& certificate,
      const lumom::HostPortRecord& host_port, const std::string& ocsp_result,
      const std::string& sct_list,
      VerifyCertificateForSignedExchangeCallback callback) override;
  void VerifyCertificateBasic(const lumom::X509CertificateRecord& certificate,
                              const std::string& hostname,
                              const std::string& ocsp_response,
                              const std::string& sct_list,
                              VerifyCertificateBasicCallback callback) override;
  void Verify2QwacBinding(const std::string& binding,
                          const std::string& hostname,
                          const lumom::X509CertificateRecord& tls_certificate,
                          Verify2QwacBindingCallback callback) override;
  // Replaces the stored lists whole; nothing in this program reads them.
  void SetIntegerAndStringLists(
      const std::optional<lumom::KeyedStringMapRecord>& lists) override {
    integer_and_string_lists_ = lists;
  }
  const std::optional<lumom::KeyedStringMapRecord>& integer_and_string_lists()
      const {
    return integer_and_string_lists_;
  }
  void AddQuicHints(const std::vector<lumom::SchemeHostPortRecord>& hints,
                    const lumom::NetworkAnonymizationKey& key) override;

  // TCP sockets through the context's socket factory
  // (network_context_sockets.cc).
  void CreateTCPServerSocket(const lumom::IPEndPointRecord& local_addr,
                             const lumom::TcpServerSocketOptions& options,
                             const lumom::TrafficAnnotation& traffic_annotation,
                             lumo::PendingReceiverHandle socket,
                             CreateTCPServerSocketCallback callback) override;
  void CreateTCPConnectedSocket(
      const std::optional<lumom::IPEndPointRecord>& local_addr,
      const lumom::AddressListRecord& remote_addr_list,
      const std::optional<lumom::TcpConnectOptions>& tcp_connected_socket_options,
      const lumom::TrafficAnnotation& traffic_annotation,
      lumo::PendingReceiverHandle socket, lumo::PendingRemoteHandle observer,
      CreateTCPConnectedSocketCallback callback) override;
  void CreateTCPBoundSocket(const lumom::IPEndPointRecord& local_addr,
                            const lumom::TrafficAnnotation& traffic_annotation,
                            lumo::PendingReceiverHandle socket,
                            CreateTCPBoundSocketCallback callback) override;
  // Made on first use, over the request context's net log.
  NetworkSocketFactory* socket_factory();

  // Connection allowlists and reports (network_context_allowlists.cc).
  void SetConnectionAllowlists(
      const lumom::ConnectionAllowlistEntriesRecord& entries,
      SetConnectionAllowlistsCallback callback) override;
  void RemoveConnectionAllowlists(
      const std::vector<lumom::TokenRecord>& tokens) override;
  void QueueReport(const std::string& type, const std::string& group,
                   const lumom::URLRecord& url,
                   const std::optional<lumom::TokenRecord>& reporting_source,
                   const lumom::NetworkAnonymizationKey& key,
                   const base::DictValue& body) override;
  void QueueEnterpriseReport(const std::string& type, const std::string& group,
                             const lumom::URLRecord& url,
                             const base::DictValue& body) override;

  // Host resolution, the net-log exporter and the mDNS responder
  // (network_context_resolution.cc).
  void ResolveHost(const lumom::HostResolverHost& host,
                   const lumom::NetworkAnonymizationKey& key,
                   std::optional<lumom::ResolveHostParameters> optional_parameters,
                   lumo::PendingRemoteHandle response_client) override;
  void CreateHostResolver(
      const std::optional<lumom::ResolverSettingsOverride>& config_overrides,
      lumo::PendingReceiverHandle host_resolver) override;
  void CreateNetLogExporter(lumo::PendingReceiverHandle receiver) override;
  void CreateP2PSocketManager(
      const lumom::NetworkAnonymizationKey& key,
      lumo::PendingRemoteHandle client,
      lumo::PendingReceiverHandle trusted_socket_manager,
      lumo::PendingReceiverHandle socket_manager) override;
  // A manager's delete notification (either of its pipes closed):
  // destroys it.
  void ForgetP2PSocketManager(P2PSocketManager* manager);
  size_t p2p_socket_manager_count_for_testing() const {
    return p2p_socket_managers_.size();
  }
  void CreateMdnsResponder(lumo::PendingReceiverHandle receiver) override;
  // The shutdown notification of a bound resolver: destroys it.
  void ForgetHostResolver(HostResolver* resolver);
  size_t host_resolver_count_for_testing() const {
    return host_resolvers_.size();
  }
  size_t net_log_exporter_count_for_testing() const {
    return net_log_exporters_.size();
  }
  MdnsResponderManager* mdns_responder_manager_for_testing() const {
    return mdns_responder_manager_.get();
  }
  // Makes the responder manager in place of one over the host's
  // interfaces, so that tests never multicast on them.
  using MdnsResponderManagerFactory =
      base::ReusableCallback<std::unique_ptr<MdnsResponderManager>()>;
  void SetMdnsResponderManagerFactoryForTesting(
      MdnsResponderManagerFactory factory) {
    mdns_responder_manager_factory_ = std::move(factory);
  }

  bool block_private_state_tokens() const { return block_private_state_tokens_; }

  // HTTP session controls (network_context_session_controls.cc). The last
  // four are the network service's, which calls them when it registers
  // the context.
  void ForgetAllClientCertificates() override;
  void ApplyHttpAuthDynamicParams(const HttpAuthDynamicParams& params);
  // The session's TLS 1.3 early-data switch, which its pools read through
  // a reference for every TLS configuration they build.
  void SetSessionSharedFlag(bool enabled);
  void DisableQuic();
  const net::HttpAuthPreferences& http_auth_preferences() const {
    return http_auth_preferences_;
  }
  // The session's authentication handler factory reads the preferences
  // above while the context lives; the preferences it read before come back
  // when the context goes.
  void ConnectHttpAuthPreferences();
  void DisconnectHttpAuthPreferences();

  // Reporting (network_context_reporting.cc).
  void SetDocumentReportingEndpoints(
      const lumom::TokenRecord& reporting_source,
      const lumom::OriginRecord& origin,
      const lumom::IsolationInfo& isolation_info,
      const std::map<std::string, std::string>& endpoints) override;
  void SetEnterpriseReportingEndpoints(
      const std::map<std::string, std::string>& endpoints) override;
  void QueueSignedExchangeReport(
      const lumom::SignedExchangeReportRecord& report,
      const lumom::NetworkAnonymizationKey& key) override;
  void AddReportingApiObserver(lumo::PendingRemoteHandle observer) override;
  // The Reporting service's cache changes, sent to every observer.
  void OnReportAdded(const net::QueuedReport& report);
  void OnReportUpdated(const net::QueuedReport& report);
  void OnEndpointsUpdatedForOrigin(
      const std::vector<net::ReportEndpoint>& endpoints);
  // net::ReportStoreObserver:
  void ReportQueued(const net::QueuedReport* report) override;
  void ReportChanged(const net::QueuedReport* report) override;
  void OriginEndpointsChanged(
      const std::vector<net::ReportEndpoint>& endpoints) override;
  // Registered with the Reporting service while observers remain.
  bool is_observing_reporting_cache() const;
  size_t reporting_observer_count() const {
    return reporting_observers_.size();
  }

 private:
  // What the oblivious HTTP request handler is given of this context.
  ObliviousHttpRequestHandler::Params ObliviousHttpHandlerParams();
  ConnectionAllowlistRegistry::ReportSink AllowlistReportSink(
      const net::NetworkAnonymizationKey& key);
  void QueueConnectionAllowlistReport(
      const url::CanonicalURL& document_url, const url::CanonicalURL& tested_url,
      const std::optional<base::OpaqueToken>& reporting_source,
      const net::NetworkAnonymizationKey& key, const std::string& endpoint,
      bool enforced);
  // Queues on the request context's Reporting service, when it has one,
  // with the context's user agent and depth 0.
  void QueueReportInternal(const std::string& type, const std::string& group,
                           const url::CanonicalURL& url,
                           const std::optional<base::OpaqueToken>& reporting_source,
                           const net::NetworkAnonymizationKey& key,
                           base::DictValue body, int32_t target);

  net::TransportSecurityState* transport_security_state() const;
  net::ReportingManager* reporting_service() const;
  struct PendingCertVerify {
    net::CertVerifyResult result;
    VerifyCertificateCallback callback;
    std::string hostname;
    std::unique_ptr<net::CertVerifierRequest> request;
  };
  void VerifyCertificateWithFlags(
      const lumom::X509CertificateRecord& certificate,
      const lumom::HostPortRecord& host_port, const std::string& ocsp_result,
      const std::string& sct_list, int32_t flags,
      VerifyCertificateCallback callback);
  void OnCertVerifyComplete(uint64_t id, int net_error);
  // The full request context when the context was built over one (the
  // server's is); null for a bare test context.
  net::URLRequestContextImpl* request_context_impl() const;
  // The request context's HTTP cache, or null.
  net::HttpCache* http_cache() const;

  // Declaration order is destruction order in reverse: the factories go
  // before the receiver, the scheduler and the client.
  // The context's client, bound on the context's sequence.
  std::unique_ptr<lumom::NetworkContextClientRemote> client_;
  std::unique_ptr<ResourceScheduler> resource_scheduler_;
  net::URLRequestContext* const url_request_context_;
  base::WallClockSource* wall_clock_ =
      base::DefaultClocks::Get<base::WallClockSource>();
  std::unique_ptr<lumom::NetworkContextReceiver> receiver_;
  std::unique_ptr<FirstPartySetsAccessDelegate> first_party_sets_access_delegate_;
  std::unique_ptr<CookieManager> cookie_manager_;
  std::map<int, std::unique_ptr<RestrictedCookieManager>>
      restricted_cookie_managers_;
  int next_restricted_cookie_manager_id_ = 0;
  CorsOriginAccessLists cors_origin_access_list_;
  bool block_private_state_tokens_ = false;
  std::map<lumom::OriginatingProcessId, int, OriginatingProcessLess>
      loader_counts_;
  std::set<std::string> cors_exempt_header_names_;
  std::unique_ptr<cors::PreflightController> preflight_controller_;
  // The embedder-policy reporters of live bundle factories; they go after
  // the bundle manager and its factories.
  struct BundleReporter;
  std::vector<std::unique_ptr<BundleReporter>> bundle_reporters_;
  std::unique_ptr<WebBundleManager> web_bundle_manager_;
  std::unique_ptr<ObliviousHttpRequestHandler> oblivious_http_request_handler_;
  ConnectionAllowlistRegistry connection_allowlists_;
  std::optional<lumom::KeyedStringMapRecord> integer_and_string_lists_;
  bool isolation_required_ = false;
  bool exact_method_match_in_preflight_ = true;
  bool wildcard_excludes_authorization_ = true;
  bool in_destruction_ = false;
  // With prefetching on: the cache, and the trusted browser factory that
  // its loads start through.
  std::unique_ptr<PrefetchCache> prefetch_cache_;
  std::unique_ptr<SharedDictionaryManager> shared_dictionary_manager_;
  std::unique_ptr<DurableMessageCollectorManager>
      durable_message_collector_manager_;
  std::unique_ptr<NetworkQualityPrefsHolder> network_quality_prefs_holder_;
  // HTTP cache removals and countings, until each has reported.
  std::map<HttpCacheDataRemover*, std::unique_ptr<HttpCacheDataRemover>>
      http_cache_data_removers_;
  std::map<HttpCacheDataCounter*, std::unique_ptr<HttpCacheDataCounter>>
      http_cache_data_counters_;
  lumom::URLLoaderFactoryBindableRemote prefetch_factory_;
  std::map<PrefetchServingURLLoaderFactory*,
           std::unique_ptr<PrefetchServingURLLoaderFactory>>
      url_loader_factories_;
  std::unique_ptr<NetworkSocketFactory> socket_factory_;
  // Verifications in flight, by an id counted up before each use.
  std::map<uint64_t, std::unique_ptr<PendingCertVerify>> pending_cert_verifies_;
  uint64_t next_cert_verify_id_ = 0;
  // One per preconnect that came with a client for its connection changes.
  ConnectionChangeRelays connection_change_relays_;
  std::map<ProxyLookupJob*, std::unique_ptr<ProxyLookupJob>>
      proxy_lookups_;
  // Kept running from ActivateDohProbes on.
  std::unique_ptr<net::DohProbeRequest> doh_probe_request_;
  std::unique_ptr<net::CanaryDomainService> canary_domain_service_;
  // Serves ResolveHost; made on first use, bound to no pipe.
  std::unique_ptr<HostResolver> internal_host_resolver_;
  // The resolvers of CreateHostResolver, each on its own pipe.
  std::map<HostResolver*, std::unique_ptr<HostResolver>> host_resolvers_;
  UniqueReceiverSet<NetLogExporter, lumom::NetLogExporterReceiver>
      net_log_exporters_;
  // The clients' private-state-token question answerers, each for its top
  // frame; the context has no token store to hand them.
  UniqueReceiverSet<TrustTokenQueryService,
                    lumom::TrustTokenQueryAnswererReceiver>
      trust_token_query_answerers_;
  std::unique_ptr<MdnsResponderManager> mdns_responder_manager_;
  MdnsResponderManagerFactory mdns_responder_manager_factory_;
  std::unique_ptr<
      ReceiverSet<ProxyResolvingSocketFactory,
                  lumom::ProxyResolvingSocketFactoryReceiver>>
      proxy_resolving_socket_factories_;
  std::unique_ptr<WebSocketFactory> websocket_factory_;
  std::map<WebTransport*, std::unique_ptr<WebTransport>> web_transports_;
  // The peer-to-peer socket managers, by address.
  std::map<P2PSocketManager*, std::unique_ptr<P2PSocketManager>>
      p2p_socket_managers_;
  ContextHttpAuthPreferences http_auth_preferences_{nullptr};
  net::HttpAuthHandlerFactory* auth_handler_factory_ = nullptr;
  const net::HttpAuthPreferences* previous_auth_preferences_ = nullptr;
  // The origins allowed every authentication scheme; replaced whole each
  // time dynamic parameters are applied.
  std::unique_ptr<url_matcher::URLMatcher> all_schemes_url_matcher_;
  ReportingObserverSet reporting_observers_;
  // Present while the context observes the Reporting service's cache.
  std::unique_ptr<ReportStoreRegistration> report_store_registration_;
  // Built over the cookie manager's settings, so it goes first.
  std::unique_ptr<MainFrameOriginRecencyTracker>
      main_frame_origin_recency_tracker_;
  base::WeakHandleFactory<NetworkContext> weak_factory_{this};
};

// A socket address of the wire; none for the empty address (the wire
// allows it, no socket can use it).
std::optional<net::IPEndPoint> UsableEndpointFromRecord(
    const lumom::IPEndPointRecord& record);
std::optional<lumom::IPEndPointRecord> OptionalEndpointToRecord(
    const std::optional<net::IPEndPoint>& endpoint);

// A certificate of the wire, leaf first; null when the leaf does not
// parse.
net::X509CertificateRef CertificateFromRecord(
    const lumom::X509CertificateRecord& record);
lumom::X509CertificateRecord CertificateToRecord(
    const net::X509Certificate& certificate);

// A time as the transport security dump shows it: seconds since 1970, 0
// for the null time, infinities for the ends of the range.
double HstsTimeValue(base::WallTime time);

// Records `header_name` as one sample of the exact linear histogram
// `histogram_name` (limit 64): its place in the prefetch header table (1 to
// 63), or 0 for a name the table does not hold. The match is exact and
// case-sensitive.
void RecordPrefetchHeaderMetric(std::string_view histogram_name,
                                std::string_view header_name);
// The table value `RecordPrefetchHeaderMetric` records.
int PrefetchHeaderMetricValue(std::string_view header_name);

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_H_
