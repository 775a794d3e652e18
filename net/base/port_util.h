// The process-wide port checks made before a connection is opened: the
// built-in list of ports that HTTP must never reach, and the
// ports an embedder explicitly allows despite it.

#ifndef NET_BASE_PORT_UTIL_H_
#define NET_BASE_PORT_UTIL_H_

#include <cstdint>

#include "base/feature_list.h"

namespace net {

class IPEndPoint;

// Off by default. While on, ports in its parameter "restrict_ports" are
// refused and ports in "monitor_ports" are allowed; both kinds are recorded
// in "Net.RestrictedPorts". Each parameter is read once per process.
extern const base::Feature kRestrictAbusePorts;

// False for a port outside 0..65535, for a port in the built-in restricted
// list (which holds, among others, 25, 6000 and 10080) and for a port in
// the "restrict_ports" parameter of the feature "RestrictAbusePorts";
// true for an explicitly allowed port whatever the lists say.
bool IsPortAllowed(int port);

// The extra check before a connection to a loopback address: while the
// feature "RestrictAbusePortsOnLocalhost" is on (the default), a loopback
// port listed in its parameter "localhost_restrict_ports" (empty by
// default) is refused and recorded in "Net.RestrictedLocalhostPorts",
// unless the port is explicitly allowed. Every other endpoint is allowed.
// The list is read once per process, or on every call while the feature
// "FeatureParamWithCache" is off.
bool IsLocalhostPortAllowed(const IPEndPoint& endpoint);

// The explicitly allowed ports: a multiset, so that nested scopes of the
// same port work.
void AddExplicitlyAllowedPort(uint16_t port);
void RemoveExplicitlyAllowedPort(uint16_t port);
bool IsPortExplicitlyAllowed(uint16_t port);

// Allows one port for its lifetime (tests and embedders).
class ScopedPortException {
 public:
  explicit ScopedPortException(uint16_t port) : port_(port) {
    AddExplicitlyAllowedPort(port_);
  }
  ScopedPortException(const ScopedPortException&) = delete;
  ScopedPortException& operator=(const ScopedPortException&) = delete;
  ~ScopedPortException() { RemoveExplicitlyAllowedPort(port_); }

 private:
  const uint16_t port_;
};

}  // namespace net

#endif  // NET_BASE_PORT_UTIL_H_
