#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_

// The TLS versions of the TCP socket records. The reader takes any pair of
// versions the validator passes, an empty range ({TLS 1.3, TLS 1.2}) too:
// the upgrade then fails its handshake and answers with the error.

#include <stdint.h>

namespace network::lumom {

// The values of the version fields of `TlsUpgradeOptions`.
enum class TlsVersion : int32_t {
  kTls12 = 0,
  kTls13 = 1,
};

// The protocol version number a version value stands for: 0x0303 for
// TLS 1.2, 0x0304 for TLS 1.3. Values outside the enum (which the
// validator refuses) give 0.
uint16_t TlsProtocolVersion(int32_t version);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TCP_SOCKET_READ_CHECKS_H_
