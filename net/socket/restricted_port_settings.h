// RestrictedPortSettings: which local ports client sockets may connect to.
// Some loopback ports are commonly abused by web content to reach local
// services; while the feature "RestrictAbusePortsOnLocalhost" is on (the
// default), loopback ports listed in its parameter
// "localhost_restrict_ports" (comma-separated decimal ports; empty by
// default) are refused, unless explicitly allowed (`IsLocalhostPortAllowed`
// of the port checks). Every other port and every non-loopback address is
// allowed. Thread-safe.

#ifndef NET_SOCKET_RESTRICTED_PORT_SETTINGS_H_
#define NET_SOCKET_RESTRICTED_PORT_SETTINGS_H_

#include "base/feature_list.h"
#include "net/base/ip_endpoint.h"

namespace net {

extern const base::Feature kRestrictAbusePortsOnLocalhost;

class RestrictedPortSettings {
 public:
  RestrictedPortSettings() = delete;

  // Whether a connection to `endpoint` may be made. A refused port is
  // recorded in the sparse histogram "Net.RestrictedLocalhostPorts".
  static bool IsPortAllowed(const IPEndPoint& endpoint);
};

}  // namespace net

#endif  // NET_SOCKET_RESTRICTED_PORT_SETTINGS_H_
