// "Connection-Allowlist" and "Connection-Allowlist-Report-Only": the URL
// patterns a document may connect to, with switches for redirects and
// real-time connections; problems become numbered issue codes.
// "Integrity-Policy" and "Integrity-Policy-Report-Only": blocked
// destinations, accepted integrity sources and reporting endpoints;
// problems become English messages.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_CONNECTION_ALLOWLIST_H_
#define SERVICES_NETWORK_PUBLIC_CPP_CONNECTION_ALLOWLIST_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/token.h"
#include "url/canonical_url.h"

namespace net {
class HttpResponseHeaders;
}

namespace network {

// The values travel in messages: keep them.
enum class ConnectionAllowlistIssue : int32_t {
  kInvalidHeader = 0,
  kMoreThanOneList = 1,
  kItemNotInnerList = 2,
  kInvalidAllowlistItemType = 3,
  kReportingEndpointNotToken = 4,
  kInvalidUrlPattern = 5,
};

enum class ConnectionAllowlistAction : int32_t { kAllow = 0, kBlock = 1 };

struct ConnectionAllowlist {
  std::vector<std::string> patterns;
  std::optional<std::string> reporting_endpoint;
  std::vector<ConnectionAllowlistIssue> issues;
  ConnectionAllowlistAction redirects = ConnectionAllowlistAction::kBlock;
  ConnectionAllowlistAction webrtc = ConnectionAllowlistAction::kBlock;
  friend bool operator==(const ConnectionAllowlist&,
                         const ConnectionAllowlist&) = default;
};

struct ConnectionAllowlists {
  // Set only when one of the two headers is present.
  url::CanonicalURL url;
  std::optional<ConnectionAllowlist> enforced;
  std::optional<ConnectionAllowlist> report_only;
  // Never set by the parser.
  std::optional<base::OpaqueToken> token;
};

// Absent for an empty value.
[[nodiscard]] std::optional<ConnectionAllowlist> ParseConnectionAllowlist(
    std::string_view value, const url::CanonicalURL& response_url);
ConnectionAllowlists ParseConnectionAllowlists(
    const net::HttpResponseHeaders& headers,
    const url::CanonicalURL& response_url);

// Where the URL loader sends the issue codes of a response.
class ConnectionAllowlistIssueObserver {
 public:
  virtual ~ConnectionAllowlistIssueObserver() = default;
  virtual void OnConnectionAllowlistIssue(
      std::string_view request_id, const url::CanonicalURL& url,
      ConnectionAllowlistIssue issue) = 0;
};

// One observer call per issue, the enforced list's first; nothing without
// an observer or with an empty request id.
void ReportConnectionAllowlistIssues(
    const ConnectionAllowlists& allowlists,
    ConnectionAllowlistIssueObserver* observer, std::string_view request_id,
    const url::CanonicalURL& url);

enum class IntegrityPolicyDestination : int32_t { kScript = 0 };
enum class IntegrityPolicySource : int32_t { kInline = 0 };

struct IntegrityPolicy {
  std::set<IntegrityPolicyDestination> blocked_destinations;
  std::set<IntegrityPolicySource> sources;
  std::vector<std::string> endpoints;
  std::vector<std::string> parsing_errors;
  friend bool operator==(const IntegrityPolicy&,
                         const IntegrityPolicy&) = default;
};

enum class IntegrityPolicyHeaderType { kEnforce = 0, kReportOnly = 1 };

IntegrityPolicy ParseIntegrityPolicy(const net::HttpResponseHeaders& headers,
                                     IntegrityPolicyHeaderType which);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_CONNECTION_ALLOWLIST_H_
