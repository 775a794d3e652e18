// The Reporting service as its clients see it. Network Error Logging queues
// its reports through it.

#ifndef NET_REPORTING_REPORTING_MANAGER_H_
#define NET_REPORTING_REPORTING_MANAGER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/token.h"
#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "net/reporting/reporting_records.h"
#include "url/canonical_url.h"

namespace net {

class ReportingManager {
 public:
  virtual ~ReportingManager() = default;

  virtual void QueueReport(const url::CanonicalURL& url,
                           const std::optional<base::OpaqueToken>& source,
                           const NetworkAnonymizationKey& anonymization_key,
                           const std::string& user_agent,
                           const std::string& group, const std::string& type,
                           base::DictValue body, int32_t depth,
                           ReportTarget target) = 0;
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_MANAGER_H_
