// HostAndPort: a destination named by host (name or address text) and port,
// where no scheme is needed (proxy servers, pooled-connection keys, the host
// resolver). An IPv6 literal is held without brackets. Also the shared parser
// of "host[:port]" text and the host-and-port texts of URLs and tuples.

#ifndef NET_BASE_HOST_PORT_PAIR_H_
#define NET_BASE_HOST_PORT_PAIR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/values.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class IPEndPoint;

class HostAndPort {
 public:
  // Empty host, port 0.
  HostAndPort();
  HostAndPort(std::string_view host, uint16_t port);
  // `host` must not be null.
  HostAndPort(const char* host, uint16_t port);
  HostAndPort(std::string&& host, uint16_t port);
  // The tuple's port, and its host without one pair of enclosing brackets.
  explicit HostAndPort(const url::SchemeHostPortTuple& tuple);

  // The host without brackets and the explicit or default port (-1, for a
  // scheme without one, becomes 65535).
  static HostAndPort FromURL(const url::CanonicalURL& url);
  static HostAndPort FromEndpoint(const IPEndPoint& endpoint);
  // "host:port" or "[v6]:port"; the default pair when the text has no port,
  // does not parse, or is a bare IPv6 literal.
  static HostAndPort FromString(std::string_view text);

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  void set_host(std::string host) { host_ = std::move(host); }
  void set_port(uint16_t port) { port_ = port; }

  // The host as written in a URL: "[...]" around a host holding ":".
  std::string HostForUrl() const;
  // HostForUrl() + ":" + port.
  std::string ToString() const;
  // {"host": text, "port": number}.
  base::DictValue ToDict() const;

  friend bool operator==(const HostAndPort&, const HostAndPort&) = default;
  // By port, then host.
  friend bool operator<(const HostAndPort& a, const HostAndPort& b);

 private:
  uint16_t port_ = 0;
  std::string host_;
};

// Splits "host", "host:port", "[v6]" or "[v6]:port". Fails on user
// information, an empty host, an empty or invalid port, or a bracketed host
// that is not an IPv6 literal. `*port` is -1 when the text names none; an
// IPv6 host loses its brackets.
[[nodiscard]] bool SplitHostAndPort(std::string_view text, std::string* host,
                                    int* port);

// "host:port" with the URL's host as written and its explicit or default
// port.
std::string HostAndEffectivePortText(const url::CanonicalURL& url);
// The URL's host as written, with ":" and its port text when it has a port.
std::string HostAndPortText(const url::CanonicalURL& url);
// The tuple's host, with ":" and its port unless that is the scheme's default.
std::string TupleHostAndPortText(const url::SchemeHostPortTuple& tuple);

}  // namespace net

#endif  // NET_BASE_HOST_PORT_PAIR_H_
