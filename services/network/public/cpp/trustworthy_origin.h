// Whether a URL or an origin is potentially trustworthy (a secure context):
// secure and local schemes, localhost names and loopback addresses.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_ORIGIN_H_
#define SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_ORIGIN_H_

namespace url {
class CanonicalURL;
class SecurityOrigin;
}  // namespace url

namespace network {

bool IsOriginPotentiallyTrustworthy(const url::SecurityOrigin& origin);
bool IsUrlPotentiallyTrustworthy(const url::CanonicalURL& url);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_TRUSTWORTHY_ORIGIN_H_
