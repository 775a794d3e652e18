// The limits and periods of one Reporting service, supplied whole by whoever
// asks a request context for reporting; nothing here has defaults that the
// service relies on.

#ifndef NET_REPORTING_REPORTING_SETTINGS_H_
#define NET_REPORTING_REPORTING_SETTINGS_H_

#include <cstdint>

#include "base/time/time.h"
#include "net/base/retry_backoff.h"

namespace net {

struct ReportingSettings {
  uint64_t report_limit = 100;
  // Also bounds the number of endpoint groups.
  uint64_t endpoint_limit = 1000;
  uint64_t endpoints_per_client_limit = 40;
  base::TimeDelta delivery_period = base::TimeDelta::FromSeconds(60);
  RetryBackoffPolicy endpoint_retry_policy{0,    60 * 1000, 2.0, 0.1,
                                           -1,   -1,        false};
  // Carried for the persistent stores; not read by the service.
  base::TimeDelta persist_period = base::TimeDelta::FromSeconds(60);
  bool keep_reports_across_restarts = false;
  bool keep_clients_across_restarts = true;
  base::TimeDelta sweep_period = base::TimeDelta::FromSeconds(5 * 60);
  base::TimeDelta report_max_age = base::TimeDelta::FromSeconds(15 * 60);
  base::TimeDelta group_stale_after = base::TimeDelta::FromSeconds(7 * 86400);
  int32_t report_attempt_limit = 5;
  bool keep_reports_across_network_changes = false;
  bool keep_clients_across_network_changes = true;
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_SETTINGS_H_
