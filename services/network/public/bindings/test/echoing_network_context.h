/*
 * Records calls instead of doing any networking: an override packs its arguments into a fresh
 * message with a params serializer, hands the message to Keep under a fixed row number and, if the
 * call has a callback, runs that callback before returning with values from Sample. The public
 * containers rows and seen are the only state the class adds, and a test reads them once its calls
 * are made. Row numbers run from 0 to 90 in the order the overrides are declared, one per
 * override. Nothing here empties the containers, so a test that needs a blank record should start
 * with a new object.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_ECHOING_NETWORK_CONTEXT_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_ECHOING_NETWORK_CONTEXT_H_

#include <map>
#include <utility>
#include <vector>

#include "lumo/bindings/message.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// A network context that writes the arguments of every call it receives
// into a params struct again, keeping it under the method's row, and
// answers each reply-bearing call with the sample values of its reply.
// Comparing what it kept with the caller's own params struct shows that
// every argument arrived equal.
class EchoingNetworkContext : public NetworkContext {
 public:
  // Ownership of client passes to the serializer through std::move, so the parameter must not be
  // used again below that line. Handle parameters throughout the class are passed on this way,
  // while plain records and scalars are passed on without a move.
  void SetClient(lumo::PendingRemoteHandle client) override {
    // The same three zeros are used in every override, so these constructor arguments do not tell
    // one call from another. The row given to Keep does.
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetNetworkContextClientParams(&written, std::move(client));
    // The number is written by hand and must stay unique. If two overrides used 0, the later call
    // would replace the earlier message in seen, and rows could not show which of the two methods
    // ran.
    Keep(0, std::move(written));
  }
  // params is taken by value but handed over as an lvalue, so the serializer reads this method's
  // own object, which lives until the method returns.
  void OpenURLLoaderFactory(lumo::PendingReceiverHandle factory, URLLoaderFactoryParams params) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextOpenURLLoaderFactoryParams(&written, std::move(factory), params);
    Keep(1, std::move(written));
  }
  // With no arguments there is nothing to compare, yet a message is still written and kept. An
  // entry for row 2 in seen is what shows that the call arrived.
  void ResetURLLoaderFactories() override {
    lumo::Message written(0, 0, 0);
    // The params name need not match the method name, as here. When looking up a kept message,
    // follow the row number rather than searching for the method's name.
    SerializeNetworkContextDisconnectURLLoaderFactoriesParams(&written);
    Keep(2, std::move(written));
  }
  // The method has no callback, and nothing is sent through client from here: the handle is only
  // serialized. A test that waits for a result on the other end gets none from this method. The
  // same goes for the client and observer handles of the later overrides.
  void StartObliviousHttpRequest(const ObliviousHttpRequestRecord& request, lumo::PendingRemoteHandle client) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextStartObliviousHttpRequestParams(&written, request, std::move(client));
    Keep(3, std::move(written));
  }
  void BindCookieManager(lumo::PendingReceiverHandle receiver) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindCookieManagerParams(&written, std::move(receiver));
    Keep(4, std::move(written));
  }
  // flag_set_a and flag_set_b have the same type, so exchanging them in the serializer call would
  // still compile and would put each set in the other's place. Keep the argument order equal to
  // the parameter order.
  void BindRestrictedCookieManager(lumo::PendingReceiverHandle receiver, int32_t role, const OriginRecord& origin, const IsolationInfo& isolation_info, const FactoryFlagSetRecord& flag_set_a, const FactoryFlagSetRecord& flag_set_b, lumo::PendingRemoteHandle cookie_observer) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindRestrictedCookieManagerParams(&written, std::move(receiver), role, origin, isolation_info, flag_set_a, flag_set_b, std::move(cookie_observer));
    Keep(5, std::move(written));
  }
  void BindPrivateStateTokenQueryAnswerer(lumo::PendingReceiverHandle receiver, const OriginRecord& top_frame_origin) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindTrustTokenQueryAnswererParams(&written, std::move(receiver), top_frame_origin);
    Keep(6, std::move(written));
  }
  // An absent filter is passed on as it is, and the callback runs whether or not a filter was
  // given. No data is cleared, so the reply says only that the call was recorded.
  void ClearPrivateStateTokenData(const std::optional<ClearDataFilter>& filter, ClearPrivateStateTokenDataCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearTrustTokenDataParams(&written, filter);
    // Keep comes before the reply so that a callback which looks at rows or seen already finds
    // this call. It also keeps the order right when the callback calls back into this object: if
    // it calls ClearHostCache, rows ends with 7, 18 and not 18, 7.
    Keep(7, std::move(written));
    // The reply runs on the caller's stack, before this method returns, so callers must be ready
    // for a callback that is not deferred. It is the last statement and no member is touched after
    // it. The callback is used as an rvalue and should be treated as spent.
    std::move(callback).Run();
  }
  void ClearSessionOnlyPrivateStateTokenData(ClearSessionOnlyPrivateStateTokenDataCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCheckTrustTokenDataParams(&written);
    Keep(8, std::move(written));
    // Sample is told only the type wanted, not which call is being answered, so the bool says
    // nothing about earlier calls on this object.
    std::move(callback).Run(Sample<bool>());
  }
  void QueryPrivateStateTokenStore(QueryPrivateStateTokenStoreCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextListTrustTokenCountsParams(&written);
    Keep(9, std::move(written));
    // The template argument has to name the reply type that the callback takes, because the type
    // is all that selects the sample.
    std::move(callback).Run(Sample<std::vector<TrustTokenIssuerCount>>());
  }
  void QueryPrivateStateTokenRecords(QueryPrivateStateTokenRecordsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextListTrustTokenRedemptionRecordsParams(&written);
    Keep(10, std::move(written));
    // A comparator is part of a std::map's type, so OriginRecordLess must be spelled out here.
    // Without it the expression would be a different map type that does not convert to one using
    // this comparator.
    std::move(callback).Run(Sample<std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>, OriginRecordLess>>());
  }
  void DeletePrivateStateTokens(const OriginRecord& issuer, DeletePrivateStateTokensCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextDeleteTrustTokensForIssuerParams(&written, issuer);
    Keep(11, std::move(written));
    // The number is a sample and is not worked out from issuer or from any token recorded earlier,
    // so a test should not read it as a result for that issuer.
    std::move(callback).Run(Sample<int32_t>());
  }
  // Four overrides forward a single bool: rows 12, 36, 63 and 67. Their serializers accept the
  // same argument, so the compiler would not notice if two were exchanged. Change the serializer
  // and the row together.
  void SetBlockPrivateStateTokens(bool block) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextStoreContextFlagParams(&written, block);
    Keep(12, std::move(written));
  }
  // Both times have the same type and are written in the order given. There is no check that
  // start_time comes before end_time, so a reversed or empty range is recorded like any other.
  void ClearNetworkingHistory(const TimeRecord& start_time, const TimeRecord& end_time, ClearNetworkingHistoryCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearHistoryBetweenParams(&written, start_time, end_time);
    Keep(13, std::move(written));
    std::move(callback).Run();
  }
  // Rows 14, 19 and 25 share this shape: two times, an optional filter and an empty reply. Code
  // copied between them compiles unchanged, so the serializer and the row number are the two
  // things to check.
  void ClearHttpCache(const TimeRecord& start_time, const TimeRecord& end_time, const std::optional<ClearDataFilter>& filter, ClearHttpCacheCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextRemoveHttpCacheEntriesParams(&written, start_time, end_time, filter);
    Keep(14, std::move(written));
    std::move(callback).Run();
  }
  void ComputeHttpCacheSize(const TimeRecord& start_time, const TimeRecord& end_time, ComputeHttpCacheSizeCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCountHttpCacheDataParams(&written, start_time, end_time);
    Keep(15, std::move(written));
    // The values must follow the order of the callback's parameters, the bool first and the
    // int64_t second. C++ converts between these two types implicitly, so a wrong order may not be
    // reported. The size is a sample and does not depend on the time range.
    std::move(callback).Run(Sample<bool>(), Sample<int64_t>());
  }
  // Nothing signals completion to the caller, since there is no callback; the entry under row 16
  // is the only trace the call leaves.
  void FlushHttpCacheBackend() override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextFlushHttpCachePendingWorkParams(&written);
    Keep(16, std::move(written));
  }
  void NotifyExternalCacheHit(const URLRecord& url, const std::string& http_method, const NetworkIsolationKey& key, bool include_credentials) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextNotifyExternalCacheHitParams(&written, url, http_method, key, include_credentials);
    Keep(17, std::move(written));
  }
  // One optional filter in and an empty reply out is also the shape of rows 7, 20, 21, 22 and 23.
  // A test that calls several of them with the same filter can tell them apart only by row.
  void ClearHostCache(const std::optional<ClearDataFilter>& filter, ClearHostCacheCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearHostResolverCacheParams(&written, filter);
    Keep(18, std::move(written));
    std::move(callback).Run();
  }
  void ClearHttpAuthCache(const TimeRecord& start_time, const TimeRecord& end_time, const std::optional<ClearDataFilter>& filter, ClearHttpAuthCacheCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearHttpAuthCacheParams(&written, start_time, end_time, filter);
    Keep(19, std::move(written));
    std::move(callback).Run();
  }
  void ClearCorsPreflightCache(const std::optional<ClearDataFilter>& filter, ClearCorsPreflightCacheCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearCorsPreflightCacheParams(&written, filter);
    Keep(20, std::move(written));
    std::move(callback).Run();
  }
  void ClearReportingReports(const std::optional<ClearDataFilter>& filter, ClearReportingReportsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextRemoveReportingReportsParams(&written, filter);
    Keep(21, std::move(written));
    std::move(callback).Run();
  }
  void ClearReportingClients(const std::optional<ClearDataFilter>& filter, ClearReportingClientsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextRemoveReportingEndpointsParams(&written, filter);
    Keep(22, std::move(written));
    std::move(callback).Run();
  }
  void ClearNetworkErrorLogging(const std::optional<ClearDataFilter>& filter, ClearNetworkErrorLoggingCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextRemoveNetworkErrorLoggingPoliciesParams(&written, filter);
    Keep(23, std::move(written));
    std::move(callback).Run();
  }
  // mode is a plain int32_t and is not checked against any range here, so an unknown value goes to
  // the serializer unchanged and the callback still runs.
  void ClearDomainReliability(const std::optional<ClearDataFilter>& filter, int32_t mode, ClearDomainReliabilityCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearDomainReliabilityDataParams(&written, filter, mode);
    Keep(24, std::move(written));
    std::move(callback).Run();
  }
  void ClearSharedDictionaryCache(const TimeRecord& start_time, const TimeRecord& end_time, const std::optional<ClearDataFilter>& filter, ClearSharedDictionaryCacheCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearSharedDictionaryCacheParams(&written, start_time, end_time, filter);
    Keep(25, std::move(written));
    std::move(callback).Run();
  }
  // Clearing by key has its own row rather than sharing row 25 with the time-range form, so
  // calling both leaves two entries in seen and neither replaces the other.
  void ClearSharedDictionaryCacheForKey(const SiteAndTopSiteRecord& key, ClearSharedDictionaryCacheForKeyCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearSharedDictionaryCacheForKeyParams(&written, key);
    Keep(26, std::move(written));
    std::move(callback).Run();
  }
  // endpoints is a std::map, which iterates in key order. The order in which the caller added its
  // entries therefore cannot make two equal maps look different.
  void SetDocumentReportingEndpoints(const TokenRecord& reporting_source, const OriginRecord& origin, const IsolationInfo& isolation_info, const std::map<std::string, std::string>& endpoints) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetReportingEndpointsForSourceParams(&written, reporting_source, origin, isolation_info, endpoints);
    Keep(27, std::move(written));
  }
  void SetEnterpriseReportingEndpoints(const std::map<std::string, std::string>& endpoints) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetEnterpriseReportingEndpointsParams(&written, endpoints);
    Keep(28, std::move(written));
  }
  // reporting_source may be absent, and the report is then still recorded under row 29. type and
  // group are neighbouring strings, so only their position keeps them from being exchanged.
  void QueueReport(const std::string& type, const std::string& group, const URLRecord& url, const std::optional<TokenRecord>& reporting_source, const NetworkAnonymizationKey& key, const base::DictValue& body) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextQueueReportParams(&written, type, group, url, reporting_source, key, body);
    Keep(29, std::move(written));
  }
  // This form has neither a reporting source nor an anonymization key, so it needs a serializer
  // and a row of its own. A report queued here never appears under row 29.
  void QueueEnterpriseReport(const std::string& type, const std::string& group, const URLRecord& url, const base::DictValue& body) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextQueueReportWithoutKeyParams(&written, type, group, url, body);
    Keep(30, std::move(written));
  }
  void QueueSignedExchangeReport(const SignedExchangeReportRecord& report, const NetworkAnonymizationKey& key) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextQueueSignedExchangeReportParams(&written, report, key);
    Keep(31, std::move(written));
  }
  // Rows 32, 33, 45, 46, 68 and 72 take nothing but a callback and answer with an empty reply.
  // They can show that the call arrived and that its reply came back, and no more; no connection
  // is closed here.
  void CloseAllConnections(CloseAllConnectionsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCloseAllConnectionsParams(&written);
    Keep(32, std::move(written));
    std::move(callback).Run();
  }
  void CloseIdleConnections(CloseIdleConnectionsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCloseIdleConnectionsParams(&written);
    Keep(33, std::move(written));
    std::move(callback).Run();
  }
  // throttling_profile and target are both TokenRecord, so exchanging them would compile. An empty
  // conditions list is recorded as given and is not treated as a reset.
  void SetNetworkConditions(const TokenRecord& throttling_profile, const TokenRecord& target, const std::vector<NetworkConditionsEntry>& conditions) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetEmulatedNetworkConditionsParams(&written, throttling_profile, target, conditions);
    Keep(34, std::move(written));
  }
  void SetAcceptLanguage(const std::string& value) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextStoreContextStringParams(&written, value);
    Keep(35, std::move(written));
  }
  void SetDelegateSwitch(bool enabled) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextStoreSettingsFlagParams(&written, enabled);
    Keep(36, std::move(written));
  }
  void SetUrlRules(const URLPatternListsRecord& lists) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetURLPatternListsParams(&written, lists);
    Keep(37, std::move(written));
  }
  // No socket is opened and nothing is attached to receiver. Both handles are moved into the one
  // serializer call, and neither may be used afterwards.
  void CreateUDPSocket(lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle listener) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateUDPSocketParams(&written, std::move(receiver), std::move(listener));
    Keep(38, std::move(written));
  }
  // allow_multicast and allow_broadcast are adjacent bools that only their order tells apart. A
  // test that sets both to the same value could not detect an exchange, whereas true and false
  // would reveal it.
  void CreateRestrictedUDPSocket(const IPEndPointRecord& addr, int32_t mode, const TrafficAnnotation& traffic_annotation, const std::optional<RestrictedUdpSocketParams>& params, lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle listener, bool allow_multicast, bool allow_broadcast, CreateRestrictedUDPSocketCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateRestrictedUDPSocketParams(&written, addr, mode, traffic_annotation, params, std::move(receiver), std::move(listener), allow_multicast, allow_broadcast);
    Keep(39, std::move(written));
    // The address in the reply is a sample and not an echo of addr, so a test should not expect
    // the two to be equal. Rows 40 and 42 reply with the same pair of types and take them from
    // Sample as well.
    std::move(callback).Run(Sample<int32_t>(), Sample<std::optional<IPEndPointRecord>>());
  }
  void CreateTCPServerSocket(const IPEndPointRecord& local_addr, const TcpServerSocketOptions& options, const TrafficAnnotation& traffic_annotation, lumo::PendingReceiverHandle socket, CreateTCPServerSocketCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateTCPServerSocketParams(&written, local_addr, options, traffic_annotation, std::move(socket));
    Keep(40, std::move(written));
    std::move(callback).Run(Sample<int32_t>(), Sample<std::optional<IPEndPointRecord>>());
  }
  // local_addr is optional here, while rows 40 and 42 require an address. An absent one is passed
  // on as absent, with no default filled in.
  void CreateTCPConnectedSocket(const std::optional<IPEndPointRecord>& local_addr, const AddressListRecord& remote_addr_list, const std::optional<TcpConnectOptions>& tcp_connected_socket_options, const TrafficAnnotation& traffic_annotation, lumo::PendingReceiverHandle socket, lumo::PendingRemoteHandle observer, CreateTCPConnectedSocketCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateTCPConnectedSocketParams(&written, local_addr, remote_addr_list, tcp_connected_socket_options, traffic_annotation, std::move(socket), std::move(observer));
    Keep(41, std::move(written));
    // The five values go by position: the int32_t, a handle, two optional addresses and a second
    // handle. Each handle comes from a separate Sample call, since a single handle object could
    // not be moved into both places. C++ does not fix the order in which the arguments are
    // evaluated, so no value may rely on another having been made first.
    std::move(callback).Run(Sample<int32_t>(), Sample<lumo::ScopedHandle>(), Sample<std::optional<IPEndPointRecord>>(), Sample<std::optional<IPEndPointRecord>>(), Sample<lumo::ScopedHandle>());
  }
  void CreateTCPBoundSocket(const IPEndPointRecord& local_addr, const TrafficAnnotation& traffic_annotation, lumo::PendingReceiverHandle socket, CreateTCPBoundSocketCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateTCPBoundSocketParams(&written, local_addr, traffic_annotation, std::move(socket));
    Keep(42, std::move(written));
    std::move(callback).Run(Sample<int32_t>(), Sample<std::optional<IPEndPointRecord>>());
  }
  void CreateProxyResolvingSocketFactory(lumo::PendingReceiverHandle factory) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindProxyResolvingSocketFactoryParams(&written, std::move(factory));
    Keep(43, std::move(written));
  }
  // The lookup result would travel through proxy_lookup_client, not through a return value or
  // callback. As the handle is only serialized, no proxy is looked up and no answer is sent.
  void ResolveProxyForUrl(const URLRecord& url, const NetworkAnonymizationKey& key, lumo::PendingRemoteHandle proxy_lookup_client) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextLookUpProxyForURLParams(&written, url, key, std::move(proxy_lookup_client));
    Keep(44, std::move(written));
  }
  void ForceReloadProxyConfig(ForceReloadProxyConfigCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextForceReloadProxyConfigParams(&written);
    Keep(45, std::move(written));
    std::move(callback).Run();
  }
  void ClearBadProxies(ClearBadProxiesCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearProxyResolutionMapParams(&written);
    Keep(46, std::move(written));
    std::move(callback).Run();
  }
  void CreateWebSocket(const URLRecord& url, const std::vector<std::string>& requested_protocols, uint32_t options, const IsolationInfo& isolation_info, const std::vector<HttpHeaderRecord>& additional_headers, const OriginatingProcessId& process_id, const OriginRecord& origin, const ClientSecurityStateRecord& client_security_state, uint32_t render_frame_id, const TrafficAnnotation& traffic_annotation, lumo::PendingRemoteHandle handshake_client, lumo::PendingRemoteHandle url_loader_network_observer, lumo::PendingRemoteHandle auth_handler, lumo::PendingRemoteHandle header_client, const std::optional<TokenRecord>& throttling_profile_id, const std::optional<TokenRecord>& permission_token) override {
    lumo::Message written(0, 0, 0);
    // Position is all that separates several of these sixteen arguments: four remote handles stand
    // in a row, the two trailing tokens have the same optional type, and options and
    // render_frame_id are both uint32_t. Keep this list in the same order as the parameters, and
    // give such neighbours distinct values in a test so that an exchange shows up.
    SerializeNetworkContextCreateWebSocketParams(&written, url, requested_protocols, options, isolation_info, additional_headers, process_id, origin, client_security_state, render_frame_id, traffic_annotation, std::move(handshake_client), std::move(url_loader_network_observer), std::move(auth_handler), std::move(header_client), throttling_profile_id, permission_token);
    Keep(47, std::move(written));
  }
  // client_security_state comes last here, after the handles, whereas in CreateWebSocket it comes
  // before them. The two argument lists cannot be copied from one another.
  void CreateWebTransport(const URLRecord& url, const OriginRecord& origin, const NetworkAnonymizationKey& key, const std::vector<HttpHeaderRecord>& additional_headers, const std::vector<std::string>& application_protocols, uint32_t mode, lumo::PendingRemoteHandle handshake_client, lumo::PendingRemoteHandle url_loader_network_observer, const ClientSecurityStateRecord& client_security_state) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateWebTransportParams(&written, url, origin, key, additional_headers, application_protocols, mode, std::move(handshake_client), std::move(url_loader_network_observer), client_security_state);
    Keep(48, std::move(written));
  }
  void CreateNetLogExporter(lumo::PendingReceiverHandle receiver) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindNetLogExporterParams(&written, std::move(receiver));
    Keep(49, std::move(written));
  }
  // num_streams and credentials_mode are both uint32_t, so giving them different values lets a
  // test notice an exchange. The count is not limited or acted on: 0 is recorded just as 4 would
  // be, and no socket is opened.
  void PreconnectSockets(uint32_t num_streams, const URLRecord& url, uint32_t credentials_mode, const NetworkAnonymizationKey& key, const std::optional<TokenRecord>& throttling_profile_id, const TrafficAnnotation& traffic_annotation, const std::optional<PreconnectOptionRecord>& option, lumo::PendingRemoteHandle observer) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextPreconnectToURLParams(&written, num_streams, url, credentials_mode, key, throttling_profile_id, traffic_annotation, option, std::move(observer));
    Keep(50, std::move(written));
  }
  // The two receivers have the same type, and trusted_socket_manager comes first. Exchanging them
  // in the serializer call would still compile.
  void CreateP2PSocketManager(const NetworkAnonymizationKey& key, lumo::PendingRemoteHandle client, lumo::PendingReceiverHandle trusted_socket_manager, lumo::PendingReceiverHandle socket_manager) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateP2PSocketManagerParams(&written, key, std::move(client), std::move(trusted_socket_manager), std::move(socket_manager));
    Keep(51, std::move(written));
  }
  void CreateMdnsResponder(lumo::PendingReceiverHandle receiver) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindMdnsResponderParams(&written, std::move(receiver));
    Keep(52, std::move(written));
  }
  // optional_parameters is the caller's value in a parameter of this method's own and is passed on
  // without a move. No lookup takes place, and nothing is reported through response_client.
  void ResolveHost(const HostResolverHost& host, const NetworkAnonymizationKey& key, std::optional<ResolveHostParameters> optional_parameters, lumo::PendingRemoteHandle response_client) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextResolveHostParams(&written, host, key, optional_parameters, std::move(response_client));
    Keep(53, std::move(written));
  }
  void CreateHostResolver(const std::optional<ResolverSettingsOverride>& config_overrides, lumo::PendingReceiverHandle host_resolver) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateHostResolverParams(&written, config_overrides, std::move(host_resolver));
    Keep(54, std::move(written));
  }
  void VerifyCertificate(const X509CertificateRecord& certificate, const HostPortRecord& host_port, const std::string& ocsp_result, const std::string& sct_list, VerifyCertificateCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextVerifyCertificateForHostParams(&written, certificate, host_port, ocsp_result, sct_list);
    Keep(55, std::move(written));
    std::move(callback).Run(Sample<int32_t>(), Sample<CertVerifyResultRecord>(), Sample<bool>());
  }
  // Arguments and reply have the same types as in VerifyCertificate. The separate serializer and
  // row 56 keep the two calls apart, so a test can tell which of them was made.
  void VerifyCertificateForSignedExchange(const X509CertificateRecord& certificate, const HostPortRecord& host_port, const std::string& ocsp_result, const std::string& sct_list, VerifyCertificateForSignedExchangeCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextVerifyCertificateForHostAlternateParams(&written, certificate, host_port, ocsp_result, sct_list);
    Keep(56, std::move(written));
    // No certificate is examined. The int32_t, the result record and the bool are independent
    // samples, so they need not agree with one another or with the certificate passed in.
    std::move(callback).Run(Sample<int32_t>(), Sample<CertVerifyResultRecord>(), Sample<bool>());
  }
  void Verify2QwacBinding(const std::string& binding, const std::string& hostname, const X509CertificateRecord& tls_certificate, Verify2QwacBindingCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextVerify2QwacBindingParams(&written, binding, hostname, tls_certificate);
    Keep(57, std::move(written));
    // The sample is requested for the optional type and not for the certificate itself, because
    // the reply may also carry no certificate.
    std::move(callback).Run(Sample<std::optional<X509CertificateRecord>>());
  }
  void AddHsts(const std::string& host, const TimeRecord& expiry, bool include_subdomains, AddHstsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextAddTransportSecurityEntryParams(&written, host, expiry, include_subdomains);
    Keep(58, std::move(written));
    std::move(callback).Run();
  }
  // Entries recorded by AddHsts have no effect on this answer. Calling AddHsts for a host and then
  // this method for the same host leaves rows 58 and 59, but the reply is still just
  // Sample<bool>().
  void IsHstsActiveForHost(const std::string& host, bool is_top_level_nav, IsHstsActiveForHostCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextIsTransportSecurityActiveForHostParams(&written, host, is_top_level_nav);
    Keep(59, std::move(written));
    std::move(callback).Run(Sample<bool>());
  }
  void GetHstsState(const std::string& domain, GetHstsStateCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextGetTransportSecurityStateParams(&written, domain);
    Keep(60, std::move(written));
    std::move(callback).Run(Sample<base::DictValue>());
  }
  // allow_rules and block_rules have the same type, so exchanging them would compile and turn
  // allowed entries into blocked ones in the kept message. Either list may be empty.
  void SetOriginAccessLists(const OriginRecord& origin, const std::vector<CookieAccessRuleRecord>& allow_rules, const std::vector<CookieAccessRuleRecord>& block_rules, SetOriginAccessListsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetCookieAccessRulesParams(&written, origin, allow_rules, block_rules);
    Keep(61, std::move(written));
    std::move(callback).Run();
  }
  void DeleteLearnedSecurityStateForHost(const std::string& host, DeleteLearnedSecurityStateForHostCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextDeleteTransportSecurityStateForHostParams(&written, host);
    Keep(62, std::move(written));
    std::move(callback).Run(Sample<bool>());
  }
  void SetAuthCacheSplitByAnonymizationKey(bool split) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextStoreSessionFlagParams(&written, split);
    Keep(63, std::move(written));
  }
  void SaveProxyAuthCacheEntries(SaveProxyAuthCacheEntriesCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextCreateSessionTokenParams(&written);
    Keep(64, std::move(written));
    std::move(callback).Run(Sample<TokenRecord>());
  }
  // The token is recorded as it arrives and is not compared with the one SaveProxyAuthCacheEntries
  // replied with. Any token gets the same empty reply, even if row 64 was never called.
  void LoadProxyAuthCacheEntries(const TokenRecord& token, LoadProxyAuthCacheEntriesCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextReleaseSessionTokenParams(&written, token);
    Keep(65, std::move(written));
    std::move(callback).Run();
  }
  void AddAuthCacheEntry(const AuthChallengeRecord& challenge, const NetworkAnonymizationKey& key, const AuthCredentialsRecord& credentials, AddAuthCacheEntryCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextAddHttpAuthCacheEntryParams(&written, challenge, key, credentials);
    Keep(66, std::move(written));
    std::move(callback).Run();
  }
  void SetCorsNonWildcardRequestHeadersSupport(bool value) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetCorsNonWildcardRequestHeadersSupportParams(&written, value);
    Keep(67, std::move(written));
  }
  void EnableStaticKeyPinning(EnableStaticKeyPinningCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetTransportSecurityFlagsParams(&written);
    Keep(68, std::move(written));
    std::move(callback).Run();
  }
  // Unlike row 55, this call takes the host as a plain string and replies with the int32_t alone.
  // That puts three strings side by side, hostname, ocsp_response and sct_list, which only their
  // order tells apart.
  void VerifyCertificateBasic(const X509CertificateRecord& certificate, const std::string& hostname, const std::string& ocsp_response, const std::string& sct_list, VerifyCertificateBasicCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextVerifyCertificateWithStringsParams(&written, certificate, hostname, ocsp_response, sct_list);
    Keep(69, std::move(written));
    std::move(callback).Run(Sample<int32_t>());
  }
  void GetTrustAnchorIds(GetTrustAnchorIdsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextListSSLContextConfigValuesParams(&written);
    Keep(70, std::move(written));
    std::move(callback).Run(Sample<std::vector<std::vector<uint8_t>>>());
  }
  void AddDomainReliabilityContext(const OriginRecord& origin, const URLRecord& upload_url, AddDomainReliabilityContextCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextAddDomainReliabilityConfigParams(&written, origin, upload_url);
    Keep(71, std::move(written));
    std::move(callback).Run();
  }
  void ForceDomainReliabilityUploads(ForceDomainReliabilityUploadsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextResetDomainReliabilityMonitorParams(&written);
    Keep(72, std::move(written));
    std::move(callback).Run();
  }
  void SetSctAuditingMode(uint32_t mode) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetSCTAuditingModeParams(&written, mode);
    Keep(73, std::move(written));
  }
  void AddReportingApiObserver(lumo::PendingRemoteHandle observer) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextAddReportingApiObserverParams(&written, std::move(observer));
    Keep(74, std::move(written));
  }
  void GetSharedDictionaryUsage(GetSharedDictionaryUsageCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextListSharedDictionaryUsageParams(&written);
    Keep(75, std::move(written));
    std::move(callback).Run(Sample<std::vector<DictionaryUsageRecord>>());
  }
  void GetSharedDictionaries(const SiteAndTopSiteRecord& key, GetSharedDictionariesCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextListSharedDictionaryInfoParams(&written, key);
    Keep(76, std::move(written));
    std::move(callback).Run(Sample<std::vector<SharedDictionaryInfoRecord>>());
  }
  void GetSharedDictionaryOrigins(const TimeRecord& start_time, const TimeRecord& end_time, GetSharedDictionaryOriginsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextListSharedDictionaryOriginsBetweenParams(&written, start_time, end_time);
    Keep(77, std::move(written));
    std::move(callback).Run(Sample<std::vector<OriginRecord>>());
  }
  // The limit is recorded but not applied, so 0 or the largest uint64_t changes nothing in how
  // later dictionary calls are answered.
  void SetSharedDictionaryCacheLimit(uint64_t limit) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextConfigureSharedDictionaryStoreParams(&written, limit);
    Keep(78, std::move(written));
  }
  void PreloadSharedDictionaries(const std::vector<URLRecord>& urls, lumo::PendingReceiverHandle preload_handle) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextPreloadSharedDictionariesParams(&written, urls, std::move(preload_handle));
    Keep(79, std::move(written));
  }
  // The reply does not reflect PreloadSharedDictionaries: it is the same kind of sample whether or
  // not row 79 was called before.
  void HasPreloadedSharedDictionaries(HasPreloadedSharedDictionariesCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextHasPreloadedSharedDictionariesParams(&written);
    Keep(80, std::move(written));
    std::move(callback).Run(Sample<bool>());
  }
  // The certificate may be absent here and is then passed on as absent.
  // ForgetMatchingClientCertificate, in contrast, cannot be called without one.
  void ForgetClientCertificateIfNeeded(const HostPortRecord& host_port, const std::optional<X509CertificateRecord>& certificate) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextSetClientCertificateForHostParams(&written, host_port, certificate);
    Keep(81, std::move(written));
  }
  void ForgetMatchingClientCertificate(const X509CertificateRecord& certificate) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextRemoveClientCertificateParams(&written, certificate);
    Keep(82, std::move(written));
  }
  // Only the call is noted. Messages kept earlier for rows 81 and 82 stay in seen.
  void ForgetAllClientCertificates() override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextClearClientCertificatesParams(&written);
    Keep(83, std::move(written));
  }
  void SetConnectionAllowlists(const ConnectionAllowlistEntriesRecord& entries, SetConnectionAllowlistsCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextAddConnectionAllowlistEntriesParams(&written, entries);
    Keep(84, std::move(written));
    std::move(callback).Run();
  }
  // Setting allowlists is answered through a callback, but removing them is not. The tokens are
  // not matched against entries recorded under row 84, so unknown or repeated ones are written
  // too.
  void RemoveConnectionAllowlists(const std::vector<TokenRecord>& tokens) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextRemoveConnectionAllowlistEntriesParams(&written, tokens);
    Keep(85, std::move(written));
  }
  // request is a non-const reference, so the caller has to pass an object it can modify, and the
  // serializer receives that same object rather than a copy. Declaring this override hides the
  // other Prefetch overloads of the base class, which is why the using-declaration below brings
  // them back into view.
  void Prefetch(int32_t request_id, uint32_t options, URLRequestRecord& request, const TrafficAnnotation& traffic_annotation) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextStartPrefetchParams(&written, request_id, options, request, traffic_annotation);
    Keep(86, std::move(written));
  }
  using NetworkContext::Prefetch;
  void GetBoundNetwork(GetBoundNetworkCallback callback) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextQueryRequestContextValueParams(&written);
    Keep(87, std::move(written));
    std::move(callback).Run(Sample<uint64_t>());
  }
  void BindDeviceBoundSessionManager(lumo::PendingReceiverHandle receiver) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextBindSchedulerReceiverParams(&written, std::move(receiver));
    Keep(88, std::move(written));
  }
  void AddQuicHints(const std::vector<SchemeHostPortRecord>& hints, const NetworkAnonymizationKey& key) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextAddQuicHintsParams(&written, hints, key);
    Keep(89, std::move(written));
  }
  // An absent value and a record that is present but empty are different inputs. The optional is
  // passed on whole so that the difference can reach the message.
  void SetIntegerAndStringLists(const std::optional<KeyedStringMapRecord>& lists) override {
    lumo::Message written(0, 0, 0);
    SerializeNetworkContextReplaceKeyedStringMapParams(&written, lists);
    Keep(90, std::move(written));
  }

  // The rows called, in order, and the params each arrived with.
  std::vector<int> rows;
  // Holds at most one message per row, the latest, while rows also lists repeats. Two
  // SetAcceptLanguage calls give rows 35, 35 but a single entry here, with the second value. Look
  // entries up with find or at, so that a row that was never called is not added by the lookup.
  // There is no locking, so reading this while another thread makes calls is a data race.
  std::map<int, lumo::Message> seen;

 private:
  // The message is taken by value, so the caller's written is moved from and must not be used
  // after this call. Both containers are up to date when this returns, which the overrides rely on
  // when they reply straight afterwards.
  void Keep(int row, lumo::Message params) {
    // Appended even when the row was called before, so repeats and the order of calls can be read
    // from rows although seen forgets them.
    rows.push_back(row);
    // insert would leave an existing entry alone and keep the first message; insert_or_assign
    // replaces it with the newest. Unlike operator[], it also does not need Message to have a
    // default constructor.
    seen.insert_or_assign(row, std::move(params));
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_ECHOING_NETWORK_CONTEXT_H_
