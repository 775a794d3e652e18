/*
 * Holds the table of the 91 NetworkContext methods and three switches over its row numbers.
 * CallRow invokes a method on a proxy or an implementation with sample arguments and records the
 * reply, if there is one. WriteSampleParams and WriteSampleReply write samples of the same types
 * straight into a message, which gives the payload to expect in either direction. The row number
 * is the only link between these parts, so adding or renumbering a method means changing the
 * table, the switches and the map key inside the reply callback together. The functions keep no
 * state of their own; replies live in the caller's map.
 */
#include "services/network/public/bindings/test/network_context_rows.h"

#include <utility>

#include "base/functional/bind.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// The position of a row equals its first field, and the switches below use that number as their
// case label; row 7, for example, is case 7 in all three. The array size comes from the header:
// one initializer too many does not compile, while a missing one would leave the last row zeroed,
// with a null name. The last field is true for 47 rows, and these are the rows for which
// WriteSampleReply returns true.
const NetworkContextRow kNetworkContextRows[kNetworkContextRowCount] = {
    {0, 0x54817FEC, "SetClient", false},
    {1, 0x2C30AAAC, "OpenURLLoaderFactory", false},
    {2, 0x0D5A7776, "ResetURLLoaderFactories", false},
    {3, 0x0FCE622C, "StartObliviousHttpRequest", false},
    {4, 0x4C1B7C17, "BindCookieManager", false},
    {5, 0x4C5915AE, "BindRestrictedCookieManager", false},
    {6, 0x194FCA12, "BindPrivateStateTokenQueryAnswerer", false},
    {7, 0x22A34D9D, "ClearPrivateStateTokenData", true},
    {8, 0x0C7FCACC, "ClearSessionOnlyPrivateStateTokenData", true},
    {9, 0x17172088, "QueryPrivateStateTokenStore", true},
    {10, 0x2C18AD18, "QueryPrivateStateTokenRecords", true},
    {11, 0x22BF7F74, "DeletePrivateStateTokens", true},
    {12, 0x1454124F, "SetBlockPrivateStateTokens", false},
    {13, 0x29CB3401, "ClearNetworkingHistory", true},
    {14, 0x5313456D, "ClearHttpCache", true},
    {15, 0x02D22AB7, "ComputeHttpCacheSize", true},
    {16, 0x3EB7F4BC, "FlushHttpCacheBackend", false},
    {17, 0x7044E99D, "NotifyExternalCacheHit", false},
    {18, 0x0A029D92, "ClearHostCache", true},
    {19, 0x2B49B2BC, "ClearHttpAuthCache", true},
    {20, 0x5935AD80, "ClearCorsPreflightCache", true},
    {21, 0x1CBBF239, "ClearReportingReports", true},
    {22, 0x3CEDCDF1, "ClearReportingClients", true},
    {23, 0x11BFF45C, "ClearNetworkErrorLogging", true},
    {24, 0x4EFD65D5, "ClearDomainReliability", true},
    {25, 0x18E3C8E4, "ClearSharedDictionaryCache", true},
    {26, 0x2E2E85DA, "ClearSharedDictionaryCacheForKey", true},
    {27, 0x3EF7BE96, "SetDocumentReportingEndpoints", false},
    {28, 0x50B200A3, "SetEnterpriseReportingEndpoints", false},
    {29, 0x5A868F30, "QueueReport", false},
    {30, 0x4E1F06B3, "QueueEnterpriseReport", false},
    {31, 0x3DF91905, "QueueSignedExchangeReport", false},
    {32, 0x6209A8B4, "CloseAllConnections", true},
    {33, 0x36042444, "CloseIdleConnections", true},
    {34, 0x7DB90657, "SetNetworkConditions", false},
    {35, 0x45D82CE4, "SetAcceptLanguage", false},
    {36, 0x3603B850, "SetDelegateSwitch", false},
    {37, 0x6077969A, "SetUrlRules", false},
    {38, 0x1C97E852, "CreateUDPSocket", false},
    {39, 0x72D45690, "CreateRestrictedUDPSocket", true},
    {40, 0x4AB2795D, "CreateTCPServerSocket", true},
    {41, 0x41ADC10C, "CreateTCPConnectedSocket", true},
    {42, 0x1CD55E7C, "CreateTCPBoundSocket", true},
    {43, 0x77E80915, "CreateProxyResolvingSocketFactory", false},
    {44, 0x5253C66D, "ResolveProxyForUrl", false},
    {45, 0x1F19D914, "ForceReloadProxyConfig", true},
    {46, 0x6C1A3B31, "ClearBadProxies", true},
    {47, 0x14D0588F, "CreateWebSocket", false},
    {48, 0x7CBAD649, "CreateWebTransport", false},
    {49, 0x7E643DF6, "CreateNetLogExporter", false},
    {50, 0x1C547379, "PreconnectSockets", false},
    {51, 0x116313E1, "CreateP2PSocketManager", false},
    {52, 0x73B65F67, "CreateMdnsResponder", false},
    {53, 0x1889C238, "ResolveHost", false},
    {54, 0x1C54AA5F, "CreateHostResolver", false},
    {55, 0x566EFAE3, "VerifyCertificate", true},
    {56, 0x388B80E6, "VerifyCertificateForSignedExchange", true},
    {57, 0x592B0651, "Verify2QwacBinding", true},
    {58, 0x0595038F, "AddHsts", true},
    {59, 0x3C42DC19, "IsHstsActiveForHost", true},
    {60, 0x3A7F88BE, "GetHstsState", true},
    {61, 0x6CF9A375, "SetOriginAccessLists", true},
    {62, 0x27A16173, "DeleteLearnedSecurityStateForHost", true},
    {63, 0x3AE8D81B, "SetAuthCacheSplitByAnonymizationKey", false},
    {64, 0x4C995E3C, "SaveProxyAuthCacheEntries", true},
    {65, 0x3C78B7D9, "LoadProxyAuthCacheEntries", true},
    {66, 0x587BEDD7, "AddAuthCacheEntry", true},
    {67, 0x56DE3F0C, "SetCorsNonWildcardRequestHeadersSupport", false},
    {68, 0x3C6858A1, "EnableStaticKeyPinning", true},
    {69, 0x46FC71F1, "VerifyCertificateBasic", true},
    {70, 0x4D1BB359, "GetTrustAnchorIds", true},
    {71, 0x717A3E18, "AddDomainReliabilityContext", true},
    {72, 0x25C2EAC1, "ForceDomainReliabilityUploads", true},
    {73, 0x06F7F3F9, "SetSctAuditingMode", false},
    {74, 0x78848E93, "AddReportingApiObserver", false},
    {75, 0x5ACCBED8, "GetSharedDictionaryUsage", true},
    {76, 0x2D1B7318, "GetSharedDictionaries", true},
    {77, 0x2CB5C3BD, "GetSharedDictionaryOrigins", true},
    {78, 0x29205FC0, "SetSharedDictionaryCacheLimit", false},
    {79, 0x504FB09F, "PreloadSharedDictionaries", false},
    {80, 0x19316473, "HasPreloadedSharedDictionaries", true},
    {81, 0x22268079, "ForgetClientCertificateIfNeeded", false},
    {82, 0x4BDAF69B, "ForgetMatchingClientCertificate", false},
    {83, 0x79260F89, "ForgetAllClientCertificates", false},
    {84, 0x6ABEA8EB, "SetConnectionAllowlists", true},
    {85, 0x237E9AB9, "RemoveConnectionAllowlists", false},
    {86, 0x5896F918, "Prefetch", false},
    {87, 0x0B8C6932, "GetBoundNetwork", true},
    {88, 0x33370E6F, "BindDeviceBoundSessionManager", false},
    {89, 0x743E266F, "AddQuicHints", false},
    {90, 0x636A6020, "SetIntegerAndStringLists", false},
};

// Calls the method of one row on the callee with samples as arguments. For a row with a reply it
// also passes a single-use callback that writes the reply's params into the map under the row
// number. The callback holds the map by plain pointer and may run after this function has
// returned, so the map must stay alive until the replies are in or the callbacks are gone. Rows
// without a reply never touch the map, so replies may be unused for them.
void CallRow(int row, NetworkContext& callee,
             std::map<int, lumo::Message>* replies) {
  // There is no default case: a row outside 0 to 90, such as 91, calls nothing and reports
  // nothing. A caller that wants to notice this has to check the range itself.
  switch (row) {
    case 0: {
      // Pending handles stand for one end of a pipe and are passed on by move, here and in the
      // other rows. After the call the local is spent, so a second call needs a new sample.
      auto client = Sample<lumo::PendingRemoteHandle>();
      callee.SetClient(std::move(client));
      return;
    }
    case 1: {
      auto factory = Sample<lumo::PendingReceiverHandle>();
      auto params = Sample<URLLoaderFactoryParams>();
      // Both arguments are moved, the params included. WriteSampleParams passes the same params to
      // its serializer without a move, so the two cases are not copies of each other.
      callee.OpenURLLoaderFactory(std::move(factory), std::move(params));
      return;
    }
    case 2: {
      // Nothing is sampled and no callback is bound, so this row tests the bare call. Its params
      // struct is still written in WriteSampleParams, because a method without arguments also has
      // a message.
      callee.ResetURLLoaderFactories();
      return;
    }
    case 3: {
      auto request = Sample<ObliviousHttpRequestRecord>();
      auto client = Sample<lumo::PendingRemoteHandle>();
      callee.StartObliviousHttpRequest(request, std::move(client));
      return;
    }
    case 4: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      callee.BindCookieManager(std::move(receiver));
      return;
    }
    case 5: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto role = Sample<int32_t>();
      auto origin = Sample<OriginRecord>();
      auto isolation_info = Sample<IsolationInfo>();
      // The two flag sets have the same type, so the compiler would accept them in either order.
      // Keep the order a, then b, here and in case 5 of WriteSampleParams.
      auto flag_set_a = Sample<FactoryFlagSetRecord>();
      auto flag_set_b = Sample<FactoryFlagSetRecord>();
      auto cookie_observer = Sample<lumo::PendingRemoteHandle>();
      callee.BindRestrictedCookieManager(std::move(receiver), role, origin, isolation_info, flag_set_a, flag_set_b, std::move(cookie_observer));
      return;
    }
    case 6: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto top_frame_origin = Sample<OriginRecord>();
      callee.BindPrivateStateTokenQueryAnswerer(std::move(receiver), top_frame_origin);
      return;
    }
    case 7: {
      // The sample is asked for by the optional type, not by ClearDataFilter itself. These are
      // different instantiations of Sample, and whether the filter holds a value is settled by the
      // one chosen. Both switches therefore have to name the optional type.
      auto filter = Sample<std::optional<ClearDataFilter>>();
      // This is the pattern for all replies below. The first lambda parameter is bound to the map
      // now, and the others, none in this row, are filled in when the reply comes. The lambda
      // writes a fresh message with zero header fields, so just the payload and handles are of
      // use, and then stores it under the row number. Assigning through the index operator means
      // that a second reply for the same row would replace the first.
      callee.ClearPrivateStateTokenData(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearTrustTokenDataResponseParams(&reply); (*replies)[7] = std::move(reply); }, replies));
      return;
    }
    case 8: {
      // This method takes nothing but its callback, and the reply carries one flag. The serializer
      // goes by another name than the method, CheckTrustTokenData. What matters is that case 8 of
      // WriteSampleReply uses the same ResponseParams function, or the two payloads would not be
      // comparable.
      callee.ClearSessionOnlyPrivateStateTokenData(base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool any_data_deleted) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCheckTrustTokenDataResponseParams(&reply, any_data_deleted); (*replies)[8] = std::move(reply); }, replies));
      return;
    }
    case 9: {
      // The vector comes by const reference and is serialized before the lambda returns, so
      // nothing refers to it afterwards. The stored message is what outlives the call.
      callee.QueryPrivateStateTokenStore(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<TrustTokenIssuerCount>& tokens) { lumo::Message reply(0, 0, 0); SerializeNetworkContextListTrustTokenCountsResponseParams(&reply, tokens); (*replies)[9] = std::move(reply); }, replies));
      return;
    }
    case 10: {
      // The comparator is part of the map's type, so case 10 of WriteSampleReply has to spell out
      // OriginRecordLess as well. It also fixes the order in which the entries are visited, and
      // with a std::map that order does not depend on the order of insertion.
      callee.QueryPrivateStateTokenRecords(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>, OriginRecordLess>& records) { lumo::Message reply(0, 0, 0); SerializeNetworkContextListTrustTokenRedemptionRecordsResponseParams(&reply, records); (*replies)[10] = std::move(reply); }, replies));
      return;
    }
    case 11: {
      auto issuer = Sample<OriginRecord>();
      // The request carries the issuer, while the reply is a plain int32_t status. Sampling
      // another integer type for it in WriteSampleReply would pick a different Sample
      // instantiation and still compile.
      callee.DeletePrivateStateTokens(issuer, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t status) { lumo::Message reply(0, 0, 0); SerializeNetworkContextDeleteTrustTokensForIssuerResponseParams(&reply, status); (*replies)[11] = std::move(reply); }, replies));
      return;
    }
    case 12: {
      auto block = Sample<bool>();
      callee.SetBlockPrivateStateTokens(block);
      return;
    }
    case 13: {
      // Start and end have the same type, so a swap would compile unnoticed. The rows with a time
      // range, which are 13, 14, 15, 19, 25 and 77, all pass the start first.
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      callee.ClearNetworkingHistory(start_time, end_time, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearHistoryBetweenResponseParams(&reply); (*replies)[13] = std::move(reply); }, replies));
      return;
    }
    case 14: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      auto filter = Sample<std::optional<ClearDataFilter>>();
      // This row adds a filter after the time range, and rows 19 and 25 take the same three
      // arguments. They differ in the method called, in the response serializer and in the map
      // key, and all three need changing when such a case is copied.
      callee.ClearHttpCache(start_time, end_time, filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextRemoveHttpCacheEntriesResponseParams(&reply); (*replies)[14] = std::move(reply); }, replies));
      return;
    }
    case 15: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      // The reply has two values, the flag first and the 64-bit size or error second. C++ converts
      // silently between bool and integers, so passing them the other way round would compile and
      // write a different payload.
      callee.ComputeHttpCacheSize(start_time, end_time, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool is_upper_bound, int64_t size_or_error) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCountHttpCacheDataResponseParams(&reply, is_upper_bound, size_or_error); (*replies)[15] = std::move(reply); }, replies));
      return;
    }
    case 16: {
      // There is neither an argument nor a callback. The neighbouring cache rows 14 and 15 do
      // reply, so this one must not be given a callback by analogy; the table marks it as false.
      callee.FlushHttpCacheBackend();
      return;
    }
    case 17: {
      auto url = Sample<URLRecord>();
      auto http_method = Sample<std::string>();
      // This row takes a NetworkIsolationKey, whereas the other network keys in this switch are
      // NetworkAnonymizationKey samples. The local is called key in both cases, so look at the
      // type when copying a block.
      auto key = Sample<NetworkIsolationKey>();
      auto include_credentials = Sample<bool>();
      callee.NotifyExternalCacheHit(url, http_method, key, include_credentials);
      return;
    }
    case 18: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      // Rows 18, 20, 21, 22 and 23 share this shape: an optional filter goes in and an empty reply
      // comes back. The empty reply still creates a map entry, and that entry is how a test can
      // tell that the callback ran at all.
      callee.ClearHostCache(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearHostResolverCacheResponseParams(&reply); (*replies)[18] = std::move(reply); }, replies));
      return;
    }
    case 19: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      auto filter = Sample<std::optional<ClearDataFilter>>();
      callee.ClearHttpAuthCache(start_time, end_time, filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearHttpAuthCacheResponseParams(&reply); (*replies)[19] = std::move(reply); }, replies));
      return;
    }
    case 20: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      callee.ClearCorsPreflightCache(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearCorsPreflightCacheResponseParams(&reply); (*replies)[20] = std::move(reply); }, replies));
      return;
    }
    case 21: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      callee.ClearReportingReports(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextRemoveReportingReportsResponseParams(&reply); (*replies)[21] = std::move(reply); }, replies));
      return;
    }
    case 22: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      callee.ClearReportingClients(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextRemoveReportingEndpointsResponseParams(&reply); (*replies)[22] = std::move(reply); }, replies));
      return;
    }
    case 23: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      callee.ClearNetworkErrorLogging(filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextRemoveNetworkErrorLoggingPoliciesResponseParams(&reply); (*replies)[23] = std::move(reply); }, replies));
      return;
    }
    case 24: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      // The mode is sampled as int32_t, as in row 39, while rows 48 and 73 use uint32_t for
      // theirs. The signedness selects the Sample instantiation, so it has to agree with case 24
      // of WriteSampleParams.
      auto mode = Sample<int32_t>();
      callee.ClearDomainReliability(filter, mode, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearDomainReliabilityDataResponseParams(&reply); (*replies)[24] = std::move(reply); }, replies));
      return;
    }
    case 25: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      auto filter = Sample<std::optional<ClearDataFilter>>();
      callee.ClearSharedDictionaryCache(start_time, end_time, filter, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearSharedDictionaryCacheResponseParams(&reply); (*replies)[25] = std::move(reply); }, replies));
      return;
    }
    case 26: {
      // The key here is a SiteAndTopSiteRecord, the type that row 76 uses as well. It replaces the
      // time range and the filter of row 25, although both rows clear the same cache by name.
      auto key = Sample<SiteAndTopSiteRecord>();
      callee.ClearSharedDictionaryCacheForKey(key, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearSharedDictionaryCacheForKeyResponseParams(&reply); (*replies)[26] = std::move(reply); }, replies));
      return;
    }
    case 27: {
      // The reporting source is a plain token in this row and an optional one in row 29. The two
      // must be sampled by their own types, because an optional sample may be empty where a plain
      // token cannot be.
      auto reporting_source = Sample<TokenRecord>();
      auto origin = Sample<OriginRecord>();
      auto isolation_info = Sample<IsolationInfo>();
      // A std::map keeps its keys sorted, so the endpoints are visited in one fixed order whenever
      // they are written. Row 28 sends a map of the same type with no source, origin or isolation
      // info beside it.
      auto endpoints = Sample<std::map<std::string, std::string>>();
      callee.SetDocumentReportingEndpoints(reporting_source, origin, isolation_info, endpoints);
      return;
    }
    case 28: {
      auto endpoints = Sample<std::map<std::string, std::string>>();
      callee.SetEnterpriseReportingEndpoints(endpoints);
      return;
    }
    case 29: {
      // Type and group are both strings and come from the same Sample instantiation. The compiler
      // cannot tell them apart, so keep type before group in both switches and in row 30.
      auto type = Sample<std::string>();
      auto group = Sample<std::string>();
      auto url = Sample<URLRecord>();
      auto reporting_source = Sample<std::optional<TokenRecord>>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto body = Sample<base::DictValue>();
      callee.QueueReport(type, group, url, reporting_source, key, body);
      return;
    }
    case 30: {
      auto type = Sample<std::string>();
      auto group = Sample<std::string>();
      auto url = Sample<URLRecord>();
      // Compared with row 29, the reporting source and the key are left out and the body follows
      // the URL directly. The serializer used in case 30 of WriteSampleParams says as much in its
      // name, QueueReportWithoutKey.
      auto body = Sample<base::DictValue>();
      callee.QueueEnterpriseReport(type, group, url, body);
      return;
    }
    case 31: {
      auto report = Sample<SignedExchangeReportRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      callee.QueueSignedExchangeReport(report, key);
      return;
    }
    case 32: {
      // Rows 32 and 33 take no arguments and reply with an empty params struct. The two callbacks
      // are alike except for the serializer and the map key, so a key left over from a copy would
      // file one reply under the other row and leave its own entry missing.
      callee.CloseAllConnections(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCloseAllConnectionsResponseParams(&reply); (*replies)[32] = std::move(reply); }, replies));
      return;
    }
    case 33: {
      callee.CloseIdleConnections(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCloseIdleConnectionsResponseParams(&reply); (*replies)[33] = std::move(reply); }, replies));
      return;
    }
    case 34: {
      // The profile and the target are both TokenRecord samples and are told apart just by
      // position. The conditions follow as a vector, so their order is part of the payload.
      auto throttling_profile = Sample<TokenRecord>();
      auto target = Sample<TokenRecord>();
      auto conditions = Sample<std::vector<NetworkConditionsEntry>>();
      callee.SetNetworkConditions(throttling_profile, target, conditions);
      return;
    }
    case 35: {
      auto value = Sample<std::string>();
      callee.SetAcceptLanguage(value);
      return;
    }
    case 36: {
      // A single flag goes out and nothing comes back. The bool rows without a reply, 12, 36, 63
      // and 67, look alike in both switches, but each has its own serializer in WriteSampleParams.
      auto enabled = Sample<bool>();
      callee.SetDelegateSwitch(enabled);
      return;
    }
    case 37: {
      auto lists = Sample<URLPatternListsRecord>();
      callee.SetUrlRules(lists);
      return;
    }
    case 38: {
      // The receiver and the listener are handles of different types, so a swap would normally be
      // caught when compiling. Both are moved and must not be used after the call.
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto listener = Sample<lumo::PendingRemoteHandle>();
      callee.CreateUDPSocket(std::move(receiver), std::move(listener));
      return;
    }
    case 39: {
      auto addr = Sample<IPEndPointRecord>();
      auto mode = Sample<int32_t>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      // The socket params are optional, while the address, mode and annotation before them are
      // plain values. The two flags at the end are both bool, multicast first and then broadcast,
      // and the compiler would not notice a swap.
      auto params = Sample<std::optional<RestrictedUdpSocketParams>>();
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto listener = Sample<lumo::PendingRemoteHandle>();
      auto allow_multicast = Sample<bool>();
      auto allow_broadcast = Sample<bool>();
      // The reply pairs a net error with an optional local address, which lets a reply leave the
      // address out. Rows 40 and 42 have the same reply shape but serializers of their own, so the
      // three cannot share one lambda as written.
      callee.CreateRestrictedUDPSocket(addr, mode, traffic_annotation, params, std::move(receiver), std::move(listener), allow_multicast, allow_broadcast, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, const std::optional<IPEndPointRecord>& local_addr_out) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCreateRestrictedUDPSocketResponseParams(&reply, net_error, local_addr_out); (*replies)[39] = std::move(reply); }, replies));
      return;
    }
    case 40: {
      auto local_addr = Sample<IPEndPointRecord>();
      auto options = Sample<TcpServerSocketOptions>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto socket = Sample<lumo::PendingReceiverHandle>();
      callee.CreateTCPServerSocket(local_addr, options, traffic_annotation, std::move(socket), base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, const std::optional<IPEndPointRecord>& local_addr_out) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCreateTCPServerSocketResponseParams(&reply, net_error, local_addr_out); (*replies)[40] = std::move(reply); }, replies));
      return;
    }
    case 41: {
      // In this row the local address is optional, whereas rows 40 and 42 sample a plain
      // IPEndPointRecord for it. The socket options are optional too. Dropping the optional
      // wrapper might still compile through an implicit conversion, but it would select another
      // sample.
      auto local_addr = Sample<std::optional<IPEndPointRecord>>();
      auto remote_addr_list = Sample<AddressListRecord>();
      auto tcp_connected_socket_options = Sample<std::optional<TcpConnectOptions>>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto socket = Sample<lumo::PendingReceiverHandle>();
      auto observer = Sample<lumo::PendingRemoteHandle>();
      // This reply carries two stream handles besides the error and the addresses. ScopedHandle
      // arguments come by value and are moved into the serializer, so the stored message takes
      // them over instead of closing them with the lambda. Their order is the receive stream
      // before the two addresses and the send stream after them. The local_addr inside the lambda
      // belongs to the reply and is not the request's local of the same name.
      callee.CreateTCPConnectedSocket(local_addr, remote_addr_list, tcp_connected_socket_options, traffic_annotation, std::move(socket), std::move(observer), base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, lumo::ScopedHandle receive_stream, const std::optional<IPEndPointRecord>& local_addr, const std::optional<IPEndPointRecord>& peer_addr, lumo::ScopedHandle send_stream) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCreateTCPConnectedSocketResponseParams(&reply, net_error, std::move(receive_stream), local_addr, peer_addr, std::move(send_stream)); (*replies)[41] = std::move(reply); }, replies));
      return;
    }
    case 42: {
      auto local_addr = Sample<IPEndPointRecord>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto socket = Sample<lumo::PendingReceiverHandle>();
      callee.CreateTCPBoundSocket(local_addr, traffic_annotation, std::move(socket), base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, const std::optional<IPEndPointRecord>& local_addr_out) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCreateTCPBoundSocketResponseParams(&reply, net_error, local_addr_out); (*replies)[42] = std::move(reply); }, replies));
      return;
    }
    case 43: {
      auto factory = Sample<lumo::PendingReceiverHandle>();
      // A receiver handle is the whole request. The rows made up of one receiver, which are 4, 43,
      // 49, 52 and 88, have no reply in the table, so these calls return nothing to wait for.
      callee.CreateProxyResolvingSocketFactory(std::move(factory));
      return;
    }
    case 44: {
      auto url = Sample<URLRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      // The answer to this request is not a reply in the sense of the table: the row is marked
      // false, and the call passes a remote for a lookup client. The map therefore gets no entry
      // for row 44.
      auto proxy_lookup_client = Sample<lumo::PendingRemoteHandle>();
      callee.ResolveProxyForUrl(url, key, std::move(proxy_lookup_client));
      return;
    }
    case 45: {
      // Rows 45 and 46 follow the pattern of rows 32 and 33, with no arguments and an empty reply.
      // An entry under 45 or 46 is the only trace that the callback has run.
      callee.ForceReloadProxyConfig(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextForceReloadProxyConfigResponseParams(&reply); (*replies)[45] = std::move(reply); }, replies));
      return;
    }
    case 46: {
      callee.ClearBadProxies(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextClearProxyResolutionMapResponseParams(&reply); (*replies)[46] = std::move(reply); }, replies));
      return;
    }
    case 47: {
      auto url = Sample<URLRecord>();
      auto requested_protocols = Sample<std::vector<std::string>>();
      auto options = Sample<uint32_t>();
      auto isolation_info = Sample<IsolationInfo>();
      auto additional_headers = Sample<std::vector<HttpHeaderRecord>>();
      auto process_id = Sample<OriginatingProcessId>();
      auto origin = Sample<OriginRecord>();
      auto client_security_state = Sample<ClientSecurityStateRecord>();
      auto render_frame_id = Sample<uint32_t>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      // Four of the sixteen arguments are remotes of one type: handshake client, network observer,
      // auth handler and header client. The compiler accepts them in any order, so the order here
      // has to be kept equal to that in case 47 of WriteSampleParams. The same care is needed for
      // the two uint32_t values, options and frame id, and for the two optional tokens at the end.
      auto handshake_client = Sample<lumo::PendingRemoteHandle>();
      auto url_loader_network_observer = Sample<lumo::PendingRemoteHandle>();
      auto auth_handler = Sample<lumo::PendingRemoteHandle>();
      auto header_client = Sample<lumo::PendingRemoteHandle>();
      auto throttling_profile_id = Sample<std::optional<TokenRecord>>();
      auto permission_token = Sample<std::optional<TokenRecord>>();
      callee.CreateWebSocket(url, requested_protocols, options, isolation_info, additional_headers, process_id, origin, client_security_state, render_frame_id, traffic_annotation, std::move(handshake_client), std::move(url_loader_network_observer), std::move(auth_handler), std::move(header_client), throttling_profile_id, permission_token);
      return;
    }
    case 48: {
      auto url = Sample<URLRecord>();
      auto origin = Sample<OriginRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto additional_headers = Sample<std::vector<HttpHeaderRecord>>();
      auto application_protocols = Sample<std::vector<std::string>>();
      auto mode = Sample<uint32_t>();
      auto handshake_client = Sample<lumo::PendingRemoteHandle>();
      auto url_loader_network_observer = Sample<lumo::PendingRemoteHandle>();
      // The security state comes last here, after the two handles, while row 47 passes it before
      // its handles. Follow the order of the call below and not that of the similar row above.
      auto client_security_state = Sample<ClientSecurityStateRecord>();
      callee.CreateWebTransport(url, origin, key, additional_headers, application_protocols, mode, std::move(handshake_client), std::move(url_loader_network_observer), client_security_state);
      return;
    }
    case 49: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      callee.CreateNetLogExporter(std::move(receiver));
      return;
    }
    case 50: {
      // The stream count and the credentials mode are both uint32_t, with the URL between them.
      // That position is what keeps them from being swapped without notice, as the URL has a type
      // of its own.
      auto num_streams = Sample<uint32_t>();
      auto url = Sample<URLRecord>();
      auto credentials_mode = Sample<uint32_t>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto throttling_profile_id = Sample<std::optional<TokenRecord>>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto option = Sample<std::optional<PreconnectOptionRecord>>();
      auto observer = Sample<lumo::PendingRemoteHandle>();
      callee.PreconnectSockets(num_streams, url, credentials_mode, key, throttling_profile_id, traffic_annotation, option, std::move(observer));
      return;
    }
    case 51: {
      auto key = Sample<NetworkAnonymizationKey>();
      auto client = Sample<lumo::PendingRemoteHandle>();
      // The two socket managers are receivers of the same type, the trusted one first. Swapping
      // them would compile, and both would still be valid handles, so the difference would not
      // show in the number of handles.
      auto trusted_socket_manager = Sample<lumo::PendingReceiverHandle>();
      auto socket_manager = Sample<lumo::PendingReceiverHandle>();
      callee.CreateP2PSocketManager(key, std::move(client), std::move(trusted_socket_manager), std::move(socket_manager));
      return;
    }
    case 52: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      callee.CreateMdnsResponder(std::move(receiver));
      return;
    }
    case 53: {
      auto host = Sample<HostResolverHost>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto optional_parameters = Sample<std::optional<ResolveHostParameters>>();
      auto response_client = Sample<lumo::PendingRemoteHandle>();
      // The optional parameters are moved into the call here, while case 53 of WriteSampleParams
      // passes them unmoved. The host and the key are passed as they are. Results go to the
      // response client, not into the map, as this row has no reply.
      callee.ResolveHost(host, key, std::move(optional_parameters), std::move(response_client));
      return;
    }
    case 54: {
      // The overrides are optional, so the instantiation for the optional type decides whether any
      // are present. The receiver for the new resolver comes second and is moved.
      auto config_overrides = Sample<std::optional<ResolverSettingsOverride>>();
      auto host_resolver = Sample<lumo::PendingReceiverHandle>();
      callee.CreateHostResolver(config_overrides, std::move(host_resolver));
      return;
    }
    case 55: {
      auto certificate = Sample<X509CertificateRecord>();
      auto host_port = Sample<HostPortRecord>();
      // The OCSP result and the SCT list are both sampled as strings and differ just by position.
      // Keep the OCSP result first, in row 56 as well as in this one.
      auto ocsp_result = Sample<std::string>();
      auto sct_list = Sample<std::string>();
      callee.VerifyCertificate(certificate, host_port, ocsp_result, sct_list, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, const CertVerifyResultRecord& result, bool pins_bypassed) { lumo::Message reply(0, 0, 0); SerializeNetworkContextVerifyCertificateForHostResponseParams(&reply, net_error, result, pins_bypassed); (*replies)[55] = std::move(reply); }, replies));
      return;
    }
    case 56: {
      auto certificate = Sample<X509CertificateRecord>();
      auto host_port = Sample<HostPortRecord>();
      auto ocsp_result = Sample<std::string>();
      auto sct_list = Sample<std::string>();
      // Rows 55 and 56 have the same argument and reply types, so calling the wrong method or
      // serializer of the pair would compile. The table id, the serializer with Alternate in its
      // name and the map key 56 are what set this row apart.
      callee.VerifyCertificateForSignedExchange(certificate, host_port, ocsp_result, sct_list, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error, const CertVerifyResultRecord& result, bool pins_bypassed) { lumo::Message reply(0, 0, 0); SerializeNetworkContextVerifyCertificateForHostAlternateResponseParams(&reply, net_error, result, pins_bypassed); (*replies)[56] = std::move(reply); }, replies));
      return;
    }
    case 57: {
      auto binding = Sample<std::string>();
      auto hostname = Sample<std::string>();
      auto tls_certificate = Sample<X509CertificateRecord>();
      // The request holds a plain certificate, but the reply holds an optional one, so the reply
      // can say that there is none. The first two arguments are both strings, binding before
      // hostname.
      callee.Verify2QwacBinding(binding, hostname, tls_certificate, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::optional<X509CertificateRecord>& verified_certificate) { lumo::Message reply(0, 0, 0); SerializeNetworkContextVerify2QwacBindingResponseParams(&reply, verified_certificate); (*replies)[57] = std::move(reply); }, replies));
      return;
    }
    case 58: {
      auto host = Sample<std::string>();
      auto expiry = Sample<TimeRecord>();
      auto include_subdomains = Sample<bool>();
      // Three values go in and an empty reply comes back. Row 59 below starts with the same kind
      // of host string but answers with a flag, so the two callbacks are not interchangeable.
      callee.AddHsts(host, expiry, include_subdomains, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextAddTransportSecurityEntryResponseParams(&reply); (*replies)[58] = std::move(reply); }, replies));
      return;
    }
    case 59: {
      auto host = Sample<std::string>();
      auto is_top_level_nav = Sample<bool>();
      callee.IsHstsActiveForHost(host, is_top_level_nav, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeNetworkContextIsTransportSecurityActiveForHostResponseParams(&reply, result); (*replies)[59] = std::move(reply); }, replies));
      return;
    }
    case 60: {
      auto domain = Sample<std::string>();
      // The dictionary comes by const reference and is written into the message at once. The
      // lambda keeps no reference to it, so the callee is free to destroy it as soon as the
      // callback has returned.
      callee.GetHstsState(domain, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const base::DictValue& state) { lumo::Message reply(0, 0, 0); SerializeNetworkContextGetTransportSecurityStateResponseParams(&reply, state); (*replies)[60] = std::move(reply); }, replies));
      return;
    }
    case 61: {
      auto origin = Sample<OriginRecord>();
      // The allow rules and the block rules have the same vector type. Passing them in the wrong
      // order would compile and reverse their meaning for the receiver, so the allow rules come
      // first in both switches.
      auto allow_rules = Sample<std::vector<CookieAccessRuleRecord>>();
      auto block_rules = Sample<std::vector<CookieAccessRuleRecord>>();
      callee.SetOriginAccessLists(origin, allow_rules, block_rules, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextSetCookieAccessRulesResponseParams(&reply); (*replies)[61] = std::move(reply); }, replies));
      return;
    }
    case 62: {
      auto host = Sample<std::string>();
      callee.DeleteLearnedSecurityStateForHost(host, base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeNetworkContextDeleteTransportSecurityStateForHostResponseParams(&reply, result); (*replies)[62] = std::move(reply); }, replies));
      return;
    }
    case 63: {
      auto split = Sample<bool>();
      callee.SetAuthCacheSplitByAnonymizationKey(split);
      return;
    }
    case 64: {
      // The token in this reply is just recorded. Row 65 takes a token too, but samples its own
      // and does not use this one, so the rows can be called alone and in any order.
      callee.SaveProxyAuthCacheEntries(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const TokenRecord& token) { lumo::Message reply(0, 0, 0); SerializeNetworkContextCreateSessionTokenResponseParams(&reply, token); (*replies)[64] = std::move(reply); }, replies));
      return;
    }
    case 65: {
      auto token = Sample<TokenRecord>();
      callee.LoadProxyAuthCacheEntries(token, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextReleaseSessionTokenResponseParams(&reply); (*replies)[65] = std::move(reply); }, replies));
      return;
    }
    case 66: {
      // Challenge, key and credentials each have a type of their own, so the compiler catches a
      // wrong order here. The reply is empty.
      auto challenge = Sample<AuthChallengeRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto credentials = Sample<AuthCredentialsRecord>();
      callee.AddAuthCacheEntry(challenge, key, credentials, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextAddHttpAuthCacheEntryResponseParams(&reply); (*replies)[66] = std::move(reply); }, replies));
      return;
    }
    case 67: {
      auto value = Sample<bool>();
      callee.SetCorsNonWildcardRequestHeadersSupport(value);
      return;
    }
    case 68: {
      callee.EnableStaticKeyPinning(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextSetTransportSecurityFlagsResponseParams(&reply); (*replies)[68] = std::move(reply); }, replies));
      return;
    }
    case 69: {
      auto certificate = Sample<X509CertificateRecord>();
      // Unlike rows 55 and 56, this row takes the host as a string and not as a HostPortRecord.
      // That makes three strings in a row: hostname, OCSP response and SCT list, which are told
      // apart by position alone. The reply is reduced to the net error.
      auto hostname = Sample<std::string>();
      auto ocsp_response = Sample<std::string>();
      auto sct_list = Sample<std::string>();
      callee.VerifyCertificateBasic(certificate, hostname, ocsp_response, sct_list, base::BindSingleUse([](std::map<int, lumo::Message>* replies, int32_t net_error) { lumo::Message reply(0, 0, 0); SerializeNetworkContextVerifyCertificateWithStringsResponseParams(&reply, net_error); (*replies)[69] = std::move(reply); }, replies));
      return;
    }
    case 70: {
      // The reply is a list of byte strings, a vector of vectors. Both levels keep their order and
      // may have any length, including zero, as far as the type is concerned.
      callee.GetTrustAnchorIds(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<std::vector<uint8_t>>& values) { lumo::Message reply(0, 0, 0); SerializeNetworkContextListSSLContextConfigValuesResponseParams(&reply, values); (*replies)[70] = std::move(reply); }, replies));
      return;
    }
    case 71: {
      auto origin = Sample<OriginRecord>();
      auto upload_url = Sample<URLRecord>();
      callee.AddDomainReliabilityContext(origin, upload_url, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextAddDomainReliabilityConfigResponseParams(&reply); (*replies)[71] = std::move(reply); }, replies));
      return;
    }
    case 72: {
      callee.ForceDomainReliabilityUploads(base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextResetDomainReliabilityMonitorResponseParams(&reply); (*replies)[72] = std::move(reply); }, replies));
      return;
    }
    case 73: {
      // The mode is unsigned here. It has to stay uint32_t in case 73 of WriteSampleParams,
      // because an int32_t would be converted silently while using another sample.
      auto mode = Sample<uint32_t>();
      callee.SetSctAuditingMode(mode);
      return;
    }
    case 74: {
      auto observer = Sample<lumo::PendingRemoteHandle>();
      callee.AddReportingApiObserver(std::move(observer));
      return;
    }
    case 75: {
      // Rows 75, 76 and 77 reply with vectors of three different record types, so a serializer
      // taken from the wrong row would be refused by the compiler. A wrong map key would not be,
      // and needs a look after copying.
      callee.GetSharedDictionaryUsage(base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<DictionaryUsageRecord>& usage) { lumo::Message reply(0, 0, 0); SerializeNetworkContextListSharedDictionaryUsageResponseParams(&reply, usage); (*replies)[75] = std::move(reply); }, replies));
      return;
    }
    case 76: {
      auto key = Sample<SiteAndTopSiteRecord>();
      callee.GetSharedDictionaries(key, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<SharedDictionaryInfoRecord>& dictionaries) { lumo::Message reply(0, 0, 0); SerializeNetworkContextListSharedDictionaryInfoResponseParams(&reply, dictionaries); (*replies)[76] = std::move(reply); }, replies));
      return;
    }
    case 77: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      callee.GetSharedDictionaryOrigins(start_time, end_time, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const std::vector<OriginRecord>& origins) { lumo::Message reply(0, 0, 0); SerializeNetworkContextListSharedDictionaryOriginsBetweenResponseParams(&reply, origins); (*replies)[77] = std::move(reply); }, replies));
      return;
    }
    case 78: {
      // The limit is a 64-bit value, so it must not be narrowed on its way through a local of
      // another type. The reply of row 87 uses the same Sample instantiation.
      auto limit = Sample<uint64_t>();
      callee.SetSharedDictionaryCacheLimit(limit);
      return;
    }
    case 79: {
      auto urls = Sample<std::vector<URLRecord>>();
      // The receiver accompanies the list of URLs and is moved. The call has no reply, so nothing
      // appears in the map for row 79, whereas row 80 answers with a flag.
      auto preload_handle = Sample<lumo::PendingReceiverHandle>();
      callee.PreloadSharedDictionaries(urls, std::move(preload_handle));
      return;
    }
    case 80: {
      callee.HasPreloadedSharedDictionaries(base::BindSingleUse([](std::map<int, lumo::Message>* replies, bool result) { lumo::Message reply(0, 0, 0); SerializeNetworkContextHasPreloadedSharedDictionariesResponseParams(&reply, result); (*replies)[80] = std::move(reply); }, replies));
      return;
    }
    case 81: {
      auto host_port = Sample<HostPortRecord>();
      // The certificate is optional here and plain in row 82. Since a plain value converts to an
      // optional, naming the plain type would still compile but would sample a different
      // instantiation.
      auto certificate = Sample<std::optional<X509CertificateRecord>>();
      callee.ForgetClientCertificateIfNeeded(host_port, certificate);
      return;
    }
    case 82: {
      auto certificate = Sample<X509CertificateRecord>();
      callee.ForgetMatchingClientCertificate(certificate);
      return;
    }
    case 83: {
      callee.ForgetAllClientCertificates();
      return;
    }
    case 84: {
      auto entries = Sample<ConnectionAllowlistEntriesRecord>();
      // This row replies, but its counterpart, row 85, does not. The reply is empty, so the entry
      // under 84 shows that the call was answered and nothing more.
      callee.SetConnectionAllowlists(entries, base::BindSingleUse([](std::map<int, lumo::Message>* replies) { lumo::Message reply(0, 0, 0); SerializeNetworkContextAddConnectionAllowlistEntriesResponseParams(&reply); (*replies)[84] = std::move(reply); }, replies));
      return;
    }
    case 85: {
      auto tokens = Sample<std::vector<TokenRecord>>();
      callee.RemoveConnectionAllowlists(tokens);
      return;
    }
    case 86: {
      // The request id is signed and the options are unsigned, and the two are neighbours. Either
      // would convert to the other without an error, so check the types against case 86 of
      // WriteSampleParams.
      auto request_id = Sample<int32_t>();
      auto options = Sample<uint32_t>();
      auto request = Sample<URLRequestRecord>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      callee.Prefetch(request_id, options, request, traffic_annotation);
      return;
    }
    case 87: {
      // The reply is a single uint64_t. Both the lambda parameter and the sample in case 87 of
      // WriteSampleReply have to keep this width, or large values would be cut off before they are
      // written.
      callee.GetBoundNetwork(base::BindSingleUse([](std::map<int, lumo::Message>* replies, uint64_t value) { lumo::Message reply(0, 0, 0); SerializeNetworkContextQueryRequestContextValueResponseParams(&reply, value); (*replies)[87] = std::move(reply); }, replies));
      return;
    }
    case 88: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      callee.BindDeviceBoundSessionManager(std::move(receiver));
      return;
    }
    case 89: {
      auto hints = Sample<std::vector<SchemeHostPortRecord>>();
      auto key = Sample<NetworkAnonymizationKey>();
      callee.AddQuicHints(hints, key);
      return;
    }
    case 90: {
      // The whole argument is optional, so a message with no lists at all is possible by type. As
      // in the other rows, the optional sample is the one to use in both switches.
      auto lists = Sample<std::optional<KeyedStringMapRecord>>();
      callee.SetIntegerAndStringLists(lists);
      return;
    }
  }
}

// Writes the params that CallRow would send for the same row, without a callee or a pipe. Only the
// serializer touches the message, so its id, flags and request id stay the caller's business.
// Handles are sampled again on every call, so two messages for one row hold different handles even
// where their other contents agree. A row outside 0 to 90 leaves the message as it was.
void WriteSampleParams(int row, lumo::Message* message_pointer) {
  // The pointer is dereferenced before the row is looked at, so it must be valid even for a row
  // that has no case.
  lumo::Message& message = *message_pointer;
  switch (row) {
    case 0: {
      auto client = Sample<lumo::PendingRemoteHandle>();
      // The serializer is called SetNetworkContextClient while the table calls the method
      // SetClient. Many names differ in this way, so find the partner of a case by its row number
      // and not by searching for the method name.
      SerializeNetworkContextSetNetworkContextClientParams(&message, std::move(client));
      break;
    }
    case 1: {
      auto factory = Sample<lumo::PendingReceiverHandle>();
      auto params = Sample<URLLoaderFactoryParams>();
      SerializeNetworkContextOpenURLLoaderFactoryParams(&message, std::move(factory), params);
      break;
    }
    case 2: {
      // A method without arguments still needs this call. It writes the empty params struct, and
      // without it the message would have no params to compare or to read.
      SerializeNetworkContextDisconnectURLLoaderFactoriesParams(&message);
      break;
    }
    case 3: {
      auto request = Sample<ObliviousHttpRequestRecord>();
      auto client = Sample<lumo::PendingRemoteHandle>();
      SerializeNetworkContextStartObliviousHttpRequestParams(&message, request, std::move(client));
      break;
    }
    case 4: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextBindCookieManagerParams(&message, std::move(receiver));
      break;
    }
    case 5: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto role = Sample<int32_t>();
      auto origin = Sample<OriginRecord>();
      auto isolation_info = Sample<IsolationInfo>();
      auto flag_set_a = Sample<FactoryFlagSetRecord>();
      auto flag_set_b = Sample<FactoryFlagSetRecord>();
      auto cookie_observer = Sample<lumo::PendingRemoteHandle>();
      // The order of the seven arguments is that of row 5 in CallRow. If one side changes, the
      // other must follow, because the two equal flag set types hide a difference from the
      // compiler.
      SerializeNetworkContextBindRestrictedCookieManagerParams(&message, std::move(receiver), role, origin, isolation_info, flag_set_a, flag_set_b, std::move(cookie_observer));
      break;
    }
    case 6: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto top_frame_origin = Sample<OriginRecord>();
      SerializeNetworkContextBindTrustTokenQueryAnswererParams(&message, std::move(receiver), top_frame_origin);
      break;
    }
    case 7: {
      // This has to be the optional sample, as in CallRow. With a plain ClearDataFilter the
      // argument might convert and compile, but the payload could then differ from what the proxy
      // writes.
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextClearTrustTokenDataParams(&message, filter);
      break;
    }
    case 8: {
      SerializeNetworkContextCheckTrustTokenDataParams(&message);
      break;
    }
    case 9: {
      SerializeNetworkContextListTrustTokenCountsParams(&message);
      break;
    }
    case 10: {
      SerializeNetworkContextListTrustTokenRedemptionRecordsParams(&message);
      break;
    }
    case 11: {
      auto issuer = Sample<OriginRecord>();
      SerializeNetworkContextDeleteTrustTokensForIssuerParams(&message, issuer);
      break;
    }
    case 12: {
      auto block = Sample<bool>();
      // The flag of SetBlockPrivateStateTokens is written by StoreContextFlag. Rows 36 and 63 use
      // StoreSettingsFlag and StoreSessionFlag, which sound much the same and take a bool too, so
      // a mix-up would compile.
      SerializeNetworkContextStoreContextFlagParams(&message, block);
      break;
    }
    case 13: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      // The request is written here and the empty reply in case 13 of WriteSampleReply. The two
      // serializers differ just by the word Response in their names, so mind the ending when
      // editing.
      SerializeNetworkContextClearHistoryBetweenParams(&message, start_time, end_time);
      break;
    }
    case 14: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextRemoveHttpCacheEntriesParams(&message, start_time, end_time, filter);
      break;
    }
    case 15: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      // Just the time range is written. The flag and the size that CallRow handles in its callback
      // belong to the reply and are found in case 15 of WriteSampleReply.
      SerializeNetworkContextCountHttpCacheDataParams(&message, start_time, end_time);
      break;
    }
    case 16: {
      SerializeNetworkContextFlushHttpCachePendingWorkParams(&message);
      break;
    }
    case 17: {
      auto url = Sample<URLRecord>();
      auto http_method = Sample<std::string>();
      auto key = Sample<NetworkIsolationKey>();
      auto include_credentials = Sample<bool>();
      SerializeNetworkContextNotifyExternalCacheHitParams(&message, url, http_method, key, include_credentials);
      break;
    }
    case 18: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextClearHostResolverCacheParams(&message, filter);
      break;
    }
    case 19: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      auto filter = Sample<std::optional<ClearDataFilter>>();
      // The arguments match those of rows 14 and 25, time range first and filter last. These three
      // serializers accept the same samples, so the name has to be checked by hand.
      SerializeNetworkContextClearHttpAuthCacheParams(&message, start_time, end_time, filter);
      break;
    }
    case 20: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextClearCorsPreflightCacheParams(&message, filter);
      break;
    }
    case 21: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextRemoveReportingReportsParams(&message, filter);
      break;
    }
    case 22: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextRemoveReportingEndpointsParams(&message, filter);
      break;
    }
    case 23: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextRemoveNetworkErrorLoggingPoliciesParams(&message, filter);
      break;
    }
    case 24: {
      auto filter = Sample<std::optional<ClearDataFilter>>();
      auto mode = Sample<int32_t>();
      SerializeNetworkContextClearDomainReliabilityDataParams(&message, filter, mode);
      break;
    }
    case 25: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      auto filter = Sample<std::optional<ClearDataFilter>>();
      SerializeNetworkContextClearSharedDictionaryCacheParams(&message, start_time, end_time, filter);
      break;
    }
    case 26: {
      auto key = Sample<SiteAndTopSiteRecord>();
      SerializeNetworkContextClearSharedDictionaryCacheForKeyParams(&message, key);
      break;
    }
    case 27: {
      auto reporting_source = Sample<TokenRecord>();
      auto origin = Sample<OriginRecord>();
      auto isolation_info = Sample<IsolationInfo>();
      auto endpoints = Sample<std::map<std::string, std::string>>();
      // The source is a plain token, as in CallRow. The serializer SetReportingEndpointsForSource
      // belongs to the method SetDocumentReportingEndpoints, while row 28 writes just a map of
      // endpoints.
      SerializeNetworkContextSetReportingEndpointsForSourceParams(&message, reporting_source, origin, isolation_info, endpoints);
      break;
    }
    case 28: {
      auto endpoints = Sample<std::map<std::string, std::string>>();
      SerializeNetworkContextSetEnterpriseReportingEndpointsParams(&message, endpoints);
      break;
    }
    case 29: {
      auto type = Sample<std::string>();
      auto group = Sample<std::string>();
      auto url = Sample<URLRecord>();
      auto reporting_source = Sample<std::optional<TokenRecord>>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto body = Sample<base::DictValue>();
      // Six values are written in the order in which CallRow passes them. The body is a dictionary
      // and goes last; in row 30 it is last as well, although two arguments before it are missing.
      SerializeNetworkContextQueueReportParams(&message, type, group, url, reporting_source, key, body);
      break;
    }
    case 30: {
      auto type = Sample<std::string>();
      auto group = Sample<std::string>();
      auto url = Sample<URLRecord>();
      auto body = Sample<base::DictValue>();
      SerializeNetworkContextQueueReportWithoutKeyParams(&message, type, group, url, body);
      break;
    }
    case 31: {
      auto report = Sample<SignedExchangeReportRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      SerializeNetworkContextQueueSignedExchangeReportParams(&message, report, key);
      break;
    }
    case 32: {
      SerializeNetworkContextCloseAllConnectionsParams(&message);
      break;
    }
    case 33: {
      SerializeNetworkContextCloseIdleConnectionsParams(&message);
      break;
    }
    case 34: {
      auto throttling_profile = Sample<TokenRecord>();
      auto target = Sample<TokenRecord>();
      auto conditions = Sample<std::vector<NetworkConditionsEntry>>();
      SerializeNetworkContextSetEmulatedNetworkConditionsParams(&message, throttling_profile, target, conditions);
      break;
    }
    case 35: {
      auto value = Sample<std::string>();
      // StoreContextString is the writer for SetAcceptLanguage. Nothing in its name points back to
      // the method, so row 35 is the way to find it.
      SerializeNetworkContextStoreContextStringParams(&message, value);
      break;
    }
    case 36: {
      auto enabled = Sample<bool>();
      SerializeNetworkContextStoreSettingsFlagParams(&message, enabled);
      break;
    }
    case 37: {
      auto lists = Sample<URLPatternListsRecord>();
      SerializeNetworkContextSetURLPatternListsParams(&message, lists);
      break;
    }
    case 38: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto listener = Sample<lumo::PendingRemoteHandle>();
      SerializeNetworkContextCreateUDPSocketParams(&message, std::move(receiver), std::move(listener));
      break;
    }
    case 39: {
      auto addr = Sample<IPEndPointRecord>();
      auto mode = Sample<int32_t>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto params = Sample<std::optional<RestrictedUdpSocketParams>>();
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      auto listener = Sample<lumo::PendingRemoteHandle>();
      auto allow_multicast = Sample<bool>();
      auto allow_broadcast = Sample<bool>();
      // The receiver and the listener are moved into the message, which then holds them until it
      // is sent or destroyed. Multicast comes before broadcast, as in CallRow.
      SerializeNetworkContextCreateRestrictedUDPSocketParams(&message, addr, mode, traffic_annotation, params, std::move(receiver), std::move(listener), allow_multicast, allow_broadcast);
      break;
    }
    case 40: {
      auto local_addr = Sample<IPEndPointRecord>();
      auto options = Sample<TcpServerSocketOptions>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto socket = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextCreateTCPServerSocketParams(&message, local_addr, options, traffic_annotation, std::move(socket));
      break;
    }
    case 41: {
      auto local_addr = Sample<std::optional<IPEndPointRecord>>();
      auto remote_addr_list = Sample<AddressListRecord>();
      auto tcp_connected_socket_options = Sample<std::optional<TcpConnectOptions>>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto socket = Sample<lumo::PendingReceiverHandle>();
      auto observer = Sample<lumo::PendingRemoteHandle>();
      // The two optional values, local address and socket options, are passed unmoved, while the
      // two handles are moved. The stream handles of this method are part of the reply and do not
      // appear here.
      SerializeNetworkContextCreateTCPConnectedSocketParams(&message, local_addr, remote_addr_list, tcp_connected_socket_options, traffic_annotation, std::move(socket), std::move(observer));
      break;
    }
    case 42: {
      auto local_addr = Sample<IPEndPointRecord>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto socket = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextCreateTCPBoundSocketParams(&message, local_addr, traffic_annotation, std::move(socket));
      break;
    }
    case 43: {
      auto factory = Sample<lumo::PendingReceiverHandle>();
      // The method is named Create in the table, but its serializer says Bind. The same holds for
      // rows 49 and 52, whereas rows 38 to 42 say Create on both sides.
      SerializeNetworkContextBindProxyResolvingSocketFactoryParams(&message, std::move(factory));
      break;
    }
    case 44: {
      auto url = Sample<URLRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto proxy_lookup_client = Sample<lumo::PendingRemoteHandle>();
      SerializeNetworkContextLookUpProxyForURLParams(&message, url, key, std::move(proxy_lookup_client));
      break;
    }
    case 45: {
      SerializeNetworkContextForceReloadProxyConfigParams(&message);
      break;
    }
    case 46: {
      SerializeNetworkContextClearProxyResolutionMapParams(&message);
      break;
    }
    case 47: {
      auto url = Sample<URLRecord>();
      auto requested_protocols = Sample<std::vector<std::string>>();
      auto options = Sample<uint32_t>();
      auto isolation_info = Sample<IsolationInfo>();
      auto additional_headers = Sample<std::vector<HttpHeaderRecord>>();
      auto process_id = Sample<OriginatingProcessId>();
      auto origin = Sample<OriginRecord>();
      auto client_security_state = Sample<ClientSecurityStateRecord>();
      auto render_frame_id = Sample<uint32_t>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto handshake_client = Sample<lumo::PendingRemoteHandle>();
      auto url_loader_network_observer = Sample<lumo::PendingRemoteHandle>();
      auto auth_handler = Sample<lumo::PendingRemoteHandle>();
      auto header_client = Sample<lumo::PendingRemoteHandle>();
      auto throttling_profile_id = Sample<std::optional<TokenRecord>>();
      auto permission_token = Sample<std::optional<TokenRecord>>();
      // The sixteen arguments follow the call in row 47 one for one. The four handles are the only
      // ones moved. Any new argument has to be added in the same place in both switches, because a
      // shift among values of equal type would go unnoticed.
      SerializeNetworkContextCreateWebSocketParams(&message, url, requested_protocols, options, isolation_info, additional_headers, process_id, origin, client_security_state, render_frame_id, traffic_annotation, std::move(handshake_client), std::move(url_loader_network_observer), std::move(auth_handler), std::move(header_client), throttling_profile_id, permission_token);
      break;
    }
    case 48: {
      auto url = Sample<URLRecord>();
      auto origin = Sample<OriginRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto additional_headers = Sample<std::vector<HttpHeaderRecord>>();
      auto application_protocols = Sample<std::vector<std::string>>();
      auto mode = Sample<uint32_t>();
      auto handshake_client = Sample<lumo::PendingRemoteHandle>();
      auto url_loader_network_observer = Sample<lumo::PendingRemoteHandle>();
      auto client_security_state = Sample<ClientSecurityStateRecord>();
      SerializeNetworkContextCreateWebTransportParams(&message, url, origin, key, additional_headers, application_protocols, mode, std::move(handshake_client), std::move(url_loader_network_observer), client_security_state);
      break;
    }
    case 49: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextBindNetLogExporterParams(&message, std::move(receiver));
      break;
    }
    case 50: {
      auto num_streams = Sample<uint32_t>();
      auto url = Sample<URLRecord>();
      auto credentials_mode = Sample<uint32_t>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto throttling_profile_id = Sample<std::optional<TokenRecord>>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      auto option = Sample<std::optional<PreconnectOptionRecord>>();
      auto observer = Sample<lumo::PendingRemoteHandle>();
      SerializeNetworkContextPreconnectToURLParams(&message, num_streams, url, credentials_mode, key, throttling_profile_id, traffic_annotation, option, std::move(observer));
      break;
    }
    case 51: {
      auto key = Sample<NetworkAnonymizationKey>();
      auto client = Sample<lumo::PendingRemoteHandle>();
      auto trusted_socket_manager = Sample<lumo::PendingReceiverHandle>();
      auto socket_manager = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextCreateP2PSocketManagerParams(&message, key, std::move(client), std::move(trusted_socket_manager), std::move(socket_manager));
      break;
    }
    case 52: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextBindMdnsResponderParams(&message, std::move(receiver));
      break;
    }
    case 53: {
      auto host = Sample<HostResolverHost>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto optional_parameters = Sample<std::optional<ResolveHostParameters>>();
      auto response_client = Sample<lumo::PendingRemoteHandle>();
      // Here the optional parameters are passed without a move, in contrast to CallRow. The
      // response client is moved, as it is a handle.
      SerializeNetworkContextResolveHostParams(&message, host, key, optional_parameters, std::move(response_client));
      break;
    }
    case 54: {
      auto config_overrides = Sample<std::optional<ResolverSettingsOverride>>();
      auto host_resolver = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextCreateHostResolverParams(&message, config_overrides, std::move(host_resolver));
      break;
    }
    case 55: {
      auto certificate = Sample<X509CertificateRecord>();
      auto host_port = Sample<HostPortRecord>();
      auto ocsp_result = Sample<std::string>();
      auto sct_list = Sample<std::string>();
      SerializeNetworkContextVerifyCertificateForHostParams(&message, certificate, host_port, ocsp_result, sct_list);
      break;
    }
    case 56: {
      auto certificate = Sample<X509CertificateRecord>();
      auto host_port = Sample<HostPortRecord>();
      auto ocsp_result = Sample<std::string>();
      auto sct_list = Sample<std::string>();
      SerializeNetworkContextVerifyCertificateForHostAlternateParams(&message, certificate, host_port, ocsp_result, sct_list);
      break;
    }
    case 57: {
      auto binding = Sample<std::string>();
      auto hostname = Sample<std::string>();
      auto tls_certificate = Sample<X509CertificateRecord>();
      SerializeNetworkContextVerify2QwacBindingParams(&message, binding, hostname, tls_certificate);
      break;
    }
    case 58: {
      auto host = Sample<std::string>();
      auto expiry = Sample<TimeRecord>();
      auto include_subdomains = Sample<bool>();
      SerializeNetworkContextAddTransportSecurityEntryParams(&message, host, expiry, include_subdomains);
      break;
    }
    case 59: {
      auto host = Sample<std::string>();
      auto is_top_level_nav = Sample<bool>();
      SerializeNetworkContextIsTransportSecurityActiveForHostParams(&message, host, is_top_level_nav);
      break;
    }
    case 60: {
      auto domain = Sample<std::string>();
      SerializeNetworkContextGetTransportSecurityStateParams(&message, domain);
      break;
    }
    case 61: {
      auto origin = Sample<OriginRecord>();
      auto allow_rules = Sample<std::vector<CookieAccessRuleRecord>>();
      auto block_rules = Sample<std::vector<CookieAccessRuleRecord>>();
      // Allow rules first, then block rules. The serializer calls them cookie access rules, while
      // the table has the method as SetOriginAccessLists.
      SerializeNetworkContextSetCookieAccessRulesParams(&message, origin, allow_rules, block_rules);
      break;
    }
    case 62: {
      auto host = Sample<std::string>();
      SerializeNetworkContextDeleteTransportSecurityStateForHostParams(&message, host);
      break;
    }
    case 63: {
      auto split = Sample<bool>();
      SerializeNetworkContextStoreSessionFlagParams(&message, split);
      break;
    }
    case 64: {
      // Rows 64 and 65 are named after proxy auth cache entries in the table and after a session
      // token here. Row 64 has empty params and a token in its reply; row 65 is the other way
      // round.
      SerializeNetworkContextCreateSessionTokenParams(&message);
      break;
    }
    case 65: {
      auto token = Sample<TokenRecord>();
      SerializeNetworkContextReleaseSessionTokenParams(&message, token);
      break;
    }
    case 66: {
      auto challenge = Sample<AuthChallengeRecord>();
      auto key = Sample<NetworkAnonymizationKey>();
      auto credentials = Sample<AuthCredentialsRecord>();
      SerializeNetworkContextAddHttpAuthCacheEntryParams(&message, challenge, key, credentials);
      break;
    }
    case 67: {
      auto value = Sample<bool>();
      SerializeNetworkContextSetCorsNonWildcardRequestHeadersSupportParams(&message, value);
      break;
    }
    case 68: {
      SerializeNetworkContextSetTransportSecurityFlagsParams(&message);
      break;
    }
    case 69: {
      auto certificate = Sample<X509CertificateRecord>();
      auto hostname = Sample<std::string>();
      auto ocsp_response = Sample<std::string>();
      auto sct_list = Sample<std::string>();
      // The hostname, OCSP response and SCT list are three strings side by side, so their order
      // has to be compared with row 69 of CallRow by eye.
      SerializeNetworkContextVerifyCertificateWithStringsParams(&message, certificate, hostname, ocsp_response, sct_list);
      break;
    }
    case 70: {
      SerializeNetworkContextListSSLContextConfigValuesParams(&message);
      break;
    }
    case 71: {
      auto origin = Sample<OriginRecord>();
      auto upload_url = Sample<URLRecord>();
      SerializeNetworkContextAddDomainReliabilityConfigParams(&message, origin, upload_url);
      break;
    }
    case 72: {
      SerializeNetworkContextResetDomainReliabilityMonitorParams(&message);
      break;
    }
    case 73: {
      auto mode = Sample<uint32_t>();
      SerializeNetworkContextSetSCTAuditingModeParams(&message, mode);
      break;
    }
    case 74: {
      auto observer = Sample<lumo::PendingRemoteHandle>();
      SerializeNetworkContextAddReportingApiObserverParams(&message, std::move(observer));
      break;
    }
    case 75: {
      SerializeNetworkContextListSharedDictionaryUsageParams(&message);
      break;
    }
    case 76: {
      auto key = Sample<SiteAndTopSiteRecord>();
      SerializeNetworkContextListSharedDictionaryInfoParams(&message, key);
      break;
    }
    case 77: {
      auto start_time = Sample<TimeRecord>();
      auto end_time = Sample<TimeRecord>();
      SerializeNetworkContextListSharedDictionaryOriginsBetweenParams(&message, start_time, end_time);
      break;
    }
    case 78: {
      auto limit = Sample<uint64_t>();
      // A single 64-bit limit is all that ConfigureSharedDictionaryStore writes. It is the partner
      // of SetSharedDictionaryCacheLimit in row 78.
      SerializeNetworkContextConfigureSharedDictionaryStoreParams(&message, limit);
      break;
    }
    case 79: {
      auto urls = Sample<std::vector<URLRecord>>();
      auto preload_handle = Sample<lumo::PendingReceiverHandle>();
      SerializeNetworkContextPreloadSharedDictionariesParams(&message, urls, std::move(preload_handle));
      break;
    }
    case 80: {
      SerializeNetworkContextHasPreloadedSharedDictionariesParams(&message);
      break;
    }
    case 81: {
      auto host_port = Sample<HostPortRecord>();
      auto certificate = Sample<std::optional<X509CertificateRecord>>();
      // The writer is named SetClientCertificateForHost, although the method in the table is
      // ForgetClientCertificateIfNeeded. The optional certificate is what makes this row differ
      // from row 82 in its types, apart from the host.
      SerializeNetworkContextSetClientCertificateForHostParams(&message, host_port, certificate);
      break;
    }
    case 82: {
      auto certificate = Sample<X509CertificateRecord>();
      SerializeNetworkContextRemoveClientCertificateParams(&message, certificate);
      break;
    }
    case 83: {
      SerializeNetworkContextClearClientCertificatesParams(&message);
      break;
    }
    case 84: {
      auto entries = Sample<ConnectionAllowlistEntriesRecord>();
      // The writer speaks of adding entries where the method speaks of setting allowlists. Row 85
      // has a matching writer for removal, which takes tokens and not entries.
      SerializeNetworkContextAddConnectionAllowlistEntriesParams(&message, entries);
      break;
    }
    case 85: {
      auto tokens = Sample<std::vector<TokenRecord>>();
      SerializeNetworkContextRemoveConnectionAllowlistEntriesParams(&message, tokens);
      break;
    }
    case 86: {
      auto request_id = Sample<int32_t>();
      auto options = Sample<uint32_t>();
      auto request = Sample<URLRequestRecord>();
      auto traffic_annotation = Sample<TrafficAnnotation>();
      SerializeNetworkContextStartPrefetchParams(&message, request_id, options, request, traffic_annotation);
      break;
    }
    case 87: {
      SerializeNetworkContextQueryRequestContextValueParams(&message);
      break;
    }
    case 88: {
      auto receiver = Sample<lumo::PendingReceiverHandle>();
      // The serializer for BindDeviceBoundSessionManager is BindSchedulerReceiver. It takes a
      // single receiver, just as rows 4, 43, 49 and 52 do, so the compiler would accept any of
      // their writers in this place.
      SerializeNetworkContextBindSchedulerReceiverParams(&message, std::move(receiver));
      break;
    }
    case 89: {
      auto hints = Sample<std::vector<SchemeHostPortRecord>>();
      auto key = Sample<NetworkAnonymizationKey>();
      SerializeNetworkContextAddQuicHintsParams(&message, hints, key);
      break;
    }
    case 90: {
      auto lists = Sample<std::optional<KeyedStringMapRecord>>();
      SerializeNetworkContextReplaceKeyedStringMapParams(&message, lists);
      break;
    }
  }
}

// Writes the sample reply of one row and returns true, or returns false for a row without a reply
// and for one out of range. The cases are exactly the 47 rows whose table flag is true. The
// samples have the types that the callbacks in CallRow receive, so an implementation that answers
// with the same samples leads to the same payload in the replies map. As above, the pointer has to
// be valid even when the result is false.
bool WriteSampleReply(int row, lumo::Message* message_pointer) {
  lumo::Message& message = *message_pointer;
  switch (row) {
    case 7: {
      // An empty reply is still written, and the function still returns true. The return value
      // says whether the row has a reply, not whether the reply carries any values.
      SerializeNetworkContextClearTrustTokenDataResponseParams(&message);
      break;
    }
    case 8: {
      auto any_data_deleted = Sample<bool>();
      SerializeNetworkContextCheckTrustTokenDataResponseParams(&message, any_data_deleted);
      break;
    }
    case 9: {
      auto tokens = Sample<std::vector<TrustTokenIssuerCount>>();
      SerializeNetworkContextListTrustTokenCountsResponseParams(&message, tokens);
      break;
    }
    case 10: {
      // The type has to be repeated in full with its comparator, because a std::map with the
      // default comparator is a different type that the serializer's callback counterpart in
      // CallRow does not use.
      auto records = Sample<std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>, OriginRecordLess>>();
      SerializeNetworkContextListTrustTokenRedemptionRecordsResponseParams(&message, records);
      break;
    }
    case 11: {
      auto status = Sample<int32_t>();
      SerializeNetworkContextDeleteTrustTokensForIssuerResponseParams(&message, status);
      break;
    }
    case 13: {
      SerializeNetworkContextClearHistoryBetweenResponseParams(&message);
      break;
    }
    case 14: {
      SerializeNetworkContextRemoveHttpCacheEntriesResponseParams(&message);
      break;
    }
    case 15: {
      auto is_upper_bound = Sample<bool>();
      auto size_or_error = Sample<int64_t>();
      // The flag goes first and the 64-bit value second, as in the callback of row 15. The sample
      // for the second has to be int64_t, since a narrower type would convert without an error.
      SerializeNetworkContextCountHttpCacheDataResponseParams(&message, is_upper_bound, size_or_error);
      break;
    }
    case 18: {
      // Rows 18 to 26 all reply with empty params. Each has its own serializer nevertheless, so
      // that the params struct of the right method is written.
      SerializeNetworkContextClearHostResolverCacheResponseParams(&message);
      break;
    }
    case 19: {
      SerializeNetworkContextClearHttpAuthCacheResponseParams(&message);
      break;
    }
    case 20: {
      SerializeNetworkContextClearCorsPreflightCacheResponseParams(&message);
      break;
    }
    case 21: {
      SerializeNetworkContextRemoveReportingReportsResponseParams(&message);
      break;
    }
    case 22: {
      SerializeNetworkContextRemoveReportingEndpointsResponseParams(&message);
      break;
    }
    case 23: {
      SerializeNetworkContextRemoveNetworkErrorLoggingPoliciesResponseParams(&message);
      break;
    }
    case 24: {
      SerializeNetworkContextClearDomainReliabilityDataResponseParams(&message);
      break;
    }
    case 25: {
      SerializeNetworkContextClearSharedDictionaryCacheResponseParams(&message);
      break;
    }
    case 26: {
      SerializeNetworkContextClearSharedDictionaryCacheForKeyResponseParams(&message);
      break;
    }
    case 32: {
      SerializeNetworkContextCloseAllConnectionsResponseParams(&message);
      break;
    }
    case 33: {
      SerializeNetworkContextCloseIdleConnectionsResponseParams(&message);
      break;
    }
    case 39: {
      auto net_error = Sample<int32_t>();
      // The address is sampled as an optional, which is what the callback receives. Rows 40 and 42
      // write the same two types through their own serializers.
      auto local_addr_out = Sample<std::optional<IPEndPointRecord>>();
      SerializeNetworkContextCreateRestrictedUDPSocketResponseParams(&message, net_error, local_addr_out);
      break;
    }
    case 40: {
      auto net_error = Sample<int32_t>();
      auto local_addr_out = Sample<std::optional<IPEndPointRecord>>();
      SerializeNetworkContextCreateTCPServerSocketResponseParams(&message, net_error, local_addr_out);
      break;
    }
    case 41: {
      auto net_error = Sample<int32_t>();
      // Two separate handles are sampled and moved into the message, one for each direction. A
      // comparison with the reply that CallRow recorded can match their number but not their
      // values, since every call makes its own samples.
      auto receive_stream = Sample<lumo::ScopedHandle>();
      auto local_addr = Sample<std::optional<IPEndPointRecord>>();
      auto peer_addr = Sample<std::optional<IPEndPointRecord>>();
      auto send_stream = Sample<lumo::ScopedHandle>();
      SerializeNetworkContextCreateTCPConnectedSocketResponseParams(&message, net_error, std::move(receive_stream), local_addr, peer_addr, std::move(send_stream));
      break;
    }
    case 42: {
      auto net_error = Sample<int32_t>();
      auto local_addr_out = Sample<std::optional<IPEndPointRecord>>();
      SerializeNetworkContextCreateTCPBoundSocketResponseParams(&message, net_error, local_addr_out);
      break;
    }
    case 45: {
      SerializeNetworkContextForceReloadProxyConfigResponseParams(&message);
      break;
    }
    case 46: {
      SerializeNetworkContextClearProxyResolutionMapResponseParams(&message);
      break;
    }
    case 55: {
      auto net_error = Sample<int32_t>();
      // The verify result stands between the error and the flag, in the order of the callback. Row
      // 56 writes the same three types with the Alternate serializer.
      auto result = Sample<CertVerifyResultRecord>();
      auto pins_bypassed = Sample<bool>();
      SerializeNetworkContextVerifyCertificateForHostResponseParams(&message, net_error, result, pins_bypassed);
      break;
    }
    case 56: {
      auto net_error = Sample<int32_t>();
      auto result = Sample<CertVerifyResultRecord>();
      auto pins_bypassed = Sample<bool>();
      SerializeNetworkContextVerifyCertificateForHostAlternateResponseParams(&message, net_error, result, pins_bypassed);
      break;
    }
    case 57: {
      // The reply's certificate is optional, whereas the request of row 57 has a plain one. Taking
      // over the line from case 57 of WriteSampleParams would therefore pick the wrong sample.
      auto verified_certificate = Sample<std::optional<X509CertificateRecord>>();
      SerializeNetworkContextVerify2QwacBindingResponseParams(&message, verified_certificate);
      break;
    }
    case 58: {
      SerializeNetworkContextAddTransportSecurityEntryResponseParams(&message);
      break;
    }
    case 59: {
      auto result = Sample<bool>();
      SerializeNetworkContextIsTransportSecurityActiveForHostResponseParams(&message, result);
      break;
    }
    case 60: {
      auto state = Sample<base::DictValue>();
      SerializeNetworkContextGetTransportSecurityStateResponseParams(&message, state);
      break;
    }
    case 61: {
      SerializeNetworkContextSetCookieAccessRulesResponseParams(&message);
      break;
    }
    case 62: {
      auto result = Sample<bool>();
      SerializeNetworkContextDeleteTransportSecurityStateForHostResponseParams(&message, result);
      break;
    }
    case 64: {
      // This is the token that row 64 gives back. It is sampled independently of the one that row
      // 65 writes into its request.
      auto token = Sample<TokenRecord>();
      SerializeNetworkContextCreateSessionTokenResponseParams(&message, token);
      break;
    }
    case 65: {
      SerializeNetworkContextReleaseSessionTokenResponseParams(&message);
      break;
    }
    case 66: {
      SerializeNetworkContextAddHttpAuthCacheEntryResponseParams(&message);
      break;
    }
    case 68: {
      SerializeNetworkContextSetTransportSecurityFlagsResponseParams(&message);
      break;
    }
    case 69: {
      // The error is the entire reply, without the verify result and the flag of rows 55 and 56.
      auto net_error = Sample<int32_t>();
      SerializeNetworkContextVerifyCertificateWithStringsResponseParams(&message, net_error);
      break;
    }
    case 70: {
      auto values = Sample<std::vector<std::vector<uint8_t>>>();
      SerializeNetworkContextListSSLContextConfigValuesResponseParams(&message, values);
      break;
    }
    case 71: {
      SerializeNetworkContextAddDomainReliabilityConfigResponseParams(&message);
      break;
    }
    case 72: {
      SerializeNetworkContextResetDomainReliabilityMonitorResponseParams(&message);
      break;
    }
    case 75: {
      auto usage = Sample<std::vector<DictionaryUsageRecord>>();
      SerializeNetworkContextListSharedDictionaryUsageResponseParams(&message, usage);
      break;
    }
    case 76: {
      auto dictionaries = Sample<std::vector<SharedDictionaryInfoRecord>>();
      SerializeNetworkContextListSharedDictionaryInfoResponseParams(&message, dictionaries);
      break;
    }
    case 77: {
      // The vector holds origins, as the callback of row 77 expects; the time range of the request
      // has no part in the reply.
      auto origins = Sample<std::vector<OriginRecord>>();
      SerializeNetworkContextListSharedDictionaryOriginsBetweenResponseParams(&message, origins);
      break;
    }
    case 80: {
      auto result = Sample<bool>();
      SerializeNetworkContextHasPreloadedSharedDictionariesResponseParams(&message, result);
      break;
    }
    case 84: {
      SerializeNetworkContextAddConnectionAllowlistEntriesResponseParams(&message);
      break;
    }
    case 87: {
      auto value = Sample<uint64_t>();
      SerializeNetworkContextQueryRequestContextValueResponseParams(&message, value);
      break;
    }
    // Rows without a reply, such as 0 or 90, end here along with numbers outside the table. The
    // message has not been written to at this point. A method that gains a reply needs a case
    // above as well as a changed table flag, or it would still be reported as having none.
    default:
      return false;
  }
  return true;
}

}  // namespace network::lumom::test
