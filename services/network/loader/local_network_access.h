// The "less public" rule of loads: IP address spaces (with the
// "ip-address-space-overrides" switch), the space a URL demands or a
// response came from, and the per-load checker that tells whether a
// connection to an endpoint may be used.

#ifndef SERVICES_NETWORK_LOADER_LOCAL_NETWORK_ACCESS_H_
#define SERVICES_NETWORK_LOADER_LOCAL_NETWORK_ACCESS_H_

#include <stdint.h>

#include <optional>
#include <string_view>

#include "base/feature_list.h"
#include "base/values.h"

#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// On by default: a request's required space must match its target, and a
// local client may reach loopback (both count as one level below public).
// Off: no required-space check, and loopback is less public than local.
extern const base::Feature kLocalNetworkAccessChecks;

enum class IPAddressSpace : int32_t {
  kLoopback = 0,
  kLocal = 1,
  kPublic = 2,
  kUnknown = 3,
};
std::string_view IPAddressSpaceName(IPAddressSpace space);

enum class LocalNetworkRequestPolicy : int32_t {
  Allow = 0,
  Warn = 1,
  Block = 2,
  LocalNetworkWarn = 3,
  LocalNetworkPermission = 4,
};

enum class LocalNetworkAccessResult : int32_t {
  kAllowedMissingClientSecurityState = 0,
  kAllowedNoLessPublic = 1,
  kAllowedByPolicyAllow = 2,
  kAllowedByPolicyWarn = 3,
  kBlockedByLoadOption = 4,
  kBlockedByPolicyBlock = 5,
  kBlockedByInconsistentIpAddressSpace = 11,
  kAllowedPotentiallyTrustworthySameOrigin = 12,
  kLNAPermissionRequired = 13,
  kLNAAllowedByPolicyWarn = 14,
  kBlockedByRequiredIpAddressSpaceMismatch = 15,
};
std::string_view LocalNetworkAccessResultName(LocalNetworkAccessResult result);
// The CORS error kinds of blocking results; they continue the numbering of
// cors::CorsError.
enum class LocalNetworkErrorKind : int32_t {
  InsecureLocalNetwork = 22,
  InvalidLocalNetworkAccess = 23,
  LocalNetworkAccessPermissionRequired = 24,
};
// The error kind a blocking result is reported with, or nothing.
std::optional<LocalNetworkErrorKind> LocalNetworkAccessErrorKind(
    LocalNetworkAccessResult result);

// How a connection reaches its server, as the connection check sees it:
// 0 direct, 1 proxied, 2 a cache entry fetched directly, 3 one fetched
// through a proxy. Names as logs print them ("unknown" past 3).
std::string_view TransportTypeName(int32_t type);

// The observer's answer to a question for local-network permission.
enum class LocalNetworkPermissionAnswer : int32_t {
  kGranted = 0,
  kDenied = 1,
  // The address came from a cache: ask the network instead.
  kRetryDueToCache = 2,
};
// "granted", "denied", "retryDueToCache", else "unknown".
std::string_view LocalNetworkPermissionAnswerName(int32_t answer);

IPAddressSpace ClassifyEndpoint(const net::IPAddress& address, uint16_t port);
// The built-in table alone, without overrides.
IPAddressSpace ClassifyAddressBuiltIn(const net::IPAddress& address);
std::optional<IPAddressSpace> TargetSpaceFromURL(const url::CanonicalURL& url);

// For tests: replaces the overrides that the switch would give, as the
// switch's text.
void SetAddressSpaceOverridesForTesting(std::string_view text);

// Where a response came from.
struct ResponseTransport {
  // 0 direct, 1 proxied, 2 cached, 3 cached from a proxy.
  int32_t type = 0;
  net::IPEndPoint endpoint;
  std::optional<IPAddressSpace> explicit_space;
};
IPAddressSpace ResponseAddressSpace(
    const url::CanonicalURL& url,
    const std::optional<ResponseTransport>& transport,
    bool treat_as_public_address);

// What the checker reads of the client security state.
struct ClientAddressState {
  IPAddressSpace space = IPAddressSpace::kUnknown;
  LocalNetworkRequestPolicy policy = LocalNetworkRequestPolicy::Allow;
};

class LocalNetworkAccessChecker;

// Logs the answer (when `net_log` is given and captures) as
// LOCAL_NETWORK_ACCESS_PERMISSION_REQUESTED with the asked (resource)
// space, the client's space when the caller knows it, the transport and
// the answer's name.
void LogLocalNetworkPermissionAnswer(
    const net::SourcedNetLog* net_log, IPAddressSpace space,
    int32_t transport_type, int32_t answer,
    std::optional<IPAddressSpace> client_space = std::nullopt);

// What a load does with the observer's permission answer: logs it as
// above, with the checker's client space, and gives the connection's result: OK when
// granted; ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY
// after forgetting the checked space when the answer asks for a retry past
// the cache; ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS for any other answer.
[[nodiscard]] int ApplyLocalNetworkPermissionAnswer(
    LocalNetworkAccessChecker& checker, const net::SourcedNetLog* net_log,
    IPAddressSpace space, int32_t transport_type, int32_t answer);

// The parameters of a LOCAL_NETWORK_ACCESS_CHECK event.
base::DictValue LocalNetworkCheckParams(IPAddressSpace client_space,
                                        IPAddressSpace resource_space,
                                        LocalNetworkAccessResult result);

class LocalNetworkAccessChecker {
 public:
  static constexpr uint32_t kBlockLocalOption = 0x100;

  LocalNetworkAccessChecker(const url::CanonicalURL& url,
                            std::optional<url::SecurityOrigin> initiator,
                            std::optional<ClientAddressState> client,
                            IPAddressSpace required_space, uint32_t options);

  [[nodiscard]] LocalNetworkAccessResult Check(
      const ResponseTransport& transport);
  [[nodiscard]] LocalNetworkAccessResult Check(const net::IPEndPoint& endpoint);
  // The check for a target whose space is already known (from its URL).
  [[nodiscard]] LocalNetworkAccessResult CheckSpace(IPAddressSpace space) {
    return Record(space);
  }
  void ResetForRedirect(const url::CanonicalURL& new_url);
  void ResetForRetry() { last_checked_space_.reset(); }

  IPAddressSpace ClientAddressSpace() const {
    return client_ ? client_->space : IPAddressSpace::kUnknown;
  }
  std::optional<IPAddressSpace> last_checked_space() const {
    return last_checked_space_;
  }
  IPAddressSpace required_space() const { return required_space_; }
  // Whether the load's options block loopback and local targets.
  bool block_local_by_option() const { return block_local_by_option_; }
  // Of the URL being checked: whether its scheme is exactly "http", the
  // host when it is an IP literal in the local space (without overrides),
  // and whether it is potentially trustworthy and same-origin with the
  // initiator.
  bool url_is_http() const { return url_is_http_; }
  const std::optional<net::IPAddress>& url_local_ip() const {
    return url_local_ip_;
  }
  bool trustworthy_same_origin() const { return trustworthy_same_origin_; }

 private:
  void SetURL(const url::CanonicalURL& url);
  [[nodiscard]] LocalNetworkAccessResult Decide(
      IPAddressSpace resource_space) const;
  [[nodiscard]] LocalNetworkAccessResult Record(IPAddressSpace resource_space);

  std::optional<ClientAddressState> client_;
  bool block_local_by_option_;
  bool url_is_http_ = false;
  std::optional<net::IPAddress> url_local_ip_;
  std::optional<IPAddressSpace> last_checked_space_;
  std::optional<url::SecurityOrigin> initiator_;
  bool trustworthy_same_origin_ = false;
  IPAddressSpace required_space_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_LOCAL_NETWORK_ACCESS_H_
