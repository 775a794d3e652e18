#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_

// Checks that readers of the TCP socket records run on values each field's
// validator passes alone; a value that fails one fails the read (error 17 at
// the stub).

#include <stdint.h>

namespace network::lumom {

struct TlsUpgradeOptions;

// The values of the version fields of `TlsUpgradeOptions`.
enum class TlsVersion : int32_t {
  kTls12 = 0,
  kTls13 = 1,
};

// The protocol version number a version value stands for: 0x0303 for
// TLS 1.2, 0x0304 for TLS 1.3. Values outside the enum (which the
// validator refuses) give 0.
uint16_t TlsProtocolVersion(int32_t version);

// A minimum version above the maximum leaves no version to negotiate.
bool HasOrderedVersionRange(const TlsUpgradeOptions& options);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_
