// Takes queued reports out of the store, groups them by endpoint group,
// picks an endpoint for each group and uploads one document per endpoint.
// The first report after a quiet period leaves at once; later ones leave in
// batches one delivery period apart.

#ifndef NET_REPORTING_REPORTING_DELIVERY_AGENT_H_
#define NET_REPORTING_REPORTING_DELIVERY_AGENT_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "base/token.h"
#include "net/base/isolation_info.h"
#include "net/base/network_anonymization_key.h"
#include "net/reporting/endpoint_chooser.h"
#include "net/reporting/report_store.h"
#include "net/reporting/report_store_observer.h"
#include "net/reporting/report_uploader.h"
#include "net/reporting/reporting_permissions.h"
#include "net/reporting/reporting_settings.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// Bodies larger than the feature's "max_report_body_size_kb" stay out of
// upload documents.
extern const base::Feature kExcludeLargeReportBodies;

class ReportingDeliveryAgent : public ReportStoreObserver {
 public:
  // Everything passed in must outlive the agent. The owner routes the
  // store's notifications to the agent.
  ReportingDeliveryAgent(const ReportingSettings* settings,
                         base::MonotonicClockSource* tick_clock,
                         const ReportingPermissions* permissions,
                         ReportStore* store, ReportUploader* uploader,
                         EndpointChooser::RandIntCallback rand_int);
  ReportingDeliveryAgent(const ReportingDeliveryAgent&) = delete;
  ReportingDeliveryAgent& operator=(const ReportingDeliveryAgent&) = delete;
  virtual ~ReportingDeliveryAgent();

  virtual void ReplaceTimer(std::unique_ptr<base::OneShotTimer> timer);
  const base::OneShotTimer& batch_timer() const { return *batch_timer_; }
  // The groups with an upload in flight.
  const std::set<EndpointGroupKey>& pending_groups() const { return pending_groups_; }
  virtual void DeliverSourceReports(const base::OpaqueToken& source);
  virtual void DeliverAllReports();

  // ReportStoreObserver:
  void ReportsChanged() override;

  EndpointChooser& chooser() { return chooser_; }

 private:
  struct DeliveryTarget {
    IsolationInfo isolation;  // Not part of the identity.
    NetworkAnonymizationKey anonymization_key;
    url::SecurityOrigin origin;
    url::CanonicalURL endpoint_url;
    std::optional<base::OpaqueToken> source;
    ReportTarget target = ReportTarget::site;
  };
  struct TargetLess {
    bool operator()(const DeliveryTarget& a, const DeliveryTarget& b) const;
  };
  struct PlacedReport {
    const QueuedReport* report;
    // The key of the endpoint the report's group resolved to.
    EndpointGroupKey endpoint_key;
    bool excluded = false;
  };
  struct Delivery {
    DeliveryTarget target;
    std::vector<PlacedReport> reports;
  };

  void StartTimer();
  void OnTimerFired();
  void StartDelivery(std::vector<const QueuedReport*> reports);
  void OnSendPermissionsChecked(
      std::vector<const QueuedReport*> reports,
      const std::set<url::SecurityOrigin, OriginLessThan>& allowed);
  void Send(std::unique_ptr<Delivery> delivery);
  void OnUploadComplete(std::unique_ptr<Delivery> delivery,
                        UploadOutcome outcome);

  const ReportingSettings* settings_;
  base::MonotonicClockSource* tick_clock_;
  const ReportingPermissions* permissions_;
  ReportStore* store_;
  ReportUploader* uploader_;
  std::unique_ptr<base::OneShotTimer> batch_timer_;
  std::set<EndpointGroupKey> pending_groups_;
  EndpointChooser chooser_;
  base::WeakHandleFactory<ReportingDeliveryAgent> weak_factory_{this};
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_DELIVERY_AGENT_H_
