// The Reporting service: accepts reports, "Report-To" headers, document
// endpoints and data-clearing requests, and answers status and listing
// queries. Store-changing requests take effect before the call returns.

#ifndef NET_REPORTING_REPORTING_MANAGER_H_
#define NET_REPORTING_REPORTING_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/token.h"
#include "base/values.h"
#include "net/base/isolation_info.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/reporting_sinks.h"
#include "net/reporting/reporting_records.h"
#include "net/reporting/reporting_settings.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class NetworkDelegate;
class PersistentClientStore;
class ReportingCore;
class ReportStoreObserver;
class URLRequest;
class URLRequestContext;
class URLRequestContext;

// Bits of the data kinds of ClearDataMatching and ClearAllData.
inline constexpr int kReportingDataReports = 1;
inline constexpr int kReportingDataClients = 2;

class ReportingManager : public ReportToHeaderSink {
 public:
  using OriginFilter = base::ReusableCallback<bool(const url::SecurityOrigin&)>;
  // One store-changing request with its arguments: run at once, kept until
  // the persisted clients have loaded, or dropped after shutdown.
  using StoreTask = base::SingleUseClosure;

  // `honour_anonymization_key` false files everything under the empty key.
  static std::unique_ptr<ReportingManager> Create(
      std::unique_ptr<ReportingCore> core, bool honour_anonymization_key);
  // The service of a request context: the process's clocks and random
  // source, uploads with requests of `context` (each shown to
  // `on_upload_request`), permissions that ask the context's network
  // delegate (none: nothing is allowed), and the network-partitioning switch
  // read now.
  static std::unique_ptr<ReportingManager> Create(
      const ReportingSettings& settings, URLRequestContext* context,
      NetworkDelegate* network_delegate, PersistentClientStore* store,
      base::ReusableCallback<void(URLRequest*)> on_upload_request);

  ~ReportingManager() override = default;

  // ReportToHeaderSink, the HTTP road's name for HandleReportToHeader:
  void ProcessReportToHeader(const url::SecurityOrigin& origin,
                             const NetworkAnonymizationKey& anonymization_key,
                             std::string_view value) final {
    HandleReportToHeader(origin, anonymization_key, value);
  }

  virtual void QueueReport(const url::CanonicalURL& url,
                           const std::optional<base::OpaqueToken>& source,
                           const NetworkAnonymizationKey& anonymization_key,
                           const std::string& user_agent,
                           const std::string& group, const std::string& type,
                           base::DictValue body, int32_t depth,
                           ReportTarget target) = 0;
  // The other operations do nothing by default, so a stand-in that only
  // collects reports overrides QueueReport alone.
  virtual void HandleReportToHeader(
      const url::SecurityOrigin& /*origin*/,
      const NetworkAnonymizationKey& /*anonymization_key*/,
      std::string_view /*value*/) {}
  virtual void SetDocumentEndpoints(
      const base::OpaqueToken& /*source*/, const url::SecurityOrigin& /*origin*/,
      const IsolationInfo& /*isolation*/,
      const std::map<std::string, std::string>& /*endpoints*/) {}
  // Replaces the configured endpoints, which receive the reports queued
  // with ReportTarget::configured, with `endpoints` (name to absolute
  // secure URL; an entry with another URL is dropped).
  virtual void SetEnterpriseEndpoints(
      const std::map<std::string, std::string>& /*endpoints*/) {}
  virtual void DeliverAndRetireSource(const base::OpaqueToken& /*source*/) {}
  virtual void ClearDataMatching(int /*data_kinds*/, OriginFilter /*filter*/) {}
  virtual void ClearAllData(int /*data_kinds*/) {}
  virtual void ShutDownService() {}
  virtual base::DictValue StatusAsValue() const { return {}; }
  virtual std::vector<const QueuedReport*> ListReports() const { return {}; }
  virtual std::map<url::SecurityOrigin, std::vector<ReportEndpoint>,
                   OriginLessThan>
  EndpointsByOrigin() const {
    return {};
  }
  virtual void AddStoreObserver(ReportStoreObserver* /*observer*/) {}
  virtual void RemoveStoreObserver(ReportStoreObserver* /*observer*/) {}
  virtual ReportingCore* Core() const { return nullptr; }
  // The one load of persisted clients has been asked for.
  virtual bool load_started() const { return false; }
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_MANAGER_H_
