#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_HOST_RESOLUTION_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_HOST_RESOLUTION_CHECKS_H_

// Checks that the readers of the host-resolution records run on values
// their validators cannot judge; a value that fails one fails the read.

namespace network::lumom {

struct DohServerRecord;
struct ResolutionErrorInfoRecord;
struct ResolveErrorInfoRecord;

// The resolver takes the server's template as a DNS-over-HTTPS template.
bool IsAcceptedDohTemplate(const DohServerRecord& server);

// A success (error 0) cannot have come from a secure network.
bool HasErrorForSecureNetworkFlag(const ResolutionErrorInfoRecord& info);
// The same for the resolution error that a load's completion carries.
bool HasErrorForSecureNetworkFlag(const ResolveErrorInfoRecord& info);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_HOST_RESOLUTION_CHECKS_H_
