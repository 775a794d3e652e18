// The rules every redirect of a request follows, whatever produced it: the
// method, URL, site for cookies, referrer and referrer policy of the next
// hop, how the request headers and body change, which referrer a policy
// allows, and the headers of the internal redirects the stack makes up.

#ifndef NET_URL_REQUEST_REDIRECT_UTIL_H_
#define NET_URL_REQUEST_REDIRECT_UTIL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookies/site_for_cookies.h"
#include "net/http/http_request_headers.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class HttpResponseHeaders;

// The values of the Referrer-Policy header, by their wire names.
enum class ReferrerPolicy : int32_t {
  kNoReferrerWhenDowngrade = 0,
  kStrictOriginWhenCrossOrigin = 1,
  kOriginWhenCrossOrigin = 2,
  kUnsafeUrl = 3,
  kOrigin = 4,
  kSameOrigin = 5,
  kStrictOrigin = 6,
  kNoReferrer = 7,
};

// Referrers longer than this are cut to their origin by most policies.
inline constexpr size_t kMaxReferrerLength = 4096;

// One redirect: what the next hop of the request looks like.
struct RedirectDescriptor {
  std::optional<url::SecurityOrigin> initiator;
  int32_t status_code = -1;
  std::string new_method;
  url::CanonicalURL new_url;
  SiteForCookies new_site_for_cookies;
  std::string new_referrer;
  bool insecure_scheme_was_upgraded = false;
  bool is_signed_exchange_fallback = false;
  ReferrerPolicy new_referrer_policy = ReferrerPolicy::kNoReferrerWhenDowngrade;
};

// `first_party_url_policy` 1 takes the new site for cookies from the new
// URL; 0 keeps the old one.
RedirectDescriptor ComputeRedirectDescriptor(
    std::string_view old_method, const url::CanonicalURL& old_url,
    const SiteForCookies& old_site_for_cookies, int32_t first_party_url_policy,
    ReferrerPolicy old_referrer_policy, std::string_view old_referrer,
    const std::optional<url::SecurityOrigin>& initiator, int32_t status_code,
    const url::CanonicalURL& new_location,
    const std::optional<std::string>& referrer_policy_header,
    bool insecure_scheme_was_upgraded, bool copy_fragment,
    bool is_signed_exchange_fallback = false);

// Applies the removals, the method change (which drops the body and its
// headers) and the opaque "Origin" of a cross-origin hop to `headers`.
void UpdateRequestForRedirect(
    const url::CanonicalURL& old_url, std::string_view old_method,
    const RedirectDescriptor& redirect,
    const std::optional<std::vector<std::string>>& removed_headers,
    const std::optional<HttpRequestHeaders>& modified_headers,
    HttpRequestHeaders* headers, bool* body_must_go);

// The referrer that `policy` lets `referrer` send to `destination`; the
// empty URL for none. The feature "CapReferrerToOriginOnCrossOrigin" decides
// whether a cross-origin referrer is cut to its origin under every policy.
url::CanonicalURL ReferrerAllowedByPolicy(ReferrerPolicy policy,
                                          const url::CanonicalURL& referrer,
                                          const url::CanonicalURL& destination,
                                          bool* same_origin = nullptr);

// The same with the cross-origin cap given, not read from the feature; lets
// tests reach the capped path, which the feature's default keeps off.
url::CanonicalURL ReferrerAllowedByPolicyWithCap(
    ReferrerPolicy policy, const url::CanonicalURL& referrer,
    const url::CanonicalURL& destination, bool cap_to_origin_on_cross_origin,
    bool* same_origin = nullptr);

// The joined "Referrer-Policy" value; none without headers or header.
std::optional<std::string> ReferrerPolicyHeaderValue(
    const HttpResponseHeaders* headers);
// The last recognised token of the header value wins; none without one.
std::optional<ReferrerPolicy> ParseReferrerPolicyHeader(std::string_view value);

// The response head of an internal redirect to `target`.
std::shared_ptr<HttpResponseHeaders> SynthesizeRedirectHeaders(
    const url::CanonicalURL& target, int32_t status_code,
    std::string_view reason, const HttpRequestHeaders& request_headers);

// "http" becomes "https"; any other scheme "wss" (callers pass only "http"
// and "ws" URLs).
url::CanonicalURL UpgradeSchemeToSecure(const url::CanonicalURL& url);

}  // namespace net

#endif  // NET_URL_REQUEST_REDIRECT_UTIL_H_
