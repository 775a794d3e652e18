#include "services/network/public/bindings/tcp_socket_read_checks.h"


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

}  // namespace network::lumom
