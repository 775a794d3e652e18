/*
 * Decides whether a factory may start a load for a request, and supplies the conversions between
 * wire records and network stack types that the decision needs. IsValidRequest walks numbered
 * steps and returns at the first failure, so the order of the steps settles which text a request
 * with several faults gets. Failures are built by Report, which carries a bad message, or by
 * FailQuietly, which carries at most a warning. The factory facts are only read, but the request's
 * headers may be rewritten on the way, and later steps see the rewritten ones.
 */
#include "services/network/cors/request_validity.h"

#include <string_view>
#include <utility>

#include "base/feature_list.h"
#include "base/token.h"
#include "net/http/http_util.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/bindings/request_mode.h"

namespace network::cors {

// Off unless overridden; step 19 refuses requests that ask for client-side decoding while it is
// off.
constinit const base::Feature kRendererSideContentDecoding{
    "RendererSideContentDecoding", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// The request carries destination and redirect mode as plain integers, so these must stay equal to
// the numbers used on the wire.
constexpr int32_t kDestinationDocument = 3;
constexpr int32_t kDestinationWebIdentity = 23;
constexpr int32_t kDestinationEmailVerification = 28;
constexpr int32_t kRedirectModeError = 1;
constexpr int32_t kRedirectModeManual = 2;

// The braces fill RequestValidity by position: valid, bad message, warning, lock annotation.
// Reordering the struct's fields would silently swap the texts, since they share a type.
RequestValidity Report(std::string text,
                       std::optional<std::string> warning = std::nullopt) {
  return RequestValidity{false, std::move(text), std::move(warning),
                         std::nullopt};
}

// Leaves bad_message unset, which tells the caller that the request failed but no report is to be
// made.
RequestValidity FailQuietly(std::optional<std::string> warning = std::nullopt) {
  return RequestValidity{false, std::nullopt, std::move(warning),
                         std::nullopt};
}

// Only scheme and host count; a record that has just a port or a nonce is still null.
bool SiteForCookiesIsNull(const lumom::SiteForCookiesRecord& site) {
  return site.site.site.scheme.empty() && site.site.site.host.empty();
}

}  // namespace

InitiatorLockVerdict CompareInitiatorWithLock(
    const std::optional<url::SecurityOrigin>& lock,
    const std::optional<url::SecurityOrigin>& initiator) {
  if (!lock) return InitiatorLockVerdict::kNoLock;
  if (!initiator) return InitiatorLockVerdict::kNoInitiator;
  if (initiator->opaque()) return InitiatorLockVerdict::kCompatible;
  if (initiator->SameAs(*lock)) return InitiatorLockVerdict::kCompatible;
  return InitiatorLockVerdict::kMismatch;
}

url::CanonicalURL ToCanonicalURL(const lumom::URLRecord& record) {
  return url::CanonicalURL(record.url);
}

// The result is empty when the record's parts do not form a valid origin, such as a host with
// capital letters, so callers must test it even for a record that is present.
std::optional<url::SecurityOrigin> ToSecurityOrigin(
    const lumom::OriginRecord& record) {
  return lumom::OriginOf(record);
}

std::optional<url::SecurityOrigin> ToSecurityOrigin(
    const std::optional<lumom::OriginRecord>& record) {
  if (!record) return std::nullopt;
  return ToSecurityOrigin(*record);
}

net::HttpRequestHeaders ToHttpRequestHeaders(
    const lumom::HttpRequestHeadersRecord& record) {
  net::HttpRequestHeaders headers;
  for (const lumom::HeaderPairRecord& pair : record.headers)
    headers.Put(pair.name, pair.value.value);
  return headers;
}

// Inverse of ToHttpRequestHeaders; step 12 uses the pair to edit headers in network stack form and
// store them back.
lumom::HttpRequestHeadersRecord ToHeadersRecord(
    const net::HttpRequestHeaders& headers) {
  lumom::HttpRequestHeadersRecord record;
  for (const auto& [name, value] : headers.headers())
    record.headers.push_back({name, {value}});
  return record;
}

// The request must not be null. The annotation hash only goes into the text of step 1 and has no
// effect on the outcome.
RequestValidity IsValidRequest(const FactoryFacts& factory,
                               lumom::URLRequestRecord* request,
                               uint32_t options, int32_t annotation_hash) {
  const url::CanonicalURL url = ToCanonicalURL(request->url);
  const std::optional<url::SecurityOrigin> initiator =
      ToSecurityOrigin(request->request_initiator);
  const int32_t mode = request->mode;
  const int32_t load_flags = request->load_flags;
  const bool navigate = mode == static_cast<int32_t>(RequestMode::kNavigate);

  // 1. "data:" URLs are served elsewhere.
  if (url.HasScheme("data")) {
    const std::string hash = std::to_string(annotation_hash);
    return Report(
        "CorsURLLoaderFactory: data: URL is not supported. "
        "net-traffic_annotation_hash=" +
            hash,
        "CorsURLLoaderFactory doesn't support `data` scheme.\n"
        "You can find the caller traffic annnotation id by:\n"
        "$ vpython3 tools/traffic_annotation/scripts/auditor/hashes.py | "
        "grep " +
            hash +
            "\n"
            "It is defined as net::DefineNetworkTrafficAnnotation(\""
            "<annotation_id>\", ..");
  }
  // 2.
  if (!request->request_initiator &&
      mode != static_cast<int32_t>(RequestMode::kNoCors) && !navigate) {
    // AppendRequestMode adds the mode's name to the text, so a kCors request reads "`mode` is
    // kCors, but `request_initiator` is not set."
    std::string warning = "`mode` is ";
    lumom::AppendRequestMode(mode, &warning);
    warning += ", but `request_initiator` is not set.";
    return Report("CorsURLLoaderFactory: cors without initiator",
                  std::move(warning));
  }
  // 3.
  if ((load_flags & kInternalLoadFlags) && !factory.bound_to_network)
    return Report("CorsURLLoaderFactory: Internal load flag received");
  // 4.
  if (!factory.is_trusted) {
    if (request->trusted_params)
      return Report(
          "CorsURLLoaderFactory: Untrusted caller making trusted request");
    // Any bit outside the allowed mask fails: 0x40 & ~0x6e1f leaves 0x40. The restricted prefetch
    // bit 0x4000 lies inside the mask, so it gets past this line and is left to step 5.
    if (load_flags & ~kLoadFlagsAllowedForUntrusted)
      return Report(
          "CorsURLLoaderFactory: Untrusted caller using restricted load flag");
  }
  // 5.
  if ((load_flags & kLoadRestrictedPrefetchForMainFrame) &&
      (!factory.is_trusted || !request->trusted_params ||
       !request->trusted_params->isolation_info.top_frame_origin))
    return Report(
        "CorsURLLoaderFactory: Request with "
        "LOAD_RESTRICTED_PREFETCH_FOR_MAIN_FRAME flag is not trusted");
  // 6.
  if (request->original_destination == kDestinationDocument) {
    // A document may be the original destination only of a navigation whose own destination is 0.
    // A request that passes here is a navigation, so it may carry a redirect chain and needs no
    // test of it.
    if (!navigate || request->destination != 0)
      return Report(
          "CorsURLLoaderFactory: original_destination is unexpectedly set to "
          "kDocument");
  } else if (!request->navigation_redirect_chain.empty() && !navigate) {
    return Report(
        "CorsURLLoaderFactory: navigation redirect chain set for a "
        "non-navigation");
  }
  // 7.
  if (factory.require_cross_site_request_for_cookies &&
      !SiteForCookiesIsNull(request->site_for_cookies))
    return Report(
        "CorsURLLoaderFactory: all requests in this context must be "
        "cross-site");
  // Computed before the branch because both sides use it: other processes may never use these
  // destinations, while the browser process may under the condition of step 9.
  const bool forbidden_destination =
      request->destination == kDestinationWebIdentity ||
      request->destination == kDestinationEmailVerification;
  std::optional<url::SecurityOrigin> checked_initiator = initiator;
  if (!factory.is_browser_process) {
    // 8.
    if (navigate) {
      // For a navigation the lock is compared with the origin of the target URL, not with the page
      // that started it. Only the copy changes; step 12 still needs the real initiator.
      checked_initiator = url::SecurityOrigin(url);
      // Anything but manual fails, including the error mode, although the text speaks of 'follow'.
      if (request->redirect_mode != kRedirectModeManual)
        return Report(
            "CorsURLLoaderFactory: navigate from non-browser-process with "
            "redirect_mode set to 'follow'");
      if (request->navigation_redirect_chain.empty())
        return Report(
            "CorsURLLoaderFactory: navigate from non-browser-process without "
            "a redirect chain provided");
    }
    // This applies to navigations and other requests alike, whatever their redirect and
    // credentials modes are.
    if (forbidden_destination)
      return Report(
          "CorsURLLoaderFactory: attempt to use forbidden destination from "
          "renderer");
  } else if (forbidden_destination &&
             request->redirect_mode != kRedirectModeError &&
             request->credentials_mode !=
                 static_cast<int32_t>(CredentialsMode::kOmit)) {
    // 9.
    return Report(
        "CorsURLLoaderFactory: FedCM and email verification requests must "
        "either disable redirects or disable cookies");
  }
  // 10. Without a lock or an initiator there is nothing to compare.
  if (!factory.is_browser_process &&
      CompareInitiatorWithLock(factory.request_initiator_origin_lock,
                               checked_initiator) ==
          InitiatorLockVerdict::kMismatch) {
    RequestValidity mismatch =
        Report("CorsURLLoaderFactory: lock VS initiator mismatch");
    // The lock can be dereferenced because kMismatch is returned only when there is one.
    mismatch.initiator_lock_annotation =
        factory.request_initiator_origin_lock->DescribeForLog(
            /*include_nonce=*/true);
    return mismatch;
  }
  // 11.
  for (const lumom::HeaderPairRecord& pair :
       request->cors_exempt_headers.headers) {
    // Without a name set every exempt header is refused. The lookup is exact, so "x-exempt" does
    // not match an entry "X-Exempt".
    if (!factory.cors_exempt_header_names ||
        !factory.cors_exempt_header_names->contains(pair.name))
      return FailQuietly("`cors_exempt_headers` contains unexpected key: " +
                         pair.name);
  }
  // 12.
  if (!factory.is_browser_process) {
    // Without access rules the answer is no, so the "Sec-" test below runs. When the rules say
    // yes, the headers are neither tested nor cut in this step.
    const bool may_keep =
        factory.access_rules &&
        MayKeepOriginHeader(*factory.access_rules, initiator, url);
    if (!may_keep) {
      net::HttpRequestHeaders headers = ToHttpRequestHeaders(request->headers);
      if (ContainsForbiddenSecHeader(&headers))
        return Report(
            "CorsURLLoaderFactory: Forbidden Sec- header from renderer");
      // ContainsForbiddenSecHeader may shorten allowed values in its argument, for instance from
      // 1100 to 1024 characters. That argument is a local copy, so the cut reaches the request
      // only through this line. It has to come before step 13, which reads the request's headers
      // again.
      request->headers = ToHeadersRecord(headers);
    }
  }
  // 13.
  if (!AreRequestHeadersSafe(ToHttpRequestHeaders(request->headers)) ||
      !AreRequestHeadersSafe(ToHttpRequestHeaders(request->cors_exempt_headers)))
    return FailQuietly();
  // 14.
  if (request->credentials_mode ==
          static_cast<int32_t>(CredentialsMode::kSameOrigin) &&
      !request->request_initiator)
    return Report(
        "CorsURLLoaderFactory: same-origin credentials mode without "
        "initiator",
        "same-origin credentials mode without initiator");
  // Navigations must include credentials. A same-origin navigation without an initiator has
  // already failed above with the other text.
  if (request->credentials_mode !=
          static_cast<int32_t>(CredentialsMode::kInclude) &&
      navigate)
    return Report(
        "CorsURLLoaderFactory: unsupported credentials mode on navigation",
        "unsupported credentials mode on a navigation request");
  // 15.
  if ((options & kURLLoadOptionAsCorsPreflight) && !factory.bound_to_network)
    return Report(
        "CorsURLLoaderFactory: kURLLoadOptionAsCorsPreflight is set");
  // 16.
  if (request->trust_token_params) {
    if (!factory.has_trust_token_store)
      return Report(
          "TrustTokenParamsIntegrity: TrustTokensRequestWithTrustTokensDisabled");
    const int32_t operation = request->trust_token_params->operation;
    // Operation 0 is judged by the issuance policy and every other value by the redemption policy.
    // A policy of 0 refuses, and both default to 0, so the factory must grant each one explicitly.
    const int32_t policy = operation == 0
                               ? factory.trust_token_issuance_policy
                               : factory.trust_token_redemption_policy;
    if (policy == 0)
      return Report(
          "TrustTokenParamsIntegrity: RequestFromContextLackingPermission");
  }
  // 17.
  if (!net::HttpText::IsTokenText(request->method))
    return Report("CorsURLLoaderFactory: invalid characters in method");
  // Runs after the token test, so "GE T" is reported for its characters, while "track" is a
  // well-formed token and is refused here.
  if (IsForbiddenMethod(request->method))
    return Report("CorsURLLoaderFactory: Forbidden method");
  // 18.
  if (!factory.disable_web_security) {
    // disable_web_security lifts just this step; the other steps do not look at it.
    if (request->net_log_create_info && !factory.is_trusted)
      return Report(
          "CorsURLLoaderFactory: net_log_create_info field is not expected.");
    // A trusted caller may name the event-log source its load belongs to,
    // as the oblivious HTTP handler does for its relay requests.
    if (request->net_log_reference_info && !factory.is_trusted)
      return Report(
          "CorsURLLoaderFactory: net_log_reference_info field is not "
          "expected.");
  }
  // 19. Client-side content decoding needs its feature.
  if (request->client_side_content_decoding_enabled &&
      !base::IsFeatureEnabled(kRendererSideContentDecoding))
    return Report(
        "CorsURLLoaderFactory: client_side_content_decoding_enabled is set "
        "unexpectedly.");
  // The defaults mean success: valid is true and all texts are unset.
  return RequestValidity{};
}

}  // namespace network::cors
