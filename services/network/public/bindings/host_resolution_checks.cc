/*
 * Tries a server's template by parsing it with net's DNS-over-HTTPS code, and turns down a single
 * pairing of error and flag: error 0 with the flag set. Error 0 without the flag passes, as does
 * any nonzero error.
 */
#include "services/network/public/bindings/host_resolution_checks.h"

#include "net/dns/doh_provider_entry.h"
#include "services/network/public/bindings/host_resolution.lumom.h"
#include "services/network/public/bindings/host_resolver.lumom.h"
#include "services/network/public/bindings/load_completion.lumom.h"

namespace network::lumom {

bool IsAcceptedDohTemplate(const DohServerRecord& server) {
  return net::DohServerConfig::FromStrings(server.server_template)
      .has_value();
}

bool HasErrorForSecureNetworkFlag(const ResolutionErrorInfoRecord& info) {
  return info.error != 0 || !info.secure_network_error;
}

bool HasErrorForSecureNetworkFlag(const ResolveErrorInfoRecord& info) {
  return info.error != 0 || !info.is_secure_network_error;
}

}  // namespace network::lumom
