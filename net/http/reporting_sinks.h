// What the HTTP road tells the Reporting and Network Error Logging
// services: the outcome of each request attempt and the "Report-To" and
// "NEL" headers of verified responses. The services live above the road
// (their uploads are URL requests), so the session holds them through
// these interfaces. Every call returns at once.

#ifndef NET_HTTP_REPORTING_SINKS_H_
#define NET_HTTP_REPORTING_SINKS_H_

#include <string>
#include <string_view>

#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/base/network_anonymization_key.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// One request attempt as Network Error Logging sees it.
struct NelRequestDetails {
  NetworkAnonymizationKey anonymization_key;
  url::CanonicalURL uri;
  url::CanonicalURL referrer;
  std::string user_agent;
  IPAddress server_ip;
  std::string protocol;
  std::string method;
  int status_code = 0;
  base::TimeDelta elapsed_time;
  // The attempt's NetError.
  int type = 0;
  // 0 for ordinary requests, 1 or more for report uploads.
  int reporting_upload_depth = 0;
};

class NetworkErrorLoggingSink {
 public:
  virtual ~NetworkErrorLoggingSink() = default;

  virtual void OnRequest(const NelRequestDetails& details) = 0;
  virtual void OnHeader(const NetworkAnonymizationKey& anonymization_key,
                        const url::SecurityOrigin& origin,
                        const IPAddress& received_ip_address,
                        std::string_view value) = 0;
};

class ReportToHeaderSink {
 public:
  virtual ~ReportToHeaderSink() = default;

  virtual void ProcessReportToHeader(
      const url::SecurityOrigin& origin,
      const NetworkAnonymizationKey& anonymization_key,
      std::string_view value) = 0;
};

}  // namespace net

#endif  // NET_HTTP_REPORTING_SINKS_H_
