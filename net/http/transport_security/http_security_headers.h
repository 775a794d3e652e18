// The Strict-Transport-Security response header: how long a host is to be
// reached only over HTTPS, and whether that covers its subdomains.

#ifndef NET_HTTP_TRANSPORT_SECURITY_HTTP_SECURITY_HEADERS_H_
#define NET_HTTP_TRANSPORT_SECURITY_HTTP_SECURITY_HEADERS_H_

#include <string_view>

#include "base/time/time.h"

namespace net {

// Strict: a malformed or repeated directive rejects the whole header, so
// that a damaged header never changes a stored policy. The outputs are
// written only on success. max-age is capped at 365 days.
[[nodiscard]] bool ParseHstsHeader(std::string_view value,
                                   base::TimeDelta* max_age,
                                   bool* include_subdomains);

}  // namespace net

#endif  // NET_HTTP_TRANSPORT_SECURITY_HTTP_SECURITY_HEADERS_H_
