/*
 * Holds a host with a port and converts it to and from text, URLs, endpoints and tuples. IPv6
 * brackets are taken off on the way in, by the parser, the URL accessor or the tuple constructor,
 * and HostForUrl puts them back on the way out. SplitHostAndPort is the parser behind FromString.
 * The free functions at the end build text straight from a URL or tuple, whose hosts still carry
 * their brackets.
 */
#include "net/base/host_port_pair.h"

#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "net/base/ip_endpoint.h"
#include "url/canon_component.h"
#include "url/ip_literal.h"
#include "url/url_parse.h"

namespace net {

HostAndPort::HostAndPort() = default;

HostAndPort::HostAndPort(std::string_view host, uint16_t port)
    : port_(port), host_(host) {}

HostAndPort::HostAndPort(const char* host, uint16_t port) : port_(port) {
  // Must come before the assignment, since assigning a null pointer to a std::string is undefined.
  CHECK(host);
  host_ = host;
}

HostAndPort::HostAndPort(std::string&& host, uint16_t port)
    : port_(port), host_(std::move(host)) {}

HostAndPort::HostAndPort(const url::SchemeHostPortTuple& tuple)
    : port_(tuple.port()) {
  std::string_view host = tuple.host();
  // The size test also keeps front() and back() off an empty host, where they are undefined.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  host_ = host;
}

HostAndPort HostAndPort::FromURL(const url::CanonicalURL& url) {
  return HostAndPort(url.HostWithoutBrackets(),
                     static_cast<uint16_t>(url.PortOrDefault()));
}

HostAndPort HostAndPort::FromEndpoint(const IPEndPoint& endpoint) {
  return HostAndPort(endpoint.ToStringWithoutPort(), endpoint.port());
}

HostAndPort HostAndPort::FromString(std::string_view text) {
  // A bare IPv6 literal would otherwise split at its last ":".
  size_t colons = 0;
  for (char c : text) colons += c == ':';
  if (colons > 1 && (text.empty() || text[0] != '[')) return HostAndPort();

  std::string host;
  int port = -1;
  // Port 0 counts as a port: "example:0" is accepted, and only -1 means that none was named.
  if (!SplitHostAndPort(text, &host, &port) || port == -1) return HostAndPort();
  return HostAndPort(std::move(host), static_cast<uint16_t>(port));
}

std::string HostAndPort::HostForUrl() const {
  // Only the logged copy gets "%00"; the returned host keeps its NUL bytes. The copy is not built
  // when ERROR logging is off.
  if (host_.find('\0') != std::string::npos && LOG_IS_ON(ERROR)) {
    std::string shown;
    for (char c : host_) {
      if (c == '\0') {
        shown += "%00";
      } else {
        shown += c;
      }
    }
    // A fixed place in the prefix: it does not shift as this file changes.
    LOG_AT(ERROR, "../../net/base/host_port_pair.cc", 129)
        << "Host has a null char: " << shown;
  }
  if (host_.find(':') != std::string::npos) return "[" + host_ + "]";
  return host_;
}

std::string HostAndPort::ToString() const {
  return HostForUrl() + ":" + std::to_string(port_);
}

base::DictValue HostAndPort::ToDict() const {
  base::DictValue dict;
  dict.SetString("host", host_);
  dict.SetInt("port", port_);
  return dict;
}

bool operator<(const HostAndPort& a, const HostAndPort& b) {
  // Ports compare first, so ("b", 80) sorts before ("a", 443).
  return std::tie(a.port_, a.host_) < std::tie(b.port_, b.host_);
}

bool SplitHostAndPort(std::string_view text, std::string* host, int* port) {
  if (text.empty()) return false;
  const char* data = text.data();
  const int32_t length = static_cast<int32_t>(text.size());
  url::URLComponent username, password, host_part, port_part;
  url::ParseAuthority(data, length, url::URLComponent(0, length),
                      url::kSpecialURL, &username, &password, &host_part,
                      &port_part);

  // Tests is_valid() rather than is_nonempty(), so "@host" with its empty user name is refused
  // too.
  if (username.is_valid() || password.is_valid()) return false;
  if (!host_part.is_nonempty()) return false;
  // "host:" names no port but is not just "host" either.
  if (port_part.is_valid() && port_part.len == 0) return false;

  int parsed_port = -1;
  if (port_part.is_nonempty()) {
    // A negative result covers both text that is not a number, such as "8a", and a value out of
    // range, such as "65536".
    parsed_port = url::ParsePort(data, length, port_part);
    if (parsed_port < 0) return false;
  }

  // Works on a local view; `*host` and `*port` are written only after the last check has passed,
  // so a failed call leaves them as they were.
  std::string_view host_text = text.substr(host_part.begin, host_part.len);
  if (host_text.front() == '[') {
    uint8_t address[16];
    if (host_text.back() != ']' ||
        !url::IPv6TextToNumber(host_text.data(),
                               static_cast<int32_t>(host_text.size()),
                               address)) {
      return false;
    }
    // "[::1]" has 5 characters; taking 3 from offset 1 leaves "::1".
    host_text = host_text.substr(1, host_text.size() - 2);
  }

  *host = std::string(host_text);
  *port = parsed_port;
  return true;
}

std::string HostAndEffectivePortText(const url::CanonicalURL& url) {
  return std::string(url.ComponentView(url::HOST)) + ":" +
         std::to_string(url.PortOrDefault());
}

std::string HostAndPortText(const url::CanonicalURL& url) {
  std::string text(url.ComponentView(url::HOST));
  if (url.parsed().port.is_valid()) {
    text += ":";
    text += url.ComponentView(url::PORT);
  }
  return text;
}

std::string TupleHostAndPortText(const url::SchemeHostPortTuple& tuple) {
  // An https tuple on port 443 gives the host alone, while one on 8443 gets ":8443" appended.
  if (tuple.port() == url::DefaultPortForScheme(tuple.scheme())) {
    return tuple.host();
  }
  return tuple.host() + ":" + std::to_string(tuple.port());
}

}  // namespace net
