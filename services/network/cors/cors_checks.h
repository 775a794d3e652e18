// The stateless rules of the CORS protocol as the network service applies
// them: CORS-enabled modes, safelisted and forbidden methods and headers,
// when a request needs a preflight, response tainting and the credentials
// flag, the access check on "Access-Control-Allow-Origin" and
// "Access-Control-Allow-Credentials", the redirect-location check, and the
// response-header helpers of the URL loader (referrer policy, sniffing).
//
// Everything here is pure except the three header-size histograms that
// ContainsForbiddenSecHeader records.

#ifndef SERVICES_NETWORK_CORS_CORS_CHECKS_H_
#define SERVICES_NETWORK_CORS_CORS_CHECKS_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/request_mode.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network::cors {

using lumom::RequestMode;

enum class CredentialsMode : int32_t {
  kOmit = 0,
  kSameOrigin = 1,
  kInclude = 2,
  kOmitAlternate = 3,
  // The same values by the names the CORS rules use for them.
  Omit = kOmit,
  SameOrigin = kSameOrigin,
  Include = kInclude,
  OmitAlternate = kOmitAlternate,
};

// Response tainting.
enum class FetchResponseType : int32_t {
  kBasic = 0,
  kCors = 1,
  kOpaque = 4,
  kOpaqueRedirect = 5,
  // The same values by the names the CORS rules use for them.
  Basic = kBasic,
  Cors = kCors,
  Opaque = kOpaque,
  OpaqueRedirect = kOpaqueRedirect,
};

enum class PreflightPolicy : int32_t {
  kConsiderPreflight = 0,
  kPreventPreflight = 1,
};

enum class PreflightReason : int32_t {
  kCorsWithForcedPreflightMode = 0,
  kDisallowedMethod = 1,
  kDisallowedHeader = 2,
};

// "cors_with_forced_preflight_mode", "disallowed_method",
// "disallowed_header".
std::string_view PreflightReasonName(PreflightReason reason);

// The answer of an origin access list for a (source origin, URL) pair.
enum class OriginAccessState : int32_t {
  kAllowed = 0,
  kBlocked = 1,
  kNotListed = 2,
};

enum class CorsError : int32_t {
  kModeDisallowsCrossOrigin = 0,
  kWildcardWithCredentials = 2,
  kAllowOriginMissing = 3,
  kAllowOriginMultiple = 4,
  kAllowOriginInvalid = 5,
  kAllowOriginMismatch = 6,
  kAllowCredentialsInvalid = 7,
  kSchemeNotCorsEnabled = 8,
  kPreflightStatusNotOk = 9,
  kPreflightRedirected = 10,
  kPreflightWildcardWithCredentials = 11,
  kPreflightAllowOriginMissing = 12,
  kPreflightAllowOriginMultiple = 13,
  kPreflightAllowOriginInvalid = 14,
  kPreflightAllowOriginMismatch = 15,
  kPreflightAllowCredentialsInvalid = 16,
  kAllowMethodsInvalid = 17,
  kAllowHeadersInvalid = 18,
  kMethodNotAllowedByPreflight = 19,
  kHeaderNotAllowedByPreflight = 20,
  kRedirectHasCredentials = 21,
  // The same values by the names the CORS rules use for them.
  ModeDisallowsCrossOrigin = kModeDisallowsCrossOrigin,
  WildcardWithCredentials = kWildcardWithCredentials,
  AllowOriginMissing = kAllowOriginMissing,
  AllowOriginMultiple = kAllowOriginMultiple,
  AllowOriginInvalid = kAllowOriginInvalid,
  AllowOriginMismatch = kAllowOriginMismatch,
  AllowCredentialsInvalid = kAllowCredentialsInvalid,
  SchemeNotCorsEnabled = kSchemeNotCorsEnabled,
  PreflightStatusNotOk = kPreflightStatusNotOk,
  PreflightRedirected = kPreflightRedirected,
  PreflightWildcardWithCredentials = kPreflightWildcardWithCredentials,
  PreflightAllowOriginMissing = kPreflightAllowOriginMissing,
  PreflightAllowOriginMultiple = kPreflightAllowOriginMultiple,
  PreflightAllowOriginInvalid = kPreflightAllowOriginInvalid,
  PreflightAllowOriginMismatch = kPreflightAllowOriginMismatch,
  PreflightAllowCredentialsInvalid = kPreflightAllowCredentialsInvalid,
  AllowMethodsInvalid = kAllowMethodsInvalid,
  AllowHeadersInvalid = kAllowHeadersInvalid,
  MethodNotAllowedByPreflight = kMethodNotAllowedByPreflight,
  HeaderNotAllowedByPreflight = kHeaderNotAllowedByPreflight,
  RedirectHasCredentials = kRedirectHasCredentials,
};

// The error of a failed CORS check with the offending text, if any.
struct CorsErrorStatus {
  CorsError cors_error = CorsError::kModeDisallowsCrossOrigin;
  std::string detail_text;
  bool has_authorization_covered_by_wildcard_on_preflight = false;

  friend bool operator==(const CorsErrorStatus&,
                         const CorsErrorStatus&) = default;
};

// The preflight counterpart of an access-check error (2-7 become 11-16);
// other errors are returned unchanged.
CorsError ToPreflightError(CorsError error);

// The allow/block lists that may exempt an origin from the CORS checks.
class OriginAccessRules {
 public:
  virtual ~OriginAccessRules() = default;
  virtual OriginAccessState CheckAccessState(
      const url::SecurityOrigin& source_origin,
      const url::CanonicalURL& destination) const = 0;
};

// What NeedsPreflight reads of a request.
struct PreflightInputs {
  RequestMode mode = RequestMode::kNoCors;
  std::string_view method;
  const net::HttpRequestHeaders* headers = nullptr;
  bool is_revalidating = false;
  // The trusted permission to send the ad-auction content type.
  bool allow_ad_auction_content_type = false;
  PreflightPolicy preflight_policy = PreflightPolicy::kConsiderPreflight;
};

bool IsCorsEnabledRequestMode(RequestMode mode);
// False for "no-cors" and "navigate"; else whether the initiator is not
// same-origin with `url` (a missing initiator counts as cross-origin).
bool ShouldCheckCors(const url::CanonicalURL& url,
                     const std::optional<url::SecurityOrigin>& initiator,
                     RequestMode mode);

bool IsCorsSafelistedMethod(std::string_view method);
bool IsForbiddenMethod(std::string_view method);
bool IsCorsUnsafeRequestHeaderByte(char byte);
bool IsCorsSafelistedContentType(std::string_view value,
                                 bool allow_ad_auction_content_type);
bool IsCorsSafelistedHeader(std::string_view name, std::string_view value,
                            bool allow_ad_auction_content_type);

// The lower-cased names of the headers that make a request need a
// preflight, in header order.
std::vector<std::string> CorsUnsafeNotForbiddenRequestHeaderNames(
    const net::HttpRequestHeaders& headers, bool is_revalidating,
    bool allow_ad_auction_content_type);

std::optional<PreflightReason> NeedsPreflight(const PreflightInputs& request);

FetchResponseType CalculateResponseTainting(
    const url::CanonicalURL& url, RequestMode mode,
    const std::optional<url::SecurityOrigin>& initiator,
    const std::optional<url::SecurityOrigin>& isolated_world_origin,
    bool cors_flag, bool tainted, const OriginAccessRules& access_rules);

bool CalculateCredentialsFlag(CredentialsMode mode,
                              FetchResponseType response_tainting);

// Nothing on success, else the error.
[[nodiscard]] std::optional<CorsErrorStatus> CheckAccess(
    const url::CanonicalURL& response_url,
    const std::optional<std::string>& allow_origin_header,
    const std::optional<std::string>& allow_credentials_header,
    CredentialsMode credentials_mode, const url::SecurityOrigin& origin);

[[nodiscard]] std::optional<CorsErrorStatus> CheckRedirectLocation(
    const url::CanonicalURL& url, RequestMode mode,
    const std::optional<url::SecurityOrigin>& initiator, bool cors_flag,
    bool tainted);

bool MayKeepOriginHeader(const OriginAccessRules& access_rules,
                         const std::optional<url::SecurityOrigin>& initiator,
                         const url::CanonicalURL& url);

// Whether a client may set this header at all (hop-by-hop and proxy
// headers may not).
bool IsSafeRequestHeaderForCors(std::string_view name, std::string_view value);
bool AreRequestHeadersSafe(const net::HttpRequestHeaders& headers);

// True when a "Sec-" header that clients other than the browser may not
// send is present (the headers are then left as they were). Otherwise the
// allowed over-long values are cut to their limits and the answer is false.
bool ContainsForbiddenSecHeader(net::HttpRequestHeaders* headers);

// The referrer policy of "Referrer-Policy": 0 "unsafe-url", 1 the default
// (no header or no known token), 2 "no-referrer-when-downgrade",
// 3 "no-referrer", 4 "origin", 5 "origin-when-cross-origin",
// 6 "strict-origin-when-cross-origin", 7 "same-origin", 8 "strict-origin".
[[nodiscard]] int32_t ParseReferrerPolicyHeader(
    const net::HttpResponseHeaders* headers);

bool ShouldSniffContent(const url::CanonicalURL& url,
                        const net::HttpResponseHeaders* headers,
                        std::string_view mime_type);

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_CORS_CHECKS_H_
