#include "services/network/public/bindings/tcp_socket_read_checks.h"

#include "services/network/public/bindings/tcp_socket_records.lumom.h"

namespace network::lumom {

bool HasOrderedVersionRange(const TlsUpgradeOptions& options) {
  return options.version_min <= options.version_max;
}

}  // namespace network::lumom
