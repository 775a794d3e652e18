// Observers of the report store. The store calls one instance (the service's
// core, which fans the calls out to the registered observers).

#ifndef NET_REPORTING_REPORT_STORE_OBSERVER_H_
#define NET_REPORTING_REPORT_STORE_OBSERVER_H_

#include <vector>

#include "net/reporting/reporting_records.h"

namespace net {

class ReportStoreObserver {
 public:
  virtual void ReportsChanged() {}
  virtual void ReportQueued(const QueuedReport* /*report*/) {}
  virtual void ReportChanged(const QueuedReport* /*report*/) {}
  virtual void ClientsChanged() {}
  virtual void OriginEndpointsChanged(
      const std::vector<ReportEndpoint>& /*endpoints*/) {}

 protected:
  // Observers are owned elsewhere, never through this interface.
  ~ReportStoreObserver() = default;
};

}  // namespace net

#endif  // NET_REPORTING_REPORT_STORE_OBSERVER_H_
