/*
 * Stands in for a network context and leaves a trace of what reached it. An override first appends
 * a line to calls, then stores the handles, params or filters it was given, and finally runs the
 * callback if there is one. Replies run inside the call itself, so the `answer_` members must be
 * set before the call is made. The lists are shared between methods, so an entry's index counts
 * arrivals over all methods that use the list, not calls of one method.
 */
#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RECORDING_NETWORK_CONTEXT_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RECORDING_NETWORK_CONTEXT_H_

#include <string>
#include <utility>
#include <vector>

#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/network_context_rows.lumom-test.h"

namespace network::lumom::test {

// A network context that records each call of rows 0 to 22 as a line of
// text, keeps the pipes and records it is handed, and answers every reply
// with the values set in its `answer_` members; the other rows echo.
class RecordingNetworkContext : public NetworkContextRows::Echoing {
 public:
  void SetClient(lumo::PendingRemoteHandle client) override {
    calls.push_back("SetClient");
    clients.push_back(std::move(client));
  }
  // The params are too large a record for the text line, which has the name alone; they are found
  // in params_seen.
  void OpenURLLoaderFactory(lumo::PendingReceiverHandle factory,
                            URLLoaderFactoryParams params) override {
    calls.push_back("OpenURLLoaderFactory");
    factories.push_back(std::move(factory));
    params_seen.push_back(std::move(params));
  }
  void ResetURLLoaderFactories() override {
    calls.push_back("ResetURLLoaderFactories");
  }
  // The line shows just the method; the whole request is copied because the reference need not
  // outlive the call.
  void StartObliviousHttpRequest(const ObliviousHttpRequestRecord& request,
                                 lumo::PendingRemoteHandle client) override {
    calls.push_back("StartObliviousHttpRequest " + request.method);
    requests.push_back(request);
    clients.push_back(std::move(client));
  }
  void BindCookieManager(lumo::PendingReceiverHandle receiver) override {
    calls.push_back("BindCookieManager");
    factories.push_back(std::move(receiver));
  }
  // With role 1, host "h", bits 2 and 3 and no valid observer the line is
  // "BindRestrictedCookieManager 1 h 2 3 no observer". The isolation info is ignored, and the
  // observer is only tested for validity, not stored in clients.
  void BindRestrictedCookieManager(lumo::PendingReceiverHandle receiver,
                                   int32_t role, const OriginRecord& origin,
                                   const IsolationInfo&,
                                   const FactoryFlagSetRecord& a,
                                   const FactoryFlagSetRecord& b,
                                   lumo::PendingRemoteHandle observer) override {
    calls.push_back("BindRestrictedCookieManager " + std::to_string(role) +
                    " " + origin.host + " " + std::to_string(a.bits) + " " +
                    std::to_string(b.bits) + " " +
                    (observer.is_valid() ? "observer" : "no observer"));
    factories.push_back(std::move(receiver));
  }
  void BindPrivateStateTokenQueryAnswerer(
      lumo::PendingReceiverHandle receiver,
      const OriginRecord& top_frame_origin) override {
    calls.push_back("BindPrivateStateTokenQueryAnswerer " +
                    top_frame_origin.host);
    factories.push_back(std::move(receiver));
  }
  // The one method with a filter whose line also tells whether a filter was present.
  void ClearPrivateStateTokenData(
      const std::optional<ClearDataFilter>& filter,
      ClearPrivateStateTokenDataCallback callback) override {
    calls.push_back(std::string("ClearPrivateStateTokenData ") +
                    (filter ? "filter" : "no filter"));
    // An absent filter is stored as an empty optional, so filters gets one entry per call and
    // stays in step with the calls that take one.
    filters.push_back(filter);
    std::move(callback).Run();
  }
  // Shares answer_bool with ComputeHttpCacheSize, so a test that uses both sets it between the
  // calls if the answers should differ.
  void ClearSessionOnlyPrivateStateTokenData(
      ClearSessionOnlyPrivateStateTokenDataCallback callback) override {
    calls.push_back("ClearSessionOnlyPrivateStateTokenData");
    std::move(callback).Run(answer_bool);
  }
  void QueryPrivateStateTokenStore(
      QueryPrivateStateTokenStoreCallback callback) override {
    calls.push_back("QueryPrivateStateTokenStore");
    std::move(callback).Run(answer_counts);
  }
  // The member is passed without a move, so it is still there to answer a second query.
  void QueryPrivateStateTokenRecords(
      QueryPrivateStateTokenRecordsCallback callback) override {
    calls.push_back("QueryPrivateStateTokenRecords");
    std::move(callback).Run(answer_records);
  }
  void DeletePrivateStateTokens(
      const OriginRecord& issuer,
      DeletePrivateStateTokensCallback callback) override {
    calls.push_back("DeletePrivateStateTokens " + issuer.host);
    std::move(callback).Run(answer_status);
  }
  void SetBlockPrivateStateTokens(bool block) override {
    calls.push_back(std::string("SetBlockPrivateStateTokens ") +
                    (block ? "true" : "false"));
  }
  // The line is in calls before the callback runs, so code started by the reply can already check
  // it.
  void ClearNetworkingHistory(const TimeRecord& start, const TimeRecord& end,
                              ClearNetworkingHistoryCallback callback) override {
    calls.push_back("ClearNetworkingHistory " + Span(start, end));
    std::move(callback).Run();
  }
  // The time range goes into the line, but the filter goes only into filters; comparing lines
  // alone does not show a differing filter.
  void ClearHttpCache(const TimeRecord& start, const TimeRecord& end,
                      const std::optional<ClearDataFilter>& filter,
                      ClearHttpCacheCallback callback) override {
    calls.push_back("ClearHttpCache " + Span(start, end));
    filters.push_back(filter);
    std::move(callback).Run();
  }
  // Answers with two members at once, answer_bool and then answer_size; the range does not
  // influence either.
  void ComputeHttpCacheSize(const TimeRecord& start, const TimeRecord& end,
                            ComputeHttpCacheSizeCallback callback) override {
    calls.push_back("ComputeHttpCacheSize " + Span(start, end));
    std::move(callback).Run(answer_bool, answer_size);
  }
  void FlushHttpCacheBackend() override {
    calls.push_back("FlushHttpCacheBackend");
  }
  // Only the key's index() is put into the line, so two keys with the same index look alike here
  // even if their contents differ.
  void NotifyExternalCacheHit(const URLRecord& url,
                              const std::string& http_method,
                              const NetworkIsolationKey& key,
                              bool include_credentials) override {
    calls.push_back("NotifyExternalCacheHit " + url.url + " " + http_method +
                    " key " + std::to_string(key.index()) + " " +
                    (include_credentials ? "true" : "false"));
  }
  void ClearHostCache(const std::optional<ClearDataFilter>& filter,
                      ClearHostCacheCallback callback) override {
    calls.push_back("ClearHostCache");
    filters.push_back(filter);
    std::move(callback).Run();
  }
  void ClearHttpAuthCache(const TimeRecord& start, const TimeRecord& end,
                          const std::optional<ClearDataFilter>& filter,
                          ClearHttpAuthCacheCallback callback) override {
    calls.push_back("ClearHttpAuthCache " + Span(start, end));
    filters.push_back(filter);
    std::move(callback).Run();
  }
  // The line is the bare name, so what was to be cleared can be seen only in the last entry of
  // filters.
  void ClearCorsPreflightCache(const std::optional<ClearDataFilter>& filter,
                               ClearCorsPreflightCacheCallback callback) override {
    calls.push_back("ClearCorsPreflightCache");
    filters.push_back(filter);
    std::move(callback).Run();
  }
  void ClearReportingReports(const std::optional<ClearDataFilter>& filter,
                             ClearReportingReportsCallback callback) override {
    calls.push_back("ClearReportingReports");
    filters.push_back(filter);
    std::move(callback).Run();
  }
  void ClearReportingClients(const std::optional<ClearDataFilter>& filter,
                             ClearReportingClientsCallback callback) override {
    calls.push_back("ClearReportingClients");
    filters.push_back(filter);
    std::move(callback).Run();
  }

  // One entry per recorded call, in order of arrival. The rows that still echo add nothing here.
  std::vector<std::string> calls;
  // Filled by SetClient and StartObliviousHttpRequest. Holding the handles keeps these pipe ends
  // with this object after the call returns.
  std::vector<lumo::PendingRemoteHandle> clients;
  // Holds the receivers of OpenURLLoaderFactory and also those of the three Bind methods. After
  // BindCookieManager and then OpenURLLoaderFactory, the loader factory is at index 1 while its
  // params are at index 0 of params_seen.
  std::vector<lumo::PendingReceiverHandle> factories;
  std::vector<URLLoaderFactoryParams> params_seen;
  std::vector<ObliviousHttpRequestRecord> requests;
  // Shared by the seven Clear methods that take a filter.
  std::vector<std::optional<ClearDataFilter>> filters;

  // The defaults give a valid reply without any setup: false, zero or an empty collection.
  bool answer_bool = false;
  int64_t answer_size = 0;
  int32_t answer_status = 0;
  std::vector<TrustTokenIssuerCount> answer_counts;
  std::map<OriginRecord, std::vector<TrustTokenRedemptionRecord>,
           OriginRecordLess>
      answer_records;

 private:
  // Joins the two raw values with a dash, so 10 and 20 give "10-20". The order is not checked or
  // changed: 20 and 10 give "20-10".
  static std::string Span(const TimeRecord& start, const TimeRecord& end) {
    return std::to_string(start.microseconds) + "-" +
           std::to_string(end.microseconds);
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_RECORDING_NETWORK_CONTEXT_H_
