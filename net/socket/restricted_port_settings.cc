/*
 * Defines the feature switch, constant-initialised so no start-up order matters, and leaves the
 * port decision to IsLocalhostPortAllowed.
 */
#include "net/socket/restricted_port_settings.h"

#include "net/base/port_util.h"

namespace net {

constinit const base::Feature kRestrictAbusePortsOnLocalhost{
    "RestrictAbusePortsOnLocalhost", base::FEATURE_ENABLED_BY_DEFAULT};

bool RestrictedPortSettings::IsPortAllowed(const IPEndPoint& endpoint) {
  return IsLocalhostPortAllowed(endpoint);
}

}  // namespace net
