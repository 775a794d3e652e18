#include "services/network/public/bindings/tcp_socket_read_checks.h"

#include "services/network/public/bindings/tcp_socket_records.lumom.h"

namespace network::lumom {

uint16_t TlsProtocolVersion(int32_t version) {
  switch (static_cast<TlsVersion>(version)) {
    case TlsVersion::kTls12:
      return 0x0303;
    case TlsVersion::kTls13:
      return 0x0304;
  }
  return 0;
}

bool HasOrderedVersionRange(const TlsUpgradeOptions& options) {
  return options.version_min <= options.version_max;
}

}  // namespace network::lumom
