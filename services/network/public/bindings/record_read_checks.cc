#include "services/network/public/bindings/record_read_checks.h"

#include "services/network/public/bindings/shared_records.lumom.h"

namespace network::lumom {

namespace {
// The in-memory bit of the direct scheme.
constexpr uint32_t kDirectScheme = 1;
}  // namespace

bool HasAddressLength(const IPAddressRecord& address) {
  const size_t size = address.address_bytes.size();
  return size == 0 || size == 4 || size == 16;
}

bool HasHostUnlessDirect(const ProxyServerRecord& server) {
  return server.scheme == kDirectScheme || server.host_port.has_value();
}

}  // namespace network::lumom
