// What the Reporting machinery may do for an origin: queue reports, send
// them, configure endpoints and use them. The request context's network
// delegate decides; a context without one allows none of it.

#ifndef NET_REPORTING_REPORTING_PERMISSIONS_H_
#define NET_REPORTING_REPORTING_PERMISSIONS_H_

#include <set>

#include "base/functional/callback.h"
#include "net/reporting/reporting_records.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class NetworkDelegate;

class ReportingPermissions {
 public:
  using OriginSet = std::set<url::SecurityOrigin, OriginLessThan>;
  using SendableOriginsCallback =
      base::SingleUseCallback<void(const OriginSet& allowed)>;

  // `delegate` (may be null) must outlive the permissions.
  explicit ReportingPermissions(NetworkDelegate* delegate)
      : delegate_(delegate) {}
  virtual ~ReportingPermissions() = default;

  virtual bool MayQueueReport(const url::SecurityOrigin& origin) const;
  virtual bool MaySetClient(const url::SecurityOrigin& origin,
                            const url::CanonicalURL& endpoint) const;
  // Runs `callback`, now or once the delegate has answered, with the
  // origins of `origins` that reports may be sent for.
  virtual void FilterSendableOrigins(const OriginSet& origins,
                                     SendableOriginsCallback callback) const;
  virtual bool MayUseClient(const url::SecurityOrigin& origin,
                            const url::CanonicalURL& endpoint) const;

 private:
  NetworkDelegate* const delegate_;
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_PERMISSIONS_H_
