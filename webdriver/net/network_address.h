// The host and port of a browser's debugging endpoint or of a device
// forward, as the server passes them around.

#ifndef WEBDRIVER_NET_NETWORK_ADDRESS_H_
#define WEBDRIVER_NET_NETWORK_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace url {
class CanonicalURL;
}

struct NetworkAddress {
  NetworkAddress() = default;
  NetworkAddress(std::string_view host, int32_t port) : host(host), port(port) {}

  std::string host;
  int32_t port = 0;
};

// The URL's host text unchanged (IPv6 literals keep their brackets) and its
// port, or the scheme's default port when the URL names none.
NetworkAddress NetworkAddressFromURL(const url::CanonicalURL& url);

#endif  // WEBDRIVER_NET_NETWORK_ADDRESS_H_
