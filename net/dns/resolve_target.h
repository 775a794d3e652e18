// ResolveTarget: what one resolve request resolves, either a scheme, host
// and port (the form that can ask for HTTPS records and upgrades) or a bare
// host and port.

#ifndef NET_DNS_RESOLVE_TARGET_H_
#define NET_DNS_RESOLVE_TARGET_H_

#include <cstdint>
#include <string>
#include <variant>

#include "net/base/host_port_pair.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class ResolveTarget {
 public:
  // Form 0. The tuple's host may carry IPv6 brackets.
  explicit ResolveTarget(url::SchemeHostPortTuple tuple);
  // Form 1.
  explicit ResolveTarget(HostAndPort host_and_port);

  ResolveTarget(const ResolveTarget&);
  ResolveTarget& operator=(const ResolveTarget&);
  ResolveTarget(ResolveTarget&&) noexcept;
  ResolveTarget& operator=(ResolveTarget&&) noexcept;
  ~ResolveTarget();

  bool HasScheme() const;
  // Form 0 only; asking a form-1 target stops the process.
  const std::string& GetScheme() const;
  // Form 0: the host as given. Form 1: the host as written in a URL
  // ("[" and "]" around a host holding ":").
  std::string GetHostname() const;
  // The host without one pair of enclosing brackets; "[]" stays as it is.
  std::string GetHostnameWithoutBrackets() const;
  uint16_t GetPort() const;
  // The form's own text: the tuple's serialisation or "host:port".
  std::string ToString() const;

  // The form's value; asking for the other form stops the process.
  const url::SchemeHostPortTuple& AsSchemeHostPort() const;
  const HostAndPort& AsHostAndPort() const;

  friend bool operator==(const ResolveTarget&, const ResolveTarget&) = default;

 private:
  std::variant<url::SchemeHostPortTuple, HostAndPort> value_;
};

}  // namespace net

#endif  // NET_DNS_RESOLVE_TARGET_H_
