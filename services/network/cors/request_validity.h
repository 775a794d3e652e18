// The checks a CORS URL loader factory applies to every request before it
// creates a loader, and the comparison of a request's initiator with the
// factory's initiator origin lock.

#ifndef SERVICES_NETWORK_CORS_REQUEST_VALIDITY_H_
#define SERVICES_NETWORK_CORS_REQUEST_VALIDITY_H_

#include <stdint.h>

#include <optional>
#include <set>
#include <string>

#include "base/feature_list.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "url/security_origin.h"

namespace network::cors {

enum class InitiatorLockVerdict : int32_t {
  kNoLock = 1,
  kNoInitiator = 2,
  kCompatible = 3,
  kMismatch = 4,
  // The same values by the names the CORS rules use for them.
  NoLock = kNoLock,
  NoInitiator = kNoInitiator,
  Compatible = kCompatible,
  Mismatch = kMismatch,
};

InitiatorLockVerdict CompareInitiatorWithLock(
    const std::optional<url::SecurityOrigin>& lock,
    const std::optional<url::SecurityOrigin>& initiator);

// The load flags and options the checks look at.
inline constexpr int32_t kLoadRestrictedPrefetchForMainFrame = 0x4000;
inline constexpr int32_t kLoadFlagsAllowedForUntrusted = 0x6e1f;
inline constexpr int32_t kInternalLoadFlags = 0x10000 | 0x20000;
inline constexpr uint32_t kURLLoadOptionAsCorsPreflight = 0x80;

// What the checks read of the factory and its context.
struct FactoryFacts {
  bool is_trusted = false;
  bool is_browser_process = true;
  bool disable_web_security = false;
  bool require_cross_site_request_for_cookies = false;
  std::optional<url::SecurityOrigin> request_initiator_origin_lock;
  // Whether the context's request context is bound to a network.
  bool bound_to_network = false;
  // The context's CORS-exempt header names; null for none.
  const std::set<std::string>* cors_exempt_header_names = nullptr;
  bool has_trust_token_store = false;
  int32_t trust_token_issuance_policy = 0;
  int32_t trust_token_redemption_policy = 0;
  // The context's origin access list; null answers "not listed".
  const OriginAccessRules* access_rules = nullptr;
};

struct RequestValidity {
  bool valid = true;
  // The text of the bad-message report that closes the factory connection;
  // unset for a failure without a report.
  std::optional<std::string> bad_message;
  // A warning to log, when the check that failed logs one.
  std::optional<std::string> warning;
  // Set when the initiator did not match the factory's lock: the lock as
  // the crash annotation "request_initiator_origin_lock" names it while the
  // report is made.
  std::optional<std::string> initiator_lock_annotation;
};

// Lets a client that decodes the content itself ask for that.
extern const base::Feature kRendererSideContentDecoding;

// Runs the checks in order and stops at the first failure. Over-long
// allowed "Sec-" values of a non-browser request are cut in `request`.
RequestValidity IsValidRequest(const FactoryFacts& factory,
                               lumom::URLRequestRecord* request,
                               uint32_t options, int32_t annotation_hash);

// Conversions of the request's records into the network stack's types.
url::CanonicalURL ToCanonicalURL(const lumom::URLRecord& record);
std::optional<url::SecurityOrigin> ToSecurityOrigin(
    const lumom::OriginRecord& record);
std::optional<url::SecurityOrigin> ToSecurityOrigin(
    const std::optional<lumom::OriginRecord>& record);
net::HttpRequestHeaders ToHttpRequestHeaders(
    const lumom::HttpRequestHeadersRecord& record);
lumom::HttpRequestHeadersRecord ToHeadersRecord(
    const net::HttpRequestHeaders& headers);

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_REQUEST_VALIDITY_H_
