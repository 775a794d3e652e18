#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_PENDING_ROWS_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_PENDING_ROWS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/network/public/bindings/network_context.lumom.h"

namespace network::internal {

using namespace ::network::lumom;

// The network context's methods 23-90, whose components this program does
// not have yet: each answers at once. A reply that carries a net error
// carries ERR_NOT_IMPLEMENTED, a flag false, anything else its empty form;
// a pipe end passed in is closed, so its peer hears that nothing serves it.
class NetworkContextPendingRows : public lumom::NetworkContext {
 public:
  void ClearNetworkErrorLogging(
      const std::optional<ClearDataFilter>& filter,
      ClearNetworkErrorLoggingCallback callback) override;
  void ClearDomainReliability(const std::optional<ClearDataFilter>& filter,
                              int32_t mode,
                              ClearDomainReliabilityCallback callback) override;
  void ClearSharedDictionaryCache(
      const TimeRecord& start_time, const TimeRecord& end_time,
      const std::optional<ClearDataFilter>& filter,
      ClearSharedDictionaryCacheCallback callback) override;
  void ClearSharedDictionaryCacheForKey(
      const SiteAndTopSiteRecord& key,
      ClearSharedDictionaryCacheForKeyCallback callback) override;
  void SetDocumentReportingEndpoints(
      const TokenRecord& reporting_source, const OriginRecord& origin,
      const IsolationInfo& isolation_info,
      const std::map<std::string, std::string>& endpoints) override;
  void QueueReport(const std::string& type, const std::string& group,
                   const URLRecord& url,
                   const std::optional<TokenRecord>& reporting_source,
                   const NetworkAnonymizationKey& key,
                   const base::DictValue& body) override;
  void QueueEnterpriseReport(const std::string& type, const std::string& group,
                             const URLRecord& url,
                             const base::DictValue& body) override;
  void QueueSignedExchangeReport(const SignedExchangeReportRecord& report,
                                 const NetworkAnonymizationKey& key) override;
  void CloseAllConnections(CloseAllConnectionsCallback callback) override;
  void CloseIdleConnections(CloseIdleConnectionsCallback callback) override;
  void SetNetworkConditions(
      const TokenRecord& throttling_profile, const TokenRecord& target,
      const std::vector<NetworkConditionsEntry>& conditions) override;
  void SetAcceptLanguage(const std::string& value) override;
  void SetDelegateSwitch(bool enabled) override;
  void SetUrlRules(const URLPatternListsRecord& lists) override;
  void CreateUDPSocket(lumo::PendingReceiverHandle receiver,
                       lumo::PendingRemoteHandle listener) override;
  void CreateRestrictedUDPSocket(
      const IPEndPointRecord& addr, int32_t mode,
      const TrafficAnnotation& traffic_annotation,
      const std::optional<RestrictedUdpSocketParams>& params,
      lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle listener,
      bool allow_multicast, bool allow_broadcast,
      CreateRestrictedUDPSocketCallback callback) override;
  void CreateTCPServerSocket(const IPEndPointRecord& local_addr,
                             const TcpServerSocketOptions& options,
                             const TrafficAnnotation& traffic_annotation,
                             lumo::PendingReceiverHandle socket,
                             CreateTCPServerSocketCallback callback) override;
  void CreateTCPConnectedSocket(
      const std::optional<IPEndPointRecord>& local_addr,
      const AddressListRecord& remote_addr_list,
      const std::optional<TcpConnectOptions>& tcp_connected_socket_options,
      const TrafficAnnotation& traffic_annotation,
      lumo::PendingReceiverHandle socket, lumo::PendingRemoteHandle observer,
      CreateTCPConnectedSocketCallback callback) override;
  void CreateTCPBoundSocket(const IPEndPointRecord& local_addr,
                            const TrafficAnnotation& traffic_annotation,
                            lumo::PendingReceiverHandle socket,
                            CreateTCPBoundSocketCallback callback) override;
  void CreateProxyResolvingSocketFactory(
      lumo::PendingReceiverHandle factory) override;
  void ResolveProxyForUrl(
      const URLRecord& url, const NetworkAnonymizationKey& key,
      lumo::PendingRemoteHandle proxy_lookup_client) override;
  void ForceReloadProxyConfig(ForceReloadProxyConfigCallback callback) override;
  void ClearBadProxies(ClearBadProxiesCallback callback) override;
  void CreateWebSocket(
      const URLRecord& url, const std::vector<std::string>& requested_protocols,
      uint32_t options, const IsolationInfo& isolation_info,
      const std::vector<HttpHeaderRecord>& additional_headers,
      const OriginatingProcessId& process_id, const OriginRecord& origin,
      const ClientSecurityStateRecord& client_security_state,
      uint32_t render_frame_id, const TrafficAnnotation& traffic_annotation,
      lumo::PendingRemoteHandle handshake_client,
      lumo::PendingRemoteHandle url_loader_network_observer,
      lumo::PendingRemoteHandle auth_handler,
      lumo::PendingRemoteHandle header_client,
      const std::optional<TokenRecord>& throttling_profile_id,
      const std::optional<TokenRecord>& permission_token) override;
  void CreateWebTransport(
      const URLRecord& url, const OriginRecord& origin,
      const NetworkAnonymizationKey& key,
      const std::vector<HttpHeaderRecord>& additional_headers,
      const std::vector<std::string>& application_protocols, uint32_t mode,
      lumo::PendingRemoteHandle handshake_client,
      lumo::PendingRemoteHandle url_loader_network_observer,
      const ClientSecurityStateRecord& client_security_state) override;
  void CreateNetLogExporter(lumo::PendingReceiverHandle receiver) override;
  void PreconnectSockets(
      uint32_t num_streams, const URLRecord& url, uint32_t credentials_mode,
      const NetworkAnonymizationKey& key,
      const std::optional<TokenRecord>& throttling_profile_id,
      const TrafficAnnotation& traffic_annotation,
      const std::optional<PreconnectOptionRecord>& option,
      lumo::PendingRemoteHandle observer) override;
  void CreateP2PSocketManager(
      const NetworkAnonymizationKey& key, lumo::PendingRemoteHandle client,
      lumo::PendingReceiverHandle trusted_socket_manager,
      lumo::PendingReceiverHandle socket_manager) override;
  void CreateMdnsResponder(lumo::PendingReceiverHandle receiver) override;
  void ResolveHost(const HostResolverHost& host,
                   const NetworkAnonymizationKey& key,
                   std::optional<ResolveHostParameters> optional_parameters,
                   lumo::PendingRemoteHandle response_client) override;
  void CreateHostResolver(
      const std::optional<ResolverSettingsOverride>& config_overrides,
      lumo::PendingReceiverHandle host_resolver) override;
  void VerifyCertificate(const X509CertificateRecord& certificate,
                         const HostPortRecord& host_port,
                         const std::string& ocsp_result,
                         const std::string& sct_list,
                         VerifyCertificateCallback callback) override;
  void VerifyCertificateForSignedExchange(
      const X509CertificateRecord& certificate, const HostPortRecord& host_port,
      const std::string& ocsp_result, const std::string& sct_list,
      VerifyCertificateForSignedExchangeCallback callback) override;
  void Verify2QwacBinding(const std::string& binding,
                          const std::string& hostname,
                          const X509CertificateRecord& tls_certificate,
                          Verify2QwacBindingCallback callback) override;
  void AddHsts(const std::string& host, const TimeRecord& expiry,
               bool include_subdomains, AddHstsCallback callback) override;
  void IsHstsActiveForHost(const std::string& host, bool is_top_level_nav,
                           IsHstsActiveForHostCallback callback) override;
  void GetHstsState(const std::string& domain,
                    GetHstsStateCallback callback) override;
  void SetOriginAccessLists(
      const OriginRecord& origin,
      const std::vector<CookieAccessRuleRecord>& allow_rules,
      const std::vector<CookieAccessRuleRecord>& block_rules,
      SetOriginAccessListsCallback callback) override;
  void DeleteLearnedSecurityStateForHost(
      const std::string& host,
      DeleteLearnedSecurityStateForHostCallback callback) override;
  void SetAuthCacheSplitByAnonymizationKey(bool split) override;
  void SaveProxyAuthCacheEntries(
      SaveProxyAuthCacheEntriesCallback callback) override;
  void LoadProxyAuthCacheEntries(
      const TokenRecord& token,
      LoadProxyAuthCacheEntriesCallback callback) override;
  void AddAuthCacheEntry(const AuthChallengeRecord& challenge,
                         const NetworkAnonymizationKey& key,
                         const AuthCredentialsRecord& credentials,
                         AddAuthCacheEntryCallback callback) override;
  void SetCorsNonWildcardRequestHeadersSupport(bool value) override;
  void EnableStaticKeyPinning(EnableStaticKeyPinningCallback callback) override;
  void VerifyCertificateBasic(const X509CertificateRecord& certificate,
                              const std::string& hostname,
                              const std::string& ocsp_response,
                              const std::string& sct_list,
                              VerifyCertificateBasicCallback callback) override;
  void GetTrustAnchorIds(GetTrustAnchorIdsCallback callback) override;
  void AddDomainReliabilityContext(
      const OriginRecord& origin, const URLRecord& upload_url,
      AddDomainReliabilityContextCallback callback) override;
  void ForceDomainReliabilityUploads(
      ForceDomainReliabilityUploadsCallback callback) override;
  void SetSctAuditingMode(uint32_t mode) override;
  void AddReportingApiObserver(lumo::PendingRemoteHandle observer) override;
  void GetSharedDictionaryUsage(
      GetSharedDictionaryUsageCallback callback) override;
  void GetSharedDictionaries(const SiteAndTopSiteRecord& key,
                             GetSharedDictionariesCallback callback) override;
  void GetSharedDictionaryOrigins(
      const TimeRecord& start_time, const TimeRecord& end_time,
      GetSharedDictionaryOriginsCallback callback) override;
  void SetSharedDictionaryCacheLimit(uint64_t limit) override;
  void PreloadSharedDictionaries(
      const std::vector<URLRecord>& urls,
      lumo::PendingReceiverHandle preload_handle) override;
  void HasPreloadedSharedDictionaries(
      HasPreloadedSharedDictionariesCallback callback) override;
  void ForgetClientCertificateIfNeeded(
      const HostPortRecord& host_port,
      const std::optional<X509CertificateRecord>& certificate) override;
  void ForgetMatchingClientCertificate(
      const X509CertificateRecord& certificate) override;
  void ForgetAllClientCertificates() override;
  void SetConnectionAllowlists(
      const ConnectionAllowlistEntriesRecord& entries,
      SetConnectionAllowlistsCallback callback) override;
  void RemoveConnectionAllowlists(
      const std::vector<TokenRecord>& tokens) override;
  void Prefetch(int32_t request_id, uint32_t options, URLRequestRecord& request,
                const TrafficAnnotation& traffic_annotation) override;
  void GetBoundNetwork(GetBoundNetworkCallback callback) override;
  void BindDeviceBoundSessionManager(
      lumo::PendingReceiverHandle receiver) override;
  void AddQuicHints(const std::vector<SchemeHostPortRecord>& hints,
                    const NetworkAnonymizationKey& key) override;
  void SetIntegerAndStringLists(
      const std::optional<KeyedStringMapRecord>& lists) override;
};

}  // namespace network::internal

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_PENDING_ROWS_H_
