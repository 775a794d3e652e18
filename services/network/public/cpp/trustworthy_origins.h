// Whether a URL or an origin is potentially trustworthy (a secure context):
// secure and local schemes, localhost, and the origins and host patterns
// that the "unsafely-treat-insecure-origin-as-secure" switch lists.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_ORIGINS_H_
#define SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_ORIGINS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

bool IsOriginPotentiallyTrustworthy(const url::SecurityOrigin& origin);
bool IsUrlPotentiallyTrustworthy(const url::CanonicalURL& url);
// The name the URL loading code uses.
inline bool UrlIsTrustworthy(const url::CanonicalURL& url) {
  return IsUrlPotentiallyTrustworthy(url);
}

// The entries of a comma-separated allow list: serialised origins and
// canonical host patterns. Invalid pieces are logged, skipped and, when
// `rejected` is given, appended to it.
std::vector<std::string> ParseSecureOriginAllowlist(
    std::string_view text, std::vector<std::string>* rejected = nullptr);

// For tests: replaces the process-wide list (read from the command line on
// first use); nothing makes it be read again from the switch.
void SetSecureOriginAllowlistForTesting(std::vector<std::string> entries);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_ORIGINS_H_
