#include "services/network/public/bindings/host_resolution_checks.h"

#include "net/dns/doh_provider_entry.h"
#include "services/network/public/bindings/host_resolution.lumom.h"

namespace network::lumom {

bool IsAcceptedDohTemplate(const DohServerRecord& server) {
  return net::DohServerConfig::FromStrings(server.server_template)
      .has_value();
}

}  // namespace network::lumom
