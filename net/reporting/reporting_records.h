// The records of the Reporting service: queued reports, the keys of endpoint
// groups, the endpoints configured for them and the clients that own them.

#ifndef NET_REPORTING_REPORTING_RECORDS_H_
#define NET_REPORTING_REPORTING_RECORDS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/token.h"
#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

enum class ReportStatus : int32_t {
  queued = 0,
  pending = 1,
  doomed = 2,
  success = 3,
};

const char* ReportStatusName(ReportStatus status);

enum class ReportTarget : int32_t {
  // Reports and endpoints an origin configures through response headers.
  site = 0,
  // Reports for the store's configured endpoints, keyed without origin and
  // without reporting source.
  configured = 1,
};

// Reporting sources order by their two halves as unsigned numbers, high
// half first.
bool SourceLess(const base::OpaqueToken& a, const base::OpaqueToken& b);

struct OpaqueTokenLess {
  bool operator()(const base::OpaqueToken& a,
                  const base::OpaqueToken& b) const {
    return SourceLess(a, b);
  }
};

// Tuple origins by scheme, host and port; opaque origins after them, by
// their nonce.
bool OriginLess(const url::SecurityOrigin& a, const url::SecurityOrigin& b);

struct OriginLessThan {
  bool operator()(const url::SecurityOrigin& a,
                  const url::SecurityOrigin& b) const {
    return OriginLess(a, b);
  }
};

struct EndpointGroupKey {
  std::optional<base::OpaqueToken> source;
  NetworkAnonymizationKey anonymization_key;
  std::optional<url::SecurityOrigin> origin;
  std::string group_name;
  ReportTarget target = ReportTarget::site;

  friend bool operator==(const EndpointGroupKey& a, const EndpointGroupKey& b);
  // Field by field, in declaration order; an absent source or origin sorts
  // before a present one.
  friend bool operator<(const EndpointGroupKey& a, const EndpointGroupKey& b);
};

struct QueuedReport {
  QueuedReport();
  ~QueuedReport();
  QueuedReport(QueuedReport&&) noexcept;
  QueuedReport& operator=(QueuedReport&&) noexcept;

  std::optional<base::OpaqueToken> source;
  NetworkAnonymizationKey anonymization_key;
  base::OpaqueToken id = base::CreateOpaqueToken();
  url::CanonicalURL url;
  std::string user_agent;
  std::string group;
  std::string type;
  base::DictValue body;
  int32_t depth = 0;
  base::MonotonicTime queued;
  int32_t attempts = 0;
  ReportStatus status = ReportStatus::queued;
  ReportTarget target = ReportTarget::site;

  // The key of the endpoint group the report is delivered to.
  EndpointGroupKey GroupKeyOf() const;
};

struct EndpointSpec {
  url::CanonicalURL url;
  int32_t priority = 1;
  int32_t weight = 1;

  friend bool operator==(const EndpointSpec&, const EndpointSpec&) = default;
};

struct EndpointStats {
  int32_t uploads_tried = 0;
  int32_t uploads_succeeded = 0;
  int32_t reports_tried = 0;
  int32_t reports_succeeded = 0;
};

struct ReportEndpoint {
  ReportEndpoint() = default;
  ReportEndpoint(EndpointGroupKey group_key, const EndpointSpec& spec);

  EndpointGroupKey key;
  url::CanonicalURL url;
  // Lower values are preferred; eviction drops the largest value first.
  int32_t priority = 1;
  int32_t weight = 1;
  EndpointStats stats;
};

struct ParsedEndpointGroup {
  EndpointGroupKey key;
  // 1 includes subdomains, 0 does not.
  int32_t include_subdomains = 0;
  base::TimeDelta ttl;
  std::vector<EndpointSpec> endpoints;
};

struct EndpointGroup {
  EndpointGroup() = default;
  // Expires `ttl` after `now` (saturating) and counts as used at `now`.
  EndpointGroup(const ParsedEndpointGroup& parsed, base::WallTime now);

  EndpointGroupKey key;
  int32_t include_subdomains = 0;
  base::WallTime expires;
  base::WallTime last_used;
};

struct ReportingClient {
  NetworkAnonymizationKey anonymization_key;
  url::SecurityOrigin origin;
  uint64_t endpoint_count = 0;
  base::WallTime last_used;
  std::set<std::string> group_names;
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_RECORDS_H_
