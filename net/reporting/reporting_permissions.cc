#include "net/reporting/reporting_permissions.h"

namespace net {

bool ReportingPermissions::MayQueueReport(const url::SecurityOrigin&) const {
  return has_network_delegate_;
}

bool ReportingPermissions::MaySetClient(const url::SecurityOrigin&,
                                        const url::CanonicalURL&) const {
  return has_network_delegate_;
}

bool ReportingPermissions::MayUseClient(const url::SecurityOrigin&,
                                        const url::CanonicalURL&) const {
  return has_network_delegate_;
}

}  // namespace net
