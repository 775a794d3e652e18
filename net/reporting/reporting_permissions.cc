#include "net/reporting/reporting_permissions.h"

namespace net {

bool ReportingPermissions::MayQueueReport(const url::SecurityOrigin&) const {
  return has_network_delegate_;
}

bool ReportingPermissions::MaySetClient(const url::SecurityOrigin&,
                                        const url::CanonicalURL&) const {
  return has_network_delegate_;
}

std::set<url::SecurityOrigin, OriginLessThan>
ReportingPermissions::FilterSendableOrigins(
    const std::set<url::SecurityOrigin, OriginLessThan>& origins) const {
  if (!has_network_delegate_) return {};
  return origins;
}

bool ReportingPermissions::MayUseClient(const url::SecurityOrigin&,
                                        const url::CanonicalURL&) const {
  return has_network_delegate_;
}

}  // namespace net
