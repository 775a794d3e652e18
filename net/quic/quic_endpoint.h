// QuicEndpoint: where the HTTP stream pool asks for a QUIC session: the
// version to speak, the resolved address and the metadata the resolution
// gave for it.

#ifndef NET_QUIC_QUIC_ENDPOINT_H_
#define NET_QUIC_QUIC_ENDPOINT_H_

#include "net/base/endpoint_metadata.h"
#include "net/base/ip_endpoint.h"
#include "net/quic/quic_version.h"

namespace net {

struct QuicEndpoint {
  QuicVersion quic_version;
  IPEndPoint ip_endpoint;
  EndpointMetadata metadata;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ENDPOINT_H_
