// What a "Secure-Session-Registration" response header asks for: one
// record per usable member, and the start record of a registration or
// refresh fetch.

#ifndef NET_DEVICE_BOUND_SESSIONS_REGISTRATION_REQUEST_PARAM_H_
#define NET_DEVICE_BOUND_SESSIONS_REGISTRATION_REQUEST_PARAM_H_

#include <optional>
#include <string>
#include <vector>

#include "net/base/schemeful_site.h"
#include "net/cookies/site_for_cookies.h"
#include "net/device_bound_sessions/signature_algorithm.h"
#include "net/http/http_response_headers.h"
#include "url/canonical_url.h"

namespace net::device_bound_sessions {

class DeviceBoundSession;

struct RegistrationRequestParam {
  RegistrationRequestParam();
  RegistrationRequestParam(const RegistrationRequestParam&);
  RegistrationRequestParam& operator=(const RegistrationRequestParam&);
  RegistrationRequestParam(RegistrationRequestParam&&) noexcept;
  RegistrationRequestParam& operator=(RegistrationRequestParam&&) noexcept;
  ~RegistrationRequestParam();

  // Valid, secure and same-site with the request.
  url::CanonicalURL registration_endpoint;
  // In header order, duplicates kept; never empty.
  std::vector<SignatureAlgorithm> supported_algorithms;
  std::optional<std::string> challenge;
  std::optional<std::string> authorization;
  // The three provider fields are all present or all absent.
  std::optional<std::string> provider_key;
  std::optional<url::CanonicalURL> provider_url;
  std::optional<std::string> provider_session_id;
  bool attestation_required = false;
};

// Every usable member of the response's registration headers; empty when
// the request URL is invalid, the header is absent or does not parse, or
// the request's site is restricted.
std::vector<RegistrationRequestParam> ParseRegistrationHeaders(
    const url::CanonicalURL& request_url, const HttpResponseHeaders* headers,
    const std::vector<RegistrableSite>& restricted_sites);

// "https", "wss", or a localhost host.
bool IsSecureForSessions(const url::CanonicalURL& url);

struct RegistrationFetcherParam {
  static RegistrationFetcherParam FromRequestParam(
      RegistrationRequestParam&& request);
  static RegistrationFetcherParam FromSession(
      const DeviceBoundSession& session);

  url::CanonicalURL endpoint;
  // Present exactly for a refresh.
  std::optional<std::string> session_id;
  std::optional<std::string> challenge;
  std::optional<std::string> authorization;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_REGISTRATION_REQUEST_PARAM_H_
