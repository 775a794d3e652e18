// Small helpers shared by the clients that reach the browser over TCP.

#ifndef WEBDRIVER_NET_NET_UTIL_H_
#define WEBDRIVER_NET_NET_UTIL_H_

#include <cstdint>
#include <string>

#include "net/base/endpoint_list.h"

namespace webdriver {

// The endpoints of a URL host (IPv6 literals in brackets). An IP literal
// is used as it is; a name is resolved with getaddrinfo on the calling
// thread, and "localhost" tries 127.0.0.1 and ::1 first. Empty when the
// name resolves to nothing.
net::EndpointList ResolveHostEndpoints(const std::string& host, uint16_t port);

}  // namespace webdriver

#endif  // WEBDRIVER_NET_NET_UTIL_H_
