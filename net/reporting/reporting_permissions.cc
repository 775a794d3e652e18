/*
 * Passes each permission question on to the network delegate and answers no when the delegate is
 * null. Queueing, setting and using are answered at once as booleans, while the sending question
 * covers a whole set of origins and is answered through a callback.
 */
#include "net/reporting/reporting_permissions.h"

#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "net/url_request/network_delegate.h"

namespace net {

bool ReportingPermissions::MayQueueReport(
    const url::SecurityOrigin& origin) const {
  return delegate_ && delegate_->CanQueueReport(origin);
}

bool ReportingPermissions::MaySetClient(
    const url::SecurityOrigin& origin, const url::CanonicalURL& endpoint) const {
  return delegate_ && delegate_->CanSetReportingClient(origin, endpoint);
}

void ReportingPermissions::FilterSendableOrigins(
    const OriginSet& origins, SendableOriginsCallback callback) const {
  if (!delegate_) {
    std::move(callback).Run(OriginSet());
    return;
  }
  // The delegate takes and returns vectors; rebuilding the set restores the OriginLess order and
  // drops duplicates.
  delegate_->CanSendReports(
      std::vector<url::SecurityOrigin>(origins.begin(), origins.end()),
      base::BindSingleUse(
          [](SendableOriginsCallback callback,
             std::vector<url::SecurityOrigin> allowed) {
            std::move(callback).Run(OriginSet(allowed.begin(), allowed.end()));
          },
          std::move(callback)));
}

bool ReportingPermissions::MayUseClient(
    const url::SecurityOrigin& origin, const url::CanonicalURL& endpoint) const {
  return delegate_ && delegate_->CanUseReportingClient(origin, endpoint);
}

}  // namespace net
