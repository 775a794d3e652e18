// What a server asked for when it requested a client certificate: handed
// to the layer that must choose one.

#ifndef NET_SSL_SSL_CERT_REQUEST_INFO_H_
#define NET_SSL_SSL_CERT_REQUEST_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/base/host_port_pair.h"

namespace net {

struct SSLCertRequestInfo {
  HostAndPort host_and_port;
  // Set by the layers above.
  bool is_proxy = false;
  // DER names of the authorities the server accepts.
  std::vector<std::string> cert_authorities;
  std::vector<uint16_t> signature_algorithms;
};

}  // namespace net

#endif  // NET_SSL_SSL_CERT_REQUEST_INFO_H_
