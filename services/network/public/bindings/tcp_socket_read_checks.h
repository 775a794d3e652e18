#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_

// Checks that readers of the TCP socket records run on values each field's
// validator passes alone; a value that fails one fails the read (error 17 at
// the stub).

namespace network::lumom {

struct TlsUpgradeOptions;

// A minimum version above the maximum leaves no version to negotiate.
bool HasOrderedVersionRange(const TlsUpgradeOptions& options);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_
