#include "services/network/network_context/network_context_pending_rows.h"

#include <utility>

#include "net/base/net_errors.h"

namespace network::internal {

// Row 23.
void NetworkContextPendingRows::ClearNetworkErrorLogging(
    const std::optional<ClearDataFilter>&,
    ClearNetworkErrorLoggingCallback callback) {
  std::move(callback).Run();
}

// Row 24.
void NetworkContextPendingRows::ClearDomainReliability(
    const std::optional<ClearDataFilter>&, int32_t,
    ClearDomainReliabilityCallback callback) {
  std::move(callback).Run();
}

// Row 25.
void NetworkContextPendingRows::ClearSharedDictionaryCache(
    const TimeRecord&, const TimeRecord&, const std::optional<ClearDataFilter>&,
    ClearSharedDictionaryCacheCallback callback) {
  std::move(callback).Run();
}

// Row 26.
void NetworkContextPendingRows::ClearSharedDictionaryCacheForKey(
    const SiteAndTopSiteRecord&,
    ClearSharedDictionaryCacheForKeyCallback callback) {
  std::move(callback).Run();
}

// Row 27.
void NetworkContextPendingRows::SetDocumentReportingEndpoints(
    const TokenRecord&, const OriginRecord&, const IsolationInfo&,
    const std::map<std::string, std::string>&) {}

// Row 29.
void NetworkContextPendingRows::QueueReport(const std::string&,
                                            const std::string&,
                                            const URLRecord&,
                                            const std::optional<TokenRecord>&,
                                            const NetworkAnonymizationKey&,
                                            const base::DictValue&) {}

// Row 30.
void NetworkContextPendingRows::QueueEnterpriseReport(const std::string&,
                                                      const std::string&,
                                                      const URLRecord&,
                                                      const base::DictValue&) {}

// Row 31.
void NetworkContextPendingRows::QueueSignedExchangeReport(
    const SignedExchangeReportRecord&, const NetworkAnonymizationKey&) {}

// Row 32.
void NetworkContextPendingRows::CloseAllConnections(
    CloseAllConnectionsCallback callback) {
  std::move(callback).Run();
}

// Row 33.
void NetworkContextPendingRows::CloseIdleConnections(
    CloseIdleConnectionsCallback callback) {
  std::move(callback).Run();
}

// Row 34.
void NetworkContextPendingRows::SetNetworkConditions(
    const TokenRecord&, const TokenRecord&,
    const std::vector<NetworkConditionsEntry>&) {}

// Row 35.
void NetworkContextPendingRows::SetAcceptLanguage(const std::string&) {}

// Row 36.
void NetworkContextPendingRows::SetDelegateSwitch(bool) {}

// Row 37.
void NetworkContextPendingRows::SetUrlRules(const URLPatternListsRecord&) {}

// Row 38.
void NetworkContextPendingRows::CreateUDPSocket(lumo::PendingReceiverHandle,
                                                lumo::PendingRemoteHandle) {}

// Row 39.
void NetworkContextPendingRows::CreateRestrictedUDPSocket(
    const IPEndPointRecord&, int32_t, const TrafficAnnotation&,
    const std::optional<RestrictedUdpSocketParams>&,
    lumo::PendingReceiverHandle, lumo::PendingRemoteHandle, bool, bool,
    CreateRestrictedUDPSocketCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED,
                          std::optional<IPEndPointRecord>{});
}

// Row 40.
void NetworkContextPendingRows::CreateTCPServerSocket(
    const IPEndPointRecord&, const TcpServerSocketOptions&,
    const TrafficAnnotation&, lumo::PendingReceiverHandle,
    CreateTCPServerSocketCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED,
                          std::optional<IPEndPointRecord>{});
}

// Row 41.
void NetworkContextPendingRows::CreateTCPConnectedSocket(
    const std::optional<IPEndPointRecord>&, const AddressListRecord&,
    const std::optional<TcpConnectOptions>&, const TrafficAnnotation&,
    lumo::PendingReceiverHandle, lumo::PendingRemoteHandle,
    CreateTCPConnectedSocketCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED, lumo::ScopedHandle{},
                          std::optional<IPEndPointRecord>{},
                          std::optional<IPEndPointRecord>{},
                          lumo::ScopedHandle{});
}

// Row 42.
void NetworkContextPendingRows::CreateTCPBoundSocket(
    const IPEndPointRecord&, const TrafficAnnotation&,
    lumo::PendingReceiverHandle, CreateTCPBoundSocketCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED,
                          std::optional<IPEndPointRecord>{});
}

// Row 43.
void NetworkContextPendingRows::CreateProxyResolvingSocketFactory(
    lumo::PendingReceiverHandle) {}

// Row 44.
void NetworkContextPendingRows::ResolveProxyForUrl(
    const URLRecord&, const NetworkAnonymizationKey&,
    lumo::PendingRemoteHandle) {}

// Row 45.
void NetworkContextPendingRows::ForceReloadProxyConfig(
    ForceReloadProxyConfigCallback callback) {
  std::move(callback).Run();
}

// Row 46.
void NetworkContextPendingRows::ClearBadProxies(
    ClearBadProxiesCallback callback) {
  std::move(callback).Run();
}

// Row 47.
void NetworkContextPendingRows::CreateWebSocket(
    const URLRecord&, const std::vector<std::string>&, uint32_t,
    const IsolationInfo&, const std::vector<HttpHeaderRecord>&,
    const OriginatingProcessId&, const OriginRecord&,
    const ClientSecurityStateRecord&, uint32_t, const TrafficAnnotation&,
    lumo::PendingRemoteHandle, lumo::PendingRemoteHandle,
    lumo::PendingRemoteHandle, lumo::PendingRemoteHandle,
    const std::optional<TokenRecord>&, const std::optional<TokenRecord>&) {}

// Row 48.
void NetworkContextPendingRows::CreateWebTransport(
    const URLRecord&, const OriginRecord&, const NetworkAnonymizationKey&,
    const std::vector<HttpHeaderRecord>&, const std::vector<std::string>&,
    uint32_t, lumo::PendingRemoteHandle, lumo::PendingRemoteHandle,
    const ClientSecurityStateRecord&) {}

// Row 49.
void NetworkContextPendingRows::CreateNetLogExporter(
    lumo::PendingReceiverHandle) {}

// Row 50.
void NetworkContextPendingRows::PreconnectSockets(
    uint32_t, const URLRecord&, uint32_t, const NetworkAnonymizationKey&,
    const std::optional<TokenRecord>&, const TrafficAnnotation&,
    const std::optional<PreconnectOptionRecord>&, lumo::PendingRemoteHandle) {}

// Row 51.
void NetworkContextPendingRows::CreateP2PSocketManager(
    const NetworkAnonymizationKey&, lumo::PendingRemoteHandle,
    lumo::PendingReceiverHandle, lumo::PendingReceiverHandle) {}

// Row 52.
void NetworkContextPendingRows::CreateMdnsResponder(
    lumo::PendingReceiverHandle) {}

// Row 53.
void NetworkContextPendingRows::ResolveHost(
    const HostResolverHost&, const NetworkAnonymizationKey&,
    std::optional<ResolveHostParameters>, lumo::PendingRemoteHandle) {}

// Row 54.
void NetworkContextPendingRows::CreateHostResolver(
    const std::optional<ResolverSettingsOverride>&,
    lumo::PendingReceiverHandle) {}

// Row 55.
void NetworkContextPendingRows::VerifyCertificate(
    const X509CertificateRecord&, const HostPortRecord&, const std::string&,
    const std::string&, VerifyCertificateCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED, CertVerifyResultRecord{},
                          /*pins_bypassed=*/false);
}

// Row 56.
void NetworkContextPendingRows::VerifyCertificateForSignedExchange(
    const X509CertificateRecord&, const HostPortRecord&, const std::string&,
    const std::string&, VerifyCertificateForSignedExchangeCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED, CertVerifyResultRecord{},
                          /*pins_bypassed=*/false);
}

// Row 57.
void NetworkContextPendingRows::Verify2QwacBinding(
    const std::string&, const std::string&, const X509CertificateRecord&,
    Verify2QwacBindingCallback callback) {
  std::move(callback).Run(std::optional<X509CertificateRecord>{});
}

// Row 58.
void NetworkContextPendingRows::AddHsts(const std::string&, const TimeRecord&,
                                        bool, AddHstsCallback callback) {
  std::move(callback).Run();
}

// Row 59.
void NetworkContextPendingRows::IsHstsActiveForHost(
    const std::string&, bool, IsHstsActiveForHostCallback callback) {
  std::move(callback).Run(false);
}

// Row 60.
void NetworkContextPendingRows::GetHstsState(const std::string&,
                                             GetHstsStateCallback callback) {
  std::move(callback).Run(base::DictValue{});
}

// Row 61.
void NetworkContextPendingRows::SetOriginAccessLists(
    const OriginRecord&, const std::vector<CookieAccessRuleRecord>&,
    const std::vector<CookieAccessRuleRecord>&,
    SetOriginAccessListsCallback callback) {
  std::move(callback).Run();
}

// Row 62.
void NetworkContextPendingRows::DeleteLearnedSecurityStateForHost(
    const std::string&, DeleteLearnedSecurityStateForHostCallback callback) {
  std::move(callback).Run(false);
}

// Row 63.
void NetworkContextPendingRows::SetAuthCacheSplitByAnonymizationKey(bool) {}

// Row 64.
void NetworkContextPendingRows::SaveProxyAuthCacheEntries(
    SaveProxyAuthCacheEntriesCallback callback) {
  std::move(callback).Run(TokenRecord{});
}

// Row 65.
void NetworkContextPendingRows::LoadProxyAuthCacheEntries(
    const TokenRecord&, LoadProxyAuthCacheEntriesCallback callback) {
  std::move(callback).Run();
}

// Row 66.
void NetworkContextPendingRows::AddAuthCacheEntry(
    const AuthChallengeRecord&, const NetworkAnonymizationKey&,
    const AuthCredentialsRecord&, AddAuthCacheEntryCallback callback) {
  std::move(callback).Run();
}

// Row 67.
void NetworkContextPendingRows::SetCorsNonWildcardRequestHeadersSupport(bool) {}

// Row 68.
void NetworkContextPendingRows::EnableStaticKeyPinning(
    EnableStaticKeyPinningCallback callback) {
  std::move(callback).Run();
}

// Row 69.
void NetworkContextPendingRows::VerifyCertificateBasic(
    const X509CertificateRecord&, const std::string&, const std::string&,
    const std::string&, VerifyCertificateBasicCallback callback) {
  std::move(callback).Run(net::ERR_NOT_IMPLEMENTED);
}

// Row 70.
void NetworkContextPendingRows::GetTrustAnchorIds(
    GetTrustAnchorIdsCallback callback) {
  std::move(callback).Run(std::vector<std::vector<uint8_t>>{});
}

// Row 71.
void NetworkContextPendingRows::AddDomainReliabilityContext(
    const OriginRecord&, const URLRecord&,
    AddDomainReliabilityContextCallback callback) {
  std::move(callback).Run();
}

// Row 72.
void NetworkContextPendingRows::ForceDomainReliabilityUploads(
    ForceDomainReliabilityUploadsCallback callback) {
  std::move(callback).Run();
}

// Row 73.
void NetworkContextPendingRows::SetSctAuditingMode(uint32_t) {}

// Row 74.
void NetworkContextPendingRows::AddReportingApiObserver(
    lumo::PendingRemoteHandle) {}

// Row 75.
void NetworkContextPendingRows::GetSharedDictionaryUsage(
    GetSharedDictionaryUsageCallback callback) {
  std::move(callback).Run(std::vector<DictionaryUsageRecord>{});
}

// Row 76.
void NetworkContextPendingRows::GetSharedDictionaries(
    const SiteAndTopSiteRecord&, GetSharedDictionariesCallback callback) {
  std::move(callback).Run(std::vector<SharedDictionaryInfoRecord>{});
}

// Row 77.
void NetworkContextPendingRows::GetSharedDictionaryOrigins(
    const TimeRecord&, const TimeRecord&,
    GetSharedDictionaryOriginsCallback callback) {
  std::move(callback).Run(std::vector<OriginRecord>{});
}

// Row 78.
void NetworkContextPendingRows::SetSharedDictionaryCacheLimit(uint64_t) {}

// Row 79.
void NetworkContextPendingRows::PreloadSharedDictionaries(
    const std::vector<URLRecord>&, lumo::PendingReceiverHandle) {}

// Row 80.
void NetworkContextPendingRows::HasPreloadedSharedDictionaries(
    HasPreloadedSharedDictionariesCallback callback) {
  std::move(callback).Run(false);
}

// Row 81.
void NetworkContextPendingRows::ForgetClientCertificateIfNeeded(
    const HostPortRecord&, const std::optional<X509CertificateRecord>&) {}

// Row 82.
void NetworkContextPendingRows::ForgetMatchingClientCertificate(
    const X509CertificateRecord&) {}

// Row 83.
void NetworkContextPendingRows::ForgetAllClientCertificates() {}

// Row 84.
void NetworkContextPendingRows::SetConnectionAllowlists(
    const ConnectionAllowlistEntriesRecord&,
    SetConnectionAllowlistsCallback callback) {
  std::move(callback).Run();
}

// Row 85.
void NetworkContextPendingRows::RemoveConnectionAllowlists(
    const std::vector<TokenRecord>&) {}

// Row 86.
void NetworkContextPendingRows::Prefetch(int32_t, uint32_t, URLRequestRecord&,
                                         const TrafficAnnotation&) {}

// Row 87.
void NetworkContextPendingRows::GetBoundNetwork(
    GetBoundNetworkCallback callback) {
  std::move(callback).Run(uint64_t{});
}

// Row 88.
void NetworkContextPendingRows::BindDeviceBoundSessionManager(
    lumo::PendingReceiverHandle) {}

// Row 89.
void NetworkContextPendingRows::AddQuicHints(
    const std::vector<SchemeHostPortRecord>&, const NetworkAnonymizationKey&) {}

// Row 90.
void NetworkContextPendingRows::SetIntegerAndStringLists(
    const std::optional<KeyedStringMapRecord>&) {}

}  // namespace network::internal
