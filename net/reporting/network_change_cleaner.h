// Empties the report store when the device loses its connection, unless the
// settings keep reports or clients across network changes.

#ifndef NET_REPORTING_NETWORK_CHANGE_CLEANER_H_
#define NET_REPORTING_NETWORK_CHANGE_CLEANER_H_

#include "net/base/network_change_notifier.h"
#include "net/reporting/report_store.h"
#include "net/reporting/reporting_settings.h"

namespace net {

class NetworkChangeCleaner : public NetworkChangeObserver {
 public:
  // Registers with the process's network change notifier.
  NetworkChangeCleaner(const ReportingSettings* settings, ReportStore* store);
  NetworkChangeCleaner(const NetworkChangeCleaner&) = delete;
  NetworkChangeCleaner& operator=(const NetworkChangeCleaner&) = delete;
  ~NetworkChangeCleaner() override;

  // NetworkChangeObserver:
  void OnNetworkChanged(ConnectionType type) override;

 private:
  const ReportingSettings* settings_;
  ReportStore* store_;
};

}  // namespace net

#endif  // NET_REPORTING_NETWORK_CHANGE_CLEANER_H_
