// The context every Reporting component shares: settings, clocks, the
// uploader, the permission check, the store, the delivery agent, the garbage
// collector and the connection-loss cleaner. It is the store's notifier and
// fans each notification out to the registered observers.

#ifndef NET_REPORTING_REPORTING_CORE_H_
#define NET_REPORTING_REPORTING_CORE_H_

#include <memory>
#include <vector>

#include "base/time/clock_source.h"
#include "net/reporting/endpoint_chooser.h"
#include "net/reporting/network_change_cleaner.h"
#include "net/reporting/persistent_client_store.h"
#include "net/reporting/report_store.h"
#include "net/reporting/report_store_observer.h"
#include "net/reporting/report_uploader.h"
#include "net/reporting/reporting_delivery_agent.h"
#include "net/reporting/reporting_garbage_collector.h"
#include "net/reporting/reporting_permissions.h"
#include "net/reporting/reporting_settings.h"

namespace net {

class ReportingCore : public ReportStoreObserver {
 public:
  // The clocks must outlive the core; null clocks mean the process's.
  ReportingCore(const ReportingSettings& settings,
                base::WallClockSource* clock,
                base::MonotonicClockSource* tick_clock,
                std::unique_ptr<ReportUploader> uploader,
                std::unique_ptr<ReportingPermissions> permissions,
                EndpointChooser::RandIntCallback rand_int,
                PersistentClientStore* persistent_store = nullptr);
  ReportingCore(const ReportingCore&) = delete;
  ReportingCore& operator=(const ReportingCore&) = delete;
  virtual ~ReportingCore();

  const ReportingSettings& settings() const { return settings_; }
  base::WallClockSource* clock() const { return clock_; }
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }
  ReportUploader* uploader() const { return uploader_.get(); }
  const ReportingPermissions* permissions() const { return permissions_.get(); }
  ReportStore* store() const { return store_.get(); }
  ReportingDeliveryAgent* delivery_agent() const { return delivery_agent_.get(); }
  ReportingGarbageCollector* garbage_collector() const {
    return garbage_collector_.get();
  }
  NetworkChangeCleaner* network_change_observer() const {
    return network_change_observer_.get();
  }
  PersistentClientStore* persistent_store() const { return persistent_store_; }
  // Clients are loaded from and mirrored to the persistent store.
  bool PersistsClients() const {
    return persistent_store_ != nullptr &&
           settings_.keep_clients_across_restarts;
  }

  // Registering an observer twice is a programming error.
  void AddStoreObserver(ReportStoreObserver* observer);
  void RemoveStoreObserver(ReportStoreObserver* observer);

  // The store's notifications, passed on to every observer.
  void NotifyReportsChanged();
  void NotifyReportQueued(const QueuedReport* report);
  void NotifyReportChanged(const QueuedReport* report);
  void NotifyClientsChanged();
  void NotifyOriginEndpointsChanged(const std::vector<ReportEndpoint>& endpoints);

  // ReportStoreObserver: how the store reaches the notifications above.
  void ReportsChanged() override { NotifyReportsChanged(); }
  void ReportQueued(const QueuedReport* report) override { NotifyReportQueued(report); }
  void ReportChanged(const QueuedReport* report) override { NotifyReportChanged(report); }
  void ClientsChanged() override { NotifyClientsChanged(); }
  void OriginEndpointsChanged(const std::vector<ReportEndpoint>& endpoints) override {
    NotifyOriginEndpointsChanged(endpoints);
  }

 private:
  // Calls `notify` on every observer, including those added during the walk
  // and excluding those removed during it.
  template <typename Notify>
  void Walk(Notify notify);

  ReportingSettings settings_;
  base::WallClockSource* clock_;
  base::MonotonicClockSource* tick_clock_;
  std::unique_ptr<ReportUploader> uploader_;
  // Null entries are observers removed during a walk; compacted when the
  // outermost walk ends.
  std::vector<ReportStoreObserver*> observers_;
  int walk_depth_ = 0;
  std::unique_ptr<ReportingPermissions> permissions_;
  PersistentClientStore* persistent_store_;
  std::unique_ptr<ReportStore> store_;
  std::unique_ptr<ReportingDeliveryAgent> delivery_agent_;
  std::unique_ptr<ReportingGarbageCollector> garbage_collector_;
  std::unique_ptr<NetworkChangeCleaner> network_change_observer_;
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_CORE_H_
