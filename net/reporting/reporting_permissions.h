// What the Reporting machinery may do for an origin: queue reports, send
// them, configure endpoints and use them. A request context with a network
// delegate allows all of it; one without allows none.

#ifndef NET_REPORTING_REPORTING_PERMISSIONS_H_
#define NET_REPORTING_REPORTING_PERMISSIONS_H_

#include <set>

#include "net/reporting/reporting_records.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class ReportingPermissions {
 public:
  explicit ReportingPermissions(bool has_network_delegate)
      : has_network_delegate_(has_network_delegate) {}
  virtual ~ReportingPermissions() = default;

  virtual bool MayQueueReport(const url::SecurityOrigin& origin) const;
  virtual bool MaySetClient(const url::SecurityOrigin& origin,
                            const url::CanonicalURL& endpoint) const;
  // The origins reports may be sent for.
  virtual std::set<url::SecurityOrigin, OriginLessThan> FilterSendableOrigins(
      const std::set<url::SecurityOrigin, OriginLessThan>& origins) const;
  virtual bool MayUseClient(const url::SecurityOrigin& origin,
                            const url::CanonicalURL& endpoint) const;

 private:
  bool has_network_delegate_;
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_PERMISSIONS_H_
