// ProxyEndpoint: one proxy hop, a scheme with a host and port, and its two
// text forms (the proxy auto-config result form and the URI form).

#ifndef NET_BASE_PROXY_ENDPOINT_H_
#define NET_BASE_PROXY_ENDPOINT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/serial_buffer.h"
#include "net/base/host_port_pair.h"

namespace net {

// Exactly one bit set in every value; 2 is not a scheme.
enum class ProxyEndpointScheme : int32_t {
  Invalid = 1,
  Http = 4,
  Socks4 = 8,
  Socks5 = 16,
  Https = 32,
  Quic = 64,
};

class ProxyEndpoint {
 public:
  // An Invalid endpoint keeps an empty host and port 0, whatever is given.
  ProxyEndpoint(ProxyEndpointScheme scheme, HostAndPort host_and_port);

  ProxyEndpointScheme scheme() const { return scheme_; }
  const HostAndPort& host_and_port() const { return host_and_port_; }
  bool IsValid() const { return scheme_ != ProxyEndpointScheme::Invalid; }

  // The scheme as a 32-bit value, then HostAndPort::ToString().
  void Persist(base::SerialBuffer* buffer) const;
  // Reads what Persist wrote. An unknown scheme value gives an Invalid hop;
  // an unreadable host text an empty host with port 0. Nothing only when
  // the scheme cannot be read.
  static std::optional<ProxyEndpoint> FromSerialBuffer(
      base::SerialBufferReader* reader);

  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;

 private:
  ProxyEndpointScheme scheme_;
  HostAndPort host_and_port_;
};

// "PROXY host:port", "SOCKS ...", "SOCKS5 ...", "HTTPS ...", "QUIC ..." with
// IPv6 hosts in brackets. Fatal for an Invalid endpoint.
std::string ProxyEndpointToPacText(const ProxyEndpoint& endpoint);
// "host:port" for Http, else "socks4://", "socks5://", "https://" or
// "quic://" before it. Fatal for an Invalid endpoint.
std::string ProxyEndpointToUri(const ProxyEndpoint& endpoint);

}  // namespace net

#endif  // NET_BASE_PROXY_ENDPOINT_H_
