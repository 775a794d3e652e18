/*
 * Turns the registration header of a response into records that a registration fetch can start
 * from. ParseRegistrationHeaders() checks the request URL and the restricted sites, parses the
 * joined header as one structured list and passes each inner list to ReadMember(). A member that
 * breaks a rule is dropped alone, while a header that does not parse yields nothing.
 * FromRequestParam() then moves the fetch-related fields of a record into the fetcher's start
 * record.
 */
#include "net/device_bound_sessions/registration_request_param.h"

#include <algorithm>
#include <utility>

#include "base/feature_list.h"
#include "base/strings/escape.h"
#include "net/base/url_util.h"
#include "net/http/structured_headers.h"

namespace net::device_bound_sessions {

namespace {

// While this is off, responses from restricted sites yield no registrations.
constinit const base::Feature kDeviceBoundSessionsForRestrictedSites{
    "DeviceBoundSessionsForRestrictedSites", base::FEATURE_DISABLED_BY_DEFAULT};
// While this is off, "aik_required" is treated like an unknown parameter: ignored, whatever its
// type.
constinit const base::Feature kDeviceBoundSessionsForSingleSignOn{
    "DeviceBoundSessionsForSingleSignOn", base::FEATURE_DISABLED_BY_DEFAULT};

using Type = StructuredItem::Type;

// Every escape decoded, path separators and other URL specials included.
constexpr base::UnescapeRules::Type kUnescapeAll =
    base::UnescapeRules::Spaces | base::UnescapeRules::Slashes |
    base::UnescapeRules::OtherSpecials;

// Points into `item`, so it must not outlive it. Null for any other type, including a bare token.
const std::string* StringParameter(const StructuredItem& item) {
  return item.type == Type::kString ? &item.text : nullptr;
}

std::optional<RegistrationRequestParam> ReadMember(
    const url::CanonicalURL& request_url, const StructuredMember& member) {
  RegistrationRequestParam param;
  for (const ParameterizedItem& entry : member.items) {
    // Items of the wrong type and unknown names are skipped, not rejected: (ES256 foo RS256) gives
    // two algorithms, while a quoted "ES256" counts for nothing.
    if (entry.item.type != Type::kToken) continue;
    if (entry.item.text == "ES256") {
      param.supported_algorithms.push_back(SignatureAlgorithm::kEcdsaSha256);
    } else if (entry.item.text == "RS256") {
      param.supported_algorithms.push_back(SignatureAlgorithm::kRsaPkcs1Sha256);
    }
  }
  if (param.supported_algorithms.empty()) return std::nullopt;

  bool have_endpoint = false;
  for (const auto& [key, value] : member.parameters) {
    const bool string_keys = key == "path" || key == "challenge" ||
                             key == "authorization" || key == "provider_key" ||
                             key == "provider_session_id" ||
                             key == "provider_url";
    // A known key with a value of the wrong type rejects the whole member, whereas an unknown key
    // is ignored.
    if (string_keys && !StringParameter(value)) return std::nullopt;
    if (key == "path") {
      // Escapes are decoded before resolving, so they can change the meaning of the path: for a
      // request to /x/y, "reg" gives /x/reg but "%2Freg" gives /reg. The result may even name
      // another host, so the checks below look at the resolved URL.
      url::CanonicalURL endpoint = request_url.ResolveRelative(
          base::UnescapeUrlComponent(value.text, kUnescapeAll));
      if (endpoint.is_valid() && IsSecureForSessions(endpoint) &&
          IsSameSite(endpoint, request_url)) {
        param.registration_endpoint = std::move(endpoint);
        have_endpoint = true;
      }
    } else if (key == "challenge") {
      param.challenge = value.text;
    } else if (key == "authorization") {
      param.authorization = value.text;
    } else if (key == "provider_key") {
      param.provider_key = value.text;
    } else if (key == "provider_session_id") {
      param.provider_session_id = value.text;
    } else if (key == "provider_url") {
      param.provider_url = url::CanonicalURL(value.text);
    } else if (key == "aik_required" &&
               base::IsFeatureEnabled(kDeviceBoundSessionsForSingleSignOn)) {
      if (value.type != Type::kBoolean) return std::nullopt;
      param.attestation_required = value.boolean;
    }
  }
  if (!have_endpoint) return std::nullopt;

  // Adds up three booleans. Key and URL without a session id make 2, and the member is dropped.
  const int provider_fields = param.provider_key.has_value() +
                              param.provider_url.has_value() +
                              param.provider_session_id.has_value();
  if (provider_fields != 0 && provider_fields != 3) return std::nullopt;
  // Checked only after the loop, and unlike the endpoint the provider need not be same-site with
  // the request.
  if (param.provider_url && (!param.provider_url->is_valid() ||
                             !IsSecureForSessions(*param.provider_url))) {
    return std::nullopt;
  }
  return param;
}

}  // namespace

RegistrationRequestParam::RegistrationRequestParam() = default;
RegistrationRequestParam::RegistrationRequestParam(
    const RegistrationRequestParam&) = default;
RegistrationRequestParam& RegistrationRequestParam::operator=(
    const RegistrationRequestParam&) = default;
// Being noexcept lets a growing std::vector move its records instead of copying them.
RegistrationRequestParam::RegistrationRequestParam(
    RegistrationRequestParam&&) noexcept = default;
RegistrationRequestParam& RegistrationRequestParam::operator=(
    RegistrationRequestParam&&) noexcept = default;
RegistrationRequestParam::~RegistrationRequestParam() = default;

bool IsSecureForSessions(const url::CanonicalURL& url) {
  // Plain "http" and "ws" pass only for localhost. The brackets are removed so that an IPv6
  // loopback literal is compared as a bare address.
  return url.HasScheme("https") || url.HasScheme("wss") ||
         IsLocalhostHost(url.HostWithoutBrackets());
}

std::vector<RegistrationRequestParam> ParseRegistrationHeaders(
    const url::CanonicalURL& request_url, const HttpResponseHeaders* headers,
    const std::vector<RegistrableSite>& restricted_sites) {
  std::vector<RegistrationRequestParam> result;
  if (!request_url.is_valid() || !headers) return result;
  std::optional<std::string> value =
      headers->JoinedValue("Secure-Session-Registration");
  if (!value) return result;
  if (!base::IsFeatureEnabled(kDeviceBoundSessionsForRestrictedSites) &&
      std::ranges::find(restricted_sites, RegistrableSite(request_url)) !=
          restricted_sites.end()) {
    return result;
  }
  std::optional<StructuredList> list = ParseStructuredList(*value);
  if (!list) return result;
  for (const StructuredMember& member : *list) {
    // A bare item has no list of algorithms, so it cannot describe a registration.
    if (!member.is_inner_list) continue;
    if (std::optional<RegistrationRequestParam> param =
            ReadMember(request_url, member)) {
      result.push_back(std::move(*param));
    }
  }
  return result;
}

RegistrationFetcherParam RegistrationFetcherParam::FromRequestParam(
    RegistrationRequestParam&& request) {
  // `session_id` stays unset, which marks the fetch as a registration. Algorithms, provider fields
  // and the attestation flag are not carried over; a caller that needs them must read them from
  // `request`.
  RegistrationFetcherParam param;
  param.endpoint = std::move(request.registration_endpoint);
  param.challenge = std::move(request.challenge);
  param.authorization = std::move(request.authorization);
  return param;
}

}  // namespace net::device_bound_sessions
