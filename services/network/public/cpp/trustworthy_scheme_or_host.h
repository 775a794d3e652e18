// Whether a URL or an origin is potentially trustworthy (a secure context)
// by its scheme or host alone: secure and local schemes, localhost names and
// loopback addresses. The origins that the
// "unsafely-treat-insecure-origin-as-secure" switch adds are not consulted.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_SCHEME_OR_HOST_H_
#define SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_SCHEME_OR_HOST_H_

namespace url {
class CanonicalURL;
class SecurityOrigin;
}  // namespace url

namespace network {

bool IsOriginTrustworthyBySchemeOrHost(const url::SecurityOrigin& origin);
bool IsUrlTrustworthyBySchemeOrHost(const url::CanonicalURL& url);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_SCHEME_OR_HOST_H_
