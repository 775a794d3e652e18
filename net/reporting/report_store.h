// The in-memory cache of the Reporting service: queued reports with their
// delivery state, and the endpoint configuration that origins ("Report-To")
// and documents ("Reporting-Endpoints") declare, within the settings' limits.

#ifndef NET_REPORTING_REPORT_STORE_H_
#define NET_REPORTING_REPORT_STORE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/token.h"
#include "base/values.h"
#include "net/base/isolation_info.h"
#include "net/base/network_anonymization_key.h"
#include "net/reporting/persistent_client_store.h"
#include "net/reporting/report_store_observer.h"
#include "net/reporting/reporting_records.h"
#include "net/reporting/reporting_settings.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// Holds reports on one side and endpoint configuration on the other, and tells `notifier_` about
// changes to either. A report enters through AddReport, is handed out as pending by
// TakeReportsToDeliver, and goes back to the queue or is erased in ReleaseReports. Header
// configuration is spread over clients, groups and endpoints, which are linked by keys and have to
// change together. Document and configured endpoints live in containers of their own.
// CandidateEndpointsForDelivery and CountEndpointDelivery join the two sides: one picks where a
// batch may go, the other records how the upload went.
class ReportStore {
 public:
  // `settings`, `clock`, `notifier` and `persistent` (which may be null)
  // must outlive the store. Client changes are mirrored to `persistent`.
  ReportStore(const ReportingSettings* settings, base::WallClockSource* clock,
              ReportStoreObserver* notifier,
              PersistentClientStore* persistent = nullptr);
  // A member-wise copy could not work: `reports_` owns its reports through unique_ptr, and copied
  // iterators in `endpoints_by_url_` would still point into the other store's `endpoints_`.
  ReportStore(const ReportStore&) = delete;
  ReportStore& operator=(const ReportStore&) = delete;
  virtual ~ReportStore();

  // Reports. The pointers handed out stay valid until the store erases the
  // report; lists are in no particular order.
  void AddReport(const std::optional<base::OpaqueToken>& source,
                 const NetworkAnonymizationKey& anonymization_key,
                 const url::CanonicalURL& url, const std::string& user_agent,
                 const std::string& group, const std::string& type,
                 base::DictValue body, int32_t depth, base::MonotonicTime queued,
                 ReportTarget target);
  // Reports removed while pending are left out although they still exist, so this list can be
  // shorter than ReportCount().
  std::vector<const QueuedReport*> ListLiveReports() const;
  base::ListValue ReportsAsValue() const;
  // Moves queued reports to pending and returns them. A second call skips them until
  // ReleaseReports has put them back, so a caller that never releases its list keeps those reports
  // from being sent again.
  std::vector<const QueuedReport*> TakeReportsToDeliver();
  std::vector<const QueuedReport*> TakeReportsToDeliverForSource(
      const base::OpaqueToken& source);
  // Ends the pending state. A report that is still wanted becomes queued again, while one marked
  // doomed or success in the meantime is erased here, which leaves the caller's pointer to it
  // dangling.
  void ReleaseReports(const std::vector<const QueuedReport*>& reports);
  void CountDeliveryAttempt(const std::vector<const QueuedReport*>& reports);
  // From here on AddReport drops reports for `source` without calling the observer. Reports
  // already held stay, and RemoveSourceAndEndpoints clears the mark.
  void MarkSourceExpired(const base::OpaqueToken& source);
  const std::set<base::OpaqueToken, OpaqueTokenLess>& ExpiredSources() const {
    return expired_sources_;
  }
  const std::set<base::OpaqueToken, OpaqueTokenLess>& expired_sources() const {
    return expired_sources_;
  }
  // Refers to the live map. Removing a source while iterating over it invalidates the iterator at
  // that source.
  const std::map<base::OpaqueToken, std::vector<ReportEndpoint>, OpaqueTokenLess>&
  document_endpoints() const {
    return document_endpoints_;
  }
  const std::vector<ReportEndpoint>& configured_endpoints() const {
    return configured_endpoints_;
  }
  const std::map<base::OpaqueToken, IsolationInfo, OpaqueTokenLess>& source_isolation()
      const {
    return source_isolation_;
  }
  // The URL index: one URL per endpoint, in URL order.
  std::vector<std::string> endpoints_by_url() const {
    std::vector<std::string> urls;
    // The index is a multimap, so a URL used by two groups is listed twice.
    for (const auto& [url, endpoint] : endpoints_by_url_) urls.push_back(url);
    return urls;
  }
  // Erases a queued report at once. A pending one only becomes doomed, because whoever took it
  // still holds the pointer, and it lasts until ReleaseReports.
  void RemoveReports(const std::vector<const QueuedReport*>& reports);
  // With `delivered` true a pending report ends as success, even if an earlier removal had already
  // doomed it.
  void RemoveReportsWithOutcome(const std::vector<const QueuedReport*>& reports,
                                bool delivered);
  void RemoveAllReports();
  // Includes doomed and successful reports that wait for their release.
  size_t ReportCount() const { return reports_.size(); }
  size_t ReportCountWithStatus(ReportStatus status) const;
  static bool IsReportPending(const QueuedReport& report);
  static bool IsReportDoomed(const QueuedReport& report);

  // Clients, endpoint groups and endpoints.
  void ApplyParsedHeader(const NetworkAnonymizationKey& anonymization_key,
                         const url::SecurityOrigin& origin,
                         const std::vector<ParsedEndpointGroup>& groups);
  // The first list for a source wins. A second call leaves that list as it is, yet the observer is
  // still told the origin's endpoints.
  void SetDocumentEndpoints(const base::OpaqueToken& source,
                            const IsolationInfo& isolation,
                            std::vector<ReportEndpoint> endpoints);
  std::set<url::SecurityOrigin, OriginLessThan> ClientOrigins() const;
  void RemoveClient(const NetworkAnonymizationKey& anonymization_key,
                    const url::SecurityOrigin& origin);
  void RemoveClientsForOrigin(const url::SecurityOrigin& origin);
  void RemoveAllClients();
  void RemoveEndpointGroup(const EndpointGroupKey& key);
  // Groups and clients left without endpoints go too. A URL that no endpoint uses causes no
  // notification.
  void RemoveEndpointsForUrl(const url::CanonicalURL& url);
  // Also forgets that the source had expired, and passes the observer what remains for the origin,
  // which may be an empty list.
  void RemoveSourceAndEndpoints(const base::OpaqueToken& source);
  // The endpoints a batch for `key` may go to; finding a site group counts
  // as using it.
  std::vector<ReportEndpoint> CandidateEndpointsForDelivery(
      const EndpointGroupKey& key);
  // Works for document endpoints as well as header ones. `reports` is added to the tried count
  // whatever the outcome, and to the successful count only if `successful` is set.
  void CountEndpointDelivery(const EndpointGroupKey& key,
                             const url::CanonicalURL& url, int32_t reports,
                             bool successful);
  base::ListValue ClientsAsValue() const;
  // Counts header endpoints only; those of documents and the configured ones are not in
  // `endpoints_`.
  size_t EndpointCount() const { return endpoints_.size(); }
  size_t EndpointGroupCount() const { return groups_.size(); }
  size_t ClientCount() const { return clients_.size(); }
  size_t DocumentSourceCount() const { return document_endpoints_.size(); }
  std::map<url::SecurityOrigin, std::vector<ReportEndpoint>, OriginLessThan>
  EndpointsByOrigin() const;
  // Returns a copy, so its stats are a snapshot that later deliveries do not change.
  ReportEndpoint DocumentEndpointByName(const base::OpaqueToken& source,
                                        const std::string& name) const;
  ReportEndpoint FindEndpoint(const EndpointGroupKey& key,
                              const url::CanonicalURL& url) const;
  // A zero `expires` matches any expiry.
  bool HasEndpointGroup(const EndpointGroupKey& key, int32_t include_subdomains,
                        base::WallTime expires) const;
  bool HasClient(const NetworkAnonymizationKey& anonymization_key,
                 const url::SecurityOrigin& origin) const;
  // Points into `clients_` and dangles once the client is removed, so look it up again after each
  // change.
  const ReportingClient* FindClientForTesting(
      const NetworkAnonymizationKey& anonymization_key,
      const url::SecurityOrigin& origin) const;
  // Direct set-up without headers.
  void PutEndpoint(const EndpointGroupKey& key, const url::CanonicalURL& url,
                   int32_t include_subdomains, base::WallTime expires,
                   int32_t priority, int32_t weight);
  void AddConfiguredEndpoint(const EndpointGroupKey& key,
                             const url::CanonicalURL& url);
  // Replaces every configured endpoint with `endpoints`.
  void SetConfiguredEndpoints(std::vector<ReportEndpoint> endpoints);
  IsolationInfo IsolationInfoForGroup(const EndpointGroupKey& key) const;
  void Flush();
  // Adds clients loaded from the persistent store, within the limits;
  // nothing is notified or mirrored.
  void MergeLoadedClients(std::vector<ReportEndpoint> endpoints,
                          std::vector<EndpointGroup> groups);
  // The list replaces the source's; its first isolation record stays.
  void PutDocumentEndpoint(const EndpointGroupKey& key,
                           const base::OpaqueToken& source,
                           const IsolationInfo& isolation,
                           const url::CanonicalURL& url);

 private:
  using ReportMap = std::map<const QueuedReport*, std::unique_ptr<QueuedReport>>;
  using ClientMap = std::multimap<std::string, ReportingClient>;
  using EndpointMap = std::multimap<EndpointGroupKey, ReportEndpoint>;

  QueuedReport& Mutable(const QueuedReport* report);
  void EraseReport(const QueuedReport* report);

  // Several clients may share one string key in `clients_`, so both the anonymization key and the
  // origin are needed to tell them apart.
  ClientMap::iterator FindClient(const NetworkAnonymizationKey& key,
                                 const url::SecurityOrigin& origin);
  ClientMap::const_iterator FindClient(const NetworkAnonymizationKey& key,
                                       const url::SecurityOrigin& origin) const;
  ClientMap::iterator ClientOfKey(const EndpointGroupKey& key);
  EndpointMap::iterator FindEndpointEntry(const EndpointGroupKey& key,
                                          const url::CanonicalURL& url);
  void InsertEndpoint(ReportEndpoint endpoint);
  // The matching entry in `endpoints_by_url_` holds this very iterator and must go in the same
  // step, or the index is left with a dangling one.
  void EraseEndpoint(EndpointMap::iterator it);
  void AddOrUpdateEndpoint(ReportEndpoint endpoint);
  void AddOrUpdateGroup(const EndpointGroup& group);
  void EraseGroup(const EndpointGroupKey& key);
  ClientMap::iterator AddOrUpdateClient(const ReportingClient& client);
  void RemoveEndpointEntry(ClientMap::iterator client, EndpointMap::iterator it);
  // False when the client went with the group.
  [[nodiscard]] bool RemoveGroupEntry(ClientMap::iterator client,
                                      const EndpointGroupKey& key,
                                      size_t* counter);
  void RemoveClientEntry(ClientMap::iterator client);
  void PruneGroupEndpoints(const EndpointGroupKey& key,
                           const std::set<std::string>& keep);
  void PruneClientGroups(const NetworkAnonymizationKey& anonymization_key,
                         const url::SecurityOrigin& origin,
                         const std::set<std::string>& keep);
  // Two limits apply: `endpoints_per_client_limit` for one client, and `endpoint_limit` for the
  // whole store, where the least recently used client has to give way.
  void EnforceEndpointLimits(ClientMap::iterator client);
  void EvictFromClient(ClientMap::iterator client, size_t count);
  // False when the client went with its groups.
  [[nodiscard]] bool DropExpiredOrStaleGroups(ClientMap::iterator client,
                                              size_t* counter);
  // The endpoint with the highest priority number goes first, and among equals the one with the
  // lowest weight.
  void EvictOneEndpoint(ClientMap::iterator client, const EndpointGroupKey& key);
  std::vector<ReportEndpoint> GroupEndpoints(const EndpointGroupKey& key) const;
  std::vector<ReportEndpoint> UseGroup(ClientMap::iterator client,
                                       EndpointGroup& group);
  std::vector<ReportEndpoint> DocumentEndpointsForOrigin(
      const url::SecurityOrigin& origin) const;
  EndpointStats* FindEndpointStats(const EndpointGroupKey& key,
                                   const url::CanonicalURL& url);
  void CheckGroupLimit() const;

  const ReportingSettings* settings_;
  base::WallClockSource* clock_;
  ReportStoreObserver* notifier_;
  // Null when nothing is persisted, so it needs a check before each use.
  PersistentClientStore* persistent_;

  // Keyed by the report's own address: the const pointer a caller passes back finds the owning
  // entry, and unique_ptr keeps that address fixed.
  ReportMap reports_;
  ClientMap clients_;
  // Holds the group records alone. Their endpoints sit in `endpoints_` under the same key, so
  // removing a group means clearing both.
  std::map<EndpointGroupKey, EndpointGroup> groups_;
  // One key holds all endpoints of a group. Multimap iterators survive the insertion and removal
  // of other entries, which the URL index depends on.
  EndpointMap endpoints_;
  // By URL spec: one entry per entry of `endpoints_`.
  std::multimap<std::string, EndpointMap::iterator> endpoints_by_url_;
  std::map<base::OpaqueToken, std::vector<ReportEndpoint>, OpaqueTokenLess>
      document_endpoints_;
  std::vector<ReportEndpoint> configured_endpoints_;
  std::map<base::OpaqueToken, IsolationInfo, OpaqueTokenLess> source_isolation_;
  // A token stays here until RemoveSourceAndEndpoints is called for it.
  std::set<base::OpaqueToken, OpaqueTokenLess> expired_sources_;
};

}  // namespace net

#endif  // NET_REPORTING_REPORT_STORE_H_
