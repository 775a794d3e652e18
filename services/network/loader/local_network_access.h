// The "less public" rule of loads: IP address spaces (with the
// "ip-address-space-overrides" switch), the space a URL demands or a
// response came from, and the per-load checker that tells whether a
// connection to an endpoint may be used.

#ifndef SERVICES_NETWORK_LOADER_LOCAL_NETWORK_ACCESS_H_
#define SERVICES_NETWORK_LOADER_LOCAL_NETWORK_ACCESS_H_

#include <stdint.h>

#include <optional>
#include <string_view>

#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

enum class IPAddressSpace : int32_t {
  kLoopback = 0,
  kLocal = 1,
  kPublic = 2,
  kUnknown = 3,
};
std::string_view IPAddressSpaceName(IPAddressSpace space);

enum class LocalNetworkRequestPolicy : int32_t {
  kAllow = 0,
  kWarn = 1,
  kBlock = 2,
  kLocalNetworkWarn = 3,
  kLocalNetworkPermission = 4,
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
// The CORS error kind a blocking result is reported with, or nothing.
std::optional<int32_t> LocalNetworkAccessErrorKind(
    LocalNetworkAccessResult result);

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
  LocalNetworkRequestPolicy policy = LocalNetworkRequestPolicy::kAllow;
};

class LocalNetworkAccessChecker {
 public:
  static constexpr uint32_t kBlockLocalOption = 0x100;

  LocalNetworkAccessChecker(const url::CanonicalURL& url,
                            std::optional<url::SecurityOrigin> initiator,
                            std::optional<ClientAddressState> client,
                            IPAddressSpace required_space, uint32_t options);

  LocalNetworkAccessResult Check(const ResponseTransport& transport);
  LocalNetworkAccessResult Check(const net::IPEndPoint& endpoint);
  void ResetForRedirect(const url::CanonicalURL& new_url);
  void ResetForRetry() { last_checked_space_.reset(); }

  IPAddressSpace ClientAddressSpace() const {
    return client_ ? client_->space : IPAddressSpace::kUnknown;
  }
  std::optional<IPAddressSpace> last_checked_space() const {
    return last_checked_space_;
  }
  IPAddressSpace required_space() const { return required_space_; }

 private:
  void SetURL(const url::CanonicalURL& url);
  LocalNetworkAccessResult Decide(IPAddressSpace resource_space) const;
  LocalNetworkAccessResult Record(IPAddressSpace resource_space);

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
