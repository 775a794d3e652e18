// Parsing of the two headers through which servers say where reports go:
// "Report-To" (a JSON list of endpoint groups for an origin) and
// "Reporting-Endpoints" (a structured dictionary of named endpoints for one
// document).

#ifndef NET_REPORTING_REPORTING_HEADER_PARSER_H_
#define NET_REPORTING_REPORTING_HEADER_PARSER_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/token.h"
#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "net/reporting/reporting_permissions.h"
#include "net/reporting/reporting_records.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// Values of "Net.Reporting.HeaderType".
enum class ReportingHeaderType : int32_t {
  kReportTo = 0,
  kReportToInvalid = 1,
  kReportingEndpoints = 2,
  kReportingEndpointsInvalid = 3,
};

inline constexpr size_t kMaxReportToHeaderLength = 16384;

// The "Report-To" value as a JSON list: the value is wrapped in brackets, so
// several comma-separated objects become one list. Nothing when the value is
// longer than kMaxReportToHeaderLength or is not JSON once wrapped.
std::optional<base::ListValue> ParseReportToHeaderValue(std::string_view value);

// What one "Report-To" header asks of the store, in this order: remove the
// groups in `removed_groups`; then either remove the client (when
// `remove_client`) or apply `groups` as the client's new configuration.
struct ReportToChanges {
  ReportToChanges();
  ~ReportToChanges();
  ReportToChanges(ReportToChanges&&) noexcept;
  ReportToChanges& operator=(ReportToChanges&&) noexcept;

  std::vector<EndpointGroupKey> removed_groups;
  std::vector<ParsedEndpointGroup> groups;
  bool remove_client = false;
};

ReportToChanges ParseReportToGroups(const NetworkAnonymizationKey& key,
                                    const url::SecurityOrigin& origin,
                                    const base::ListValue& list,
                                    const ReportingPermissions& permissions);

// Endpoint names and URL texts of a "Reporting-Endpoints" value; nothing
// when the value is empty, not a dictionary, or has a member that is not a
// string item.
std::optional<std::map<std::string, std::string>> ParseReportingEndpointsHeader(
    std::string_view value);
// The name the parsed-headers record uses for it.
inline std::optional<std::map<std::string, std::string>>
ParseReportingEndpoints(std::string_view value) {
  return ParseReportingEndpointsHeader(value);
}

// The document endpoints for `source` from a parsed "Reporting-Endpoints"
// map; entries whose URL is empty, unusable or not permitted are dropped.
std::vector<ReportEndpoint> BuildDocumentEndpoints(
    const base::OpaqueToken& source, const NetworkAnonymizationKey& key,
    const url::SecurityOrigin& origin,
    const std::map<std::string, std::string>& endpoints,
    const ReportingPermissions& permissions);

// The configured endpoints from a map of endpoint names to URL texts, keyed
// without source, origin or anonymization key; entries whose URL is not an
// absolute "https" or "wss" URL are dropped.
std::vector<ReportEndpoint> BuildConfiguredEndpoints(
    const std::map<std::string, std::string>& endpoints);

// Resolves an endpoint URL: a path ("/" alone, or "/" not followed by a
// second "/") against the origin, anything else as an absolute URL. Only
// "https" and "wss" results are accepted.
[[nodiscard]] bool ResolveEndpointUrl(std::string_view text,
                                      const url::SecurityOrigin& origin,
                                      url::CanonicalURL* out);

}  // namespace net

#endif  // NET_REPORTING_REPORTING_HEADER_PARSER_H_
