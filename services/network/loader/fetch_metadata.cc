#include "services/network/loader/fetch_metadata.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/strings/string_util.h"
#include "net/base/frame_relation.h"
#include "net/base/ip_address.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"

namespace network {

constinit const base::Feature kFrameTopHeader{"FrameTopHeader",
                                              base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kFrameAncestorsHeader{
    "FrameAncestorsHeader", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

using Domains = net::RegistryControlledDomains;

constexpr std::array<std::string_view, 29> kDestinationNames = {
    "empty",        "audio",          "audioworklet",
    "document",     "embed",          "font",
    "frame",        "iframe",         "image",
    "manifest",     "object",         "paintworklet",
    "report",       "script",         "serviceworker",
    "sharedworker", "style",          "track",
    "video",        "webbundle",      "worker",
    "xslt",         "fencedframe",    "webidentity",
    "dictionary",   "speculationrules", "json",
    "sharedstorageworklet", "emailverification",
};

std::string_view StorageAccessName(int32_t status) {
  switch (status) {
    case 0:
      return "none";
    case 1:
      return "inactive";
    case 2:
      return "active";
    default:
      return "";
  }
}

// Whether `url`'s origin is `origin` (scheme, host and port, or the same
// opaque origin).
bool SameOrigin(const url::CanonicalURL& url,
                const url::SecurityOrigin& origin) {
  return origin.SameAsURLOrigin(url);
}

// The resource-policy notion of same-site.
bool SameSiteForResourcePolicy(const url::CanonicalURL& target,
                               const url::SecurityOrigin& initiator) {
  const url::SecurityOrigin target_origin(target);
  if (target.HostIsIPLiteral()) return false;
  if (!initiator.opaque()) {
    net::IPAddress address;
    if (net::ParseUrlHostAddress(initiator.tuple().host(), &address))
      return false;
  }
  if (Domains::GetDomainAndRegistry(initiator, Domains::IncludePrivate) !=
      Domains::GetDomainAndRegistry(target_origin, Domains::IncludePrivate))
    return false;
  const std::string initiator_scheme =
      initiator.opaque() ? std::string() : initiator.tuple().scheme();
  if (initiator_scheme == "https") return true;
  return !target.HasScheme("https");
}

bool RequiresCorp(CorpRequirement value, bool include_credentials) {
  return value == CorpRequirement::kRequireCorp ||
         (value == CorpRequirement::kCredentialless && include_credentials);
}

std::optional<ResponseBlockReason> Decide(
    CorpPolicy policy, const url::CanonicalURL& target,
    const std::optional<url::SecurityOrigin>& initiator,
    CorpRequirement embedder, CorpRequirement isolation,
    bool include_credentials) {
  if (!initiator) return std::nullopt;
  const bool embedder_requires = RequiresCorp(embedder, include_credentials);
  const bool isolation_requires = RequiresCorp(isolation, include_credentials);
  bool imposed = false;
  if (policy == CorpPolicy::kNone || policy == CorpPolicy::kInvalid) {
    if (!embedder_requires && !isolation_requires) return std::nullopt;
    policy = CorpPolicy::kSameOrigin;
    imposed = true;
  }
  if (policy == CorpPolicy::kCrossOrigin) return std::nullopt;
  if (SameOrigin(target, *initiator)) return std::nullopt;
  if (policy == CorpPolicy::kSameOrigin) {
    if (!imposed) return ResponseBlockReason::CorpNotSameOrigin;
    if (embedder_requires && isolation_requires)
      return ResponseBlockReason::CorpNotSameOriginByBothPolicies;
    return embedder_requires
               ? ResponseBlockReason::CorpNotSameOriginByEmbedderPolicy
               : ResponseBlockReason::CorpNotSameOriginByIsolationPolicy;
  }
  if (SameSiteForResourcePolicy(target, *initiator)) return std::nullopt;
  return ResponseBlockReason::CorpNotSameSite;
}

void Report(const std::optional<ResponseBlockReason>& result,
            const ResourcePolicyInputs& inputs, bool report_only) {
  if (!result) return;
  const int32_t value = static_cast<int32_t>(*result);
  if ((value == 3 || value == 5) && inputs.embedder_policy_reporter)
    inputs.embedder_policy_reporter->QueueCorpViolationReport(
        *inputs.original_url, inputs.destination, report_only);
  if ((value == 4 || value == 5) && inputs.isolation_policy_reporter)
    inputs.isolation_policy_reporter->QueueCorpViolationReport(
        *inputs.original_url, inputs.destination, report_only);
}

}  // namespace

SiteRelation ClassifySite(const url::CanonicalURL& url,
                          const url::SecurityOrigin& origin) {
  if (origin.SameAsURLOrigin(url)) return SiteRelation::kSameOrigin;
  const url::SecurityOrigin url_origin(url);
  if (origin.opaque() || url_origin.opaque()) return SiteRelation::kCrossSite;
  if (origin.tuple().scheme() != url_origin.tuple().scheme())
    return SiteRelation::kCrossSite;
  if (origin.tuple().host() == url_origin.tuple().host())
    return SiteRelation::kSameSite;
  const std::string a =
      Domains::GetDomainAndRegistry(origin, Domains::IncludePrivate);
  const std::string b =
      Domains::GetDomainAndRegistry(url_origin, Domains::IncludePrivate);
  return !a.empty() && a == b ? SiteRelation::kSameSite
                              : SiteRelation::kCrossSite;
}

std::string_view SiteRelationName(SiteRelation relation) {
  switch (relation) {
    case SiteRelation::kSameOrigin:
      return "same-origin";
    case SiteRelation::kSameSite:
      return "same-site";
    case SiteRelation::kCrossSite:
      return "cross-site";
  }
  return "cross-site";
}

std::string_view FetchModeName(cors::RequestMode mode) {
  switch (mode) {
    case cors::RequestMode::kSameOrigin:
      return "same-origin";
    case cors::RequestMode::kNoCors:
      return "no-cors";
    case cors::RequestMode::kCors:
    case cors::RequestMode::kCorsWithForcedPreflight:
      return "cors";
    case cors::RequestMode::kNavigate:
      return "navigate";
  }
  return "";
}

std::string_view FetchDestinationName(int32_t destination) {
  if (destination < 0 ||
      destination >= static_cast<int32_t>(kDestinationNames.size()))
    return "";
  return kDestinationNames[destination];
}

void ApplyFetchMetadataHeaders(
    const FetchMetadataRequest& request,
    const std::optional<url::CanonicalURL>& pending_redirect_url) {
  const url::CanonicalURL& current = request.url_chain->back();
  const url::CanonicalURL& target =
      pending_redirect_url ? *pending_redirect_url : current;
  if (!UrlIsTrustworthy(target)) return;
  net::HttpRequestHeaders& headers = *request.headers;

  std::string_view site = "none";
  if (request.initiator) {
    if (request.trust_initiator_by_access_rules) {
      const bool allowed =
          request.access_rules &&
          request.access_rules->CheckAccessState(*request.initiator,
                                                 current) ==
              cors::OriginAccessState::kAllowed;
      site = allowed ? "none" : "cross-site";
    } else {
      SiteRelation farthest = SiteRelation::kSameOrigin;
      auto widen = [&](const url::CanonicalURL& url) {
        farthest = std::max(farthest, ClassifySite(url, *request.initiator));
      };
      for (const url::CanonicalURL& url : *request.url_chain) widen(url);
      if (pending_redirect_url) widen(*pending_redirect_url);
      site = SiteRelationName(farthest);
    }
  }
  headers.Put("Sec-Fetch-Site", site);
  headers.PutIfAbsent("Sec-Fetch-Mode", FetchModeName(request.mode));
  if (request.has_user_activation)
    headers.Put("Sec-Fetch-User", "?1");
  else
    headers.Erase("Sec-Fetch-User");
  headers.Put("Sec-Fetch-Dest", FetchDestinationName(request.destination));
  CHECK(request.credentials_mode != cors::CredentialsMode::kInclude ||
        request.storage_access_status_computed)
      << "a credentialed request's storage-access status is computed first";
  const std::string_view storage_access =
      request.credentials_mode == cors::CredentialsMode::kInclude &&
              request.storage_access_status
          ? StorageAccessName(*request.storage_access_status)
          : std::string_view();
  if (!storage_access.empty())
    headers.Put("Sec-Fetch-Storage-Access", storage_access);
  else
    headers.Erase("Sec-Fetch-Storage-Access");

  const net::IsolationInfo* isolation = request.isolation_info;
  if (!isolation || !isolation->top_frame_origin()) return;
  const url::SecurityOrigin& top = *isolation->top_frame_origin();
  const bool main_frame = isolation->request_type() ==
                          net::IsolationInfo::RequestType::kMainFrame;
  if (base::IsFeatureEnabled(kFrameTopHeader) && !main_frame) {
    headers.Put("Sec-Fetch-Frame-Top",
                SiteRelationName(ClassifySite(target, top)));
  }
  if (base::IsFeatureEnabled(kFrameAncestorsHeader)) {
    if (main_frame) {
      headers.Put("Sec-Fetch-Frame-Ancestors", "same-origin");
    } else if (const std::optional<net::FrameRelation> farthest =
                   net::FoldFrameRelation(isolation->frame_relation(),
                                          url::SecurityOrigin(target), top)) {
      headers.Put("Sec-Fetch-Frame-Ancestors",
                  net::FrameRelationName(*farthest));
    }
  }
}

void StripSecureContextHeaders(const url::CanonicalURL& current_url,
                               const url::CanonicalURL& new_url,
                               net::HttpRequestHeaders* headers) {
  if (!UrlIsTrustworthy(current_url) || UrlIsTrustworthy(new_url)) return;
  std::vector<std::string> doomed;
  for (const auto& [name, value] : headers->headers()) {
    if (base::HasPrefix(name, "sec-ch-",
                        base::CaseSensitivity::kInsensitiveAscii) ||
        base::HasPrefix(name, "sec-fetch-",
                        base::CaseSensitivity::kInsensitiveAscii))
      doomed.push_back(name);
  }
  for (const std::string& name : doomed) headers->Erase(name);
}

CorpPolicy ParseCorpPolicy(const net::HttpResponseHeaders* headers) {
  if (!headers) return CorpPolicy::kNone;
  const std::optional<std::string> value =
      headers->JoinedValue("Cross-Origin-Resource-Policy");
  if (!value) return CorpPolicy::kNone;
  if (*value == "same-origin") return CorpPolicy::kSameOrigin;
  if (*value == "same-site") return CorpPolicy::kSameSite;
  if (*value == "cross-origin") return CorpPolicy::kCrossOrigin;
  return CorpPolicy::kInvalid;
}

std::optional<ResponseBlockReason> ResourcePolicyCheck(
    const ResourcePolicyInputs& inputs) {
  if (inputs.mode != cors::RequestMode::kNoCors) return std::nullopt;
  const CorpPolicy policy = ParseCorpPolicy(inputs.headers);
  const std::optional<ResponseBlockReason> report_only =
      Decide(policy, *inputs.current_url, inputs.initiator,
             inputs.embedder_policy.report_only_value,
             inputs.isolation_policy.report_only_value,
             inputs.request_include_credentials);
  Report(report_only, inputs, true);
  const std::optional<ResponseBlockReason> enforced =
      Decide(policy, *inputs.current_url, inputs.initiator,
             inputs.embedder_policy.value, inputs.isolation_policy.value,
             inputs.request_include_credentials);
  Report(enforced, inputs, false);
  return enforced;
}

}  // namespace network
