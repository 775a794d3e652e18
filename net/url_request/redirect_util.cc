/*
 * Works out what the next hop of a redirected request looks like and edits the request's headers
 * to match. ComputeRedirectDescriptor turns the old request and the response's status, location
 * and policy header into a descriptor; UpdateRequestForRedirect then takes it, with the same old
 * method and URL, and changes the headers in place. The referrer goes through
 * ReferrerAllowedByPolicy, which reads a feature and hands over to the variant that takes the cap
 * as an argument. No state is kept between calls.
 */
#include "net/url_request/redirect_util.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "url/url_replacements.h"

namespace net {
namespace {

constexpr base::Feature kCapReferrerToOriginOnCrossOrigin{
    "CapReferrerToOriginOnCrossOrigin", base::FEATURE_DISABLED_BY_DEFAULT};

// Names must be lower case: LookUpPolicyToken lowers the token before comparing, so an entry with
// a capital would not be found.
struct PolicyToken {
  std::string_view name;
  ReferrerPolicy policy;
};

// Sorted by name for the binary search.
constexpr std::array<PolicyToken, 8> kPolicyTokens = {{
    {"no-referrer", ReferrerPolicy::kNoReferrer},
    {"no-referrer-when-downgrade", ReferrerPolicy::kNoReferrerWhenDowngrade},
    {"origin", ReferrerPolicy::kOrigin},
    {"origin-when-cross-origin", ReferrerPolicy::kOriginWhenCrossOrigin},
    {"same-origin", ReferrerPolicy::kSameOrigin},
    {"strict-origin", ReferrerPolicy::kStrictOrigin},
    {"strict-origin-when-cross-origin",
     ReferrerPolicy::kStrictOriginWhenCrossOrigin},
    {"unsafe-url", ReferrerPolicy::kUnsafeUrl},
}};

std::optional<ReferrerPolicy> LookUpPolicyToken(std::string_view token) {
  const std::string lower = base::LowercaseAscii(token);
  // The first entry not less than the key need not be a match: "made-up" lands on "no-referrer",
  // and a key sorting after "unsafe-url" lands on end(). Hence both checks below.
  auto it = std::lower_bound(
      kPolicyTokens.begin(), kPolicyTokens.end(), lower,
      [](const PolicyToken& entry, const std::string& key) {
        return entry.name < key;
      });
  if (it == kPolicyTokens.end() || it->name != lower) return std::nullopt;
  return it->policy;
}

// Methods are compared with case, so "post" with 302 stays "post". PUT becomes GET with 303 but
// stays PUT with 302; 307 and 308 change nothing.
std::string NewMethod(std::string_view old_method, int32_t status_code) {
  if (status_code == 303) {
    return old_method == "HEAD" ? std::string("HEAD") : std::string("GET");
  }
  if ((status_code == 301 || status_code == 302) && old_method == "POST") {
    return "GET";
  }
  return std::string(old_method);
}

bool HasFragment(const url::CanonicalURL& url) {
  return url.parsed().component(url::REF).is_valid();
}

// Any other scheme counts as not cryptographic, so going from "https" to it is a downgrade for the
// referrer policies.
bool IsCryptographic(const url::CanonicalURL& url) {
  return url.HasScheme("https") || url.HasScheme("wss");
}

}  // namespace

RedirectDescriptor ComputeRedirectDescriptor(
    std::string_view old_method, const url::CanonicalURL& old_url,
    const SiteForCookies& old_site_for_cookies, int32_t first_party_url_policy,
    ReferrerPolicy old_referrer_policy, std::string_view old_referrer,
    const std::optional<url::SecurityOrigin>& initiator, int32_t status_code,
    const url::CanonicalURL& new_location,
    const std::optional<std::string>& referrer_policy_header,
    bool insecure_scheme_was_upgraded, bool copy_fragment,
    bool is_signed_exchange_fallback) {
  RedirectDescriptor redirect;
  redirect.initiator = initiator;
  redirect.status_code = status_code;
  redirect.new_method = NewMethod(old_method, status_code);
  redirect.new_url = new_location;
  if (old_url.is_valid() && HasFragment(old_url) && copy_fragment &&
      !HasFragment(new_location)) {
    url::URLReplacements replacements;
    const std::string fragment(old_url.ComponentView(url::REF));
    replacements.SetText(url::REF, fragment);
    redirect.new_url = new_location.WithReplacedComponents(replacements);
  }
  redirect.insecure_scheme_was_upgraded = insecure_scheme_was_upgraded;
  redirect.is_signed_exchange_fallback = is_signed_exchange_fallback;
  redirect.new_site_for_cookies = first_party_url_policy == 1
                                      ? SiteForCookiesFromUrl(redirect.new_url)
                                      : old_site_for_cookies;
  redirect.new_referrer_policy = old_referrer_policy;
  // A policy sent with the redirect already governs this hop's referrer, so it is settled first. A
  // header without a known token leaves the old policy in place.
  if (referrer_policy_header) {
    if (auto parsed = ParseReferrerPolicyHeader(*referrer_policy_header)) {
      redirect.new_referrer_policy = *parsed;
    }
  }
  // Starts from the request's old referrer, not from old_url: the URL that redirects does not
  // become the referrer.
  const url::CanonicalURL allowed =
      ReferrerAllowedByPolicy(redirect.new_referrer_policy,
                              url::CanonicalURL(old_referrer), redirect.new_url);
  redirect.new_referrer = allowed.is_valid() ? allowed.spec() : std::string();
  return redirect;
}

void UpdateRequestForRedirect(
    const url::CanonicalURL& old_url, std::string_view old_method,
    const RedirectDescriptor& redirect,
    const std::optional<std::vector<std::string>>& removed_headers,
    const std::optional<HttpRequestHeaders>& modified_headers,
    HttpRequestHeaders* headers, bool* body_must_go) {
  *body_must_go = false;
  // Removals come first and modified_headers last, so a name in both ends up with the modified
  // value.
  if (removed_headers) {
    for (const std::string& name : *removed_headers) headers->Erase(name);
  }
  // `old_method` has to be the method the descriptor was computed from, or an unchanged method
  // would look changed and cost the request its body.
  if (redirect.new_method != old_method) {
    for (std::string_view name :
         {"Origin", "Content-Length", "Content-Type", "Content-Encoding",
          "Content-Language", "Content-Location"}) {
      headers->Erase(name);
    }
    *body_must_go = true;
  }
  // After a method change "Origin" is already gone, so a POST turned into a cross-origin GET ends
  // with none, not with "null".
  if (!url::SecurityOrigin::IsSameOriginURLs(redirect.new_url, old_url) &&
      headers->Lookup("Origin")) {
    // The text of an opaque origin: the next hop must not learn the old one.
    headers->Put("Origin", "null");
  }
  if (modified_headers) headers->AddAllFrom(*modified_headers);
}

url::CanonicalURL ReferrerAllowedByPolicy(ReferrerPolicy policy,
                                          const url::CanonicalURL& referrer,
                                          const url::CanonicalURL& destination,
                                          bool* same_origin_out) {
  return ReferrerAllowedByPolicyWithCap(
      policy, referrer, destination,
      base::IsFeatureEnabled(kCapReferrerToOriginOnCrossOrigin),
      same_origin_out);
}

url::CanonicalURL ReferrerAllowedByPolicyWithCap(
    ReferrerPolicy policy, const url::CanonicalURL& referrer,
    const url::CanonicalURL& destination, bool cap_to_origin_on_cross_origin,
    bool* same_origin_out) {
  const url::CanonicalURL stripped = referrer.ForReferrer();
  const bool overly_long = stripped.spec().size() > kMaxReferrerLength;
  const bool same_origin =
      url::SecurityOrigin::IsSameOriginURLs(referrer, destination);
  // Written before the policy is looked at, so the caller gets it even when no referrer is
  // allowed.
  if (same_origin_out) *same_origin_out = same_origin;
  // Policies that would send the full URL to another origin send only the
  // origin while the cap holds.
  const bool cap_cross_origin = cap_to_origin_on_cross_origin && !same_origin;
  const bool downgrade =
      IsCryptographic(referrer) && !IsCryptographic(destination);
  const url::CanonicalURL reduced = stripped.OriginPart();
  const url::CanonicalURL& by_length =
      (overly_long || cap_cross_origin) ? reduced : stripped;
  // The cap needs no mention here, as a cross-origin hop gets the origin anyway.
  const url::CanonicalURL& by_cross_origin =
      (!same_origin || overly_long) ? reduced : stripped;
  switch (policy) {
    case ReferrerPolicy::kNoReferrerWhenDowngrade:
      return downgrade ? url::CanonicalURL() : by_length;
    case ReferrerPolicy::kStrictOriginWhenCrossOrigin:
      return downgrade ? url::CanonicalURL() : by_cross_origin;
    case ReferrerPolicy::kOriginWhenCrossOrigin:
      return by_cross_origin;
    case ReferrerPolicy::kUnsafeUrl:
      return by_length;
    case ReferrerPolicy::kOrigin:
      return reduced;
    case ReferrerPolicy::kSameOrigin:
      // The cap cannot apply here, since a cross-origin hop gets nothing; only length can cut this
      // referrer.
      return same_origin ? by_length : url::CanonicalURL();
    case ReferrerPolicy::kStrictOrigin:
      return downgrade ? url::CanonicalURL() : reduced;
    case ReferrerPolicy::kNoReferrer:
      return url::CanonicalURL();
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  CHECK(false) << "referrer policy " << static_cast<int>(policy);
  return url::CanonicalURL();
}

std::optional<std::string> ReferrerPolicyHeaderValue(
    const HttpResponseHeaders* headers) {
  if (!headers) return std::nullopt;
  return headers->JoinedValue("Referrer-Policy");
}

std::optional<ReferrerPolicy> ParseReferrerPolicyHeader(std::string_view value) {
  const std::vector<std::string_view> tokens = base::SplitTextViews(
      value, ",", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kDropEmpty);
  // Read from the back, so the first hit is the last known token: "unsafe-url, made-up" passes
  // over "made-up" and gives kUnsafeUrl.
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (auto policy = LookUpPolicyToken(*it)) return policy;
  }
  return std::nullopt;
}

std::shared_ptr<HttpResponseHeaders> SynthesizeRedirectHeaders(
    const url::CanonicalURL& target, int32_t status_code,
    std::string_view reason, const HttpRequestHeaders& request_headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status_code) +
                     " Internal Redirect\nLocation: " + target.spec() +
                     "\nCross-Origin-Resource-Policy: Cross-Origin"
                     "\nNon-Authoritative-Reason: " +
                     std::string(reason);
  // CORS checks apply to redirect responses too, so the made-up one has to grant access. The
  // request's own origin is echoed because "*" is not accepted for requests with credentials.
  if (std::optional<std::string> origin = request_headers.Lookup("Origin")) {
    text += "\nAccess-Control-Allow-Origin: " + *origin +
            "\nAccess-Control-Allow-Credentials: true";
  }
  return HttpResponseHeaders::CreateUncounted(HttpText::JoinRawHeaderBlock(text));
}

url::CanonicalURL UpgradeSchemeToSecure(const url::CanonicalURL& url) {
  url::URLReplacements replacements;
  replacements.SetText(url::SCHEME, url.HasScheme("http") ? "https" : "wss");
  return url.WithReplacedComponents(replacements);
}

}  // namespace net
